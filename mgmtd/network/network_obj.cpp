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

// These aliases keep the policy tables short. The type in each entry tells blobmsg_parse what to
// accept: a member with the right name but another type is not matched, and its slot stays null.
// T_TABLE holds named members and T_ARRAY holds unnamed elements. `ubus -v list` prints these
// types next to each argument name.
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

// `wanType` chooses which table matters. The documentation entry below has 1 needing `staticConf`
// and 2 needing `pppoeConf`, so a message may carry both tables and only one applies. Each key
// string is the wire name that clients send, so renaming one breaks existing callers.
const blobmsg_policy wanconf_set_policy[] = {
    {"wanPort", T_INT32},
    {"wanType", T_INT32},
    {"staticConf", T_TABLE},
    {"pppoeConf", T_TABLE},
    {"dns", T_TABLE},
};

// Only `vpnEnable` is required. The five other members matter only when it is true. Because the
// policy carries the names, clients see the password field as `userpasswd`, and the documentation
// expects it encrypted.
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

// `dmzHost` is a string address, not a table. The documentation requires it only when `enable` is
// true, and it must lie in the LAN subnet without being the router's own address.
const blobmsg_policy dmz_set_policy[] = {
    {"enable", T_BOOL},
    {"dmzHost", T_STRING},
};

// This is a one-member policy. The published argument list is exactly `httpsEnable`, and any other
// member in the message is left unmatched by the parser.
const blobmsg_policy https_config_set_policy[] = {
    {"httpsEnable", T_BOOL},
};

// `wanConf` and `wlanConf` are nested tables, so this policy only checks that they are tables.
// Their inner members are those of wanConf.set and of the wireless wlanBasic.set, as the
// documentation below states. They are not described by this array.
const blobmsg_policy setup_wizard_set_policy[] = {
    {"wanConf", T_TABLE},
    {"wlanConf", T_TABLE},
    {"webDone", T_BOOL},
};

// `skipWizard` is the only argument. Per the documentation entry below, it marks the wizard as
// skipped, as opposed to setupWizard.set, which marks it done.
const blobmsg_policy skip_wizard_set_policy[] = {
    {"skipWizard", T_BOOL},
};

// The policy covers the whole message. `macFilterList` is published only as an array, with no
// per-entry policy here. `opt` 0 changes just the switch and mode, and 1 to 3 add, modify or
// delete entries. For example, `opt` 3 with one `{idx, mac}` element documents a single deletion.
const blobmsg_policy mac_filter_set_policy[] = {
    {"enable", T_BOOL},
    {"mode", T_INT32},
    {"opt", T_INT32},
    {"remoteIp", T_STRING},
    {"macFilterList", T_ARRAY},
};

// `action` plays the role that `opt` has in other setters: 0 is the switch only, 1 adds, 2
// modifies and 3 deletes. `ruleList` elements have no policy of their own here, so their six
// string members are described only in the documentation entry.
const blobmsg_policy parent_ctrl_set_policy[] = {
    {"enable", T_BOOL},
    {"action", T_INT32},
    {"ruleList", T_ARRAY},
};

// This holds a single bool, so the only accepted form is `{"upnpEnable": true}` or false, sent as
// an INT8 on the wire.
const blobmsg_policy upnp_switch_set_policy[] = {
    {"upnpEnable", T_BOOL},
};

// These key names use snake_case, unlike most of this object, and clients must send them exactly
// so. `ddns_enable` is required. The other four count only when it is true.
const blobmsg_policy ddns_set_policy[] = {
    {"ddns_enable", T_BOOL},
    {"ddns_type", T_INT32},
    {"ddns_username", T_STRING},
    {"ddns_password", T_STRING},
    {"ddns_domain", T_STRING},
};

// `periodic_inform_interval` applies only when `periodic_inform_enable` is true, per the
// documentation entry. With `enable` true, every other member is expected.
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

// The documentation range is `lanPort` 1 to 3, and `vlanId` 1 to 4095 excluding 8 and 9. Only
// `enable` is needed when switching off.
const blobmsg_policy iptv_set_policy[] = {
    {"enable", T_BOOL},
    {"lanPort", T_INT32},
    {"vlanId", T_INT32},
};

