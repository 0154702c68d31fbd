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

// The four site survey and repeater entries all point at this one handler. guarded takes its
// handler as a template argument, so the handler has to be a constant expression; a named
// constexpr pointer lets those four entries read like the built ones. When one of these methods is
// built, its entry swaps not_built for a handler declared in system_methods.h. The entry's policy
// stays as it is, since the bus already publishes it.
constexpr ubus_handler_t not_built = mgmtd_method_not_built;

// Each entry maps a published name to its handler wrapped in guarded and, for methods with
// arguments, to the policy from system_policies.h. UBUS_METHOD sets the policy count with
// ARRAY_SIZE, so each policy must be a true array, sized by its enum or left unsized, not a
// pointer. As the dispatch test shows, guarded drops every uncommitted store write of the process
// when the wrapped method fails, either by returning a non-zero status or by replying with a
// non-zero errCode.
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
// The 23 entries are the 19 handlers declared in system_methods.h plus the four not_built slots.
// Adding or removing an entry stops the build here until the count is changed on purpose. The
// system_api list under API_DOC keeps the same order, one description per entry, so a change to
// the table is mirrored there to keep the generated API document in step with what the bus lists.
static_assert(ARRAY_SIZE(system_methods) == 23);

// This type, built from the object name and the method table, is where the bus listing of the
// methods and their argument types comes from. It is not const because registering the object
// stores the bus daemon's id for the type inside it, as the dispatch test notes for its own probe
// type.
ubus_object_type system_object_type = UBUS_OBJECT_TYPE("system", system_methods);

} // namespace

extern "C" {
// C linkage lets C code name the object without C++ mangling. make_object is handed the name
// "system", the type and the same method table, so the object's methods and its type's methods
// come from one array. ubus_add_object fills in the object's id when it registers it on a
// connection, and clients then reach it as `system`.
struct ubus_object mgmtd_system_object =
    mgmtd::make_object("system", &system_object_type, system_methods);
}

