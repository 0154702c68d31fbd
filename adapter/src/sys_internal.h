// Inside the system and LAN-client halves of libplatadapter: the files they read, and the
// conversions of the kernel's, the drivers' and the tools' texts, kept apart so that each is
// tested on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat_lannet.h"
#include "plat_sys.h"

namespace platadapter {

// Files that are no driver files (those go through libkit's plat_driver_path). The tests point
// them at fixtures.
struct Files {
    std::string lannetinfo = "/var/lannetinfo";
    std::string portspeed = "/var/lannetinfo.portspeed";
    std::string route = "/proc/net/route";
    std::string netdev = "/proc/net/dev";
    std::string meminfo = "/proc/meminfo";
    std::string kallsyms = "/proc/kallsyms";
    std::string proc = "/proc";
    std::string udhcpd_pid = "/var/run/udhcpd.pid";
    std::string leases = "/var/lib/misc/udhcpd.leases";
    std::string version = "/etc/version";
    std::string topology = "/tmp/topology_json";
};
Files &files();

// Driver files of the switch.
inline constexpr const char *kPortStatusFile = "/proc/hwl865x/port_status";
inline constexpr const char *kL2TableFile = "/proc/hwl865x/l2";
inline constexpr const char *kMtdFile = "/proc/mtd";

// ------------------------------------------------------------------ texts and names

// An interface name the kernel could have: 1..15 characters of [A-Za-z0-9._-].
bool valid_ifname(const char *name);
bool valid_ifname(std::string_view name);
// "aa:bb:cc:dd:ee:ff", always formatted here from the six bytes.
std::string mac_text(const unsigned char *mac);
// Exactly "xx:xx:xx:xx:xx:xx" in hexadecimal, any case.
std::optional<std::array<unsigned char, 6>> parse_mac(std::string_view text);
// The whole content of a small file (at most `limit` bytes); nothing when it cannot be read.
std::optional<std::string> read_file(const std::string &path, std::size_t limit = 1 << 20);
std::optional<std::string> read_driver_file(const char *path, std::size_t limit = 1 << 20);
// Lines of a text, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text);
// The words of a line, split at blanks and tabs.
std::vector<std::string_view> words_of(std::string_view line);
// An unsigned decimal number that is the whole text.
std::optional<std::uint64_t> parse_u64(std::string_view text, int base = 10);

// -------------------------------------------------------------------------- network

// "ip -4 neigh" state words.
int arp_state_of(std::string_view state);
// One line of "ip -4 neigh": address, device, link-layer address and state; nothing for a
// line without a link-layer address or with a malformed field.
std::optional<arp_entry> parse_neigh_line(std::string_view line);

struct Route {
    std::string ifname;
    std::uint32_t destination = 0, gateway = 0, mask = 0;
    unsigned flags = 0;
};
// One line of /proc/net/route (not its header).
std::optional<Route> parse_route_line(std::string_view line);
// The first default route (destination and mask 0, up, through a gateway) of the table.
std::optional<Route> default_route_of(std::string_view table);

// One interface line of /proc/net/dev.
std::optional<if_stats> parse_netdev_line(std::string_view line);

// ------------------------------------------------------------------------ switch ports

// The port block of a PHY in the switch's port status text.
enum class PortRead { Ok, NoPort, UnknownFormat, UnknownSpeed };
PortRead port_status_of(std::string_view text, int phy, port_status &out);
// Mb/s of a port: 10, 100, 1000; 100 without link.
PortRead link_speed_of(std::string_view text, int phy, int &mbps);
// Whether the layer-2 table text holds the MAC text on a LAN port.
bool l2_table_has(std::string_view table, std::string_view mac);

// --------------------------------------------------------------------------- system

// Figures of /proc/meminfo (kB), /proc/kallsyms (kernel image, bytes) and /proc/mtd (bytes).
std::optional<std::uint64_t> meminfo_kb(std::string_view text, std::string_view key);
// The kernel image from /proc/kallsyms, fed line by line (the table is large: it stops at the
// end symbol): from "_text" (or the first text symbol) to the first of "_end", "_einittext".
class KernelImageScan {
public:
    // False once the answer is known.
    bool feed(std::string_view line);
    std::optional<std::uint64_t> bytes() const;

private:
    std::optional<std::uint64_t> start_, first_text_, end_;
};
std::uint64_t mtd_total_bytes(std::string_view mtd);
// MiB of the flash: the smallest power of two at or above the total, 0 for none.
unsigned flash_mb_of(std::uint64_t total_bytes);

// Whether cmd_killproc spares a process whose command (first word) this is.
bool killproc_protected(std::string_view command, unsigned release_mask);

// The syslog daemon's arguments (without the program) made to log to `target` at `level`;
// nothing when they already do.
std::optional<std::vector<std::string>> syslog_arguments(const std::vector<std::string> &args,
                                                         const std::string &target, int level);

// ------------------------------------------------------------------------- LAN clients

// The client inventory from the text of the file.
int parse_lannetinfo(std::string_view text, std::vector<lan_net_info> &out);
// conn_type of a client record.
int conn_type_of(const lan_net_info &client);

} // namespace platadapter