// Several members depend on others. `linkType` 1 brings in `userName`, `passWord` and
// `pppIdleTime`, and `dnsType` 0 brings in `wan_dns1` and `prefix_len_dns1`.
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
// The documentation for ipv6Wan.get describes its reply as "the 17 arguments of ipv6Wan.set". This
// assertion fails the build if a member is added or removed without that count being revisited.
static_assert(ARRAY_SIZE(ipv6_wan_set_policy) == 17);

// This has a single member, `dhcpv6Enable`, which switches the DHCPv6 server on the LAN on or off.
const blobmsg_policy ipv6_lan_set_policy[] = {
    {"dhcpv6Enable", T_BOOL},
};

// `advDefaultPreference` is the only string here. Every other member after `interfaceName` is an
// int32. With `radvdEnable` true, all twelve are expected.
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
// This pins the count to 12 because radvd.get's documentation refers to "the 12 arguments of
// radvd.set". Changing the table means updating that text too.
static_assert(ARRAY_SIZE(radvd_set_policy) == 12);
// clang-format on

constexpr ubus_handler_t not_built = mgmtd_method_not_built;

// This holds 19 getters and 20 setters. setupWizard.set and skipWizard.set have no getter, and
// wanInfo.get has no setter. UBUS_METHOD_NOARG publishes no policy, and UBUS_METHOD publishes
// every entry of its policy array. Every entry is built on the same guarded handler.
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
// This asserts the 39 entries so that adding or dropping a method is deliberate. Update this
// count, and the documentation array below, together with the table.
static_assert(ARRAY_SIZE(network_methods) == 39);

// The type takes its method list and count from network_methods. The type name "network" matches
// the object name given below.
ubus_object_type network_object_type = UBUS_OBJECT_TYPE("network", network_methods);

} // namespace

extern "C" {
// This is declared with C linkage outside the anonymous namespace. C code in other translation
// units can then refer to it by this exact name. It is built from the same type and method table
// as above.
struct ubus_object mgmtd_network_object =
    mgmtd::make_object("network", &network_object_type, network_methods);
}

