// The Wi-Fi driver's files (/proc/IFNAME/sta_info, stats, mib_staconfig, mib_wsc), the
// station monitor and roaming files in /var, interface MAC addresses and the uptime.
#include "wlan_internal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace wlan;

namespace {

// Marker of the header line in a station table; the number after it is the active-station count,
// so "-- STA info table -- (active: 3)" gives 3. The station count and the roaming reader both use
// it.
constexpr std::string_view kTableHead = "-- STA info table -- (active:";

// Each driver file here is opened through plat_driver_fopen and held by kit::File, which closes it
// when the caller's scope ends; callers test the result with !file.
kit::File open_driver_file(const std::string &path)
{
    return kit::File{plat_driver_fopen(path.c_str(), "r")};
}

// The leading (optionally negative) whole number of text, after blanks.
std::optional<long long> leading_number(std::string_view text)
{
    // Trimming comes first because std::from_chars skips no blanks and takes no leading '+'. Text
    // after the digits is ignored, so " -42 dBm" gives -42. An empty text, a non-digit start or a
    // value beyond long long gives nothing.
    text = trim(text);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end == text.data())
        return std::nullopt;
    return value;
}

// "1 hr 2 min 3 sec", "2 min 3 sec" or "3 sec" as seconds.
std::optional<long long> duration_seconds(std::string_view text)
{
    // Sums number-unit pairs in any order: "1 hr 2 min 3 sec" is 3600 + 120 + 3 = 3723. A number
    // with no unit, an unknown unit or a word where a number should be gives nothing, and so does
    // a text with no pair at all, through any.
    long long total = 0;
    bool any = false;
    while (true) {
        text = trim(text);
        if (text.empty())
            break;
        long long n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc{})
            return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        text = trim(text);
        const std::size_t unit_end = std::min(text.find(' '), text.size());
        const std::string_view unit = text.substr(0, unit_end);
        text.remove_prefix(unit_end);
        if (unit == "hr")
            total += n * 3600;
        else if (unit == "min")
            total += n * 60;
        else if (unit == "sec")
            total += n;
        else
            return std::nullopt;
        any = true;
    }
    if (!any)
        return std::nullopt;
    return total;
}

// The last whole number on a line.
std::uint64_t last_number(std::string_view line)
{
    // Finds the last digit, then walks back to the start of that run of digits: "tx_bytes_1s: 12
    // 34" gives 34. A line with no digit gives 0, and so does a run too long for 64 bits, since
    // from_chars then leaves value untouched.
    std::size_t end = line.find_last_of("0123456789");
    if (end == std::string_view::npos)
        return 0;
    std::size_t begin = end;
    while (begin > 0 && line[begin - 1] >= '0' && line[begin - 1] <= '9')
        --begin;
    std::uint64_t value = 0;
    std::from_chars(line.data() + begin, line.data() + end + 1, value);
    return value;
}

