#ifndef __UBUS_COMMON_H
#define __UBUS_COMMON_H

/* Default socket; UBUS_SOCKET in the environment overrides it for every client and
 * the daemon (tests and the simulated router never touch the host's /var/run). */
#define UBUS_UNIX_SOCKET "/var/run/ubus/ubus.sock"
#define UBUS_SOCKET_ENV "UBUS_SOCKET"

#define UBUS_SIGNATURE_METHOD (BLOBMSG_TYPE_LAST + 1)
#define UBUS_SIGNATURE_END (BLOBMSG_TYPE_LAST + 2)

#endif
