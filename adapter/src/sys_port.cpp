// The switch's ports: PHY numbers, link state and speed from the switch driver, the layer-2
// table, and the port rates the client monitor measures.
//
// The driver's port status text has a block per port:
//   Port<N> LinkUp | LinkDown
//   <one line>
//           Duplex <Enabled|Disabled> | Speed <10M|100M|1G>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <cjson/cJSON.h>
#include <fcntl.h>

#include <kit/fd.hpp>

#include "libkit.h"
#include "sys_internal.h"

namespace platadapter {
namespace {

// PHY of each logical port: its index here.
constexpr int kPhyOfLogicalPort[] = {0, 1, 2, 3, 4};
// The WAN port's PHY. It is also logical port 4 (eth1), so plat_port_get_lan_phyID resolves it
// too.
constexpr int kWanPhy = 4;
constexpr int kPorts = 5;

// What find_port extracts from one port's block: the link state and, when the link is up, the line
// that should hold duplex and speed.
struct PortBlock {
    bool up = false;
    std::optional<std::string_view> duplex_line; // two lines below, when up
};

// Finds the first line containing PortN not followed by another digit. LinkDown gives a down
// block, LinkUp an up block carrying the line two below, and anything else nothing.
std::optional<PortBlock> find_port(std::string_view text, int phy)
{
    const auto lines = lines_of(text);
    const std::string tag = "Port" + std::to_string(phy);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto at = lines[i].find(tag);
        if (at == std::string_view::npos) continue;
        const std::size_t after = at + tag.size();
        if (after < lines[i].size() && std::isdigit(static_cast<unsigned char>(lines[i][after])))
            continue; // Port1 is not Port10
        PortBlock block;
        if (lines[i].find("LinkDown") != std::string_view::npos) return block;
        if (lines[i].find("LinkUp") == std::string_view::npos) return std::nullopt;
        block.up = true;
        // If the up line is one of the last two, duplex_line stays empty and callers report an
        // unknown format.
        if (i + 2 < lines.size()) block.duplex_line = lines[i + 2];
        return block;
    }
    return std::nullopt;
}

// "Duplex X | Speed Y" -> X, Y.
std::optional<std::pair<std::string_view, std::string_view>> duplex_and_speed(std::string_view line)
{
    // Needs exactly five words; e.g. "Duplex Enabled | Speed 1G" gives Enabled and 1G, and any
    // other shape fails.
    const auto w = words_of(line);
    if (w.size() != 5 || w[0] != "Duplex" || w[2] != "|" || w[3] != "Speed") return std::nullopt;
    return std::pair{w[1], w[4]};
}

// Uses the same PortN match as find_port without looking at the link words, so callers can tell a
// missing port from a block they cannot read.
bool has_port(std::string_view text, int phy)
{
    const std::string tag = "Port" + std::to_string(phy);
    for (std::string_view line : lines_of(text)) {
        const auto at = line.find(tag);
        if (at != std::string_view::npos &&
            (at + tag.size() == line.size() ||
             !std::isdigit(static_cast<unsigned char>(line[at + tag.size()]))))
            return true;
    }
    return false;
}

// Compares the parsed bytes rather than the text; if either side fails to parse, the MACs do not
// match.
bool same_mac_text(std::string_view a, std::string_view b)
{
    const auto x = parse_mac(a), y = parse_mac(b);
    return x && y && *x == *y;
}

} // namespace

// A down port gives Ok with link 0 and PORT_SPEED_OTHER. An up port needs the duplex line, and a
// speed word other than 10M, 100M or 1G still gives Ok with PORT_SPEED_OTHER.
PortRead port_status_of(std::string_view text, int phy, port_status &out)
{
    if (!has_port(text, phy)) return PortRead::NoPort;
    const auto block = find_port(text, phy);
    if (!block) return PortRead::UnknownFormat;
    out = port_status{};
    out.phy_id = phy;
    if (!block->up) {
        out.speed = PORT_SPEED_OTHER;
        return PortRead::Ok;
    }
    out.link = 1;
    const auto fields = block->duplex_line ? duplex_and_speed(*block->duplex_line) : std::nullopt;
    if (!fields) return PortRead::UnknownFormat;
    out.duplex_enabled = fields->first == "Enabled" ? 1 : 0;
    out.speed = fields->second == "10M"    ? PORT_SPEED_10M
                : fields->second == "100M" ? PORT_SPEED_100M
                : fields->second == "1G"   ? PORT_SPEED_1G
                                           : PORT_SPEED_OTHER;
    return PortRead::Ok;
}