#ifdef API_DOC
// What each method does, what it answers and with which errCodes (docs/api.md).
namespace {

// clang-format off
constexpr api_doc::Method system_api[] = {
    {.name = "reboot.set",
     .does = "Reboots the router about two seconds after the reply.",
     .reply = "`data` { `loadingTime`: 60 }.",
     .errors = {MGMTD_ERR_PARSE}},
    {.name = "deviceInfo.get",
     .does = "Describes the device: model, versions, serial number, MAC addresses, uptime, "
             "first-login and wizard state, languages, mesh role and its features.",
     .reply = "`data` { `modelName`, `deviceModel`, `softwareVersion`, `hardwareVersion`, "
              "`serialNumber`, `lanMac`, `wanMac` strings, `uptime` int64 (seconds), `webDone` "
              "bool, `preInfo` { `isFirstLogin` bool, `language` string, `multiLanguage` array "
              "of strings, `meshRole` int32 }, `featureSupport` table (the `FEATURESUPPORT` "
              "object of /etc/product.json; empty when there is none) }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "ntp.get",
     .does = "Reads the time settings: NTP switch, time zone, servers, the router's local time "
             "and the daylight-saving rule.",
     .reply = "`data` { `enable` bool, `timeZoneIdx` int32, `ntpSrv1`, `ntpSrv2` strings, "
              "`curTime` string (local time, \"YYYY-MM-DDTHH:MM:SS\"), `isDst` bool (daylight "
              "saving in force now), `dst_info` { `dst_enable` bool, `sTime`, `eTime` strings } }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "ntp.set",
     .does = "Sets the time: NTP on with a time zone and servers, or off with the clock set by "
             "hand; and the daylight-saving rule. Restarts the NTP client.",
     .required = "enable dst_info",
     .args = "With `enable` true, `timeZoneIdx` (row of the time-zone table, 0 to 138) and "
             "`ntpSrv1` are required and `ntpSrv2` is optional; with `enable` false, `curTime` "
             "(local time, \"YYYY-MM-DDTHH:MM:SS\") is required. With `dst_enable` true, `sTime` "
             "and `eTime` are required, and NTP must be on.",
     .reply = "`data` { `loadingTime`: 1 when `enable` is true, else 0 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE,
                MGMTD_ERR_NTP_DISABLED},
     .nested = {.member = "dst_info", .policy = policy::dst_info, .required = "dst_enable"}},
    {.name = "ntpRestart.set",
     .does = "Restarts the NTP client, which needs NTP on and the WAN up.",
     .reply = "`data` { `loadingTime`: 1 }.",
     .errors = {MGMTD_ERR_WRITE, MGMTD_ERR_NTP_DISABLED, MGMTD_ERR_NETWORK_DOWN}},
    {.name = "restoreDefault.set",
     .does = "Restores the factory settings, commits them and reboots about three seconds after "
             "the reply.",
     .reply = "`data` { `loadingTime`: 60, `reloadIp` string (the LAN address after the "
              "reset) }.",
     .errors = {MGMTD_ERR_PARSE}},
    {.name = "upload.set",
     .does = "Takes note of an uploaded configuration file (`type` 0) or firmware image "
             "(`type` 1); it checks the request and does nothing else with it yet.",
     .required = "type name",
     .reply = "plain.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_PARSE}},
    {.name = "userAccount.get",
     .does = "Reads the administrator account: its name and whether a password has been set; "
             "the password itself is never handed out.",
     .reply = "`data` { `isSetPasswd` bool, `account` string, `isProvidePasswd` bool "
              "(false) }; `passwd` (encrypted) and `updateCycle` int32 would follow only with "
              "`isProvidePasswd` true.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "userAccount.set",
     .does = "Changes the administrator password.",
     .required = "account passwd",
     .args = "`passwd` and `oldPasswd` are encrypted credential strings. `account` must be the "
             "stored account name and `oldPasswd` the current password, which is not needed "
             "before the first password has been set. The new password has 8 to 30 "
             "characters. `updateCycle` is accepted and not stored.",
     .reply = "plain.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_READ,
                MGMTD_ERR_WRITE, MGMTD_ERR_OLD_PASSWD}},
    {.name = "mode.get",
     .does = "Reads the operating mode: 0 gateway, 1 bridge (access point), 3 repeater.",
     .reply = "`data` { `mode` int32 }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "mode.set",
     .does = "Sets the operating mode (0 gateway, 1 bridge, 3 repeater) and restarts every "
             "service two seconds after the reply.",
     .required = "mode",
     .reply = "`data` { `loadingTime`: 30 }, also when the change fails (errCode 204).",
     .errors = {MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE, MGMTD_ERR_PARSE}},
    {.name = "timingSchedule.get",
     .does = "Reads the timing schedule of one kind: `type` 1 Wi-Fi, 2 guest Wi-Fi, 3 LEDs, "
             "4 upgrade, 5 reboot.",
     .required = "type",
     .reply = "`data` { `type` int32, `enable` bool, `neverRepeat` bool, `repeatDay` "
              "string (days 0 = Sunday to 6, comma-separated; left out when `neverRepeat` is "
              "true), `startTime`, `endTime` strings }; a kind without a schedule answers "
              "`enable` false.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_READ}},
    {.name = "timingSchedule.set",
     .does = "Sets the timing schedule of one kind and switches it on or off; taskd reloads "
             "that task.",
     .required = "type enable startTime endTime neverRepeat",
     .args = "`type` as for timingSchedule.get. `repeatDay` (e.g. \"1,3,5\": days 0 = Sunday to "
             "6) is required unless `neverRepeat` is true. `startTime` and `endTime` are "
             "\"H[:M[:S]]\" within one day.",
     .reply = "`data` { `loadingTime`: 2 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_READ,
                MGMTD_ERR_WRITE}},
    {.name = "ledSwitch.get",
     .does = "Tells whether the LEDs are enabled.",
     .reply = "`data` { `enable` bool }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "ledSwitch.set",
     .does = "Enables or disables the LEDs; disabling turns the green and the red LED off "
             "through taskd.",
     .required = "enable",
     .reply = "plain.",
     .errors = {MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE, MGMTD_ERR_PARSE}},
    {.name = "scanStart.set",
     .does = "Will start a site survey: a scan for the Wi-Fi networks around the router.",
     .reply = "plain.",
     .errors = {MGMTD_ERR_WRITE}},
    {.name = "scanResults.get",
     .does = "Will report the state of the site survey and the networks it found.",
     .reply = "`data` { `scanState` int32, `bssNum` int32, `bssList` array of { "
              "`channel`, `wlanIdx`, `signal` int32, `wlanSsid`, `wlanMac`, `wlanStandard`, "
              "`encryptionMethod`, `encryptionAlgorithm` strings, `capability`, `stamp1`, "
              "`stamp2` int32 } }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "repeater.set",
     .does = "Will join a network found by the site survey as a repeater, on the radio "
             "`wlanIdx`.",
     .required = "wlanIdx channel capability stamp1 stamp2 wlanSsid wlanMac wlanPasswd "
                 "encryptionMethod encryptionAlgorithm",
     .args = "`wlanPasswd` is an encrypted credential string; it is ignored, though still "
             "required, when `encryptionMethod` begins with \"OPEN\".",
     .reply = "`data` { `loadingTime`: 30 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE,
                MGMTD_ERR_PARSE}},
    {.name = "repeater.get",
     .does = "Will report the repeater link: its state, band and the upstream SSID.",
     .reply = "`data` { `state` int32, `freqBand` int32, `ssid` string }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "subversion.get",
     .does = "Reads the firmware's version details from the kernel's and the image's version "
             "texts.",
     .reply = "`data` { `majorVersion`, `subVersion` (build date and time, digits "
              "only), `compileVersion` strings }.",
     .errors = {MGMTD_ERR_READ, MGMTD_ERR_WRITE}},
    {.name = "telnet.set",
     .does = "Starts (on port 9235) or stops the telnet daemon.",
     .required = "enable",
     .reply = "plain.",
     .errors = {MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE, MGMTD_ERR_PARSE}},
    {.name = "remoteAccess.get",
     .does = "Reads whether the web interface is reachable from the WAN, and on which port.",
     .reply = "`data` { `enable` bool, `port` int32 }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "remoteAccess.set",
     .does = "Opens or closes the web interface to the WAN and sets its port; the change is "
             "applied a second after the reply.",
     .required = "enable",
     .args = "`port` (1 to 65535) is required when `enable` is true.",
     .reply = "plain.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE,
                MGMTD_ERR_PARSE}},
};
// clang-format on

} // namespace

// This exists only when API_DOC is defined. It ties the published object to a one-line summary and
// to system_api, whose entries give each method's behaviour, required and optional arguments,
// reply and errCodes. The nested entry of ntp.set points at policy::dst_info with dst_enable
// required, because the members of that table are parsed by their own policy, apart from the
// top-level ones. The summary and the four site survey and repeater entries describe behaviour
// that for now answers through not_built.
const api_doc::Object mgmtd_system_api{&mgmtd_system_object,
                                       "Device-wide settings: reboot and factory reset, device "
                                       "information, time, administrator account, operating "
                                       "mode, timing schedules, LEDs, site survey and repeater, "
                                       "telnet, remote access.",
                                       system_api};
#endif
