// Status probes and helpers: WAN interface, gateway, switch ports, link state, processes,
// DHCP leases, neighbours and MAC texts.
#include "core/probe.h"

#include "core/file.h"
#include "core/mgmtd_log.h"
#include "core/mib.h"
#include "core/text.h"

#include <apmib.h>
#include <libkit.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Fixed paths used by the extern "C" probes; the helpers in mgmtd::probe take the path as an
// argument, so the same parsing can be run on any file of the same layout.
constexpr const char *kLeaseFile = "/var/lib/misc/udhcpd.leases";
constexpr const char *kBrandFile = "/etc/device_mac_brand.txt";
constexpr const char *kRouteFile = "/proc/net/route";
constexpr const char *kArpFile = "/proc/net/arp";
constexpr const char *kGatewayMacFile = "/tmp/gateway_mac_addr";
constexpr const char *kNeighbourFile = "/tmp/.neigh_tbl";
constexpr const char *kL2File = "/proc/hwl865x/l2";
constexpr const char *kPortStatusFile = "/proc/hwl865x/port_status";
constexpr const char *kLinkStatusFile = "/proc/eth1/link_status";
constexpr const char *kNetStatusFile = "/var/net_status";

// Upper bound on the arguments run_program accepts after the program path; its argv array adds one
// slot for the path and one for the terminating NULL.
constexpr int kMaxProgramArgs = 62;

// One line of a stream without its line break; false at the end of the stream.
bool read_line(FILE *f, std::span<char> buf)
{
    // fgets stores at most size-1 characters, so a line longer than the buffer comes back in
    // pieces over several calls, each piece treated as its own line by the callers.
    if (std::fgets(buf.data(), static_cast<int>(buf.size()), f) == nullptr)
        return false;
    // strcspn returns the offset of the first CR or LF, or of the terminator if there is none, so
    // "eth1\r\n" becomes "eth1" and a line without a break is left unchanged.
    buf[std::strcspn(buf.data(), "\r\n")] = '\0';
    return true;
}

