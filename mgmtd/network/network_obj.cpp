// Object `network`: LAN, WAN, forwarding rules, device management, network services and IPv6.
// The method table below is what clients see in `ubus -v list`; handlers answer "not
// supported" until their behaviour is built.
//
// The list setters "portMapping.set", "ipMacBind.set", "staticRoute.set" and "deviceMgmt.set"
// publish the policy of one list entry; their messages carry an operation or address field and
// the array of entries. "macFilter.get" publishes no arguments although it reads `remoteIp`.
#include "core/dispatch.h"
#include "core/mgmtd_ubus.h"

namespace {

using mgmtd::guarded;

constexpr enum blobmsg_type T_BOOL = BLOBMSG_TYPE_BOOL; // INT8 on the wire
constexpr enum blobmsg_type T_INT32 = BLOBMSG_TYPE_INT32;
constexpr enum blobmsg_type T_STRING = BLOBMSG_TYPE_STRING;
constexpr enum blobmsg_type T_TABLE = BLOBMSG_TYPE_TABLE;
constexpr enum blobmsg_type T_ARRAY = BLOBMSG_TYPE_ARRAY;

// clang-format off
const blobmsg_policy lanconf_set_policy[] = {
    {"lan", T_TABLE},
    {"dhcpServer", T_TABLE},
    {"dnsProxy", T_TABLE},
};

const blobmsg_policy wanconf_set_policy[] = {
    {"wanPort", T_INT32},
    {"wanType", T_INT32},
    {"staticConf", T_TABLE},
    {"pppoeConf", T_TABLE},
    {"dns", T_TABLE},
};

const blobmsg_policy vpn_set_policy[] = {
    {"vpnEnable", T_BOOL},
    {"vpnType", T_INT32},
    {"serverType", T_INT32},
    {"server", T_STRING},
    {"username", T_STRING},
    {"userpasswd", T_STRING},
};

// Entry of `rulesList`.
const blobmsg_policy port_mapping_rule_policy[] = {
    {"idx", T_INT32},
    {"enable", T_BOOL},
    {"name", T_STRING},
    {"protocol", T_INT32},
    {"deviceName", T_STRING},
    {"internalIp", T_STRING},
    {"internalPortStart", T_INT32},
    {"internalPortEnd", T_INT32},
    {"externalPortStart", T_INT32},
    {"externalPortEnd", T_INT32},
};

// Entry of `ipMacBindList`.
const blobmsg_policy ip_mac_bind_entry_policy[] = {
    {"idx", T_INT32},
    {"ip", T_STRING},
    {"mac", T_STRING},
    {"devicename", T_STRING},
};

// Entry of `staticRouteList`.
const blobmsg_policy static_route_entry_policy[] = {
    {"idx", T_INT32},
    {"dstIp", T_STRING},
    {"mask", T_STRING},
    {"gateway", T_STRING},
    {"status", T_BOOL},
};

// Entry of `deviceList`.
const blobmsg_policy device_entry_policy[] = {
    {"idx", T_INT32},
    {"deviceName", T_STRING},
    {"ip", T_STRING},
    {"mac", T_STRING},
    {"internetCtrl", T_BOOL},
};

const blobmsg_policy dmz_set_policy[] = {
    {"enable", T_BOOL},
    {"dmzHost", T_STRING},
};

const blobmsg_policy https_config_set_policy[] = {
    {"httpsEnable", T_BOOL},
};

const blobmsg_policy setup_wizard_set_policy[] = {
    {"wanConf", T_TABLE},
    {"wlanConf", T_TABLE},
    {"webDone", T_BOOL},
};

const blobmsg_policy skip_wizard_set_policy[] = {
    {"skipWizard", T_BOOL},
};

const blobmsg_policy mac_filter_set_policy[] = {
    {"enable", T_BOOL},
    {"mode", T_INT32},
    {"opt", T_INT32},
    {"remoteIp", T_STRING},
    {"macFilterList", T_ARRAY},
};

const blobmsg_policy parent_ctrl_set_policy[] = {
    {"enable", T_BOOL},
    {"action", T_INT32},
    {"ruleList", T_ARRAY},
};

const blobmsg_policy upnp_switch_set_policy[] = {
    {"upnpEnable", T_BOOL},
};

const blobmsg_policy ddns_set_policy[] = {
    {"ddns_enable", T_BOOL},
    {"ddns_type", T_INT32},
    {"ddns_username", T_STRING},
    {"ddns_password", T_STRING},
    {"ddns_domain", T_STRING},
};

const blobmsg_policy cwmp_set_policy[] = {
    {"enable", T_BOOL},
    {"acs_url", T_STRING},
    {"acs_username", T_STRING},
    {"acs_passwd", T_STRING},
    {"periodic_inform_enable", T_BOOL},
    {"periodic_inform_interval", T_INT32},
    {"conn_username", T_STRING},
    {"conn_passwd", T_STRING},
    {"conn_path", T_STRING},
    {"conn_port", T_INT32},
};

const blobmsg_policy iptv_set_policy[] = {
    {"enable", T_BOOL},
    {"lanPort", T_INT32},
    {"vlanId", T_INT32},
};

const blobmsg_policy ipv6_wan_set_policy[] = {
    {"ipv6Enable", T_BOOL},
    {"originType", T_INT32},
    {"linkType", T_INT32},
    {"userName", T_STRING},
    {"passWord", T_STRING},
    {"pppIdleTime", T_INT32},
    {"dhcpType", T_INT32},
    {"dhcpv6pdEnable", T_BOOL},
    {"ipv6_6rdMode", T_INT32},
    {"ipv6_6rd_ip", T_STRING},
    {"prefix_len_6rd", T_INT32},
    {"wanMask", T_INT32},
    {"ipv6_6rd_br_ip", T_STRING},
    {"dnsType", T_INT32},
    {"wan_dns1", T_STRING},
    {"prefix_len_dns1", T_INT32},
    {"mldproxyEnabled", T_BOOL},
};
static_assert(ARRAY_SIZE(ipv6_wan_set_policy) == 17);

const blobmsg_policy ipv6_lan_set_policy[] = {
    {"dhcpv6Enable", T_BOOL},
};

const blobmsg_policy radvd_set_policy[] = {
    {"radvdEnable", T_BOOL},
    {"interfaceName", T_STRING},
    {"maxRtrAdvInterval", T_INT32},
    {"minRtrAdvInterval", T_INT32},
    {"minDelayBetweenRAs", T_INT32},
    {"advLinkMTU", T_INT32},
    {"advReachableTime", T_INT32},
    {"advRetransTimer", T_INT32},
    {"advCurHopLimit", T_INT32},
    {"advDefaultLifetime", T_INT32},
    {"advDefaultPreference", T_STRING},
    {"advSourceLLAddress", T_INT32},
};
static_assert(ARRAY_SIZE(radvd_set_policy) == 12);
// clang-format on

constexpr ubus_handler_t not_built = mgmtd_method_not_built;

const ubus_method network_methods[] = {
    UBUS_METHOD_NOARG("lanConf.get", guarded<not_built>),
    UBUS_METHOD("lanConf.set", guarded<not_built>, lanconf_set_policy),
    UBUS_METHOD_NOARG("wanConf.get", guarded<not_built>),
    UBUS_METHOD("wanConf.set", guarded<not_built>, wanconf_set_policy),
    UBUS_METHOD_NOARG("vpn.get", guarded<not_built>),
    UBUS_METHOD("vpn.set", guarded<not_built>, vpn_set_policy),
    UBUS_METHOD_NOARG("portMapping.get", guarded<not_built>),
    UBUS_METHOD("portMapping.set", guarded<not_built>, port_mapping_rule_policy),
    UBUS_METHOD_NOARG("ipMacBind.get", guarded<not_built>),
    UBUS_METHOD("ipMacBind.set", guarded<not_built>, ip_mac_bind_entry_policy),
    UBUS_METHOD_NOARG("staticRoute.get", guarded<not_built>),
    UBUS_METHOD("staticRoute.set", guarded<not_built>, static_route_entry_policy),
    UBUS_METHOD_NOARG("deviceMgmt.get", guarded<not_built>),
    UBUS_METHOD("deviceMgmt.set", guarded<not_built>, device_entry_policy),
    UBUS_METHOD_NOARG("dmz.get", guarded<not_built>),
    UBUS_METHOD("dmz.set", guarded<not_built>, dmz_set_policy),
    UBUS_METHOD_NOARG("httpsConfig.get", guarded<not_built>),
    UBUS_METHOD("httpsConfig.set", guarded<not_built>, https_config_set_policy),
    UBUS_METHOD("setupWizard.set", guarded<not_built>, setup_wizard_set_policy),
    UBUS_METHOD("skipWizard.set", guarded<not_built>, skip_wizard_set_policy),
    UBUS_METHOD_NOARG("macFilter.get", guarded<not_built>),
    UBUS_METHOD("macFilter.set", guarded<not_built>, mac_filter_set_policy),
    UBUS_METHOD_NOARG("parentCtrl.get", guarded<not_built>),
    UBUS_METHOD("parentCtrl.set", guarded<not_built>, parent_ctrl_set_policy),
    UBUS_METHOD_NOARG("upnpSwitch.get", guarded<not_built>),
    UBUS_METHOD("upnpSwitch.set", guarded<not_built>, upnp_switch_set_policy),
    UBUS_METHOD_NOARG("ddns.get", guarded<not_built>),
    UBUS_METHOD("ddns.set", guarded<not_built>, ddns_set_policy),
    UBUS_METHOD_NOARG("wanInfo.get", guarded<not_built>),
    UBUS_METHOD_NOARG("cwmp.get", guarded<not_built>),
    UBUS_METHOD("cwmp.set", guarded<not_built>, cwmp_set_policy),
    UBUS_METHOD_NOARG("iptv.get", guarded<not_built>),
    UBUS_METHOD("iptv.set", guarded<not_built>, iptv_set_policy),
    UBUS_METHOD_NOARG("ipv6Wan.get", guarded<not_built>),
    UBUS_METHOD("ipv6Wan.set", guarded<not_built>, ipv6_wan_set_policy),
    UBUS_METHOD_NOARG("ipv6Lan.get", guarded<not_built>),
    UBUS_METHOD("ipv6Lan.set", guarded<not_built>, ipv6_lan_set_policy),
    UBUS_METHOD_NOARG("radvd.get", guarded<not_built>),
    UBUS_METHOD("radvd.set", guarded<not_built>, radvd_set_policy),
};
static_assert(ARRAY_SIZE(network_methods) == 39);

ubus_object_type network_object_type = UBUS_OBJECT_TYPE("network", network_methods);

} // namespace

extern "C" {
struct ubus_object mgmtd_network_object =
    mgmtd::make_object("network", &network_object_type, network_methods);
}
