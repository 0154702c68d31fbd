// Object `wireless`: SSIDs and security, radio settings, guest isolation, EasyMesh, WPS and
// channel lists. The method table below is what clients see in `ubus -v list`; handlers answer
// "not supported" until their behaviour is built.
#include "core/dispatch.h"
#include "core/mgmtd_ubus.h"

namespace {

using mgmtd::guarded;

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

const blobmsg_policy wlanbasic_set_policy[] = {
    {"dbhoEnable", T_INT8},
    {"bssInfoList", T_ARRAY},
};

const blobmsg_policy wlanadv_set_policy[] = {
    {"bssInfoList", T_ARRAY},
};

const blobmsg_policy guest_permission_set_policy[] = {
    {"intranetIsolation", T_INT8},
    {"visitorsIsolation", T_INT8},
};

const blobmsg_policy ezmesh_set_policy[] = {
    {"role", T_INT32},
    {"roleName", T_STRING},
};

const blobmsg_policy start_pbc_set_policy[] = {
    {"clickPBC", T_INT8},
};

const blobmsg_policy trigger_wps_set_policy[] = {
    {"wlanIdx", T_INT32},
    {"option", T_INT32},
    {"pin", T_STRING},
};

const blobmsg_policy wps_enable_set_policy[] = {
    {"enable", T_INT8},
};
// clang-format on

constexpr ubus_handler_t not_built = mgmtd_method_not_built;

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
static_assert(ARRAY_SIZE(wireless_methods) == 14);

ubus_object_type wireless_object_type = UBUS_OBJECT_TYPE("wireless", wireless_methods);

} // namespace

extern "C" {
struct ubus_object mgmtd_wireless_object =
    mgmtd::make_object("wireless", &wireless_object_type, wireless_methods);
}
