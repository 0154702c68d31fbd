/* Socket creation in one call (libubox-compatible API). */
#ifndef LIBUBOX_USOCK_H
#define LIBUBOX_USOCK_H

#ifdef __cplusplus
extern "C" {
#endif

#define USOCK_TCP 0
#define USOCK_UDP 1

#define USOCK_SERVER 0x0100    /* bind and (for streams) listen instead of connecting */
#define USOCK_NOCLOEXEC 0x0200 /* leave the descriptor inheritable */
#define USOCK_NONBLOCK 0x0400  /* non-blocking descriptor; a connect may still be in progress */
#define USOCK_NUMERIC 0x0800   /* host and service are numeric: no name lookups */
#define USOCK_IPV6ONLY 0x2000
#define USOCK_IPV4ONLY 0x4000
#define USOCK_UNIX 0x8000 /* `host` is a filesystem path, `service` is unused */

/* The port number as text (in a static buffer). */
const char *usock_port(int port);

/* Returns the socket, or -1 with errno set. */
int usock(int type, const char *host, const char *service);

/*
 * Internet sockets with a connect timeout: every address of `host` is tried in turn until
 * one connects, for at most `timeout` ms in total (-1 = no limit). When `addr` is not NULL
 * the address used is copied there (room for a struct sockaddr_in6 is needed).
 */
int usock_inet_timeout(int type, const char *host, const char *service, void *addr, int timeout);

static inline int usock_inet(int type, const char *host, const char *service, void *addr)
{
    return usock_inet_timeout(type, host, service, addr, -1);
}

/*
 * Waits up to `msecs` ms for a (connecting) socket to become writable. Returns 0 when it is
 * connected, -ETIMEDOUT on timeout, or the positive errno of the failure.
 */
int usock_wait_ready(int fd, int msecs);

#ifdef __cplusplus
}
#endif

#endif
