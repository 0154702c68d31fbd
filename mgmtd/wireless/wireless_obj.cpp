// Object `wireless`: SSIDs and security, radio settings, guest isolation, EasyMesh, WPS and
// channel lists. The method table below is what clients see in `ubus -v list`; handlers answer
// "not supported" until their behaviour is built.
#include "core/dispatch.h"
#include "core/mgmtd_ubus.h"

namespace {

using mgmtd::guarded;

// Short aliases for the blobmsg argument types, so each policy row below fits on one line. T_INT8
// is also the type the API text calls bool, since blobmsg stores a bool as an 8-bit integer.
constexpr enum blobmsg_type T_INT8 = BLOBMSG_TYPE_INT8;
constexpr enum blobmsg_type T_INT32 = BLOBMSG_TYPE_INT32;
constexpr enum blobmsg_type T_STRING = BLOBMSG_TYPE_STRING;
constexpr enum blobmsg_type T_ARRAY = BLOBMSG_TYPE_ARRAY;

// clang-format off
// Band and SSID selector of "wlanBasic.get" and "wlanAdv.get".
const blobmsg_policy wlan_query_policy[] = {
    {"freqBandSpec", T_STRING},
    {"ssidIdxSpec", T_INT32},
};

// The policy lists only the top-level arguments. bssInfoList is published as a bare array, and
// nothing in this table checks the members of its entries that the API text below requires.
const blobmsg_policy wlanbasic_set_policy[] = {
    {"dbhoEnable", T_INT8},
    {"bssInfoList", T_ARRAY},
};

// Takes the same single array argument as wlanBasic.set, but each entry carries radio settings
// rather than SSID and security fields.
const blobmsg_policy wlanadv_set_policy[] = {
    {"bssInfoList", T_ARRAY},
};

// The policy marks neither flag as required. The rule that both must be present is stated only in
// the API text below, not here.
const blobmsg_policy guest_permission_set_policy[] = {
    {"intranetIsolation", T_INT8},
    {"visitorsIsolation", T_INT8},
};

// role is an int32 (0 off, 1 controller, 2 agent, per the API text). A policy cannot state that
// roleName depends on a nonzero role, so nothing here checks it.
const blobmsg_policy ezmesh_set_policy[] = {
    {"role", T_INT32},
    {"roleName", T_STRING},
};

// A single flag. Per the API text, only a true value starts onboarding.
const blobmsg_policy start_pbc_set_policy[] = {
    {"clickPBC", T_INT8},
};

// pin is listed for both WPS options, though only option 1 uses it. A policy gives each argument's
// name and type, not conditions between arguments.
const blobmsg_policy trigger_wps_set_policy[] = {
    {"wlanIdx", T_INT32},
    {"option", T_INT32},
    {"pin", T_STRING},
};

// A single 8-bit flag, published as int8 like the other booleans here.
const blobmsg_policy wps_enable_set_policy[] = {
    {"enable", T_INT8},
};
// clang-format on

constexpr ubus_handler_t not_built = mgmtd_method_not_built;

// The order of this table is the order clients see in the published signature. Every method, get
// or set, goes to mgmtd_method_not_built through guarded, so each call gets the same answer for
// now. The two get methods that take a selector share wlan_query_policy, and the NOARG entries
// publish an empty argument list.
const ubus_method wireless_methods[] = {
    UBUS_METHOD("wlanBasic.get", guarded<not_built>, wlan_query_policy),
    UBUS_METHOD("wlanBasic.set", guarded<not_built>, wlanbasic_set_policy),
    UBUS_METHOD("wlanAdv.get", guarded<not_built>, wlan_query_policy),
    UBUS_METHOD("wlanAdv.set", guarded<not_built>, wlanadv_set_policy),
    UBUS_METHOD_NOARG("wlanGuestPermission.get", guarded<not_built>),
    UBUS_METHOD("wlanGuestPermission.set", guarded<not_built>, guest_permission_set_policy),
    UBUS_METHOD_NOARG("easyMesh.get", guarded<not_built>),
    UBUS_METHOD("easyMesh.set", guarded<not_built>, ezmesh_set_policy),
    UBUS_METHOD("startPBC.set", guarded<not_built>, start_pbc_set_policy),
    UBUS_METHOD_NOARG("meshTopo.get", guarded<not_built>),
    UBUS_METHOD_NOARG("chans.get", guarded<not_built>),
    UBUS_METHOD("triggerWps.set", guarded<not_built>, trigger_wps_set_policy),
    UBUS_METHOD_NOARG("wpsEnable.get", guarded<not_built>),
    UBUS_METHOD("wpsEnable.set", guarded<not_built>, wps_enable_set_policy),
};
// Fixes the method count at fourteen. Adding or removing a row stops the build until this count is
// updated, so a row cannot be dropped or added unnoticed.
static_assert(ARRAY_SIZE(wireless_methods) == 14);

// The type carries the same method table under the name wireless, and the object below is built
// from both.
ubus_object_type wireless_object_type = UBUS_OBJECT_TYPE("wireless", wireless_methods);

} // namespace

extern "C" {
// Exported with C linkage so it can be referred to by this exact name from outside this file. The
// anonymous namespace keeps the policies, methods and type private, so this object is the only way
// to reach them.
struct ubus_object mgmtd_wireless_object =
    mgmtd::make_object("wireless", &wireless_object_type, wireless_methods);
}

