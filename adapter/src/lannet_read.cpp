// Reading the client inventory /var/lannetinfo (layout in plat_lannet.h) into fixed records.
//
// The monitor rewrites the file in place while it holds the exclusive record lock: the file
// is opened, locked shared (waiting for a writer to finish), and only then measured and read,
// so that a reader never sees a half-written inventory.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kit/fd.hpp>
#include <kit/text.hpp>

#include "sys_internal.h"

namespace platadapter {
namespace {

// Far above a real inventory (a few hundred bytes per client).
constexpr std::size_t kMaxFile = 8u << 20;

// Lets the parsed tree be freed on every return of parse_lannetinfo, including its early failures.
struct JsonDelete {
    void operator()(cJSON *json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDelete>;

// A number member as a 64-bit integer. A missing member, a non-number, NaN or an infinity gives
// nothing, so the caller can reject the client. Fractions are dropped toward zero: 12.9 gives 12
// and -3.7 gives -3.
std::optional<std::int64_t> integer(const cJSON *object, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsNumber(item) || !std::isfinite(item->valuedouble)) return std::nullopt;
    // Whole numbers as written (cJSON's int view stops at 2^31); kept within 64 bits.
    const double v = std::trunc(item->valuedouble);
    // Saturates before the cast, because converting a double outside the int64 range is undefined.
    // 9.2e18 lies just under INT64_MAX, which is about 9.22e18.
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// Saturates into 32 bits: 5000000000 becomes 2147483647 and -5000000000 becomes -2147483648.
std::int32_t clamp32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Only string members count. The pointer lives inside the tree and stays valid only while the root
// is alive.
const char *text(const cJSON *object, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// Fills one record from one element of "clients". It returns false when the MAC does not parse or
// any required key or the statistics object is missing, and out may then be partly written.
bool parse_client(const cJSON *c, lan_net_info &out)
{
    out = lan_net_info{};
    const char *mac = text(c, "macAddress");
    // The MAC is the only field whose content can reject a client; the other texts are checked
    // only for being present.
    if (mac == nullptr || platapi_mac_str2oct(mac, out.mac) != 0) return false;
    const auto update = integer(c, "update time");
    const auto connect = integer(c, "connect time");
    const char *name = text(c, "device name");
    const char *ip = text(c, "ipAddress");
    const auto port = integer(c, "port");
    const char *ifname = text(c, "interface");
    const cJSON *stats = cJSON_GetObjectItemCaseSensitive(c, "statistics");
    if (!update || !connect || name == nullptr || ip == nullptr || !port || ifname == nullptr ||
        !cJSON_IsObject(stats))
        return false;
    out.update_time = clamp32(*update);
    out.connect_time = clamp32(*connect);
    // Derived in 64 bits before clamping: an update time of 1000 and a connect time of 400 give
    // 600.
    out.online_time = clamp32(*update - *connect);
    kit::copy_text(out.device_name, name, 63);
    in_addr addr{};
    // An address that inet_aton cannot read is stored as 0 and does not reject the client.
    out.ip = ::inet_aton(ip, &addr) != 0 ? addr.s_addr : 0;
    // Squeezed into a byte: -1 becomes 0 and 300 becomes 255.
    out.port = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*port, 0, 255));
    kit::copy_text(out.ifname, ifname, 63);
    // The medium follows the interface name alone: any name containing "wlan" counts as wireless.
    out.medium = std::strstr(out.ifname, "wlan") != nullptr ? LANNET_MEDIUM_WIRELESS
                                                            : LANNET_MEDIUM_WIRED;

    // The key order fixes the v[] indices used below. All twelve keys are required, so one missing
    // counter rejects the client.
    static constexpr const char *kCounters[] = {
        "rx linkspeed", "tx linkspeed", "rx rate_rt", "tx rate_rt",  "rx bytes",    "tx bytes",
        "rx packets",   "tx packets",   "rx errors",  "tx errors",   "rx discards", "tx discards"};
    std::int64_t v[12];
    for (std::size_t i = 0; i < 12; ++i) {
        const auto n = integer(stats, kCounters[i]);
        if (!n) return false;
        v[i] = *n;
    }
    out.rx_linkspeed = clamp32(v[0]);
    out.tx_linkspeed = clamp32(v[1]);
    out.rx_rate_rt = clamp32(v[2]);
    out.tx_rate_rt = clamp32(v[3]);
    out.rx_bytes = v[4];
    out.tx_bytes = v[5];
    out.rx_packets = clamp32(v[6]);
    out.tx_packets = clamp32(v[7]);
    out.rx_errors = clamp32(v[8]);
    out.tx_errors = clamp32(v[9]);
    out.rx_discards = clamp32(v[10]);
    out.tx_discards = clamp32(v[11]);
    return true;
}

// The file, read whole under the shared lock.
std::optional<std::string> read_locked(const std::string &path)
{
    // Open, lock, then measure: a size taken before the lock could come from a file the writer is
    // still rewriting.
    kit::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // Mode 0 takes the shared lock described at the top of the file. If it fails, nothing is read.
    if (platapi_flock_set(fd.get(), 0) != 0) return std::nullopt;
    std::optional<std::string> content;
    struct stat st {};
    // A failed fstat or a size above kMaxFile leaves content empty, and the caller sees the read
    // as failed.
    if (::fstat(fd.get(), &st) == 0 && st.st_size >= 0 &&
        static_cast<std::uint64_t>(st.st_size) <= kMaxFile) {
        std::string data;
        data.reserve(static_cast<std::size_t>(st.st_size));
        char chunk[8192];
        // Reads until read() returns 0, and content is set only there. An I/O error or growth past
        // kMaxFile therefore returns nothing rather than a truncated text.
        for (;;) {
            const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                content = std::move(data);
                break;
            }
            // Bounds the buffer even if the file turns out longer than fstat reported.
            if (data.size() + static_cast<std::size_t>(n) > kMaxFile) break;
            data.append(chunk, static_cast<std::size_t>(n));
        }
    }
    platapi_flock_set(fd.get(), 2);
    return content;
}

} // namespace

// out is cleared first and cleared again on any bad client, so on -1 it is always empty. An empty
// "clients" array returns 0 with no records.
int parse_lannetinfo(std::string_view text, std::vector<lan_net_info> &out)
{
    out.clear();
    Json root(cJSON_ParseWithLength(text.data(), text.size()));
    if (!root) return -1;
    const cJSON *clients = cJSON_GetObjectItemCaseSensitive(root.get(), "clients");
    if (!cJSON_IsArray(clients)) return -1;
    const cJSON *client = nullptr;
    cJSON_ArrayForEach(client, clients)
    {
        lan_net_info record;
        // One client short of a key makes the whole inventory unreadable.
        if (!parse_client(client, record)) {
            out.clear();
            return -1;
        }
        out.push_back(record);
    }
    return 0;
}

// Any non-wireless medium counts as wired. Wireless clients are split by the prefix of their
// interface name, and a wireless name starting with neither prefix gives 0.
int conn_type_of(const lan_net_info &client)
{
    if (client.medium != LANNET_MEDIUM_WIRELESS) return LANNET_CONN_WIRED;
    if (std::strncmp(client.ifname, "wlan1", 5) == 0) return LANNET_CONN_2G;
    if (std::strncmp(client.ifname, "wlan0", 5) == 0) return LANNET_CONN_5G;
    return 0;
}

} // namespace platadapter

using namespace platadapter;

extern "C" {

// On success the caller owns a calloc'd array and must release it with put_lan_net_info. On any
// failure *out is null and *count is 0.
int get_lan_net_info(lan_net_info **out, unsigned int *count)
{
    if (out == nullptr || count == nullptr) return -1;
    *out = nullptr;
    *count = 0;
    try {
        const auto text = read_locked(files().lannetinfo);
        if (!text) return -1;
        std::vector<lan_net_info> clients;
        if (parse_lannetinfo(*text, clients) != 0) return -1;
        // An empty inventory succeeds with a null array, so nothing is allocated for zero clients.
        if (clients.empty()) return 0;
        auto *array = static_cast<lan_net_info *>(std::calloc(clients.size(), sizeof(lan_net_info)));
        if (array == nullptr) return -1;
        std::memcpy(array, clients.data(), clients.size() * sizeof(lan_net_info));
        *out = array;
        *count = static_cast<unsigned int>(clients.size());
        return 0;
    } catch (...) {
        return -1; // out of memory
    }
}

// Releases an array from get_lan_net_info. free accepts null, so the empty case needs no check.
void put_lan_net_info(lan_net_info *info)
{
    std::free(info);
}

} // extern "C"
