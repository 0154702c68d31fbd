// Network queries over the kernel of this router: the bridge forwarding table, the neighbour
// (ARP) table, the default route and the uplink behind it, interface addresses and counters,
// and the switch's logical port names.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <kit/fd.hpp>
#include <kit/text.hpp>

#include "libkit.h"
#include "sys_internal.h"

namespace platadapter {
namespace {

// The bridge's private requests (SIOCDEVPRIVATE with four words: request, buffer, count,
// offset) and the forwarding entry the kernel hands out.
constexpr unsigned long kBridgeGetPortList = 7;
// Request numbers the bridge's private ioctl takes as the first of its four words.
constexpr unsigned long kBridgeGetFdbEntries = 18;
constexpr int kFdbBatch = 256;       // the kernel gives at most a page of entries per request
// Length of the port-to-ifindex list; entries on port numbers at or above it get no interface
// name.
constexpr int kBridgeMaxPorts = 1024;

// One forwarding entry as the kernel lays it out. The port number is split into port_no (low byte)
// and port_hi (high byte), which platapi_sys_get_fdbinfo joins again.
struct KernelFdbEntry {
    std::uint8_t mac[6];
    std::uint8_t port_no;
    std::uint8_t is_local;
    std::uint32_t ageing_timer_value;
    std::uint8_t port_hi;
    std::uint8_t pad0;
    std::uint16_t unused;
};
// These asserts pin the layouts, so a mismatched header fails the build instead of misreading
// kernel or caller buffers.
static_assert(sizeof(KernelFdbEntry) == 16, "the kernel's forwarding entry is 16 bytes");
static_assert(sizeof(fdb_entry) == 40 && sizeof(arp_entry) == 48, "record sizes");

// Packs the four words into an array that the ifreq's data pointer refers to. The result is the
// ioctl's own; callers read a positive value as an entry count and a negative one as failure.
int bridge_request(int sock, const char *bridge, unsigned long request, void *buf,
                   unsigned long count, unsigned long offset)
{
    unsigned long args[4] = {request, reinterpret_cast<unsigned long>(buf), count, offset};
    struct ifreq ifr {};
    kit::copy_text(ifr.ifr_name, bridge);
    ifr.ifr_data = reinterpret_cast<char *>(args);
    return ::ioctl(sock, SIOCDEVPRIVATE, &ifr);
}

// Maps in both directions between wired interface names and logical ports. Any other name
// containing "wlan" gives 5, and anything else gives 6.
constexpr struct {
    const char *name;
    int port;
} kLogicalPorts[] = {{"eth0", 0}, {"eth2", 1}, {"eth3", 2}, {"eth4", 3}, {"eth1", 4}};
constexpr int kWlanPort = 5;
constexpr int kOtherPort = 6;

// Monotonic milliseconds, so counter timestamps ignore wall-clock changes; e.g. 12 s and 345678901
// ns give 12345.
std::uint64_t monotonic_ms()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

// Names containing eth or wlan pass, unless they contain peth or pwlan; e.g. eth0 and wlan1 pass,
// peth0 does not.
bool wanted_counters(std::string_view name)
{
    const bool known = name.find("eth") != std::string_view::npos ||
                       name.find("wlan") != std::string_view::npos;
    const bool pseudo = name.find("peth") != std::string_view::npos ||
                        name.find("pwlan") != std::string_view::npos;
    return known && !pseudo;
}

} // namespace

// Maps a neighbour line's last word to a state code; any word not listed, FAILED or PERMANENT
// included, gives ARP_STATE_OTHER.
int arp_state_of(std::string_view state)
{
    static constexpr std::pair<std::string_view, int> kStates[] = {
        {"INCOMPLETE", ARP_STATE_INCOMPLETE}, {"REACHABLE", ARP_STATE_REACHABLE},
        {"STALE", ARP_STATE_STALE},           {"DELAY", ARP_STATE_DELAY},
        {"PROBE", ARP_STATE_PROBE},
    };
    for (const auto &[word, code] : kStates)
        if (state == word) return code;
    return ARP_STATE_OTHER;
}

// "ADDR dev DEV lladdr MAC [router] [proxy] ... STATE": the fields by their keywords, the
// state last. Entries without a link-layer address (INCOMPLETE, FAILED before any answer)
// have nothing to give.
std::optional<arp_entry> parse_neigh_line(std::string_view line)
{
    const auto words = words_of(line);
    if (words.size() < 2) return std::nullopt;
    arp_entry entry{};
    const std::string address(words[0]);
    in_addr addr{};
    // Only IPv4 addresses are accepted, so a line starting with an IPv6 address yields nothing.
    if (::inet_pton(AF_INET, address.c_str(), &addr) != 1) return std::nullopt;
    entry.ip = addr.s_addr;
    bool have_dev = false, have_mac = false;
    // The loop stops one word short of the end so each keyword always has a following value; a dev
    // or lladdr in last place is not read as a keyword.
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
        if (words[i] == "dev") {
            // A malformed interface name or MAC rejects the whole line rather than leaving a
            // partial entry.
            if (!valid_ifname(words[i + 1])) return std::nullopt;
            kit::copy_text(entry.dev, words[i + 1]);
            have_dev = true;
            ++i;
        } else if (words[i] == "lladdr") {
            const auto mac = parse_mac(words[i + 1]);
            if (!mac) return std::nullopt;
            std::memcpy(entry.mac, mac->data(), 6);
            have_mac = true;
            ++i;
        }
    }
    if (!have_dev || !have_mac || words.back() == "lladdr") return std::nullopt;
    entry.state = arp_state_of(words.back());
    return entry;
}

