// IPv4/IPv6 text conversion, the address validity rules, interface queries
// and the default-gateway lookup.
#include "internal.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// Address text is parsed with inet_pton into host-order numbers, and the validity checks test
// those numbers with bit arithmetic driven by the mask's leading ones. The subnet and same-net
// helpers work on network-order values instead. Each interface query fills the ifreq name through
// set_ifname and then runs its ioctl on a fresh socket from _do_ioctl, so no descriptor outlives a
// call. The gateway lookup scans the route table at this path for an up gateway route with zero
// destination and mask on the named interface.
constexpr const char *kRouteTable = "/proc/net/route";

// An IPv4 dotted-quad text as a host-order number.
std::optional<std::uint32_t> parse_ipv4(const char *text) noexcept {
    in_addr addr{};
    // inet_pton for AF_INET accepts only the four-part decimal form, so the shorter forms that
    // inet_aton allows are refused here.
    if (text == nullptr || ::inet_pton(AF_INET, text, &addr) != 1)
        return std::nullopt;
    return ntohl(addr.s_addr);
}

// 2^bits - 1 for bits 0..32.
constexpr std::uint64_t all_ones(int bits) noexcept { return (std::uint64_t{1} << bits) - 1; }

// Fills ifr_name; a name that does not fit names no interface.
bool set_ifname(ifreq &request, const char *ifname) noexcept {
    if (ifname == nullptr)
        return false;
    const std::string_view name{ifname};
    // An empty name is refused, and so is a name whose copied count differs from its length.
    return !name.empty() && kit::copy_text(request.ifr_name, name) == name.size();
}

// One interface ioctl on a short-lived IPv4 socket.
int _do_ioctl(unsigned long request, ifreq *ifr) noexcept {
    // The socket is opened close-on-exec and is released when sock goes out of scope, whatever
    // ioctl returns.
    kit::UniqueFd sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!sock.valid()) {
        KIT_ERR("socket fail");
        return -1;
    }
    // The raw ioctl result is returned, with -1 and errno set on failure.
    return ::ioctl(sock.get(), request, ifr);
}

using kit::File;

} // namespace

extern "C" int uf_inet_pton(int family, const char *text, void *out, size_t outlen) {
    if (text == nullptr || out == nullptr)
        return -1;
    std::size_t size = 0;
    if (family == AF_INET)
        size = sizeof(in_addr);
    else if (family == AF_INET6)
        size = sizeof(in6_addr);
    else
        return -1;
    unsigned char addr[sizeof(in6_addr)];
    // The parse goes into a local buffer sized for IPv6, so out is left untouched when the size is
    // too small or the text does not parse.
    if (outlen < size || ::inet_pton(family, text, addr) != 1)
        return -1;
    std::memcpy(out, addr, size);
    return 0;
}

extern "C" const char *uf_inet_ntop(int family, const void *addr, char *buf, size_t size) {
    if (addr == nullptr || buf == nullptr)
        return nullptr;
    // A size above INT_MAX is clamped before it narrows to socklen_t. An unknown family makes
    // inet_ntop return NULL.
    const auto length = static_cast<socklen_t>(std::min<std::size_t>(size, INT_MAX));
    return ::inet_ntop(family, addr, buf, length);
}

extern "C" int uf_inet_is_valid_ipaddr(int family, const char *text) {
    if (text == nullptr || (family != AF_INET && family != AF_INET6))
        return 0;
    unsigned char addr[sizeof(in6_addr)];
    // inet_pton's -1 for a bad family cannot happen here, because the family was checked above, so
    // the result is only 1 or 0.
    return ::inet_pton(family, text, addr) == 1 ? 1 : 0;
}

extern "C" int uf_inet_ipv4_is_valid_ipaddr_strict(const char *text) {
    const std::optional<std::uint32_t> ip = parse_ipv4(text);
    if (!ip)
        return 0;
    const std::uint32_t a = *ip >> 24;
    const std::uint32_t b = (*ip >> 16) & 0xFF;
    const std::uint32_t d = *ip & 0xFF;
    const bool valid = a != 0            // "this" network
                       && a < 224        // multicast and reserved
                       && a != 127       // loopback
                       && !(a == 169 && b == 254) // link-local
                       && d != 255;      // .255 is taken for broadcast
    return valid ? 1 : 0;
}

extern "C" int uf_inet_ipv4_is_valid_netmask(const char *text) {
    const std::optional<std::uint32_t> mask = parse_ipv4(text);
    if (!mask)
        return 0;
    if (*mask == 0 || *mask == 0x80000000U) {
        KIT_ERR("Invalid netmask: %s", text);
        return 0;
    }
    // Ones contiguous from the top <=> (~mask + 1) is a power of two.
    const std::uint64_t x = std::uint64_t{static_cast<std::uint32_t>(~*mask)} + 1;
    return (x & (x - 1)) == 0 ? 1 : 0;
}

extern "C" int uf_inet_ipv4_is_valid_netid(const char *ip, const char *mask) {
    const std::optional<std::uint32_t> addr = parse_ipv4(ip);
    const std::optional<std::uint32_t> netmask = parse_ipv4(mask);
    if (!addr || !netmask)
        return 0;
    const int prefix = std::countl_one(*netmask);
    const int host_bits = 32 - prefix;
    const std::uint32_t subnet = *addr & *netmask;
    const std::uint64_t network = host_bits == 32 ? subnet : subnet >> host_bits;
    return network != 0 && network != all_ones(prefix) ? 1 : 0;
}