// Default form is lowercase with colons ("00:1a:2b:3c:4d:5e"); upper_hyphen gives
// "00-1A-2B-3C-4D-5E". Both need 18 bytes; snprintf cuts a shorter buffer.
void format_mac(const uint8_t mac[6], char *out, size_t len, bool upper_hyphen = false)
{
    std::snprintf(out, len,
                  upper_hyphen ? "%02X-%02X-%02X-%02X-%02X-%02X" : "%02x:%02x:%02x:%02x:%02x:%02x",
                  mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// Returns 0 to 15 for a hex digit in either case and -1 for anything else; tolower gets the char
// through unsigned char because a negative value is undefined for it.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reports "up" unless the stream is missing, its first byte is '0' or the read fails; an empty
// file gives EOF, which is not '0', so it reads as "up". The result is always 0.
int updown_from_file(FILE *f, char *out, size_t len)
{
    const bool up = f != nullptr && std::fgetc(f) != '0' && !std::ferror(f);
    mgmtd::copy_text({out, len}, up ? "up" : "down");
    return 0;
}

} // namespace

namespace mgmtd::probe {

// Looked up once, on the first call (static initialisation); if get_process_name fails then,
// "mgmtd" is kept for the life of the process.
const std::string &own_process_name()
{
    static const std::string name = [] {
        char buf[64] = {};
        return get_process_name(static_cast<int>(::getpid()), buf, sizeof buf) == 0
                   ? std::string{buf}
                   : std::string{"mgmtd"};
    }();
    return name;
}

// The brand is preset to "unknown", so a missing file or an absent prefix still returns 0 with
// that text; -1 only means a null argument or zero length.
int lookup_brand(const char *brand_path, const uint8_t mac[6], char *brand, size_t len)
{
    if (mac == nullptr || brand == nullptr || len == 0)
        return -1;
    // Eight characters of "XX-XX-XX" from the first three MAC bytes in uppercase, plus the
    // terminator, e.g. 00:1a:2b:... gives "00-1A-2B".
    char oui[9];
    std::snprintf(oui, sizeof oui, "%02X-%02X-%02X", mac[0], mac[1], mac[2]);
    mgmtd::copy_text({brand, len}, "unknown");
    File f = open_file(brand_path, "r");
    if (!f)
        return 0;
    std::array<char, 64> line{};
    while (read_line(f.get(), line)) {
        const char *match = std::strstr(line.data(), oui);
        if (match == nullptr)
            continue;
        // "AA-BB-CC Brand": the brand starts one separator after the prefix.
        const std::size_t at = static_cast<std::size_t>(match - line.data()) + 9;
        const std::string_view text = mgmtd::text_of(line);
        mgmtd::copy_text({brand, len}, at < text.size() ? text.substr(at) : std::string_view{});
        return 0;
    }
    return 0;
}

// Reads fixed 88-byte binary records; *count is zeroed before anything can fail, so on -1 it stays
// 0, and with max 0 any live lease only triggers the warning.
int read_leases(const char *lease_path, const char *brand_path, dhcp_lease *leases, int max,
                int *count)
{
    if (leases == nullptr || count == nullptr || max < 0)
        return -1;
    *count = 0;
    File f = open_file(lease_path, "rb");
    if (!f) {
        MGMTD_ERR("Can not open %s", lease_path);
        return -1;
    }
    // One record: hardware address (16), IPv4 (4), remaining seconds (4, network order),
    // host name (64).
    struct {
        uint8_t chaddr[16];
        uint8_t ip[4];
        uint8_t expires[4];
        char hostname[64];
    } rec{};
    // Every member is a byte array, so there is no padding and the struct matches one record of
    // the file exactly.
    static_assert(sizeof rec == 88);
    int n = 0;
    bool more = false;
    // A trailing partial record makes fread return 0 and is dropped.
    while (std::fread(&rec, sizeof rec, 1, f.get()) == 1) {
        uint32_t expires;
        // Copied out byte-wise because the field has no alignment guarantee, then turned from
        // network to host order.
        std::memcpy(&expires, rec.expires, sizeof expires);
        expires = ntohl(expires);
        const bool no_mac = std::all_of(rec.chaddr, rec.chaddr + 6, [](uint8_t b) { return b == 0; });
        // Records with no time left, or whose first six hardware address bytes are all zero, are
        // not leases and do not count against max.
        if (expires == 0 || no_mac)
            continue;
        // Stops at the first live record beyond max, so the warning says only that more exist, not
        // how many.
        if (n == max) {
            more = true;
            break;
        }
        dhcp_lease &l = leases[n++];
        // Clears the slot so fields the record does not fill start out zeroed.
        l = dhcp_lease{};
        std::memcpy(l.mac, rec.chaddr, sizeof l.mac);
        std::memcpy(l.ip, rec.ip, sizeof l.ip);
        // 0xFFFFFFFF maps to 0, values above INT32_MAX clamp to INT32_MAX, anything else is kept,
        // e.g. 3600 stays 3600.
        l.remaining = expires == 0xFFFFFFFFu ? 0
                      : expires > static_cast<uint32_t>(INT32_MAX)
                          ? INT32_MAX
                          : static_cast<int32_t>(expires);
        const std::string_view name = mgmtd::text_of(rec.hostname);
        mgmtd::copy_text(l.host_name, name.empty() ? std::string_view{"null"} : name);
        // Each lease reopens and scans the brand file.
        lookup_brand(brand_path, l.mac, l.brand, sizeof l.brand);
        // An empty host name became "null" above and is replaced here by the brand, which is
        // "unknown" when no prefix matched; a client really named "null" is replaced as well.
        if (std::strcmp(l.host_name, "null") == 0)
            mgmtd::copy_text(l.host_name, l.brand);
    }
    if (more)
        MGMTD_WARN("More than %d leases in %s, the rest is left out", max, lease_path);
    *count = n;
    return 0;
}

int gateway_from_route_table(const char *route_path, const char *ifname, char *out, size_t len)
{
    if (out == nullptr || len == 0)
        return 0;
    mgmtd::copy_text({out, len}, "0.0.0.0");
    if (ifname == nullptr)
        return 0;
    File f = open_file(route_path, "r");
    if (!f)
        return 0;
    std::array<char, 256> line{};
    // The first line is the column header.
    if (!read_line(f.get(), line)) // header
        return 0;
    while (read_line(f.get(), line)) {
        char iface[64] = {};
        unsigned dest = 0, gateway = 0, flags = 0, mask = 0;
        int refcnt, use, metric, mtu, window, irtt;
        // The hex fields hold addresses as they lie in memory, so the scanned value goes into
        // s_addr below without a byte swap. Lines with fewer than 11 fields are skipped.
        if (std::sscanf(line.data(), "%63s%x%x%X%d%d%d%x%d%d%d", iface, &dest, &gateway, &flags,
                        &refcnt, &use, &metric, &mask, &mtu, &window, &irtt) != 11)
            continue;
        if (std::strcmp(iface, ifname) != 0 || (flags & (RTF_UP | RTF_GATEWAY)) != (RTF_UP | RTF_GATEWAY))
            continue;
        // Only the default route counts: destination and mask both 0, with a non-zero gateway.
        if (gateway == 0 || dest != 0 || mask != 0)
            continue;
        in_addr addr{};
        addr.s_addr = gateway;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr)
            return 0;
        mgmtd::copy_text({out, len}, text);
        return 1;
    }
    return 0;
}

// Lines come from "ip neigh show": address, "dev", interface, "lladdr", MAC. Returns 0 with a
// lowercase colon MAC, -1 when nothing matches.
int mac_from_neighbour_table(const char *table_path, const char *ip, char *out, size_t len)
{
    if (ip == nullptr || out == nullptr || len == 0)
        return -1;
    std::array<uint8_t, 16> want{};
    int family = AF_INET;
    // The target is parsed as IPv4 first, then IPv6; want is zero-filled, and only addr_len bytes
    // are compared.
    if (inet_pton(AF_INET, ip, want.data()) != 1) {
        family = AF_INET6;
        if (inet_pton(AF_INET6, ip, want.data()) != 1) {
            MGMTD_ERR("Can not found the mac address by the IP(%s)!", ip);
            return -1;
        }
    }
    const std::size_t addr_len = family == AF_INET ? 4 : 16;
    File f = open_file(table_path, "r");
    std::array<char, 256> line{};
    // A missing file simply skips the loop and ends in the not-found error.
    while (f && read_line(f.get(), line)) {
        if (std::strstr(line.data(), "lladdr") == nullptr)
            continue;
        char addr_text[46] = {};
        char mac_text[18] = {};
        if (std::sscanf(line.data(), "%45s %*s %*s %*s %17s", addr_text, mac_text) != 2)
            continue;
        std::array<uint8_t, 16> addr{};
        // Addresses are compared in binary, so "fe80::1" matches "fe80:0:0:0:0:0:0:1".
        if (inet_pton(family, addr_text, addr.data()) != 1 ||
            std::memcmp(addr.data(), want.data(), addr_len) != 0)
            continue;
        uint8_t mac[6];
        // A matching line with an unparsable MAC ends the search with -1; later lines are not
        // tried.
        if (mac_text_parse(mac_text, mac) != 0) {
            MGMTD_ERR("mac_unification fail! (%s)!", mac_text);
            return -1;
        }
        char normal[18];
        format_mac(mac, normal, sizeof normal);
        mgmtd::copy_text({out, len}, normal);
        MGMTD_INFO("Local host mac: %s", normal);
        return 0;
    }
    MGMTD_ERR("Can not found the mac address by the IP(%s)!", ip);
    return -1;
}

// Takes the first line containing mac_text as a case-sensitive substring, so the caller must use
// the file's MAC spelling; returns the number after "mbr(", or -1 if that line lacks it.
int port_of_mac_in(const char *l2_path, const char *mac_text)
{
    if (mac_text == nullptr || *mac_text == '\0')
        return -1;
    File f = open_driver_file(l2_path, "r");
    std::array<char, 256> line{};
    while (f && read_line(f.get(), line)) {
        if (std::strstr(line.data(), mac_text) == nullptr)
            continue;
        const char *mbr = std::strstr(line.data(), "mbr");
        int port = -1;
        if (mbr == nullptr || std::sscanf(mbr, "mbr(%d", &port) != 1)
            return -1;
        return port;
    }
    return -1;
}

int port_status_in(const char *status_path, int port, switch_port_status *status)
{
    if (status == nullptr)
        return -1;
    *status = switch_port_status{};
    File f = open_driver_file(status_path, "r");
    if (!f)
        return -1;
    char tag[16];
    std::snprintf(tag, sizeof tag, "Port%d", port);
    std::array<char, 256> line{};
    bool found = false;
    // Finds the "PortN" header, then scans the following lines until "LinkDown" (link stays 0) or
    // the first "Duplex" line, which is parsed and ends the scan.
    while (read_line(f.get(), line)) {
        if (!found) {
            // "Port1" must not match "Port10".
            const char *at = std::strstr(line.data(), tag);
            // The tag must not be followed by a digit, so "Port1" skips "Port10".
            found = at != nullptr && !std::isdigit(static_cast<unsigned char>(at[std::strlen(tag)]));
            continue;
        }
        if (std::strstr(line.data(), "LinkDown") != nullptr)
            break;
        if (std::strstr(line.data(), "LinkUp") != nullptr)
            status->link_up = 1;
        if (std::strstr(line.data(), "Duplex") != nullptr) {
            char duplex[16] = {}, speed[16] = {};
            // Example: " Duplex Enabled | Speed 100M" gives full_duplex 1 and speed_mbps 100; an
            // unknown speed text gives 0.
            if (std::sscanf(line.data(), " Duplex %15s | Speed %15s", duplex, speed) == 2) {
                status->full_duplex = std::strcmp(duplex, "Enabled") == 0;
                status->speed_mbps = std::strcmp(speed, "1G") == 0     ? 1000
                                     : std::strcmp(speed, "100M") == 0 ? 100
                                     : std::strcmp(speed, "10M") == 0  ? 10
                                                                       : 0;
            }
            break;
        }
    }
    // Finding the port header alone is success, even if no status line followed.
    return found ? 0 : -1;
}

} // namespace mgmtd::probe

