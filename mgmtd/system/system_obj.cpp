// Object `system`: device-wide settings. The method table below is what clients see in
// `ubus -v list`. The site survey and repeater methods answer "not supported" until their
// behaviour is built.
#include "core/dispatch.h"
#include "core/mgmtd_ubus.h"
#include "system/system_methods.h"
#include "system/system_policies.h"

namespace {

using mgmtd::guarded;
namespace policy = mgmtd::system_policy;

constexpr ubus_handler_t not_built = mgmtd_method_not_built;

const ubus_method system_methods[] = {
    UBUS_METHOD_NOARG("reboot.set", guarded<mgmtd_system_reboot>),
    UBUS_METHOD_NOARG("deviceInfo.get", guarded<mgmtd_system_devinfo_get>),
    UBUS_METHOD_NOARG("ntp.get", guarded<mgmtd_system_ntp_get>),
    UBUS_METHOD("ntp.set", guarded<mgmtd_system_ntp_set>, policy::ntp_set),
    UBUS_METHOD_NOARG("ntpRestart.set", guarded<mgmtd_system_ntp_restart>),
    UBUS_METHOD_NOARG("restoreDefault.set", guarded<mgmtd_system_restore_default>),
    UBUS_METHOD("upload.set", guarded<mgmtd_system_upload>, policy::upload_set),
    UBUS_METHOD_NOARG("userAccount.get", guarded<mgmtd_system_user_mgmt_get>),
    UBUS_METHOD("userAccount.set", guarded<mgmtd_system_user_mgmt_set>, policy::user_account_set),
    UBUS_METHOD_NOARG("mode.get", guarded<mgmtd_system_mode_get>),
    UBUS_METHOD("mode.set", guarded<mgmtd_system_mode_set>, policy::mode_set),
    UBUS_METHOD("timingSchedule.get", guarded<mgmtd_system_timing_schdule_get>,
                policy::timing_schedule_get),
    UBUS_METHOD("timingSchedule.set", guarded<mgmtd_system_timing_schdule_set>,
                policy::timing_schedule_set),
    UBUS_METHOD_NOARG("ledSwitch.get", guarded<mgmtd_system_led_switch_get>),
    UBUS_METHOD("ledSwitch.set", guarded<mgmtd_system_led_switch_set>, policy::led_switch_set),
    UBUS_METHOD_NOARG("scanStart.set", guarded<not_built>),
    UBUS_METHOD_NOARG("scanResults.get", guarded<not_built>),
    UBUS_METHOD("repeater.set", guarded<not_built>, policy::repeater_set),
    UBUS_METHOD_NOARG("repeater.get", guarded<not_built>),
    UBUS_METHOD_NOARG("subversion.get", guarded<mgmtd_system_subversion_get>),
    UBUS_METHOD("telnet.set", guarded<mgmtd_system_telnet_set>, policy::telnet_set),
    UBUS_METHOD_NOARG("remoteAccess.get", guarded<mgmtd_system_remoteAccess_get>),
    UBUS_METHOD("remoteAccess.set", guarded<mgmtd_system_remoteAccess_set>,
                policy::remote_access_set),
};
static_assert(ARRAY_SIZE(system_methods) == 23);

ubus_object_type system_object_type = UBUS_OBJECT_TYPE("system", system_methods);

} // namespace

extern "C" {
struct ubus_object mgmtd_system_object =
    mgmtd::make_object("system", &system_object_type, system_methods);
}