std::optional<Route> parse_route_line(std::string_view line)
{
    const auto w = words_of(line);
    // The interface comes first and the mask is the eighth column; lines with fewer than ten
    // columns are rejected.
    if (w.size() < 10 || !valid_ifname(w[0])) return std::nullopt;
    const auto destination = parse_u64(w[1], 16), gateway = parse_u64(w[2], 16),
               flags = parse_u64(w[3], 16), mask = parse_u64(w[7], 16);
    // A header line fails here because its columns are not hex numbers, and so does any value
    // wider than 32 bits.
    if (!destination || !gateway || !flags || !mask || *destination > UINT32_MAX ||
        *gateway > UINT32_MAX || *mask > UINT32_MAX)
        return std::nullopt;
    // The kernel prints each address as the hexadecimal of its 32 bits as they lie in memory:
    // read back, the number is the address in network order again.
    return Route{std::string(w[0]), static_cast<std::uint32_t>(*destination),
                 static_cast<std::uint32_t>(*gateway), static_cast<std::uint32_t>(*mask),
                 static_cast<unsigned>(*flags)};
}

std::optional<Route> default_route_of(std::string_view table)
{
    constexpr unsigned kUp = 0x1, kGateway = 0x2;
    // The first route that is up, goes through a gateway, and has destination and mask 0 wins.
    // Lines that do not parse are skipped.
    for (std::string_view line : lines_of(table)) {
        const auto route = parse_route_line(line);
        // A route through a gateway to some network is no default route.
        if (route && (route->flags & kUp) && (route->flags & kGateway) &&
            route->destination == 0 && route->mask == 0)
            return route;
    }
    return std::nullopt;
}

// One counters line, "name: " then at least sixteen numbers. Receive counters are the first four
// and transmit counters start at the ninth; the columns between are not kept.
std::optional<if_stats> parse_netdev_line(std::string_view line)
{
    const auto colon = line.find(':');
    // Lines without a colon yield nothing, and so does a part before the colon that is not exactly
    // one valid interface name.
    if (colon == std::string_view::npos) return std::nullopt;
    const auto names = words_of(line.substr(0, colon));
    if (names.size() != 1 || !valid_ifname(names[0])) return std::nullopt;
    const auto w = words_of(line.substr(colon + 1));
    if (w.size() < 16) return std::nullopt;
    std::uint64_t v[16];
    for (std::size_t i = 0; i < 16; ++i) {
        const auto n = parse_u64(w[i]);
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    if_stats s{};
    kit::copy_text(s.ifname, names[0]);
    s.rx_bytes = v[0];
    s.rx_packets = v[1];
    s.rx_errors = v[2];
    s.rx_drops = v[3];
    s.tx_bytes = v[8];
    s.tx_packets = v[9];
    s.tx_errors = v[10];
    s.tx_drops = v[11];
    return s;
}

} // namespace platadapter

