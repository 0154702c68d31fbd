// The platform operation table. Each group of operations fills its slots here as it lands;
// until then a slot stays NULL (slot 24 always does). Slots 16 to 19 (site survey and repeater)
// are not built yet.
#include "core/pltfm_ops.h"

#include "system/system_ops.h"

namespace {

// Slots not assigned here stay NULL.
constexpr pltfm_ops_t make_table()
{
    pltfm_ops_t t{};
    t.system_reboot = pltfm_system_reboot;
    t.system_devinfo_get = pltfm_system_devinfo_get;
    t.system_ntp_get = pltfm_system_ntp_get;
    t.system_ntp_set = pltfm_system_ntp_set;
    t.system_ntp_restart = pltfm_system_ntp_restart;
    t.system_restore_default = pltfm_system_restore_default;
    t.system_upload_cfg = pltfm_system_upload_cfg;
    t.system_upload_fw = pltfm_system_upload_fw;
    t.system_mgmt_user_get = pltfm_system_mgmt_user_get;
    t.system_mgmt_user_set = pltfm_system_mgmt_user_set;
    t.system_mode_get = pltfm_system_mode_get;
    t.system_mode_set = pltfm_system_mode_set;
    t.system_timing_schedule_get = pltfm_system_timing_schedule_get;
    t.system_timing_schedule_set = pltfm_system_timing_schedule_set;
    t.system_led_switch_get = pltfm_system_led_switch_get;
    t.system_led_switch_set = pltfm_system_led_switch_set;
    t.system_subversion_get = pltfm_system_subversion_get;
    t.system_telnet_set = pltfm_system_telnet_set;
    t.system_remoteAccess_get = pltfm_system_remoteAccess_get;
    t.system_remoteAccess_set = pltfm_system_remoteAccess_set;
    return t;
}

const pltfm_ops_t ops_table = make_table();

} // namespace

extern "C" const pltfm_ops_t *mgmtd_pltfm_ops(void)
{
    return &ops_table;
}
