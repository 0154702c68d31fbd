/*
 * The platform operation table: 78 slots of function pointers that the method handlers reach
 * through mgmtd_pltfm_ops() and call by slot. System operations take slots 0 to 23, slot 24 is
 * empty, network operations take 25 to 63 and wireless operations 64 to 77.
 *
 * Contract of every slot: returns 0 on success, -1 on failure. An operation that takes an error
 * code takes it first, as a pointer to an int32 the handler has zeroed; the operation writes 0
 * on success or an errCode (mgmtd_ubus.h) on a classified failure and leaves it 0 otherwise.
 *
 * Slots whose request records come with their own methods are typed pltfm_op_pending_fn until
 * then; each gets its real signature together with its operation. A handler may test a slot for
 * NULL before calling it.
 */
#ifndef MGMTD_PLTFM_OPS_H
#define MGMTD_PLTFM_OPS_H

#include <stdint.h>

#include "system/system_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Placeholder type of a slot whose signature is not settled yet. */
typedef int (*pltfm_op_pending_fn)(void);

typedef struct pltfm_ops {
    /* 0-11: system */
    int (*system_reboot)(void);
    int (*system_devinfo_get)(devinfo *info, char **feature_json); /* caller frees the text */
    int (*system_ntp_get)(int32_t *err_code, ntp_info *info);
    int (*system_ntp_set)(int32_t *err_code, ntp_info *info);
    int (*system_ntp_restart)(int32_t *err_code);
    int (*system_restore_default)(char lan_ip[16]);
    int (*system_upload_cfg)(int32_t *err_code, upload_info *upload);
    int (*system_upload_fw)(int32_t *err_code, upload_info *upload);
    int (*system_mgmt_user_get)(int32_t *err_code, mgmt_user_info *info);
    int (*system_mgmt_user_set)(int32_t *err_code, mgmt_user_cfg *cfg);
    int (*system_mode_get)(int32_t *mode);
    int (*system_mode_set)(int32_t mode);
    /* 12-23: system */
    int (*system_timing_schedule_get)(timing_schedule_info *info);
    int (*system_timing_schedule_set)(timing_schedule_info *info);
    int (*system_led_switch_get)(led_switch_info *info);
    int (*system_led_switch_set)(led_switch_info *info);
    int (*system_wlanScanState_set)(int32_t *err_code);
    int (*system_wlanScanResults_get)(int32_t *err_code, scan_results *results);
    int (*system_repeater_set)(int32_t *err_code, repeater_cfg *cfg);
    int (*system_repeater_results_get)(int32_t *err_code, repeater_state *state);
    int (*system_subversion_get)(int32_t *err_code, subversion_info *info);
    int (*system_telnet_set)(uint8_t enable);
    int (*system_remoteAccess_get)(int32_t *err_code, remote_access_info *info);
    int (*system_remoteAccess_set)(int32_t *err_code, remote_access_info *info);
    /* 24: empty, always NULL */
    pltfm_op_pending_fn slot24_empty;
    /* 25-36: network */
    pltfm_op_pending_fn ntwk_lanconf_get;
    pltfm_op_pending_fn ntwk_lanconf_set;
    pltfm_op_pending_fn ntwk_wanconf_get;
    pltfm_op_pending_fn ntwk_wanconf_set;
    pltfm_op_pending_fn ntwk_vpn_get;
    pltfm_op_pending_fn ntwk_vpn_set;
    pltfm_op_pending_fn ntwk_port_mapping_get;
    pltfm_op_pending_fn ntwk_port_mapping_set;
    pltfm_op_pending_fn ntwk_ip_mac_bind_get;
    pltfm_op_pending_fn ntwk_ip_mac_bind_set;
    pltfm_op_pending_fn ntwk_static_route_get;
    pltfm_op_pending_fn ntwk_static_route_set;
    /* 37-50: network */
    pltfm_op_pending_fn ntwk_dev_mgmt_get;
    pltfm_op_pending_fn ntwk_dev_mgmt_set;
    pltfm_op_pending_fn ntwk_dmz_get;
    pltfm_op_pending_fn ntwk_dmz_set;
    pltfm_op_pending_fn ntwk_https_config_get;
    pltfm_op_pending_fn ntwk_https_config_set;
    pltfm_op_pending_fn ntwk_ddns_get;
    pltfm_op_pending_fn ntwk_ddns_set;
    pltfm_op_pending_fn ntwk_setup_wizard_set;
    pltfm_op_pending_fn ntwk_skipWizard_set;
    pltfm_op_pending_fn ntwk_cwmp_get;
    pltfm_op_pending_fn ntwk_cwmp_set;
    pltfm_op_pending_fn ntwk_iptv_get;
    pltfm_op_pending_fn ntwk_iptv_set;
    /* 51-63: network */
    pltfm_op_pending_fn ntwk_mac_filter_get;
    pltfm_op_pending_fn ntwk_mac_filter_set;
    pltfm_op_pending_fn ntwk_parent_Ctrl_get;
    pltfm_op_pending_fn ntwk_parent_Ctrl_set;
    pltfm_op_pending_fn ntwk_waninfo_get;
    pltfm_op_pending_fn ntwk_upnp_switch_get;
    pltfm_op_pending_fn ntwk_upnp_switch_set;
    pltfm_op_pending_fn ntwk_ipv6_wan_get;
    pltfm_op_pending_fn ntwk_ipv6_wan_set;
    pltfm_op_pending_fn ntwk_ipv6_lan_get;
    pltfm_op_pending_fn ntwk_ipv6_lan_set;
    pltfm_op_pending_fn ntwk_radvd_get;
    pltfm_op_pending_fn ntwk_radvd_set;
    /* 64-77: wireless, in the order of the `wireless` methods */
    pltfm_op_pending_fn wireless_wlanbasic_get;
    pltfm_op_pending_fn wireless_wlanbasic_set;
    pltfm_op_pending_fn wireless_wlanadv_get;
    pltfm_op_pending_fn wireless_wlanadv_set;
    pltfm_op_pending_fn wireless_guest_permission_get;
    pltfm_op_pending_fn wireless_guest_permission_set;
    pltfm_op_pending_fn wireless_ezmesh_get; /* operation pltfm_wirless_ezmesh_get */
    pltfm_op_pending_fn wireless_ezmesh_set; /* operation pltfm_wirless_ezmesh_set */
    pltfm_op_pending_fn wireless_start_pbc_set;
    pltfm_op_pending_fn wireless_mesh_topology_get;
    pltfm_op_pending_fn wireless_supported_chans_get;
    pltfm_op_pending_fn wireless_trigger_wps_set;
    pltfm_op_pending_fn wireless_wps_enable_get;
    pltfm_op_pending_fn wireless_wps_enable_set;
} pltfm_ops_t;