#ifdef API_DOC
// What each method will do, answer and with which errCodes (docs/api.md).
namespace {

// Argument text shared by wlanBasic.get and wlanAdv.get, which take the same selector. It is
// undefined right after the table, so the macro name does not leak past this block.
#define WLAN_QUERY_API_ARGS                                                                        \
    "`freqBandSpec` \"2.4GHz\" or \"5GHz\" selects a band and `ssidIdxSpec` 0 to 3 one of its "   \
    "SSIDs (0 the main one); without them every SSID in use is read."

// clang-format off
constexpr api_doc::Method wireless_api[] = {
    {.name = "wlanBasic.get",
     .does = "Will read the SSIDs and their security, of one band and SSID or of all.",
     .args = WLAN_QUERY_API_ARGS,
     .reply = "`data` { `dbhoEnable` bool, `bssInfoList` array of { `freqBand`, "
              "`enable` bool, `ssidIdx`, `ssid`, `ssidHide` bool, `wpaAuthMode`, `wpaEncMode`, "
              "`wpaPreSharedKey` (encrypted) } }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_READ}},
    {.name = "wlanBasic.set",
     .does = "Will set SSIDs and their security, and restart the Wi-Fi.",
     .required = "dbhoEnable bssInfoList",
     .args = "`dbhoEnable` puts one SSID on both bands. `bssInfoList` is an array of { "
             "`freqBand` string, `enable` bool, `ssidIdx` int32, `ssid` string, `ssidHide` "
             "bool, `wpaAuthMode`, `wpaEncMode`, `wpaPreSharedKey` (encrypted) strings, "
             "`powerLevel` int32 }; `freqBand`, `enable`, `ssidIdx` (0 to 3) and `ssid` are "
             "required, the key for an enabled SSID that is not open.",
     .reply = "`data` { `loadingTime`: 10 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE,
                MGMTD_ERR_PARSE}},
    {.name = "wlanAdv.get",
     .does = "Will read the radio settings of one band and SSID or of all: standard, channel "
             "width, station limit, channel and power.",
     .args = WLAN_QUERY_API_ARGS,
     .reply = "`data` { `bssInfoList` array of { `freqBand`, `ssidIdx`, `wlanStandard`, "
              "`bandControl`, `maxStation`, `acsEnable` bool, `channel`, `powerLevel` } }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_READ}},
    {.name = "wlanAdv.set",
     .does = "Will set the radio settings and restart the Wi-Fi.",
     .required = "bssInfoList",
     .args = "`bssInfoList` is an array of { `freqBand` string, `ssidIdx` int32, "
             "`wlanStandard` string, `maxStation` int32, `bandControl` string, `acsEnable` "
             "bool, `channel` int32, `powerLevel` int32 }, every member required.",
     .reply = "`data` { `loadingTime`: 10 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE,
                MGMTD_ERR_WLAN_ADV_REFUSED}},
    {.name = "wlanGuestPermission.get",
     .does = "Will read whether the guest network is kept from the LAN and its clients from "
             "each other.",
     .reply = "`data` { `intranetIsolation` bool, `visitorsIsolation` bool }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "wlanGuestPermission.set",
     .does = "Will keep the guest network from the LAN and its clients from each other, or "
             "not.",
     .required = "intranetIsolation visitorsIsolation",
     .args = "A missing argument is answered 204, not 202.",
     .reply = "`data` { `loadingTime`: 1 }.",
     .errors = {MGMTD_ERR_WRITE}},
    {.name = "easyMesh.get",
     .does = "Will read the EasyMesh role (0 off, 1 controller, 2 agent) and the router's mesh "
             "name.",
     .reply = "`data` { `role` int32, `roleName` string }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "easyMesh.set",
     .does = "Will set the EasyMesh role and the router's mesh name.",
     .required = "role",
     .args = "`role` 0 off, 1 controller, 2 agent; a `roleName` that is not empty is required "
             "for any role but 0.",
     .reply = "`data` { `loadingTime`: 20 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE}},
    {.name = "startPBC.set",
     .does = "Will start push-button onboarding of a mesh agent when `clickPBC` is true.",
     .required = "clickPBC",
     .reply = "plain.",
     .errors = {MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE}},
    {.name = "meshTopo.get",
     .does = "Will report the mesh topology: the nodes and the stations on each.",
     .reply = "`data` { `meshNode` array of { `preNodeMac`, `deviceName`, `deviceMac`, "
              "`deviceIp`, `deviceBand`, `stationInfo` array of { `stationName`, `stationMac`, "
              "`stationIp`, `stationBand` } } }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "chans.get",
     .does = "Will list the channels each band may use.",
     .reply = "`data` { `chans2G`, `chans5G` arrays of int32, each beginning with 0 "
              "(automatic channel) }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "triggerWps.set",
     .does = "Will start WPS on one radio, by push button or by PIN.",
     .required = "wlanIdx option",
     .args = "`option` 0 push button, 1 PIN; `pin` is required with `option` 1.",
     .reply = "plain.",
     .errors = {MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE, MGMTD_ERR_WPS_WIFI_OFF}},
    {.name = "wpsEnable.get",
     .does = "Will tell whether WPS is enabled.",
     .reply = "`data` { `enable` bool }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "wpsEnable.set",
     .does = "Will enable or disable WPS.",
     .required = "enable",
     .reply = "plain.",
     .errors = {MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE}},
};
// clang-format on

#undef WLAN_QUERY_API_ARGS

} // namespace

// Pairs the exported object with a one-line summary and the per-method table. It is compiled only
// when API_DOC is defined, so other builds carry none of this text.
const api_doc::Object mgmtd_wireless_api{
    &mgmtd_wireless_object,
    "Wi-Fi: SSIDs and security, radio settings, guest isolation, EasyMesh, WPS and channels.",
    wireless_api};
#endif
