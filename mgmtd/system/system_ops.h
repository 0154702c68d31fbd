/*
 * The system platform operations (pltfm_ops slots 0 to 15 and 20 to 23) and the pieces they
 * share. Each returns 0 on success and -1 on failure; an err_code argument, when there is one,
 * receives 0 or an MGMTD_ERR_* code (left 0 on an unclassified failure).
 */
#ifndef MGMTD_SYSTEM_OPS_H
#define MGMTD_SYSTEM_OPS_H

#include <libubox/uloop.h>
#include <stdint.h>

#include "system/system_records.h"

#ifdef __cplusplus
extern "C" {
#endif

int pltfm_system_reboot(void);
int pltfm_system_devinfo_get(devinfo *info, char **feature_json);
int pltfm_system_ntp_get(int32_t *err_code, ntp_info *info);
int pltfm_system_ntp_set(int32_t *err_code, ntp_info *info);
int pltfm_system_ntp_restart(int32_t *err_code);
int pltfm_system_restore_default(char lan_ip[16]);
int pltfm_system_upload_cfg(int32_t *err_code, upload_info *upload);
int pltfm_system_upload_fw(int32_t *err_code, upload_info *upload);
int pltfm_system_mgmt_user_get(int32_t *err_code, mgmt_user_info *info);
int pltfm_system_mgmt_user_set(int32_t *err_code, mgmt_user_cfg *cfg);
int pltfm_system_mode_get(int32_t *mode);
int pltfm_system_mode_set(int32_t mode);
int pltfm_system_timing_schedule_get(timing_schedule_info *info);
int pltfm_system_timing_schedule_set(timing_schedule_info *info);
int pltfm_system_led_switch_get(led_switch_info *info);
int pltfm_system_led_switch_set(led_switch_info *info);
int pltfm_system_subversion_get(int32_t *err_code, subversion_info *info);
int pltfm_system_telnet_set(uint8_t enable);
int pltfm_system_remoteAccess_get(int32_t *err_code, remote_access_info *info);
int pltfm_system_remoteAccess_set(int32_t *err_code, remote_access_info *info);

/* Timer callbacks of these operations; each frees its block. */
void reboot_system_timer(struct uloop_timeout *timeout);
void restart_remoteAccess_timer(struct uloop_timeout *timeout);

/* NTP client: stop (pid file, then by name) and start from the store, then the DST reload of
 * taskd. Stop: 0 or -1. Start: -1 when the client could not be started, else non-negative. */
int ntp_plat_stop_service(void);
int ntp_plat_start_service(void);

/* Timing schedule types and their task names ("unkown" for 0 and 6 and above). */
enum timing_type {
    TIMING_TYPE_UNKNOWN = 0,
    TIMING_TYPE_WIFI_MASTER = 1,
    TIMING_TYPE_WIFI_GUEST = 2,
    TIMING_TYPE_LED = 3,
    TIMING_TYPE_UPGRADE = 4,
    TIMING_TYPE_REBOOT = 5,
};
const char *timing_type_to_name(uint8_t type);

/* The saved on/off state of what a schedule switches (bit r = radio r's interface disabled for
 * the Wi-Fi types, the LED switch for type 3), and its restoration. */
uint8_t plat_get_current_state_by_type(uint8_t type);
int plat_recover_state_by_type(uint8_t type, uint8_t state);

/* Rewrites the row of info->type with the record's values (no state saved or restored),
 * commits and tells taskd to reload the task. 0 or -1. */
int set_wifi_timing_task(const timing_schedule_info *info);

#ifdef __cplusplus
}

#include <apmib.h>
#include <cstddef>

// One row of the store's timing schedule table.
using timing_schedule_row = apmib_timing_schedule;
#endif

#endif