using namespace platadapter;

extern "C" {

// Fills buf with up to max forwarding entries of the bridge, read in batches. Each entry gets an
// interface name when its port maps to an index that if_indextoname resolves. *n is zeroed first
// so it reads 0 on any failure.
int platapi_sys_get_fdbinfo(const char *bridge, fdb_entry *buf, int max, int *n)
{
    if (n != nullptr) *n = 0;
    if (!valid_ifname(bridge) || buf == nullptr || n == nullptr || max <= 0) return -1;
    kit::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) return -1;

    // The member interfaces by port number, once for the whole table.
    std::vector<int> ports(kBridgeMaxPorts, 0);
    // Without the port list the entries still come back, just with empty ifname.
    const bool have_ports = bridge_request(sock.get(), bridge, kBridgeGetPortList, ports.data(),
                                           ports.size(), 0) > 0;

    std::vector<KernelFdbEntry> batch(kFdbBatch);
    int copied = 0;
    while (copied < max) {
        // The last batch asks only for what is left, so a max that is no multiple of the
        // batch still gets its remainder.
        const int want = std::min(kFdbBatch, max - copied);
        // The final argument is the offset in entries, so each batch continues where the previous
        // one stopped.
        const int got = bridge_request(sock.get(), bridge, kBridgeGetFdbEntries, batch.data(),
                                       static_cast<unsigned long>(want),
                                       static_cast<unsigned long>(copied));
        // A failure after some entries keeps those entries and still returns success.
        if (got < 0) {
            if (copied == 0) {
                std::printf("[%s:%d] cannot read the forwarding table of %s: %s\n", __func__,
                            __LINE__, bridge, std::strerror(errno));
                return -1;
            }
            break;
        }
        if (got == 0) break;
        // i < want also guards against the driver reporting more entries than were asked for.
        for (int i = 0; i < got && i < want; ++i) {
            const KernelFdbEntry &k = batch[static_cast<std::size_t>(i)];
            fdb_entry &e = buf[copied + i];
            e = fdb_entry{};
            std::memcpy(e.mac, k.mac, 6);
            e.port_no = k.port_no;
            e.is_local = k.is_local;
            // E.g. port_no 0x05 and port_hi 0x01 give port 261.
            const unsigned port = k.port_no | static_cast<unsigned>(k.port_hi) << 8;
            char name[IF_NAMESIZE] = {};
            if (have_ports && port < ports.size() && ports[port] > 0 &&
                ::if_indextoname(static_cast<unsigned>(ports[port]), name) != nullptr)
                kit::copy_text(e.ifname, name);
        }
        copied += std::min(got, want);
        // A short batch means the table is exhausted, which saves one more request.
        if (got < want) break;
    }
    *n = copied;
    return 0;
}

int platapi_sys_get_logical_port_by_ifname(const char *ifname)
{
    // A null name maps to the "other" port, not to an error.
    if (ifname == nullptr) return kOtherPort;
    for (const auto &p : kLogicalPorts)
        if (std::strcmp(ifname, p.name) == 0) return p.port;
    return std::strstr(ifname, "wlan") != nullptr ? kWlanPort : kOtherPort;
}

