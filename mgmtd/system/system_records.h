/*
 * Request and result records exchanged between the `system` method handlers and the system
 * platform operations (pltfm_ops slots 0 to 23). Every record is zeroed before use; text fields
 * are NUL-terminated and their sizes include the NUL.
 */
#ifndef MGMTD_SYSTEM_RECORDS_H
#define MGMTD_SYSTEM_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* NTP and time zone; cur_time is "%d-%02d-%02dT%02d:%02d:%02d" when read, and the time to set
 * (date and time separated by 'T' or a blank) when written. */
typedef struct ntp_info {
    uint8_t enable;
    int32_t time_zone_idx;
    char ntp_srv1[64];
    char ntp_srv2[64];
    char cur_time[64];
    uint8_t is_dst; /* read only */
    uint8_t dst_enable;
    char dst_start[64];
    char dst_end[64];
} ntp_info;

#define DEVINFO_LANGUAGES 32

/* Device description. The operation hands back the feature-support JSON text separately. */
typedef struct devinfo {
    char model_name[64];
    char device_model[64];
    char software_version[64];
    char hardware_version[64];
    char serial_number[64];
    char lan_mac[20];
    char wan_mac[20];
    int32_t uptime; /* seconds */
    int32_t mesh_role;
    uint8_t is_first_login;
    char language[12];
    char multi_language[DEVINFO_LANGUAGES][12]; /* an empty entry is unused */
    uint8_t web_done;
} devinfo;

typedef struct mgmt_user_info {
    uint8_t is_set_passwd;
    uint8_t is_provide_passwd;
    char account[32];
    char passwd[128]; /* plain text */
    int32_t update_cycle;
} mgmt_user_info;

typedef struct mgmt_user_cfg {
    char account[32];
    char passwd[64];     /* plain, after decryption */
    char old_passwd[64]; /* plain, after decryption; empty when not given */
    int32_t update_cycle;
} mgmt_user_cfg;

/* File named by "upload.set" (configuration or firmware upload). */
typedef struct upload_info {
    char name[128];
} upload_info;

typedef struct timing_schedule_info {
    int32_t err_code;
    uint8_t type;
    uint8_t enable;
    uint8_t never_repeat;
    uint8_t repeat_days; /* bit d = day d, 0 = Sunday .. 6 = Saturday */
    char start_time[12];
    char end_time[12];
} timing_schedule_info;

typedef struct repeater_cfg {
    uint8_t wlan_idx;
    uint8_t channel;
    uint16_t capability;
    int32_t stamp1;
    int32_t stamp2;
    char wlan_mac[20];
    char encryption_method[32];
    char passwd[64]; /* plain */
    char wlan_ssid[33];
    char encryption_algorithm[16];
} repeater_cfg;

typedef struct repeater_state {
    int32_t state;
    int32_t freq_band; /* radio index */
    char ssid[36];
} repeater_state;

#define SCAN_RESULTS_MAX 128

typedef struct bss_scan_entry {
    uint8_t wlan_idx;
    uint8_t channel;
    int32_t signal;
    char wlan_mac[20];
    char wlan_ssid[33];
    char wlan_standard[32];
    char encryption_method[32];
    char encryption_algorithm[17];
    uint16_t capability;
    int32_t stamp1;
    int32_t stamp2;
} bss_scan_entry;

typedef struct scan_results {
    int32_t scan_state;
    int32_t bss_num;
    bss_scan_entry bss[SCAN_RESULTS_MAX];
} scan_results;

typedef struct subversion_info {
    char major_version[32];
    char sub_version[32];
    char compile_version[32];
} subversion_info;

typedef struct led_switch_info {
    int32_t err_code;
    uint8_t enable;
} led_switch_info;

typedef struct remote_access_info {
    uint8_t enable;
    int32_t port;
} remote_access_info;

#ifdef __cplusplus
}
#endif

#endif