// Unlike port_status_of, a down port reads as 100 Mbps, and an unrecognised speed word is
// UnknownSpeed rather than Ok.
PortRead link_speed_of(std::string_view text, int phy, int &mbps)
{
    if (!has_port(text, phy)) return PortRead::NoPort;
    const auto block = find_port(text, phy);
    if (!block) return PortRead::UnknownFormat;
    if (!block->up) {
        mbps = 100;
        return PortRead::Ok;
    }
    const auto fields = block->duplex_line ? duplex_and_speed(*block->duplex_line) : std::nullopt;
    if (!fields) return PortRead::UnknownFormat;
    if (fields->second == "10M")
        mbps = 10;
    else if (fields->second == "100M")
        mbps = 100;
    else if (fields->second == "1G")
        mbps = 1000;
    else
        return PortRead::UnknownSpeed;
    return PortRead::Ok;
}

bool l2_table_has(std::string_view table, std::string_view mac)
{
    // Any line containing one of these markers is skipped before a MAC is looked for.
    static constexpr std::string_view kSkipped[] = {"ff:ff:ff:ff:ff:ff", "CPU", "FID:1", "mbr(4",
                                                    "mbr(8"};
    for (std::string_view line : lines_of(table)) {
        if (std::any_of(std::begin(kSkipped), std::end(kSkipped),
                        [&](std::string_view s) { return line.find(s) != std::string_view::npos; }))
            continue;
        // The MAC is taken as the 17 characters starting two before the first colon; e.g. in "x
        // 00:11:22:33:44:55 y" the colon is at 4 and the MAC starts at 2.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon < 2 || line.size() - (colon - 2) < 17)
            continue;
        if (same_mac_text(line.substr(colon - 2, 17), mac)) return true;
    }
    return false;
}

} // namespace platadapter

using namespace platadapter;