#ifdef API_DOC
// What each method will do, answer and with which errCodes (docs/api.md).
namespace {

// clang-format off
constexpr api_doc::Method network_api[] = {
    {.name = "lanConf.get",
     .does = "Will read the LAN address and mask, the DHCP server and the DNS proxy.",
     .reply = "`data` { `lan` { `ip`, `mask` }, `dhcpServer` { `enable` bool, `startIP`, "
              "`endIP` strings, `leaseTime` int32 (minutes) }, `dnsProxy` { `enable` bool, "
              "`dns1`, `dns2` } }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "lanConf.set",
     .does = "Will set the LAN address, the DHCP server and the DNS proxy, and restart the LAN.",
     .required = "dnsProxy",
     .args = "`lan` { `ip`, `mask` strings } and `dhcpServer` { `enable` bool, `startIP`, "
             "`endIP` strings, `leaseTime` int32 } are used only when both are given; "
             "`dnsProxy` is { `enable` bool, `dns1`, `dns2` strings }. Every member of a given "
             "table is required.",
     .reply = "`data` { `loadingTime`: 20 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_READ,
                MGMTD_ERR_WRITE, MGMTD_ERR_PARSE, MGMTD_ERR_LAN_WAN_CONFLICT,
                MGMTD_ERR_DNS_INVALID}},
    {.name = "wanConf.get",
     .does = "Will read the WAN connection: port, type (0 DHCP, 1 static, 2 PPPoE), static "
             "address, PPPoE account and DNS servers.",
     .reply = "`data` { `wanPort`, `wanType` int32, `staticConf` { `ip`, `mask`, "
              "`gateway` } (type 1 only), `pppoeConf` { `account`, `passwd` (encrypted) } (type "
              "2 only), `dns` { `mode` int32 (0 automatic, 1 manual), `dns1`, `dns2` } }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "wanConf.set",
     .does = "Will set the WAN connection and restart the WAN a second after the reply.",
     .required = "wanType dns",
     .args = "`wanType` 1 requires `staticConf` { `ip`, `mask`, `gateway` strings }, 2 requires "
             "`pppoeConf` { `account`, `passwd` (encrypted) strings }. `dns` is { `mode` int32 "
             "(0 automatic, 1 manual), `dns1`, `dns2` strings }; `dns1` is required with `mode` "
             "1.",
     .reply = "`data` { `loadingTime`: 10 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE,
                MGMTD_ERR_PARSE, MGMTD_ERR_WAN_LAN_CONFLICT, MGMTD_ERR_STATIC_IP,
                MGMTD_ERR_DNS_INVALID, MGMTD_ERR_DNS_CONFLICT}},
    {.name = "vpn.get",
     .does = "Will read the VPN client (PPTP or L2TP) and the state of its link.",
     .reply = "`data` { `vpnEnable` bool, `vpnType` int32 (1 PPTP, 0 L2TP), `serverType` "
              "int32, `server`, `username`, `userpasswd` (encrypted), `netCardIp` strings, "
              "`linkStatus` int32 (2 connected) }.",
     .errors = {MGMTD_ERR_PARSE}},
    {.name = "vpn.set",
     .does = "Will switch the VPN client on or off and set its server and account.",
     .required = "vpnEnable",
     .args = "With `vpnEnable` true, `vpnType` (1 PPTP, 0 L2TP), `serverType`, `server`, "
             "`username` and `userpasswd` (encrypted) are required.",
     .reply = "`data` { `loadingTime`: 5 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE,
                MGMTD_ERR_PARSE}},
    {.name = "portMapping.get",
     .does = "Will list the port mapping rules.",
     .reply = "`data` { `rulesList` array of { `idx`, `enable`, `name`, `protocol`, "
              "`internalIp`, `internalPortStart`, `internalPortEnd`, `externalPortStart`, "
              "`externalPortEnd` } }.",
     .errors = {MGMTD_ERR_READ, MGMTD_ERR_WRITE, MGMTD_ERR_RULE_FULL}},
    {.name = "portMapping.set",
     .does = "Will add, change or delete port mapping rules.",
     .required = "idx enable name protocol internalIp internalPortStart internalPortEnd "
                 "externalPortStart externalPortEnd",
     .args = "The policy published is that of one rule (*required*: in each rule). The message "
             "carries `opt` int32 (required: 1 add, 2 modify, 3 delete) and `rulesList`, an "
             "array of rules, at most 8. Ports are 1 to 65535; `protocol` 1, 2 or 3; "
             "`internalIp` lies in the LAN subnet.",
     .reply = "`data` { `loadingTime`: 3 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_READ,
                MGMTD_ERR_WRITE, MGMTD_ERR_NOT_IN_LAN, MGMTD_ERR_RULE_NAME_USED,
                MGMTD_ERR_RULE_ADD, MGMTD_ERR_RULE_DEL, MGMTD_ERR_RULE_BAD, MGMTD_ERR_RULE_FULL,
                MGMTD_ERR_RULE_CONFLICT, MGMTD_ERR_INTERNAL_IP, MGMTD_ERR_IS_LAN_IP}},
    {.name = "ipMacBind.get",
     .does = "Will list the IP-MAC bindings (fixed DHCP leases).",
     .reply = "`data` { `ipMacBindList` array of { `idx`, `ip`, `mac`, `devicename` } }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "ipMacBind.set",
     .does = "Will add, change or delete IP-MAC bindings.",
     .required = "idx ip mac",
     .args = "The policy published is that of one binding (*required*: in each binding). The "
             "message carries `opt` int32 (required: 1 add, 2 modify, 3 delete) and "
             "`ipMacBindList`, an array of bindings, at most 8. The address lies in the DHCP "
             "pool and is not the LAN address.",
     .reply = "plain.",
     .errors = {MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE, MGMTD_ERR_RULE_ADD,
                MGMTD_ERR_RULE_DEL, MGMTD_ERR_RULE_BAD, MGMTD_ERR_IP_MAC_BOUND,
                MGMTD_ERR_RULE_FULL, MGMTD_ERR_RULE_CONFLICT, MGMTD_ERR_MAC_INVALID,
                MGMTD_ERR_IS_LAN_IP}},
    {.name = "staticRoute.get",
     .does = "Will list the static routes.",
     .reply = "`data` { `staticRouteList` array of { `idx`, `dstIp`, `mask`, `gateway`, "
              "`status` bool } }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "staticRoute.set",
     .does = "Will add, change or delete static routes and apply them to the kernel.",
     .required = "idx dstIp mask gateway status",
     .args = "The policy published is that of one route (*required*: in each route). The "
             "message carries `opt` int32 (required: 1 add, 2 modify, 3 delete; its absence "
             "answers 206) and `staticRouteList`, an array of routes, at most 8.",
     .reply = "plain.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE,
                MGMTD_ERR_PARSE, MGMTD_ERR_ROUTE_ADD, MGMTD_ERR_RULE_ADD, MGMTD_ERR_RULE_DEL,
                MGMTD_ERR_RULE_BAD, MGMTD_ERR_RULE_FULL, MGMTD_ERR_RULE_CONFLICT}},
    {.name = "deviceMgmt.get",
     .does = "Will list the LAN devices with their link, addresses and internet access.",
     .reply = "`data` { `deviceList` array of { `idx`, `deviceName`, `ip`, `mac`, "
              "`linkType` int32, `rssi` int32 (only when `linkType` is not 0), `onlineTime`, "
              "`negotiationRate`, `addrType`, `leftLeaseTime` int32, `internetCtrl` bool } }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "deviceMgmt.set",
     .does = "Will allow or block the internet access of LAN devices, through the MAC filter.",
     .required = "ip mac internetCtrl",
     .args = "The policy published is that of one device (*required*: in each device). The "
             "message carries `remoteIp` string (required: the address of the requesting "
             "client, whose own device is never blocked) and `deviceList`, an array of devices, "
             "at most 21.",
     .reply = "plain.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_READ,
                MGMTD_ERR_WRITE, MGMTD_ERR_PARSE, MGMTD_ERR_MAC_FILTER_FULL,
                MGMTD_ERR_DEV_MGMT_FULL}},
    {.name = "dmz.get",
     .does = "Will read the DMZ switch and host.",
     .reply = "`data` { `enable` bool, `dmzHost` string (only when enabled) }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "dmz.set",
     .does = "Will switch the DMZ on or off and set its host.",
     .required = "enable",
     .args = "`dmzHost`, an address in the LAN subnet other than the router's, is required "
             "when `enable` is true.",
     .reply = "plain.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_READ,
                MGMTD_ERR_WRITE, MGMTD_ERR_PARSE, MGMTD_ERR_NOT_IN_LAN, MGMTD_ERR_IS_LAN_IP}},
    {.name = "httpsConfig.get",
     .does = "Will tell whether the web interface is served over HTTPS.",
     .reply = "`data` { `httpsEnable` bool }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "httpsConfig.set",
     .does = "Will switch HTTPS for the web interface on or off; the web server restarts "
             "after a change.",
     .required = "httpsEnable",
     .reply = "`data` { `loadingTime`: 8 }, also when it fails.",
     .errors = {MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_READ, MGMTD_ERR_WRITE}},
    {.name = "setupWizard.set",
     .does = "Will apply the setup wizard's WAN and Wi-Fi settings in one go and mark the "
             "wizard done.",
     .required = "wanConf wlanConf webDone",
     .args = "`wanConf` carries the arguments of wanConf.set; `wlanConf` is { `dbhoEnable` "
             "bool, `bssInfoList` array } (both required), as for wireless wlanBasic.set.",
     .reply = "`data` { `loadingTime`: 15 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE,
                MGMTD_ERR_WAN_LAN_CONFLICT, MGMTD_ERR_STATIC_IP, MGMTD_ERR_DNS_INVALID,
                MGMTD_ERR_DNS_CONFLICT}},
    {.name = "skipWizard.set",
     .does = "Will mark the setup wizard as skipped.",
     .required = "skipWizard",
     .reply = "plain.",
     .errors = {MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE, MGMTD_ERR_PARSE}},
    {.name = "macFilter.get",
     .does = "Will read the MAC filter: its switch, its mode (0 black list, 1 white list), "
             "the requesting client's MAC and the list.",
     .args = "The policy publishes no argument, but the message carries `remoteIp` string "
             "(required: the address of the requesting client).",
     .reply = "`data` { `enable` bool, `mode` int32, `localMac` string, `blackList` "
              "(mode 0) or `whiteList` (mode 1) array of { `idx`, `mac` } }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "macFilter.set",
     .does = "Will switch the MAC filter, set its mode, and add, change or delete entries.",
     .required = "enable mode opt remoteIp",
     .args = "`mode` 0 black list, 1 white list; `opt` 0 only the switch and mode, 1 add, 2 "
             "modify, 3 delete. `macFilterList` is an array of { `idx` int32, `mac` string "
             "(required) }, at most 20. `remoteIp` is the requesting client's address: its own "
             "MAC is never blocked.",
     .reply = "`data` { `loadingTime`: 5 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_READ,
                MGMTD_ERR_WRITE, MGMTD_ERR_PARSE, MGMTD_ERR_MAC_FILTER_DUP,
                MGMTD_ERR_MAC_FILTER_FULL, MGMTD_ERR_DEV_MGMT_FULL, MGMTD_ERR_RULE_BAD,
                MGMTD_ERR_MAC_INVALID}},
    {.name = "parentCtrl.get",
     .does = "Will list the parental-control rules and their switch.",
     .reply = "`data` { `enable` bool, `action` int32, `ruleList` array of { `index`, "
              "`hostName`, `mac`, `repeatDay`, `startTime`, `endTime` } }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "parentCtrl.set",
     .does = "Will switch parental control, and add, change or delete its rules: the days and "
             "times a device has no internet access.",
     .required = "enable action",
     .args = "`action` 0 only the switch, 1 add, 2 modify, 3 delete. `ruleList` is an array of "
             "{ `index` int32, `hostName`, `mac`, `repeatDay`, `startTime`, `endTime` strings }, "
             "every member required, at most 20. Adding or changing a rule needs NTP on.",
     .reply = "plain.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_READ,
                MGMTD_ERR_WRITE, MGMTD_ERR_PARSE, MGMTD_ERR_RULE_ADD, MGMTD_ERR_RULE_DEL,
                MGMTD_ERR_RULE_BAD, MGMTD_ERR_RULE_FULL, MGMTD_ERR_TIME_SYNC_OFF,
                MGMTD_ERR_PARENT_CTRL_DUP}},
    {.name = "upnpSwitch.get",
     .does = "Will tell whether UPnP is on.",
     .reply = "`data` { `upnpEnable` bool }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "upnpSwitch.set",
     .does = "Will switch UPnP on or off.",
     .required = "upnpEnable",
     .reply = "`data` { `loadingTime`: 10 }.",
     .errors = {MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE, MGMTD_ERR_PARSE}},
    {.name = "ddns.get",
     .does = "Will read the dynamic DNS client.",
     .reply = "`data` { `ddns_enable` bool, `ddns_type` int32, `ddns_domain`, "
              "`ddns_username`, `ddns_password` (encrypted) strings }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "ddns.set",
     .does = "Will set the dynamic DNS client and restart it.",
     .required = "ddns_enable",
     .args = "With `ddns_enable` true, `ddns_type`, `ddns_username`, `ddns_password` "
             "(encrypted) and `ddns_domain` are required.",
     .reply = "`data` { `loadingTime`: 15 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE,
                MGMTD_ERR_PARSE}},
    {.name = "wanInfo.get",
     .does = "Will report the WAN: connection type and state, link, MAC, current rates, and "
             "the IPv4 and IPv6 addresses and servers.",
     .reply = "`data` { `connInfo` { `connType` int64, `connStatus`, `linkStatus`, "
              "`wanMac`, `txRates`, `rxRates` }, `ipv4WanInfo` { `ip`, `gateway`, `dns1`, "
              "`dns2` }, `ipv6Info` { `ipv6LinkType`, `ipv6Origin` int32, `wan_addr6_global`, "
              "`wan_global_prefix_len`, `wan_addr6_ll`, `wan_ll_prefix_len`, "
              "`lan_addr6_global`, `lan_global_prefix_len`, `lan_addr6_ll`, "
              "`lan_ll_prefix_len`, `wan_dns_ipv6`, `gw_addr6` (addresses as strings, prefix "
              "lengths int32) } }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "cwmp.get",
     .does = "Will read the TR-069 (CWMP) client.",
     .reply = "`data` { `enable` bool, `acs_url`, `acs_username`, `acs_passwd` "
              "(encrypted) strings, `periodic_inform_enable` bool, `periodic_inform_interval` "
              "int32, `conn_username`, `conn_passwd` (encrypted), `conn_path` strings, "
              "`conn_port` int16 }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "cwmp.set",
     .does = "Will set the TR-069 (CWMP) client and restart it.",
     .required = "enable",
     .args = "With `enable` true every other argument is required (`periodic_inform_interval` "
             "only with `periodic_inform_enable` true); the passwords are encrypted.",
     .reply = "`data` { `loadingTime`: 15 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE,
                MGMTD_ERR_PARSE}},
    {.name = "iptv.get",
     .does = "Will read the IPTV VLAN: its switch, LAN port and VLAN id.",
     .reply = "`data` { `enable` bool, `lanPort`, `vlanId` int32 }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "iptv.set",
     .does = "Will set the IPTV VLAN on one LAN port.",
     .required = "enable",
     .args = "With `enable` true, `lanPort` (1 to 3) and `vlanId` (1 to 4095, not 8 or 9) are "
             "required.",
     .reply = "`data` { `loadingTime`: 5 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_READ,
                MGMTD_ERR_WRITE, MGMTD_ERR_PARSE}},
    {.name = "ipv6Wan.get",
     .does = "Will read the IPv6 WAN connection.",
     .reply = "`data` { the 17 arguments of ipv6Wan.set, `passWord` encrypted }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "ipv6Wan.set",
     .does = "Will set the IPv6 WAN connection.",
     .required = "ipv6Enable",
     .args = "With `ipv6Enable` true, `originType`, `linkType`, `dhcpType`, `dhcpv6pdEnable`, "
             "`ipv6_6rdMode`, `ipv6_6rd_ip`, `prefix_len_6rd`, `wanMask`, `ipv6_6rd_br_ip`, "
             "`dnsType` and `mldproxyEnabled` are required; `linkType` 1 (PPPoE) also needs "
             "`userName`, `passWord` (encrypted) and `pppIdleTime`, and `dnsType` 0 needs "
             "`wan_dns1` and `prefix_len_dns1`.",
     .reply = "`data` { `loadingTime`: 15 }.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE,
                MGMTD_ERR_PARSE}},
    {.name = "ipv6Lan.get",
     .does = "Will tell whether the DHCPv6 server on the LAN is on.",
     .reply = "`data` { `dhcpv6Enable` bool }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "ipv6Lan.set",
     .does = "Will switch the DHCPv6 server on the LAN on or off.",
     .required = "dhcpv6Enable",
     .reply = "`data` { `loadingTime`: 15 }.",
     .errors = {MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE, MGMTD_ERR_PARSE}},
    {.name = "radvd.get",
     .does = "Will read the router advertisement settings.",
     .reply = "`data` { the 12 arguments of radvd.set, `advCurHopLimit`, "
              "`advDefaultLifetime` and `advSourceLLAddress` as int32 }.",
     .errors = {MGMTD_ERR_READ}},
    {.name = "radvd.set",
     .does = "Will set the router advertisement daemon.",
     .required = "radvdEnable",
     .args = "With `radvdEnable` true every other argument is required.",
     .reply = "`data` { `loadingTime`: 15 }.",
     .errors = {MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_WRITE, MGMTD_ERR_PARSE}},
};
// clang-format on

} // namespace

// This exists only when API_DOC is defined, so regular builds carry none of these strings. It
// pairs the ubus object with a one-line description and the network_api entries.
const api_doc::Object mgmtd_network_api{
    &mgmtd_network_object,
    "LAN and WAN, VPN, forwarding rules, device management, MAC filter, parental control, "
    "network services and IPv6.",
    network_api};
#endif