#define PLTFM_OPS_SLOTS 78

/* The process's one table. */
const pltfm_ops_t *mgmtd_pltfm_ops(void);

#ifdef __cplusplus
}

#include <cstddef>

// The layout is the slot numbering: every member one pointer, in slot order.
static_assert(sizeof(pltfm_ops_t) == PLTFM_OPS_SLOTS * sizeof(pltfm_op_pending_fn),
              "pltfm_ops must have exactly 78 pointer-sized slots");
static_assert(offsetof(pltfm_ops_t, system_remoteAccess_set) == 23 * sizeof(void (*)()));
static_assert(offsetof(pltfm_ops_t, slot24_empty) == 24 * sizeof(void (*)()));
static_assert(offsetof(pltfm_ops_t, ntwk_lanconf_get) == 25 * sizeof(void (*)()));
static_assert(offsetof(pltfm_ops_t, ntwk_dev_mgmt_get) == 37 * sizeof(void (*)()));
static_assert(offsetof(pltfm_ops_t, ntwk_mac_filter_get) == 51 * sizeof(void (*)()));
static_assert(offsetof(pltfm_ops_t, ntwk_radvd_set) == 63 * sizeof(void (*)()));
static_assert(offsetof(pltfm_ops_t, wireless_wlanbasic_get) == 64 * sizeof(void (*)()));
static_assert(offsetof(pltfm_ops_t, wireless_wps_enable_set) == 77 * sizeof(void (*)()));
#endif

#endif