// Only the five wired ports have a name. Port 5, port 6 or any other number returns -1, as does a
// failed copy_whole_text.
int platapi_sys_get_ifname_by_logical_port(int port, char *buf, int size)
{
    if (buf == nullptr || size <= 0) return -1;
    for (const auto &p : kLogicalPorts)
        if (p.port == port)
            return kit::copy_whole_text(std::span(buf, static_cast<std::size_t>(size)), p.name)
                       ? 0
                       : -1;
    return -1;
}

// Runs "ip -4 neigh" into a 256 KiB buffer and keeps up to max lines that parse. Lines that do not
// parse are skipped without counting against max.
int platapi_sys_get_arpinfo(arp_entry *buf, int max, int *n)
{
    if (n != nullptr) *n = 0;
    if (buf == nullptr || n == nullptr || max <= 0) return -1;
    std::vector<char> out(256 * 1024);
    if (ufc_popen("ip -4 neigh", out.data(), static_cast<int>(out.size())) != 0) {
        std::printf("[%s:%d] cannot read the neighbour table\n", __func__, __LINE__);
        return -1;
    }
    std::string_view text(out.data());
    // A table larger than the buffer ends in a cut line: it is left out.
    if (text.size() + 1 >= out.size()) text = text.substr(0, text.rfind('\n'));
    int count = 0;
    for (std::string_view line : lines_of(text)) {
        if (count >= max) break;
        if (const auto entry = parse_neigh_line(line)) buf[count++] = *entry;
    }
    *n = count;
    return 0;
}

// The gateway is stored as it lies in the route table, which is network byte order as
// parse_route_line explains.
int platapi_sys_get_default_route(char *ifname, int size, uint32_t *gateway)
{
    if (ifname == nullptr || size <= 0 || gateway == nullptr) return -1;
    const auto table = read_file(files().route);
    if (!table) return -1;
    const auto route = default_route_of(*table);
    if (!route ||
        !kit::copy_whole_text(std::span(ifname, static_cast<std::size_t>(size)), route->ifname))
        return -1;
    *gateway = route->gateway;
    return 0;
}

// A default route that is not on br0 names the uplink directly. Behind br0, the gateway's MAC is
// looked up in the neighbour table, then in br0's forwarding table, to find the member port.
int platapi_sys_get_uplink_ifname(char *buf, int size)
{
    if (buf == nullptr || size <= 0) return -1;
    char route_if[IF_NAMESIZE] = {};
    std::uint32_t gateway = 0;
    if (platapi_sys_get_default_route(route_if, sizeof route_if, &gateway) != 0) return -1;
    const std::span<char> out(buf, static_cast<std::size_t>(size));
    if (std::strcmp(route_if, "br0") != 0) return kit::copy_whole_text(out, route_if) ? 0 : -1;

    // Behind the bridge: the member port where the gateway's MAC was learnt.
    constexpr int kArpMax = 128, kFdbMax = 512;
    std::vector<arp_entry> arp(kArpMax);
    // Both sides of the comparison are in network order: the neighbour entry holds s_addr and the
    // route holds the table's value.
    auto gateway_mac = [&]() -> std::optional<std::array<unsigned char, 6>> {
        int n = 0;
        if (platapi_sys_get_arpinfo(arp.data(), kArpMax, &n) != 0) return std::nullopt;
        for (int i = 0; i < n; ++i)
            if (arp[static_cast<std::size_t>(i)].ip == gateway) {
                std::array<unsigned char, 6> mac{};
                std::memcpy(mac.data(), arp[static_cast<std::size_t>(i)].mac, 6);
                return mac;
            }
        return std::nullopt;
    };
    auto mac = gateway_mac();
    // On a miss, two pings to the gateway give the neighbour table a chance to fill, and the table
    // is read once more. A second miss fails.
    if (!mac) {
        char text[INET_ADDRSTRLEN] = {};
        in_addr addr{gateway};
        ::inet_ntop(AF_INET, &addr, text, sizeof text);
        ufc_do_system("/bin/ping -w 2 -c 2 %s> /dev/null", text);
        mac = gateway_mac();
        if (!mac) return -1;
    }
    std::vector<fdb_entry> fdb(kFdbMax);
    int n = 0;
    // Up to 512 forwarding entries are read; the first with the gateway's MAC and a resolved
    // interface name wins.
    if (platapi_sys_get_fdbinfo("br0", fdb.data(), kFdbMax, &n) != 0) return -1;
    for (int i = 0; i < n; ++i) {
        const fdb_entry &e = fdb[static_cast<std::size_t>(i)];
        if (std::memcmp(e.mac, mac->data(), 6) == 0 && e.ifname[0] != '\0')
            return kit::copy_whole_text(out, kit::text_of(e.ifname)) ? 0 : -1;
    }
    return -1;
}