// A rate value: the word after "MCS" when there is one, else the first word.
std::string rate_of(std::string_view value)
{
    // The three letters of "MCS" are skipped, so "MCS7 SGI" gives "7"; without them "54 Mbps"
    // gives "54". Only the first "MCS" counts.
    const std::size_t mcs = value.find("MCS");
    if (mcs != std::string_view::npos)
        value = trim(value.substr(mcs + 3));
    return std::string{value.substr(0, std::min(value.find_first_of(" \t"), value.size()))};
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

namespace wlan {

// Compares each line's hwaddr value with all six bytes of mac and stops at the first match. Lines
// without hwaddr, or whose value is not twelve hex digits, are passed over. no_table means the
// file could not be opened, which callers tell apart from a table that lacks the station.
Listed station_listed(const char *name, const std::uint8_t *mac)
{
    kit::File file = open_driver_file(proc_file(name, "sta_info"));
    if (!file)
        return Listed::no_table;
    Listed found = Listed::no;
    for_each_line(file.get(), [&](std::string_view line) {
        const auto hw = value_after(line, "hwaddr");
        const auto station = hw ? mac_from_hex(*hw) : std::nullopt;
        if (station && std::equal(station->begin(), station->end(), mac)) {
            found = Listed::yes;
            return false;
        }
        return true;
    });
    return found;
}

} // namespace wlan

extern "C" {

// Takes the first up_time line of the stats file. A stats file that cannot be opened gives 0 and
// leaves *seconds as it was. A missing, unparsable, negative or too large duration gives -1.
int plat_wlan_get_uptime(const char *name, int *seconds)
{
    if (seconds == nullptr || !interface_of(name))
        return -1;
    kit::File file = open_driver_file(proc_file(name, "stats"));
    if (!file)
        return 0; // an interface that is down has no counters yet
    std::optional<long long> uptime;
    for_each_line(file.get(), [&](std::string_view line) {
        if (const auto value = value_after(line, "up_time")) {
            uptime = duration_seconds(*value);
            return false;
        }
        return true;
    });
    if (!uptime || *uptime < 0 || *uptime > INT32_MAX)
        return -1;
    *seconds = static_cast<int>(*uptime);
    return 0;
}

// Unlike the uptime, a table file that cannot be opened is an error here. The count comes from the
// first header line; without one, or with a value outside 0..INT32_MAX, the result is -1 and
// *count is not written.
int plat_wlan_get_terminalNum(const char *name, int *count)
{
    if (count == nullptr || !interface_of(name))
        return -1;
    const std::string path = proc_file(name, "sta_info");
    kit::File file = open_driver_file(path);
    if (!file) {
        WLAN_PRINT("ERROR (%s)%d fopen %s error", __func__, __LINE__, path.c_str());
        return -1;
    }
    std::optional<long long> active;
    for_each_line(file.get(), [&](std::string_view line) {
        const std::size_t at = line.find(kTableHead);
        if (at == std::string_view::npos)
            return true;
        active = leading_number(line.substr(at + kTableHead.size()));
        return false;
    });
    if (!active || *active < 0 || *active > INT32_MAX)
        return -1;
    *count = static_cast<int>(*active);
    return 0;
}

int plat_wlan_get_wlan_sta_config(const char *name, char *ssid)
{
    if (ssid == nullptr || !interface_of(name))
        return -1;
    // The two drivers print the SSID under different keys. The key ends in "(Len ", so the text
    // after it starts with the length.
    const std::string_view key = ax_driver(name) ? "dot11SSIDtoScan:(Len " : "dot11DesiredSSID:(Len ";
    kit::File file = open_driver_file(proc_file(name, "mib_staconfig"));
    if (!file)
        return -1;
    bool found = false;
    for_each_line(file.get(), [&](std::string_view line) {
        const std::size_t at = line.find(key);
        if (at == std::string_view::npos)
            return true;
        // "(Len N) SSID": the SSID is N bytes and may hold blanks.
        std::string_view rest = line.substr(at + key.size());
        const std::size_t close = rest.find(')');
        // Worked through: "dot11DesiredSSID:(Len 7) my wifi" leaves "7) my wifi"; len is 7, one
        // blank after ')' is dropped and the rest is cut to 7 bytes, "my wifi". Only one blank is
        // dropped, so an SSID that starts with a blank keeps it. With no ')' the SSID is empty,
        // and without a readable length the whole rest is kept.
        const std::optional<long long> len = leading_number(rest.substr(0, close));
        rest = close == std::string_view::npos ? std::string_view{} : rest.substr(close + 1);
        if (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        if (len && *len >= 0)
            rest = rest.substr(0, static_cast<std::size_t>(*len));
        kit::copy_text(std::span<char>{ssid, PLAT_WLAN_SSID_SIZE}, rest);
        found = true;
        return false;
    });
    return found ? 0 : -1;
}

// Only the first line naming wsc_enable counts: the scan stops there, and if that line has no
// colon the result is -1 even when a later line would have a value.
int plat_wlan_get_wlan_wsc_info(const char *name, int *enabled)
{
    if (enabled == nullptr || !interface_of(name))
        return -1;
    kit::File file = open_driver_file(proc_file(name, "mib_wsc"));
    if (!file)
        return -1;
    std::optional<long long> value;
    for_each_line(file.get(), [&](std::string_view line) {
        const std::size_t at = line.find("wsc_enable");
        if (at == std::string_view::npos)
            return true;
        const std::size_t colon = line.find(':', at);
        if (colon != std::string_view::npos)
            value = leading_number(line.substr(colon + 1));
        return false;
    });
    if (!value)
        return -1;
    *enabled = static_cast<int>(*value);
    return 0;
}

// The caller's path is read as it stands, without the interface check. The record is zeroed first,
// so a counter whose key never appears stays 0. Every line is matched against every key, a later
// line with the same key overwrites, and a value that does not parse is stored as 0. The result is
// 0 whenever the file opens.
int plat_wlan_get_wifi_stats(const char *path, plat_wlan_stats *stats)
{
    if (path == nullptr || stats == nullptr)
        return -1;
    kit::File file = open_driver_file(path);
    if (!file)
        return -1;
    *stats = {};
    // Each key is paired with a pointer to the member it fills, so one loop serves all eight
    // counters.
    const struct {
        std::string_view key;
        std::uint64_t plat_wlan_stats::*field;
    } keys[] = {
        {"tx_packets:", &plat_wlan_stats::tx_packets}, {"tx_bytes:", &plat_wlan_stats::tx_bytes},
        {"tx_fails:", &plat_wlan_stats::tx_fails},     {"tx_drops:", &plat_wlan_stats::tx_drops},
        {"rx_packets:", &plat_wlan_stats::rx_packets}, {"rx_bytes:", &plat_wlan_stats::rx_bytes},
        {"rx_errors:", &plat_wlan_stats::rx_errors},
        {"rx_data_drops:", &plat_wlan_stats::rx_data_drops},
    };
    for_each_line(file.get(), [&](std::string_view line) {
        line = trim(line);
        for (const auto &k : keys) {
            if (starts_with(line, k.key)) {
                const std::string_view value = trim(line.substr(k.key.size()));
                std::uint64_t n = 0;
                std::from_chars(value.data(), value.data() + value.size(), n);
                stats->*k.field = n;
            }
        }
        return true;
    });
    return 0;
}

// Asks the tables of radios 0..1 and slots 0..4, in that order, and reports the first that lists
// the station. name is emptied first and the result is 0 whether or not any table lists the
// station, so callers see "not found" as an empty name. Tables that cannot be opened are logged
// and skipped.
int plat_wlan_get_interface_by_sta_mac(const uint8_t *mac, char *name)
{
    if (mac == nullptr || name == nullptr)
        return -1;
    name[0] = '\0';
    const std::string station = mac_hex(mac);
    for (int radio = 0; radio <= 1; ++radio) {
        for (int vwlan = 0; vwlan <= 4; ++vwlan) {
            char ifname[PLAT_WLAN_IFNAME_SIZE];
            plat_wlan_get_ifname_by_idx(radio, vwlan, ifname);
            const Listed listed = station_listed(ifname, mac);
            if (listed == Listed::no_table) {
                WLAN_PRINT("File %s is invalid.", proc_file(ifname, "sta_info").c_str());
                continue;
            }
            if (listed == Listed::yes) {
                kit::copy_text(std::span<char>{name, PLAT_WLAN_IFNAME_SIZE}, ifname);
                WLAN_PRINT("%s(%d) Get the ifname : %s by mac %s", __func__, __LINE__, ifname,
                           station.c_str());
                return 0;
            }
        }
    }
    WLAN_PRINT("%s(%d) This sta %s is not connect to any interface.", __func__, __LINE__,
               station.c_str());
    return 0;
}

int plat_wlan_getLanMacAddr(char *buf)
{
    if (buf == nullptr)
        return -1;
    struct sockaddr hw {};
    // br0's hardware address comes back in sa_data and is written as text into buf, with
    // PLAT_WLAN_MAC_TEXT_SIZE given as buf's size.
    if (uf_inet_ipv4_getaddr("br0", UF_INET_ADDR_HW, &hw) != 0) {
        WLAN_PRINT("ERROR (%s)%d get %s mac failed", __func__, __LINE__, "br0");
        return -1;
    }
    ufc_mac2string(reinterpret_cast<const unsigned char *>(hw.sa_data), buf,
                   PLAT_WLAN_MAC_TEXT_SIZE, UFC_MAC_PLAIN, 1);
    WLAN_PRINT("(%s)%d gain LAN MAC: %s", __func__, __LINE__, buf);
    return 0;
}

int plat_wlan_get_WlanMacAddr(char *buf, const char *name)
{
    // The name must pass interface_of before it is used as a device name; the address is then read
    // and written like the LAN one.
    if (buf == nullptr || !interface_of(name))
        return -1;
    struct sockaddr hw {};
    if (uf_inet_ipv4_getaddr(name, UF_INET_ADDR_HW, &hw) != 0) {
        WLAN_PRINT("ERROR (%s)%d get %s mac failed", __func__, __LINE__, name);
        return -1;
    }
    ufc_mac2string(reinterpret_cast<const unsigned char *>(hw.sa_data), buf,
                   PLAT_WLAN_MAC_TEXT_SIZE, UFC_MAC_PLAIN, 1);
    WLAN_PRINT("(%s)%d gain %s WLAN MAC: %s", __func__, __LINE__, name, buf);
    return 0;
}

// The monitor file is a series of blocks. A MacAddr line sets ours for the lines after it, and the
// first Rssi line while ours holds ends the scan. The dBm value is shifted by 100 and held to
// 0..100, so -65 gives 35, -120 gives 0 and 10 gives 100. A station that is not listed leaves
// *rssi at 0 with a result of 0.
int plat_wlan_get_staRssi(const char *name, const uint8_t *mac, uint8_t *rssi)
{
    if (mac == nullptr || rssi == nullptr || !interface_of(name))
        return -1;
    const std::string path = std::string{"/var/"} + name + "/monitor_sta_info";
    kit::File file = kit::open_file(path.c_str(), "r");
    if (!file) {
        WLAN_PRINT("ERROR (%s)%d fopen %s error", __func__, __LINE__, path.c_str());
        return -1;
    }
    *rssi = 0;
    bool ours = false;
    for_each_line(file.get(), [&](std::string_view line) {
        if (line.find("MacAddr") != std::string_view::npos) {
            const std::size_t colon = line.find(':');
            const auto station =
                colon == std::string_view::npos ? std::nullopt : mac_from_hex(trim(line.substr(colon + 1)));
            ours = station && std::equal(station->begin(), station->end(), mac);
            return true;
        }
        const std::size_t at = line.find("Rssi:");
        if (ours && at != std::string_view::npos) {
            const std::optional<long long> dbm = leading_number(line.substr(at + 5));
            if (dbm)
                *rssi = static_cast<std::uint8_t>(std::clamp<long long>(*dbm + 100, 0, 100));
            return false;
        }
        return true;
    });
    return 0;
}

// The first argument is unused; path names the table file. The record is zeroed and filled from
// the first station's lines only, up to the second station's header. Both rx keys write rx_rate,
// so whichever comes later in the file wins.
int plat_wlan_get_sta_info(const char *, const char *path, plat_wlan_sta_detail *rec)
{
    if (path == nullptr || rec == nullptr)
        return -1;
    kit::File file = open_driver_file(path);
    if (!file)
        return -1;
    *rec = {};
    for_each_line(file.get(), [&](std::string_view raw) {
        const std::string_view line = trim(raw);
        if (starts_with(line, "2: stat_info"))
            return false; // the first station only
        if (const auto hw = value_after(line, "hwaddr")) {
            if (const auto mac = mac_from_hex(*hw)) {
                std::copy(mac->begin(), mac->end(), rec->mac);
                kit::copy_text(rec->mac_text, mac_hex(rec->mac));
                kit::copy_text(rec->mac_colon, mac_colon(rec->mac));
            }
        } else if (const auto rssi = value_after(line, "rssi")) {
            // The value is held to 0..255 and shifted by -100: 40 gives -60, and 300 is taken as
            // 255, giving 155.
            if (const auto value = leading_number(*rssi))
                rec->rssi = static_cast<std::int32_t>(std::clamp<long long>(*value, 0, 255) - 100);
        } else if (const auto tx = value_after(line, "current_tx_rate")) {
            kit::copy_text(rec->tx_rate, rate_of(*tx));
        } else if (const auto rx = value_after(line, "current_rx_rate")) {
            kit::copy_text(rec->rx_rate, rate_of(*rx));
        } else if (const auto rx2 = value_after(line, "rx_rate")) {
            kit::copy_text(rec->rx_rate, rate_of(*rx2));
        } else if (starts_with(line, "tx_bytes_1s:")) {
            rec->tx_bytes_1s = last_number(line);
        } else if (starts_with(line, "rx_bytes_1s:")) {
            rec->rx_bytes_1s = last_number(line);
        } else if (starts_with(line, "snr")) {
            const std::size_t colon = line.find(':');
            const auto snr = colon == std::string_view::npos ? std::nullopt
                                                             : leading_number(line.substr(colon + 1));
            // Zero SNR values are dropped and at most PLAT_WLAN_MAX_SNR are kept; any snr line
            // after that is ignored.
            if (snr && *snr != 0 && rec->snr_num < PLAT_WLAN_MAX_SNR)
                rec->snr[rec->snr_num++] = static_cast<std::int32_t>(*snr);
        }
        return true;
    });
    return 0;
}

// Reads the roaming file of the interface and uses it up: the file is locked, parsed into recs and
// deleted, so each report is returned once. recs must have room for PLAT_WLAN_MAX_STA records, the
// most the header count may name.
int plat_wlan_get_roaming_sta(const char *name, plat_wlan_roaming_sta *recs)
{
    if (recs == nullptr || !interface_of(name))
        return -1;
    const std::string path = std::string{"/var/roaming_info_"} + name;
    kit::UniqueFd fd{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
    if (!fd)
        return -1;
    // flock is retried only when a signal interrupted it. Any other failure returns -1 with the
    // file left in place, and UniqueFd closes the descriptor.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return -1;
        ::usleep(1000);
    }
    recs[0] = {};
    int announced = -1; // stations the file says it lists
    int filled = 0;
    plat_wlan_roaming_sta *current = nullptr;
    // The FILE gets a dup of the descriptor, so closing it at the end of this block leaves fd open
    // and the lock held until the unlock below. If fdopen fails, nothing is parsed, sta_num is 0
    // and the file is still deleted.
    if (kit::File file{::fdopen(::dup(fd.get()), "r")}) {
        const struct {
            std::string_view key;
            std::int32_t plat_wlan_roaming_sta::*field;
        } keys[] = {
            {"rssi:", &plat_wlan_roaming_sta::rssi},
            {"rxRate:", &plat_wlan_roaming_sta::rx_rate},
            {"txRate:", &plat_wlan_roaming_sta::tx_rate},
            {"channel:", &plat_wlan_roaming_sta::channel},
            {"bw:", &plat_wlan_roaming_sta::bw},
            {"low_qos:", &plat_wlan_roaming_sta::low_qos},
            {"fail_ratio:", &plat_wlan_roaming_sta::fail_ratio},
            {"retry_ratio:", &plat_wlan_roaming_sta::retry_ratio},
        };
        for_each_line(file.get(), [&](std::string_view raw) {
            const std::string_view line = trim(raw);
            if (const std::size_t at = line.find(kTableHead); at != std::string_view::npos) {
                const auto n = leading_number(line.substr(at + kTableHead.size()));
                // The file never lists more than the driver holds.
                announced = static_cast<int>(std::clamp<long long>(n.value_or(0), 0, PLAT_WLAN_MAX_STA));
                // A header with 0 or no readable count ends the scan, since there is nothing to
                // fill. Through announced <= 0, lines before any header are ignored.
                return announced > 0;
            }
            if (announced <= 0)
                return true;
            // Each stat_info line opens a new record. Once announced records are open, the next
            // such line ends the scan, so no record past the announced count is written.
            if (line.find("stat_info") != std::string_view::npos) {
                if (filled == announced)
                    return false;
                current = &recs[filled++];
                *current = {};
                return true;
            }
            if (current == nullptr)
                return true;
            if (const auto hw = value_after(line, "hwaddr")) {
                if (const auto mac = mac_from_hex(*hw))
                    std::copy(mac->begin(), mac->end(), current->mac);
                return true;
            }
            if (starts_with(line, "tx_pkts:")) {
                // 8 is the length of "tx_pkts:". The count is held to the uint32 range, so a
                // negative or unreadable value becomes 0.
                current->tx_pkts = static_cast<std::uint32_t>(
                    std::clamp<long long>(leading_number(line.substr(8)).value_or(0), 0, UINT32_MAX));
                return true;
            }
            // Only the first key a line starts with is used, and an unreadable value is stored as
            // 0.
            for (const auto &k : keys) {
                if (starts_with(line, k.key)) {
                    current->*k.field = static_cast<std::int32_t>(
                        leading_number(line.substr(k.key.size())).value_or(0));
                    break;
                }
            }
            return true;
        });
    }
    // sta_num is written after the parse because opening the first station's record cleared
    // recs[0] again.
    recs[0].sta_num = filled;
    ::flock(fd.get(), LOCK_UN);
    // The lock is dropped and the descriptor closed before the file is deleted. A later call then
    // fails to open it and returns -1 until the file exists again.
    fd.reset();
    ::unlink(path.c_str());
    return 0;
}

// The first field of /proc/uptime is the seconds since boot with a fraction, which the cast cuts
// off: 3725.84 gives 3725. A file that cannot be opened or read gives -1.
long get_online_time(void)
{
    kit::File file = kit::open_file("/proc/uptime", "r");
    double seconds = 0;
    if (!file || std::fscanf(file.get(), "%lf", &seconds) != 1)
        return -1;
    return static_cast<long>(seconds);
}

} // extern "C"
