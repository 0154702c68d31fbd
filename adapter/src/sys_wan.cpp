// The LAN and WAN as the router runs them: addresses, PPP account, WAN status, type and
// interface.
#include <cstdio>
#include <cstring>

#include <kit/text.hpp>

#include "apmib.h"
#include "sys_internal.h"

namespace platadapter {
namespace {

// Values of the store's MIB_WAN_DHCP entry as this file reads them. Any other value is treated as
// DHCP by the interface choice below, and as an error by the WAN status.
constexpr int kWanStatic = 0;
constexpr int kWanDhcp = 1;
constexpr int kWanPppoe = 3;
constexpr int kWanPptp = 4;
constexpr int kWanL2tp = 6;

bool ppp_type(int type)
{
    // These three connection types are the ones that run over ppp0 here.
    return type == kWanPppoe || type == kWanPptp || type == kWanL2tp;
}

// Reads one integer entry from the store. A failed read is logged and gives nullopt, so callers
// can stop without using the zero.
std::optional<int> store_int(int id)
{
    int value = 0;
    if (!apmib_get(id, &value)) {
        std::printf("[%s][MIB_ID=%d] get error!\n", "store", id);
        return std::nullopt;
    }
    return value;
}

bool has_address(const char *ifname)
{
    std::uint32_t addr = 0;
    // True only when the interface could be read and has a nonzero IPv4 address, so a DHCP or PPP
    // link is counted up only once it has one.
    return platapi_sys_get_inaddr(ifname, PLAT_INADDR_ADDR, &addr) == 0 && addr != 0;
}

// A text entry read whole through a buffer of its own size, then cut to the field.
template <std::size_t Field, std::size_t Entry>
bool store_text(int id, char (&field)[Field])
{
    char entry[Entry] = {};
    if (!apmib_get(id, entry)) {
        std::printf("[%s][MIB_ID=%d] get error!\n", "store", id);
        return false;
    }
    kit::copy_text(field, kit::text_of(entry));
    return true;
}

} // namespace
} // namespace platadapter

using namespace platadapter;

extern "C" {

int plat_lan_get_ipv4_address_info(lan_ipv4_info *info)
{
    if (info == nullptr) return -1;
    // Results are built in out and copied to *info only after every read has succeeded, so on -1
    // the caller's record is left as it was.
    lan_ipv4_info out{};
    if (getMacAddr("br0", out.mac) != 0 ||
        platapi_sys_get_inaddr("br0", PLAT_INADDR_ADDR, &out.ip) != 0 ||
        platapi_sys_get_inaddr("br0", PLAT_INADDR_NETMASK, &out.netmask) != 0)
        return -1;
    char route_if[16] = {};
    if (platapi_sys_get_default_route(route_if, sizeof route_if, &out.gateway) != 0) {
        // No default route: the router itself is the LAN's gateway.
        if (!apmib_get(MIB_LAN_IP_ADDR, &out.gateway)) out.gateway = 0;
        if (out.gateway == 0) out.gateway = out.ip;
    }
    *info = out;
    return 0;
}

int plat_wan_get_ipv4_address_info(int, wan_ipv4_info *info)
{
    if (info == nullptr) return -1;
    const auto type = store_int(MIB_WAN_DHCP);
    if (!type) return -1;
    // Static and DHCP WAN run on eth1, and every other type is read from ppp0. The MAC always
    // comes from eth1, and the route's interface name is not compared with ifname.
    const char *ifname = *type == kWanStatic || *type == kWanDhcp ? "eth1" : "ppp0";
    wan_ipv4_info out{};
    char route_if[16] = {};
    if (platapi_sys_get_inaddr(ifname, PLAT_INADDR_ADDR, &out.ip) != 0 ||
        platapi_sys_get_inaddr(ifname, PLAT_INADDR_NETMASK, &out.netmask) != 0 ||
        platapi_sys_get_default_route(route_if, sizeof route_if, &out.gateway) != 0 ||
        getMacAddr("eth1", out.mac) != 0)
        return -1;
    *info = out;
    return 0;
}

int plat_wan_get_ppp_info(int, ppp_info *info)
{
    if (info == nullptr) return -1;
    ppp_info out{};
    const auto conn = store_int(MIB_PPP_CONNECTION_TYPE);
    const auto idle = store_int(MIB_PPP_IDLE_TIME);
    if (!store_text<sizeof out.user, APMIB_SIZEOF_MIB_PPP_USER_NAME>(MIB_PPP_USER_NAME, out.user) ||
        !store_text<sizeof out.password, APMIB_SIZEOF_MIB_PPP_PASSWORD>(MIB_PPP_PASSWORD,
                                                                        out.password) ||
        !conn || !idle)
        return -1;
    out.conn_type = *conn;
    out.idle_time = *idle;
    *info = out;
    return 0;
}

int plat_wan_get_status(int, int *status)
{
    if (status == nullptr) return -1;
    const auto type = store_int(MIB_WAN_DHCP);
    if (!type) return -1;
    // The status codes pair up per type: DHCP gives 3 with an address or 2 without, PPP types give
    // 5 or 4, and static gives 1 when eth1's link is up or 0 otherwise. Any other type fails.
    if (*type == kWanDhcp) {
        *status = has_address("eth1") ? 3 : 2;
    } else if (ppp_type(*type)) {
        *status = has_address("ppp0") ? 5 : 4;
    } else if (*type == kWanStatic) {
        *status = get_net_link_status("eth1") == 1 ? 1 : 0;
    } else {
        return -1;
    }
    return 0;
}

int plat_wan_get_wan_type(int, wan_type_info *info)
{
    if (info == nullptr) return -1;
    const auto type = store_int(MIB_WAN_DHCP);
    if (!type) return -1;
    static_assert(sizeof(wan_type_info) == 20, "the WAN type record is 20 bytes");
    *info = wan_type_info{};
    info->type = *type;
    // PPP types report link 2; every other type reports 1.
    info->link = ppp_type(*type) ? 2 : 1;
    return 0;
}

int get_wan_interface_name(int, char *name)
{
    if (name == nullptr) return -1;
    // The caller must provide 16 writable bytes; no size is passed in.
    const std::span<char> out(name, 16);
    int mode = 0;
    // In operation mode 1 the WAN name is br0, whatever the WAN type.
    if (apmib_get(MIB_OP_MODE, &mode) && mode == 1) {
        kit::copy_text(out, "br0");
        return 1;
    }
    int type = kWanDhcp;
    // When the WAN type cannot be read it is taken as DHCP, so the name falls back to eth1. The
    // function returns 1 for every non-null buffer.
    if (!apmib_get(MIB_WAN_DHCP, &type)) type = kWanDhcp;
    kit::copy_text(out, ppp_type(type) ? "ppp0" : "eth1");
    return 1;
}

} // extern "C"