extern "C" int uf_inet_ipv4_is_valid_hostid(const char *ip, const char *mask) {
    const std::optional<std::uint32_t> addr = parse_ipv4(ip);
    const std::optional<std::uint32_t> netmask = parse_ipv4(mask);
    if (!addr || !netmask)
        return 0;
    if (*netmask == 0xFFFFFFFFU)
        return 1;
    // With a /24 mask, host .0 and host .255 (all_ones(8)) give 0, while host .7 gives 1.
    const std::uint64_t host = *addr & ~*netmask;
    const int host_bits = 32 - std::countl_one(*netmask);
    return host != 0 && host != all_ones(host_bits) ? 1 : 0;
}

extern "C" int uf_inet_ipv4_calc_subnet(const char *ip, const char *mask, uint32_t *out) {
    in_addr addr{}, netmask{};
    if (ip == nullptr || mask == nullptr || out == nullptr || ::inet_aton(ip, &addr) == 0 ||
        ::inet_aton(mask, &netmask) == 0)
        return -1;
    *out = addr.s_addr & netmask.s_addr;
    return 0;
}

extern "C" int uf_inet_ipv4_is_same_net(uint32_t addr1, uint32_t mask1, uint32_t addr2,
                                        uint32_t mask2) {
    // Compared in host order, so that the smaller contiguous mask is the shorter one.
    const std::uint32_t shorter = std::min(ntohl(mask1), ntohl(mask2));
    return ((ntohl(addr1) ^ ntohl(addr2)) & shorter) == 0 ? 1 : 0;
}

extern "C" int uf_inet_ipv4_getaddr(const char *ifname, int kind, void *out) {
    ifreq request{};
    // The flags query fails when no interface has this name. The same request, with its name still
    // set, then carries the second query.
    if (out == nullptr || !set_ifname(request, ifname) || _do_ioctl(SIOCGIFFLAGS, &request) < 0)
        return -1;
    switch (kind) {
    case UF_INET_ADDR_HW:
        if (_do_ioctl(SIOCGIFHWADDR, &request) < 0)
            return -1;
        // out receives the whole sockaddr from ifr_hwaddr, and the hardware address lies in its
        // sa_data.
        std::memcpy(out, &request.ifr_hwaddr, sizeof request.ifr_hwaddr);
        return 0;
    case UF_INET_ADDR_IPV4:
    case UF_INET_ADDR_NETMASK: {
        const unsigned long query = kind == UF_INET_ADDR_IPV4 ? SIOCGIFADDR : SIOCGIFNETMASK;
        if (_do_ioctl(query, &request) < 0)
            return -1;
        sockaddr_in addr{};
        // Copying into a sockaddr_in reads the union without reinterpreting it. out receives four
        // bytes in network order.
        std::memcpy(&addr, &request.ifr_addr, sizeof addr);
        std::memcpy(out, &addr.sin_addr, sizeof addr.sin_addr);
        return 0;
    }
    default:
        return -1;
    }
}

extern "C" int uf_inet_is_interface_up(const char *ifname) {
    ifreq request{};
    if (!set_ifname(request, ifname) || _do_ioctl(SIOCGIFFLAGS, &request) < 0)
        return 0;
    return (request.ifr_flags & IFF_UP) != 0 ? 1 : 0;
}

extern "C" int uf_inet_ipv4_get_gateway(const char *ifname, char *buf, size_t size) {
    if (ifname == nullptr || buf == nullptr)
        return -1;
    const File table{std::fopen(kRouteTable, "re")};
    if (!table)
        return -1;
    // The header line is skipped, and a negative result means the table was empty or unreadable.
    if (std::fscanf(table.get(), "%*[^\n]\n") < 0)
        return -1;

    char name[64];
    unsigned destination = 0, gateway = 0, flags = 0, use = 0, mask = 0, window = 0, irtt = 0;
    int refcnt = 0, metric = 0, mtu = 0;
    bool found = false;
    // Scanning stops at the first line that does not yield all 11 fields.
    while (std::fscanf(table.get(), "%63s%x%x%X%d%u%d%x%d%u%u\n", name, &destination, &gateway,
                       &flags, &refcnt, &use, &metric, &mask, &mtu, &window, &irtt) == 11) {
        if (std::strcmp(name, ifname) == 0 && (flags & (RTF_GATEWAY | RTF_UP)) == (RTF_GATEWAY | RTF_UP) &&
            gateway != 0 && destination == 0 && mask == 0) {
            found = true;
            break;
        }
    }
    // The table prints the address bytes as they lie in memory.
    const in_addr addr{found ? gateway : 0};
    uf_inet_ntop(AF_INET, &addr, buf, size);
    return found ? 0 : -1;
}

extern "C" KIT_API int ufc_if_ioctl(const char *ifname, unsigned long request, ifreq *ifr) {
    // The caller's ifr_name is overwritten with ifname, and any ioctl failure is reported as -1.
    if (ifr == nullptr || !set_ifname(*ifr, ifname))
        return -1;
    return _do_ioctl(request, ifr) < 0 ? -1 : 0;
}