// kind selects the IPv4 address or netmask (4 bytes, network order) or the MAC (6 bytes). out must
// hold that many bytes, and any other kind returns -1.
int platapi_sys_get_inaddr(const char *name, int kind, void *out)
{
    if (!valid_ifname(name) || out == nullptr) return -1;
    struct ifreq ifr {};
    switch (kind) {
    case PLAT_INADDR_ADDR:
    case PLAT_INADDR_NETMASK: {
        if (ufc_if_ioctl(name, kind == PLAT_INADDR_ADDR ? SIOCGIFADDR : SIOCGIFNETMASK, &ifr) != 0)
            return -1;
        const auto *sin = reinterpret_cast<const sockaddr_in *>(
            kind == PLAT_INADDR_ADDR ? &ifr.ifr_addr : &ifr.ifr_netmask);
        std::memcpy(out, &sin->sin_addr.s_addr, 4);
        return 0;
    }
    case PLAT_INADDR_MAC:
        if (ufc_if_ioctl(name, SIOCGIFHWADDR, &ifr) != 0) return -1;
        std::memcpy(out, ifr.ifr_hwaddr.sa_data, 6);
        return 0;
    default:
        return -1;
    }
}

int plat_get_interface_address(const char *name, int kind, void *out)
{
    return platapi_sys_get_inaddr(name, kind, out);
}

int getMacAddr(const char *name, unsigned char *mac)
{
    return platapi_sys_get_inaddr(name, PLAT_INADDR_MAC, mac);
}

int platapi_sys_get_ifindex(const char *name, int *index)
{
    // Returns -1 for an invalid name, a null index or a failed SIOCGIFINDEX, and leaves *index
    // untouched in each case.
    if (!valid_ifname(name) || index == nullptr) return -1;
    struct ifreq ifr {};
    if (ufc_if_ioctl(name, SIOCGIFINDEX, &ifr) != 0) return -1;
    *index = ifr.ifr_ifindex;
    return 0;
}

int platapi_sys_get_ifstat(if_stats *buf, int max, int *n)
{
    if (n != nullptr) *n = 0;
    if (buf == nullptr || n == nullptr || max <= 0) return -1;
    const auto table = read_file(files().netdev);
    if (!table) return -1;
    // All entries share one timestamp taken before parsing. Lines that fail to parse or fail
    // wanted_counters do not use up max.
    const std::uint64_t now = monotonic_ms();
    int count = 0;
    for (std::string_view line : lines_of(*table)) {
        if (count >= max) break;
        auto stats = parse_netdev_line(line);
        if (!stats || !wanted_counters(stats->ifname)) continue;
        stats->timestamp_ms = now;
        buf[count++] = *stats;
    }
    *n = count;
    return 0;
}

// Returns the first line with exactly this name. Unlike the list call, no eth/wlan filter applies
// here.
int plat_system_get_ifstat(if_stats *out, const char *name)
{
    if (out == nullptr || !valid_ifname(name)) return -1;
    const auto table = read_file(files().netdev);
    if (!table) return -1;
    for (std::string_view line : lines_of(*table)) {
        auto stats = parse_netdev_line(line);
        if (stats && std::strcmp(stats->ifname, name) == 0) {
            stats->timestamp_ms = monotonic_ms();
            *out = *stats;
            return 0;
        }
    }
    return -1;
}

} // extern "C"
