/*
 * Handlers of the `system` methods (slots 16 to 19, the site survey and repeater, are not
 * built yet). Each parses its arguments, calls its platform operation and answers in the reply
 * convention of core/mgmtd_ubus.h.
 */
#ifndef MGMTD_SYSTEM_METHODS_H
#define MGMTD_SYSTEM_METHODS_H

#include <libubus.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MGMTD_SYSTEM_HANDLER(name)                                                                 \
    int name(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,     \
             const char *method, struct blob_attr *msg)

MGMTD_SYSTEM_HANDLER(mgmtd_system_reboot);
MGMTD_SYSTEM_HANDLER(mgmtd_system_devinfo_get);
MGMTD_SYSTEM_HANDLER(mgmtd_system_ntp_get);
MGMTD_SYSTEM_HANDLER(mgmtd_system_ntp_set);
MGMTD_SYSTEM_HANDLER(mgmtd_system_ntp_restart);
MGMTD_SYSTEM_HANDLER(mgmtd_system_restore_default);
MGMTD_SYSTEM_HANDLER(mgmtd_system_upload);
MGMTD_SYSTEM_HANDLER(mgmtd_system_user_mgmt_get);
MGMTD_SYSTEM_HANDLER(mgmtd_system_user_mgmt_set);
MGMTD_SYSTEM_HANDLER(mgmtd_system_mode_get);
MGMTD_SYSTEM_HANDLER(mgmtd_system_mode_set);
MGMTD_SYSTEM_HANDLER(mgmtd_system_timing_schdule_get);
MGMTD_SYSTEM_HANDLER(mgmtd_system_timing_schdule_set);
MGMTD_SYSTEM_HANDLER(mgmtd_system_led_switch_get);
MGMTD_SYSTEM_HANDLER(mgmtd_system_led_switch_set);
MGMTD_SYSTEM_HANDLER(mgmtd_system_subversion_get);
MGMTD_SYSTEM_HANDLER(mgmtd_system_telnet_set);
MGMTD_SYSTEM_HANDLER(mgmtd_system_remoteAccess_get);
MGMTD_SYSTEM_HANDLER(mgmtd_system_remoteAccess_set);

#ifdef __cplusplus
}
#endif

#endif
