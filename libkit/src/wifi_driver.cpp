// The Wi-Fi driver's requests. On the router they are ioctls on a socket; in a host build the
// simulated driver answers them from its state in the fixture folder (see libkit.h), so that
// the code asking never knows where it runs.
#include "internal.h"
#include "kit/hex.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace kit {
namespace {

constexpr std::size_t kMaxIfname = 15;

// A name that may go into an interface request and, in a host build, into a path.
bool valid_ifname(const char *name) noexcept
{
    if (name == nullptr)
        return false;
    const std::string_view n{name, ::strnlen(name, kMaxIfname + 1)};
    if (n.empty() || n.size() > kMaxIfname || n == "." || n == "..")
        return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

int fail(int error) noexcept
{
    errno = error;
    return -1;
}

// ------------------------------------------------------------------ the router

int driver_ioctl(const char *ifname, unsigned long request, plat_wlan_req *req) noexcept
{
    UniqueFd fd{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (!fd)
        return -1;
    iwreq wrq{};
    std::memcpy(wrq.ifr_name, ifname, std::strlen(ifname));
    if (req != nullptr) {
        wrq.u.data.pointer = req->pointer;
        wrq.u.data.length = req->length;
        wrq.u.data.flags = req->flags;
    }
    const int rc = ::ioctl(fd.get(), request, &wrq);
    if (rc < 0)
        return fail(errno); // closing the socket must not change the caller's errno
    if (req != nullptr) {
        req->length = wrq.u.data.length;
        req->flags = wrq.u.data.flags;
    }
    return rc;
}

// ------------------------------------------------------ the simulated driver

using Mac = std::array<std::uint8_t, 6>;


std::string mac_text(const Mac &mac)
{
    char out[18];
    ufc_mac2string(mac.data(), out, sizeof out, UFC_MAC_COLON, 0);
    return out;
}

std::string_view trim(std::string_view s) noexcept
{
    const std::size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The leading unsigned number of a value ("48 (-52 dBm)" gives 48); 0 when there is none.
std::uint32_t number_of(std::string_view value) noexcept
{
    std::uint32_t n = 0;
    std::from_chars(value.data(), value.data() + value.size(), n);
    return n;
}

bool read_whole(const std::string &path, std::string &out)
{
    File f = open_file(path.c_str(), "r");
    if (!f)
        return false;
    out.clear();
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        out.append(buf, n);
    return true;
}

// Replaces a file whole: readers see the old text or the new one.
bool write_whole(const std::string &path, std::string_view text)
{
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    UniqueFd fd{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (!fd)
        return false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::unlink(temporary.c_str());
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!fd.close() || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// One station of the driver's table file: its "N: stat_info..." line and the lines after it.
struct Station {
    std::vector<std::string> lines;
    std::optional<Mac> mac;

    // The value of "key: value", empty when the key is absent.
    [[nodiscard]] std::string_view value(std::string_view key) const
    {
        for (const std::string &line : lines) {
            const std::string_view t = trim(line);
            if (t.size() > key.size() && t.substr(0, key.size()) == key && t[key.size()] == ':')
                return trim(t.substr(key.size() + 1));
        }
        return {};
    }
};

bool starts_station(std::string_view line) noexcept
{
    const std::string_view t = trim(line);
    const std::size_t colon = t.find(": stat_info");
    return colon != std::string_view::npos && colon > 0 &&
           std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(colon),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The station table as the driver shows it in /proc/IFNAME/sta_info.
struct StationTable {
    std::vector<std::string> head; // lines before the first station
    std::vector<Station> stations;

    static StationTable parse(std::string_view text)
    {
        StationTable table;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            const std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
            if (starts_station(line))
                table.stations.emplace_back();
            if (table.stations.empty()) {
                table.head.emplace_back(line);
                continue;
            }
            Station &station = table.stations.back();
            station.lines.emplace_back(line);
            const std::string_view hw = station.value("hwaddr");
            if (!station.mac && !hw.empty())
                station.mac = kit::mac_from_hex(hw);
        }
        return table;
    }

    [[nodiscard]] std::string text() const
    {
        std::string out;
        for (const std::string &line : head) {
            if (line.find("-- STA info table --") != std::string::npos)
                out += "-- STA info table -- (active: " + std::to_string(stations.size()) + ")";
            else
                out += line;
            out += '\n';
        }
        int number = 0;
        for (const Station &station : stations) {
            ++number;
            for (std::size_t i = 0; i < station.lines.size(); ++i) {
                if (i == 0) {
                    const std::string &first = station.lines[0];
                    out += first.substr(0, first.find_first_not_of(" \t"));
                    out += std::to_string(number) + ": stat_info...";
                } else {
                    out += station.lines[i];
                }
                out += '\n';
            }
        }
        return out;
    }
};

class SimDriver {
public:
    SimDriver(const char *ifname, plat_wlan_req *req)
        : ifname_(ifname), req_(req), dir_(std::string{fixture_root()} + "/wifi/" + ifname),
          table_path_(real_path(std::string{"/proc/"} + ifname + "/sta_info"))
    {
    }

    int answer(unsigned long request)
    {
        struct stat st {};
        if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fail(ENODEV);
        if (request == PLAT_WLAN_GET_NAME)
            return 0;
        if (req_ == nullptr || req_->pointer == nullptr || req_->length == 0)
            return fail(EINVAL);
        block_ = static_cast<std::uint8_t *>(req_->pointer);
        size_ = req_->length;
        // The 802.11ax driver takes its requests through the get-setting request.
        bool carried = false;
        if (request == PLAT_WLAN_GET_MIB && req_->flags != 0) {
            request = req_->flags;
            carried = true;
        }
        switch (request) {
        case PLAT_WLAN_GET_MIB:
            return get_mib();
        case PLAT_WLAN_GET_STA_NUM:
            return station_count();
        case PLAT_WLAN_GET_STA_TABLE:
            return station_table();
        case PLAT_WLAN_GET_STA_EXTRA:
            return station_extra();
        case PLAT_WLAN_GET_BSS_INFO:
            return bss_info();
        case PLAT_WLAN_START_SCAN:
            return start_scan();
        case PLAT_WLAN_GET_SCAN:
            return scan_results(carried);
        case PLAT_WLAN_BLOCK_STA:
        case PLAT_WLAN_AX_BLOCK_STA:
            return block_station();
        case PLAT_WLAN_DEL_STA:
            return delete_station_text();
        case PLAT_WLAN_DRV_CMD:
            return driver_command();
        default:
            return fail(EOPNOTSUPP);
        }
    }

private:
    static constexpr std::size_t kRecordSize = 48; // station table record
    static constexpr std::size_t kRecords = 65;    // extra records: a leading one and 64
    static constexpr std::size_t kMaxStations = 64;
    static constexpr std::size_t kBssInfoSize = 44;

    StationTable stations() const
    {
        std::string text;
        if (!read_whole(table_path_, text))
            return {};
        return StationTable::parse(text);
    }

    // Driver setting NAME from mib/NAME. Settings named like an SSID are text; the others are
    // numbers (an int in host order) unless their text is no number.
    int get_mib()
    {
        const std::string name{reinterpret_cast<const char *>(block_),
                               ::strnlen(reinterpret_cast<const char *>(block_), size_)};
        if (name.empty() || name.size() == size_ ||
            !std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '_';
            }))
            return fail(EINVAL);
        std::string value;
        if (!read_whole(dir_ + "/mib/" + name, value))
            return fail(EINVAL);
        value = std::string{trim(value.substr(0, value.find('\n')))};
        std::memset(block_, 0, size_);
        long number = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        const bool numeric = name.find("ssid") == std::string::npos && !value.empty() &&
                             ec == std::errc{} && end == value.data() + value.size();
        if (numeric) {
            const auto n = static_cast<std::int32_t>(number);
            std::memcpy(block_, &n, std::min(sizeof n, size_));
        } else {
            std::memcpy(block_, value.data(), std::min(value.size(), size_ - 1));
        }
        return 0;
    }

    int station_count()
    {
        const auto n = static_cast<std::int32_t>(stations().stations.size());
        if (size_ < sizeof n)
            return fail(EINVAL);
        std::memcpy(block_, &n, sizeof n);
        return 0;
    }

    static void put32(std::uint8_t *at, std::uint32_t value) noexcept
    {
        std::memcpy(at, &value, sizeof value);
    }

    static std::uint8_t rssi_of(const Station &s) noexcept
    {
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(number_of(s.value("rssi")), 100));
    }

    // A leading record, then one 48-byte record per station, as many as the block holds.
    int station_table()
    {
        std::memset(block_, 0, size_);
        const StationTable table = stations();
        const std::size_t fit = size_ / kRecordSize;
        for (std::size_t i = 0; i < table.stations.size() && i + 1 < fit; ++i) {
            const Station &s = table.stations[i];
            std::uint8_t *r = block_ + (i + 1) * kRecordSize;
            const auto aid = static_cast<std::uint16_t>(i + 1);
            std::memcpy(r, &aid, sizeof aid);
            if (s.mac)
                std::memcpy(r + 2, s.mac->data(), 6);
            put32(r + 8, number_of(s.value("tx_packets")));
            put32(r + 12, number_of(s.value("rx_packets")));
            put32(r + 16, number_of(s.value("expired_time")));
            const std::uint16_t flags = 0x04; // associated
            std::memcpy(r + 20, &flags, sizeof flags);
            r[23] = rssi_of(s);
            put32(r + 24, number_of(s.value("link_time")));
            put32(r + 28, number_of(s.value("tx_fail")));
            put32(r + 32, number_of(s.value("tx_bytes")));
            put32(r + 36, number_of(s.value("rx_bytes")));
        }
        return 0;
    }

    // 65 records of length / 65 bytes: a leading one, then the stations (at most 64): MAC at 2,
    // signal at 23, seconds connected at 24, and the transmit rate text 20 bytes from the end.
    int station_extra()
    {
        const std::size_t record = size_ / kRecords;
        if (record < 28)
            return fail(EINVAL);
        std::memset(block_, 0, size_);
        const StationTable table = stations();
        for (std::size_t i = 0; i < table.stations.size() && i < kMaxStations; ++i) {
            const Station &s = table.stations[i];
            std::uint8_t *r = block_ + (i + 1) * record;
            if (s.mac)
                std::memcpy(r + 2, s.mac->data(), 6);
            r[23] = rssi_of(s);
            put32(r + 24, number_of(s.value("link_time")));
            if (record >= 48) {
                const std::string_view rate = s.value("current_tx_rate");
                std::memcpy(r + record - 20, rate.data(), std::min<std::size_t>(rate.size(), 19));
            }
        }
        return 0;
    }

    std::string setting(const char *name) const
    {
        std::string value;
        if (!read_whole(dir_ + "/" + name, value))
            return {};
        return std::string{trim(value.substr(0, value.find('\n')))};
    }

    // The link state: state (int at 0; 4 = connected) and SSID (at 11), from mib/state and
    // mib/ssid.
    int bss_info()
    {
        if (size_ < kBssInfoSize)
            return fail(EINVAL);
        std::memset(block_, 0, kBssInfoSize);
        const std::int32_t state = static_cast<std::int32_t>(number_of(setting("mib/state")));
        std::memcpy(block_, &state, sizeof state);
        const std::string ssid = setting("mib/ssid");
        std::memcpy(block_ + 11, ssid.data(), std::min<std::size_t>(ssid.size(), 32));
        return 0;
    }

    // A survey finds nothing and is over at once.
    int start_scan()
    {
        if (size_ < 1)
            return fail(EINVAL);
        block_[0] = 0;
        return 0;
    }

    int scan_results(bool carried)
    {
        if (carried) { // one page without entries, and no more pages
            if (size_ < 2)
                return fail(EINVAL);
            block_[0] = block_[1] = 0;
            req_->length = 2;
            return 0;
        }
        std::memset(block_, 0, size_);
        return 0;
    }

    void log(const char *action, const Mac &mac) const
    {
        const std::string text = mac_text(mac);
        const char *const argv[] = {"@", "wifi-driver", ifname_, action, text.c_str(), nullptr};
        log_command(argv);
    }

    // Takes the station off the table; a station that is not there is no error.
    int disassociate(const Mac &mac)
    {
        log("disassoc", mac);
        std::string text;
        if (!read_whole(table_path_, text))
            return 0;
        StationTable table = StationTable::parse(text);
        const auto gone = std::remove_if(table.stations.begin(), table.stations.end(),
                                         [&](const Station &s) { return s.mac == mac; });
        if (gone == table.stations.end())
            return 0;
        table.stations.erase(gone, table.stations.end());
        return write_whole(table_path_, table.text()) ? 0 : fail(EIO);
    }

    // The station's MAC in the first 6 of 12 bytes; the driver keeps it in its block list.
    int block_station()
    {
        if (size_ < 12)
            return fail(EINVAL);
        Mac mac{};
        std::memcpy(mac.data(), block_, mac.size());
        log("block", mac);
        UniqueFd fd{::open((dir_ + "/blocked").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                           0644)};
        const std::string line = mac_text(mac) + "\n";
        if (!fd || ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return fail(EIO);
        return 0;
    }

    // "aabbccddeeffno": twelve hex digits of the station to disassociate.
    int delete_station_text()
    {
        const std::optional<Mac> mac = kit::mac_from_hex(
            {reinterpret_cast<const char *>(block_), ::strnlen(reinterpret_cast<const char *>(block_), size_)});
        if (!mac)
            return fail(EINVAL);
        return disassociate(*mac);
    }

    // Command 9: disassociate; then a zero byte, the 16-bit reason and the MAC.
    int driver_command()
    {
        if (size_ < 10 || block_[0] != 9)
            return fail(size_ < 10 ? EINVAL : EOPNOTSUPP);
        Mac mac{};
        std::memcpy(mac.data(), block_ + 4, mac.size());
        return disassociate(mac);
    }

    const char *ifname_;
    plat_wlan_req *req_;
    std::string dir_;
    std::string table_path_;
    std::uint8_t *block_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace
} // namespace kit

extern "C" KIT_API int plat_wlan_ioctl(const char *ifname, unsigned long request,
                                       struct plat_wlan_req *req)
{
    if (!kit::valid_ifname(ifname))
        return kit::fail(EINVAL);
    if (!kit::kDriverMapped)
        return kit::driver_ioctl(ifname, request, req);
    try {
        return kit::SimDriver{ifname, req}.answer(request);
    } catch (...) {
        return kit::fail(ENOMEM);
    }
}