extern "C" {

// Searches the table for the logical port. With this identity table, 0 to 4 map to themselves and
// anything else gives -1, including the 5 and 6 returned for wlan and other names.
int plat_port_get_lan_phyID(int port)
{
    for (int phy = 0; phy < kPorts; ++phy)
        if (kPhyOfLogicalPort[phy] == port) return phy;
    return -1;
}

int plat_port_get_wan_phyID(void)
{
    return kWanPhy;
}

int plat_ethernet_get_wan_port_num(void)
{
    return kWanPhy;
}

int plat_lan_phyID_get_by_if_name(const char *ifname)
{
    if (ifname == nullptr) return -1;
    return plat_port_get_lan_phyID(platapi_sys_get_logical_port_by_ifname(ifname));
}

int plat_port_get_link_speed(int port, int *speed)
{
    if (speed == nullptr) return -1;
    const int phy = plat_port_get_lan_phyID(port);
    if (phy < 0) return -1;
    // The driver text is read again on each call, so the speed reflects the link at the time of
    // the call.
    const auto text = read_driver_file(kPortStatusFile);
    if (!text) return -1;
    int mbps = 0;
    switch (link_speed_of(*text, phy, mbps)) {
    case PortRead::Ok:
        *speed = mbps;
        return 0;
    case PortRead::UnknownSpeed:
        std::printf("[%s:%d] error! unknown speed! \n", __func__, __LINE__);
        return -1;
    default:
        std::printf("[%s:%d] error! unknown format! \n", __func__, __LINE__);
        return -1;
    }
}

int plat_get_port_MaxSpeed(int port, int *speed)
{
    if (speed == nullptr || plat_port_get_lan_phyID(port) < 0) return -1;
    *speed = 1000; // every port of the switch is a gigabit port
    return 0;
}

int platapi_phyport_get_port_status(const char *ifname, port_status *status)
{
    if (status == nullptr || ifname == nullptr) return -1;
    const int phy = plat_lan_phyID_get_by_if_name(ifname);
    if (phy < 0) return -1;
    const auto text = read_driver_file(kPortStatusFile);
    if (!text) return -1;
    port_status st{};
    if (port_status_of(*text, phy, st) != PortRead::Ok) {
        std::printf("[%s:%d] error! unknown format! \n", __func__, __LINE__);
        return -1;
    }
    *status = st;
    return 0;
}

int get_net_link_status(const char *ifname)
{
    port_status st{};
    // Returns -1 when the status cannot be read, otherwise the link flag.
    return platapi_phyport_get_port_status(ifname, &st) == 0 ? st.link : -1;
}

int plat_ethernet_get_port_statistics(void)
{
    std::printf("[%s:%d] error! only support 8367r or 83xx series!\n", __func__, __LINE__);
    return -1;
}

// A null MAC gives 0 (not wired), while an unreadable table gives -1. At most 32 characters of the
// MAC text are read.
int isWiredDhcpClient(const char *mac_text)
{
    if (mac_text == nullptr) return 0;
    const auto table = read_driver_file(kL2TableFile);
    if (!table) return -1;
    return l2_table_has(*table, std::string_view(mac_text, strnlen(mac_text, 32))) ? 1 : 0;
}

int plat_ethernet_get_port_speed(int phy, int *tx, int *rx)
{
    // Only PHYs 0 to 4 are accepted. Both outputs are zeroed first, so a PHY absent from the file
    // returns 0 with both rates 0.
    if (tx == nullptr || rx == nullptr || phy < 0 || phy > 4) return -1;
    *tx = 0;
    *rx = 0;
    kit::UniqueFd fd(::open(files().portspeed.c_str(), O_RDONLY | O_CLOEXEC));
    // The read sits between two platapi_flock_set calls on the same descriptor; if the first call
    // fails, -1 is returned before anything is read.
    if (!fd || platapi_flock_set(fd.get(), 0) != 0) return -1;
    std::string text;
    char chunk[4096];
    ssize_t got;
    // Reading stops at end of file or once at least 1 MiB has been gathered.
    while ((got = ::read(fd.get(), chunk, sizeof chunk)) > 0 && text.size() < (1u << 20))
        text.append(chunk, static_cast<std::size_t>(got));
    platapi_flock_set(fd.get(), 2);
    cJSON *root = cJSON_ParseWithLength(text.data(), text.size());
    if (root == nullptr) return -1;
    const cJSON *ports = cJSON_GetObjectItemCaseSensitive(root, "ports");
    int checked = 0;
    const cJSON *port = nullptr;
    // A missing ports key leaves the loop with nothing to visit, so 0 is returned with zero rates.
    cJSON_ArrayForEach(port, ports)
    {
        // Only the first five entries of ports are examined.
        if (checked++ >= 5) break;
        const cJSON *id = cJSON_GetObjectItemCaseSensitive(port, "phy port");
        if (!cJSON_IsNumber(id) || id->valuedouble != phy) continue;
        const cJSON *t = cJSON_GetObjectItemCaseSensitive(port, "tx speed(Bps)");
        const cJSON *r = cJSON_GetObjectItemCaseSensitive(port, "rx speed(Bps)");
        // Non-numbers, zero, negatives and NaN give 0. Values at or above INT_MAX are clamped, and
        // fractions are truncated, e.g. 1500.7 gives 1500.
        auto whole = [](const cJSON *n) {
            if (!cJSON_IsNumber(n) || !(n->valuedouble > 0)) return 0;
            return n->valuedouble >= 2147483647.0 ? 2147483647 : static_cast<int>(n->valuedouble);
        };
        *tx = whole(t);
        *rx = whole(r);
        break;
    }
    cJSON_Delete(root);
    return 0;
}

} // extern "C"
