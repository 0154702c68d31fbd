// Object `system`: device-wide settings. The method table below is what clients see in
// `ubus -v list`; handlers answer "not supported" until their behaviour is built.
#include "core/dispatch.h"
#include "core/mgmtd_ubus.h"

namespace {

using mgmtd::guarded;

constexpr enum blobmsg_type T_BOOL = BLOBMSG_TYPE_BOOL; // INT8 on the wire
constexpr enum blobmsg_type T_INT32 = BLOBMSG_TYPE_INT32;
constexpr enum blobmsg_type T_STRING = BLOBMSG_TYPE_STRING;
constexpr enum blobmsg_type T_TABLE = BLOBMSG_TYPE_TABLE;

// clang-format off
const blobmsg_policy ntp_set_policy[] = {
    {"enable", T_BOOL},
    {"timeZoneIdx", T_INT32},
    {"ntpSrv1", T_STRING},
    {"ntpSrv2", T_STRING},
    {"curTime", T_STRING},
    {"dst_info", T_TABLE},
};

const blobmsg_policy upload_set_policy[] = {
    {"type", T_INT32},
    {"name", T_STRING},
};

const blobmsg_policy user_account_set_policy[] = {
    {"account", T_STRING},
    {"passwd", T_STRING},
    {"oldPasswd", T_STRING},
    {"updateCycle", T_INT32},
};

const blobmsg_policy mode_set_policy[] = {
    {"mode", T_INT32},
};

const blobmsg_policy timing_schedule_get_policy[] = {
    {"type", T_INT32},
};

const blobmsg_policy timing_schedule_set_policy[] = {
    {"type", T_INT32},
    {"enable", T_BOOL},
    {"repeatDay", T_STRING},
    {"startTime", T_STRING},
    {"endTime", T_STRING},
    {"neverRepeat", T_BOOL},
};

const blobmsg_policy led_switch_set_policy[] = {
    {"enable", T_BOOL},
};

const blobmsg_policy repeater_set_policy[] = {
    {"wlanIdx", T_INT32},
    {"channel", T_INT32},
    {"capability", T_INT32},
    {"stamp1", T_INT32},
    {"stamp2", T_INT32},
    {"wlanSsid", T_STRING},
    {"wlanMac", T_STRING},
    {"wlanPasswd", T_STRING},
    {"encryptionMethod", T_STRING},
    {"encryptionAlgorithm", T_STRING},
};

const blobmsg_policy telnet_set_policy[] = {
    {"enable", T_BOOL},
};

const blobmsg_policy remote_access_set_policy[] = {
    {"enable", T_BOOL},
    {"port", T_INT32},
};
// clang-format on

constexpr ubus_handler_t not_built = mgmtd_method_not_built;

const ubus_method system_methods[] = {
    UBUS_METHOD_NOARG("reboot.set", guarded<not_built>),
    UBUS_METHOD_NOARG("deviceInfo.get", guarded<not_built>),
    UBUS_METHOD_NOARG("ntp.get", guarded<not_built>),
    UBUS_METHOD("ntp.set", guarded<not_built>, ntp_set_policy),
    UBUS_METHOD_NOARG("ntpRestart.set", guarded<not_built>),
    UBUS_METHOD_NOARG("restoreDefault.set", guarded<not_built>),
    UBUS_METHOD("upload.set", guarded<not_built>, upload_set_policy),
    UBUS_METHOD_NOARG("userAccount.get", guarded<not_built>),
    UBUS_METHOD("userAccount.set", guarded<not_built>, user_account_set_policy),
    UBUS_METHOD_NOARG("mode.get", guarded<not_built>),
    UBUS_METHOD("mode.set", guarded<not_built>, mode_set_policy),
    UBUS_METHOD("timingSchedule.get", guarded<not_built>, timing_schedule_get_policy),
    UBUS_METHOD("timingSchedule.set", guarded<not_built>, timing_schedule_set_policy),
    UBUS_METHOD_NOARG("ledSwitch.get", guarded<not_built>),
    UBUS_METHOD("ledSwitch.set", guarded<not_built>, led_switch_set_policy),
    UBUS_METHOD_NOARG("scanStart.set", guarded<not_built>),
    UBUS_METHOD_NOARG("scanResults.get", guarded<not_built>),
    UBUS_METHOD("repeater.set", guarded<not_built>, repeater_set_policy),
    UBUS_METHOD_NOARG("repeater.get", guarded<not_built>),
    UBUS_METHOD_NOARG("subversion.get", guarded<not_built>),
    UBUS_METHOD("telnet.set", guarded<not_built>, telnet_set_policy),
    UBUS_METHOD_NOARG("remoteAccess.get", guarded<not_built>),
    UBUS_METHOD("remoteAccess.set", guarded<not_built>, remote_access_set_policy),
};
static_assert(ARRAY_SIZE(system_methods) == 23);

ubus_object_type system_object_type = UBUS_OBJECT_TYPE("system", system_methods);

} // namespace

extern "C" {
struct ubus_object mgmtd_system_object =
    mgmtd::make_object("system", &system_object_type, system_methods);
}