using namespace mgmtd::probe;

extern "C" {

// name must hold PROBE_IFNAME_SIZE bytes. Returns 0 on a null name or a failed store read; a WAN
// type outside both sets returns 1 and leaves name untouched.
int getInterfaces(char *name)
{
    if (name == nullptr) {
        std::fprintf(stderr, "invalid input!!\n");
        return 0;
    }
    int wan_type = 0, op_mode = 0;
    if (!mgmtd::mib_get_int(MIB_WAN_DHCP, wan_type) || !mgmtd::mib_get_int(MIB_OP_MODE, op_mode))
        return 0;
    std::span<char> out{name, PROBE_IFNAME_SIZE};
    if (wan_type == 3 || wan_type == 4 || wan_type == 6) {
        mgmtd::copy_text(out, "ppp0");
    } else if (wan_type >= 0 && wan_type <= 2) {
        if (op_mode == 1) {
            mgmtd::copy_text(out, "br0");
        } else if (op_mode == 2) {
            // Reads the role of radio 0, main interface; WlanSelection restores the previous
            // selection on return. Role 1 gives "wlan0", anything else "wlan0-vxd".
            int role = 0;
            if (!mgmtd::mib_get_wlan_int(0, 0, MIB_WLAN_ROLE, role))
                return 0;
            mgmtd::copy_text(out, role == 1 ? "wlan0" : "wlan0-vxd");
        } else {
            mgmtd::copy_text(out, "eth1");
        }
    }
    return 1;
}

int get_wan_ipv4_info(wan_ipv4_info *info)
{
    if (info == nullptr)
        return -1;
    *info = wan_ipv4_info{};
    int wan_type = 0, op_mode = 0, wisp_wan = 0;
    if (!mgmtd::mib_get_int(MIB_WAN_DHCP, wan_type) || !mgmtd::mib_get_int(MIB_OP_MODE, op_mode))
        return -1;
    const bool ppp = wan_type == 3 || wan_type == 4 || wan_type == 6 || wan_type == 16;
    if (!ppp)
        mgmtd::copy_text(info->ifname, "eth1");
    else if (ufc_is_file_exist("/etc/ppp/link"))
        mgmtd::copy_text(info->ifname, "ppp0");

    in_addr addr{};
    auto address_text = [&](int kind, char (&out)[16]) {
        if (info->ifname[0] != '\0' && get_if_addr(info->ifname, kind, &addr) == 1)
            inet_ntop(AF_INET, &addr, out, sizeof out);
        else
            mgmtd::copy_text(out, "0.0.0.0");
    };
    address_text(PROBE_IF_ADDR, info->ip);
    address_text(PROBE_IF_NETMASK, info->mask);

    const char *mac_if = "eth1";
    if (op_mode == 2) {
        // The result is ignored: on failure wisp_wan stays 0 and the MAC is read from wlan0.
        mgmtd::mib_get_int(MIB_WISP_WAN_ID, wisp_wan);
        mac_if = wisp_wan == 1 ? "wlan1" : "wlan0";
    }
    sockaddr hw{};
    if (get_if_addr(mac_if, PROBE_IF_HWADDR, &hw) == 1) {
        uint8_t mac[6];
        std::memcpy(mac, hw.sa_data, sizeof mac);
        format_mac(mac, info->mac, sizeof info->mac, true);
    } else {
        mgmtd::copy_text(info->mac, "00:00:00:00:00:00");
    }
    return 0;
}

// Returns 1 after writing a 4-byte in_addr for address, destination or netmask, or a whole
// sockaddr for the hardware address; out must be that large. 0 on any failure or unknown kind.
int get_if_addr(const char *ifname, int kind, void *out)
{
    if (out == nullptr)
        return 0;
    ifreq ifr{};
    // The flags query fails when the interface does not exist, before the requested query is made.
    if (ufc_if_ioctl(ifname, SIOCGIFFLAGS, &ifr) < 0)
        return 0;
    unsigned long request;
    switch (kind) {
    case PROBE_IF_ADDR: request = SIOCGIFADDR; break;
    case PROBE_IF_DSTADDR: request = SIOCGIFDSTADDR; break;
    case PROBE_IF_NETMASK: request = SIOCGIFNETMASK; break;
    case PROBE_IF_HWADDR: request = SIOCGIFHWADDR; break;
    default: return 0;
    }
    if (ufc_if_ioctl(ifname, request, &ifr) < 0)
        return 0;
    if (kind == PROBE_IF_HWADDR) {
        std::memcpy(out, &ifr.ifr_hwaddr, sizeof(sockaddr));
        return 1;
    }
    sockaddr_in sin{};
    // Copied through a sockaddr_in instead of casting the ifreq member.
    std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    std::memcpy(out, &sin.sin_addr, sizeof sin.sin_addr);
    return 1;
}

int get_gateway(const char *ifname, char *out, size_t len)
{
    return gateway_from_route_table(kRouteFile, ifname, out, len);
}

// A line in the cached gateway MAC file is returned as written, without normalising; otherwise the
// br0 gateway is looked up in the ARP table and returned in lowercase colon form.
int get_gateway_mac(char *out, size_t len)
{
    if (out == nullptr || len == 0)
        return -1;
    if (ufc_is_file_exist(kGatewayMacFile)) {
        mgmtd::File f = mgmtd::open_file(kGatewayMacFile, "r");
        std::array<char, 64> line{};
        if (f && read_line(f.get(), line)) {
            mgmtd::copy_text({out, len}, line.data());
            return 0;
        }
    }
    char gateway[INET_ADDRSTRLEN] = {};
    if (get_gateway("br0", gateway, sizeof gateway) != 1) {
        MGMTD_INFO("failed to get gateway!");
        return -1;
    }
    mgmtd::File f = mgmtd::open_file(kArpFile, "r");
    std::array<char, 256> line{};
    if (!f || !read_line(f.get(), line)) { // header
        MGMTD_ERR("get arp table info fail!");
        return -1;
    }
    int entries = 0;
    char found[18] = {};
    while (read_line(f.get(), line)) {
        char ip[64] = {}, hw[64] = {}, dev[64] = {};
        // /proc/net/arp columns are IP, hardware type, flags, hardware address, mask and device.
        if (std::sscanf(line.data(), "%63s %*s %*s %63s %*s %63s", ip, hw, dev) != 3)
            continue;
        // More than 254 parsed rows is a failure, even when the gateway was already found; no rows
        // at all fails too.
        if (++entries > 254)
            break;
        if (found[0] == '\0' && std::strcmp(ip, gateway) == 0)
            mgmtd::copy_text(found, hw);
    }
    if (entries < 1 || entries > 254) {
        MGMTD_ERR("get arp table info fail!");
        return -1;
    }
    uint8_t mac[6];
    if (found[0] == '\0' || mac_text_parse(found, mac) != 0)
        return -1;
    char normal[18];
    format_mac(mac, normal, sizeof normal);
    mgmtd::copy_text({out, len}, normal);
    return 0;
}

int get_switch_port_of_mac(const char *mac_text)
{
    return port_of_mac_in(kL2File, mac_text);
}

int get_switch_port_status(int port, switch_port_status *status)
{
    return port_status_in(kPortStatusFile, port, status);
}

int get_link_status(char *out, size_t len)
{
    if (out == nullptr || len == 0)
        return -1;
    // errno is cleared so that the ENOENT test sees only this open; a missing file is silent,
    // other errors are logged, and both report "down".
    errno = 0;
    mgmtd::File f = mgmtd::open_driver_file(kLinkStatusFile, "r");
    if (!f && errno != ENOENT)
        MGMTD_ERR("link_status open error!!");
    return updown_from_file(f.get(), out, len);
}

int get_net_status(char *out, size_t len)
{
    if (out == nullptr || len == 0)
        return -1;
    errno = 0;
    mgmtd::File f = mgmtd::open_file(kNetStatusFile, "r");
    if (!f && errno != ENOENT)
        MGMTD_ERR("net_status open error!!");
    return updown_from_file(f.get(), out, len);
}

// Returns 0 for a missing file or text that does not start with an integer, so those cannot be
// told apart from a stored 0.
int get_net_status_value(void)
{
    mgmtd::File f = mgmtd::open_file(kNetStatusFile, "r");
    int value = 0;
    if (!f || std::fscanf(f.get(), "%d", &value) != 1)
        return 0;
    return value;
}

int find_pid_by_name(const char *name)
{
    return ufc_find_pid_by_name(name);
}

int get_process_name(int pid, char *out, size_t len)
{
    return ufc_get_process_name(pid, out, len);
}

// argv must be NULL-terminated; its argv[0] is replaced by path. With wait the result of
// ufc_run_argv_env is returned, otherwise 0 once the start succeeded.
int do_cmd(const char *path, char *const argv[], int wait)
{
    if (path == nullptr || argv == nullptr || argv[0] == nullptr)
        return -1;
    std::vector<const char *> args;
    args.push_back(path);
    for (std::size_t i = 1; argv[i] != nullptr; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    // The program gets a fixed, minimal environment, never the daemon's own.
    static constexpr const char *kEnvironment[] = {"PATH=/bin:/usr/bin:/etc:/sbin:/usr/sbin",
                                                   nullptr};
    const int rc = ufc_run_argv_env(args.data(), kEnvironment, wait);
    if (rc < 0) {
        MGMTD_ERR("Can not start %s", path);
        return -1;
    }
    return wait ? rc : 0;
}

int run_program(const char *path, int count, int wait, ...)
{
    if (path == nullptr || count < 0 || count > kMaxProgramArgs)
        return -1;
    // Zero-filled, so the slot after the last argument already holds the terminating NULL.
    // Example: run_program("/bin/kill", 2, 1, "-9", "123") builds {path, "-9", "123", NULL}.
    std::array<char *, kMaxProgramArgs + 2> argv{};
    argv[0] = const_cast<char *>(path);
    va_list ap;
    va_start(ap, wait);
    for (int i = 1; i <= count; i++)
        argv[static_cast<std::size_t>(i)] = va_arg(ap, char *);
    va_end(ap);
    // A NULL argument would cut the vector short.
    if (std::find(argv.begin() + 1, argv.begin() + 1 + count, nullptr) != argv.begin() + 1 + count)
        return -1;
    return do_cmd(path, argv.data(), wait);
}

int get_dhcp_leases(dhcp_lease *leases, int max, int *count)
{
    return read_leases(kLeaseFile, kBrandFile, leases, max, count);
}

int lookup_mac_brand(const uint8_t mac[6], char *brand, size_t len)
{
    return lookup_brand(kBrandFile, mac, brand, len);
}

int get_local_host_mac(const char *ip, char *out, size_t len)
{
    if (ip == nullptr || out == nullptr)
        return -1;
    // A failed refresh is only warned about; the parse then reads whatever the file already holds,
    // possibly an earlier dump.
    if (ufc_do_system("ip neigh show > %s", kNeighbourFile) != 0)
        MGMTD_WARN("Can not read the neighbour table");
    return mac_from_neighbour_table(kNeighbourFile, ip, out, len);
}

// Accepts 12 hex digits ("001a2b3c4d5e") or 17 characters with ':' or '-' after each pair; every
// separator is checked alone, so the two can be mixed. mac is written only on success.
int mac_text_parse(const char *text, uint8_t mac[6])
{
    if (text == nullptr || mac == nullptr)
        return -1;
    const std::size_t len = std::strlen(text);
    if (len != 12 && len != 17)
        return -1;
    const std::size_t step = len == 17 ? 3 : 2;
    uint8_t bytes[6];
    for (std::size_t i = 0; i < 6; i++) {
        const char *pair = text + i * step;
        const int hi = hex_digit(pair[0]);
        const int lo = hex_digit(pair[1]);
        if (hi < 0 || lo < 0)
            return -1;
        // The sixth pair is the last one and has no separator after it.
        if (step == 3 && i < 5 && pair[2] != ':' && pair[2] != '-')
            return -1;
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    std::memcpy(mac, bytes, sizeof bytes);
    return 0;
}

int is_valid_client_mac(const char *text)
{
    uint8_t mac[6];
    if (mac_text_parse(text, mac) != 0)
        return 0;
    // The low bit of the first byte marks a group address, so multicast and broadcast
    // (ff:ff:ff:ff:ff:ff) return 0.
    if ((mac[0] & 0x01) != 0)
        return 0;
    // An all-zero MAC is rejected as well.
    return std::any_of(mac, mac + 6, [](uint8_t b) { return b != 0; }) ? 1 : 0;
}

} // extern "C"
