// The Wi-Fi driver's live state by interface name: its settings, the station count and
// tables, signal strength, link state, blocking and removing stations.
#include "wlan_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include <sys/wait.h>

using namespace wlan;

// The station records and link state are copied from the driver byte for byte, so their sizes and
// offsets are fixed here at compile time.
static_assert(sizeof(plat_wlan_sta_info) == 48, "the driver's station records are 48 bytes");
static_assert(offsetof(plat_wlan_sta_info, addr) == 2 && offsetof(plat_wlan_sta_info, rssi) == 23 &&
              offsetof(plat_wlan_sta_info, link_time) == 24);
static_assert(sizeof(plat_wlan_bss_info) == 44 && offsetof(plat_wlan_bss_info, ssid) == 11,
              "the driver's link state is 44 bytes, the SSID at 11");
static_assert(PLAT_WLAN_STA_EXTRA_BUF == 5720);

namespace {

constexpr std::size_t kMaxMibName = 30;
constexpr int kMaxMibValue = 256;
// Offsets within one extra-info record, the same as addr and rssi in plat_wlan_sta_info.
constexpr std::size_t kExtraMac = 2;
constexpr std::size_t kExtraRssi = 23;

// Errors of the station-table call go to the system log.
#define WLAN_LOG_ERR(text) \
    _uf_syslog(3, "\033[0;31m[%s](%d): %s\033[0m\n", __func__, __LINE__, text)

int driver_count(const char *name, bool ax, int *count)
{
    std::int32_t n = 0;
    if (driver_request(name, PLAT_WLAN_GET_STA_NUM, &n, sizeof n, ax) != 0)
        return -1;
    // The driver holds at most this many; a larger count is never trusted as a size.
    *count = std::clamp<std::int32_t>(n, 0, PLAT_WLAN_MAX_STA);
    return 0;
}

bool exited_ok(int status)
{
    // -1 means the command could not be run. Otherwise, only a normal exit with status 0 counts as
    // success.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

extern "C" {

int apmib_get_wlan_drv(const char *name, const char *mib, void *buf, int len)
{
    // The setting name must be non-empty and at most 30 characters. len may be 1 to 256, and only
    // the name of a selectable interface is accepted.
    if (buf == nullptr || mib == nullptr || len <= 0 || len > kMaxMibValue || mib[0] == '\0' ||
        ::strnlen(mib, kMaxMibName + 1) > kMaxMibName || !interface_of(name)) {
        WLAN_PRINT("[%s %d] invalid argument", __func__, __LINE__);
        return -1;
    }
    // The request block carries the setting's name in and its value out.
    char block[kMaxMibValue] = {};
    // Zero-filling the block first keeps the name terminated.
    kit::copy_text(block, mib);
    plat_wlan_req req{block, sizeof block, 0};
    if (plat_wlan_ioctl(name, PLAT_WLAN_GET_MIB, &req) < 0) {
        WLAN_PRINT("[%s %d] [HWL8192CD_IOCTL_GET_MIB] failed", __func__, __LINE__);
        return -1;
    }
    // Only the first len bytes of the driver's answer are copied back.
    std::memcpy(buf, block, static_cast<std::size_t>(len));
    return 0;
}

int plat_wlan_get_currentchannel(const char *name, int *channel)
{
    std::uint8_t value = 0;
    // The driver keeps the live channel in one byte.
    if (channel == nullptr || apmib_get_wlan_drv(name, "channel", &value, 1) != 0)
        return -1;
    *channel = value;
    return 0;
}

int plat_wlan_get_channel_drv(const char *name, int *channel)
{
    return plat_wlan_get_currentchannel(name, channel);
}

int plat_wlan_get_band_info(const char *name, uint8_t out[6])
{
    if (out == nullptr)
        return -1;
    // Five store entries fill bytes 0 to 4, each cut to its low byte. Byte 5 is the driver's live
    // channel. out is written only after all six reads succeed.
    const int entries[] = {MIB_WLAN_PHY_BAND_SELECT, MIB_WLAN_BAND, MIB_WLAN_CHANNEL_BONDING,
                           MIB_WLAN_CONTROL_SIDEBAND, MIB_WLAN_CHANNEL};
    std::uint8_t info[6] = {};
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        int value = 0;
        if (get_int(name, entries[i], &value) != 0)
            return -1;
        info[i] = static_cast<std::uint8_t>(value);
    }
    int current = 0;
    if (plat_wlan_get_currentchannel(name, &current) != 0)
        return -1;
    info[5] = static_cast<std::uint8_t>(current);
    std::memcpy(out, info, sizeof info);
    return 0;
}

int plat_wlan_get_monitor_mode(const char *name, int *mode)
{
    std::int32_t value = 0;
    // The monitor setting is read from the driver as four bytes.
    if (mode == nullptr || apmib_get_wlan_drv(name, "monitor_sta_enabled", &value, 4) != 0)
        return -1;
    *mode = value;
    return 0;
}

int plat_wlan_set_monitor_mode(const char *name, int mode)
{
    if (!interface_of(name))
        return -1;
    const std::string setting = "monitor_sta_enabled=" + std::to_string(mode);
    // iwpriv is run with an argument list; mode 1 makes the setting "monitor_sta_enabled=1".
    // Success depends only on the exit status.
    const char *const argv[] = {"iwpriv", name, "set_mib", setting.c_str(), nullptr};
    return exited_ok(ufc_run_argv(argv, 1)) ? 0 : -1;
}

int plat_wlan_get_wlan_sta_num(const char *name, int *count)
{
    if (count == nullptr || !interface_of(name))
        return -1;
    // AX interfaces take the count in the wrapped form that driver_request builds for them.
    return driver_count(name, platapi_wlan_is_ax_interface(name) == 1, count);
}

int plat_wlan_get_wlan_sta_extra_info(const char *name, void *buf)
{
    if (buf == nullptr || !interface_of(name))
        return -1;
    // The buffer size is fixed, so the caller's buf must hold PLAT_WLAN_STA_EXTRA_BUF bytes.
    return driver_request(name, PLAT_WLAN_GET_STA_EXTRA, buf, PLAT_WLAN_STA_EXTRA_BUF,
                          platapi_wlan_is_ax_interface(name) == 1);
}

int plat_wlan_get_Rssi(const char *name, const uint8_t *mac, uint8_t *rssi)
{
    if (mac == nullptr || rssi == nullptr)
        return -1;
    int count = 0;
    // With no stations there is nothing to search, and the result is -1, the same as for a station
    // not found.
    if (plat_wlan_get_wlan_sta_num(name, &count) != 0 || count == 0)
        return -1;
    std::vector<std::uint8_t> records(PLAT_WLAN_STA_EXTRA_BUF);
    if (plat_wlan_get_wlan_sta_extra_info(name, records.data()) != 0)
        return -1;
    // Records are read from index 1, each PLAT_WLAN_STA_EXTRA_SIZE bytes long, and the MAC is
    // compared at offset 2. The first match supplies the byte at offset 23.
    for (int i = 1; i <= count; ++i) {
        const std::uint8_t *record = &records[static_cast<std::size_t>(i) * PLAT_WLAN_STA_EXTRA_SIZE];
        if (std::memcmp(record + kExtraMac, mac, 6) == 0) {
            *rssi = record[kExtraRssi];
            return 0;
        }
    }
    return -1;
}

int platapi_wlan_get_statistics(const char *name, if_stats *out)
{
    int radio = 0, vwlan = 0;
    // Only the name's form is checked; no interface is selected, so wlan_idx and vwlan_idx are not
    // touched.
    if (name == nullptr || out == nullptr ||
        apmib_wlan_ifname_parse(name, &radio, &vwlan, nullptr) != APMIB_WLAN_IF_OK)
        return -1;
    return plat_system_get_ifstat(out, name);
}

int platapi_wlan_get_sta_info(const char *name, plat_wlan_sta_info *buf, int max, int *count)
{
    if (buf == nullptr || count == nullptr || max < 0 || !interface_of(name))
        return -1;
    *count = 0;
    const bool ax = platapi_wlan_is_ax_interface(name) == 1;
    int stations = 0;
    if (driver_count(name, ax, &stations) != 0) {
        WLAN_LOG_ERR("platapi_wlan_iw_get_ext fail !");
        return -1;
    }
    if (stations == 0)
        return 0;
    // The driver's table starts with a record of its own.
    std::vector<plat_wlan_sta_info> table;
    try {
        // Room for every station plus the leading record. A failed allocation is logged and
        // returned as -1 rather than thrown.
        table.resize(static_cast<std::size_t>(stations) + 1);
    } catch (const std::bad_alloc &) {
        WLAN_LOG_ERR("malloc fail !");
        return -1;
    }
    if (driver_request(name, PLAT_WLAN_GET_STA_TABLE, table.data(),
                       table.size() * sizeof(plat_wlan_sta_info), ax) != 0) {
        WLAN_LOG_ERR("platapi_wlan_iw_get_ext fail !");
        return -1;
    }
    // Copies from record 1 onward. With 3 stations and max 2, records 1 and 2 are copied and
    // *count is 2; max 0 copies nothing.
    const int copies = std::min(stations, max);
    std::copy_n(table.begin() + 1, copies, buf);
    *count = copies;
    return 0;
}

int plat_wlan_get_WlBssInfo(const char *name, plat_wlan_bss_info *info)
{
    if (info == nullptr || !interface_of(name))
        return -1;
    // Fields the driver does not fill read as 0.
    std::memset(info, 0, sizeof *info);
    return driver_request(name, PLAT_WLAN_GET_BSS_INFO, info, sizeof *info, ax_driver(name));
}

int getWlBssInfo_andlink(const char *name, plat_wlan_bss_info *info)
{
    if (plat_wlan_get_WlBssInfo(name, info) != 0)
        return -1;
    // Succeeds only when the driver reports state 4; other states give -1 with info still filled.
    return info->state == 4 ? 0 : -1;
}

int plat_wlan_block_sta(const char *name, const void *request)
{
    if (request == nullptr || !interface_of(name))
        return -1;
    std::uint8_t block[PLAT_WLAN_BLOCK_REQ_SIZE];
    // Exactly PLAT_WLAN_BLOCK_REQ_SIZE bytes are copied, so request must hold that many.
    std::memcpy(block, request, sizeof block);
    const bool ax = ax_driver(name);
    return driver_request(name, ax ? PLAT_WLAN_AX_BLOCK_STA : PLAT_WLAN_BLOCK_STA, block,
                          sizeof block, ax);
}

int plat_wlan_del_sta_by_mac(const char *name, const uint8_t *mac)
{
    if (mac == nullptr || !interface_of(name))
        return -1;
    // A station that is not listed, or whose presence cannot be read, is refused with a log
    // message.
    if (station_listed(name, mac) != Listed::yes) {
        WLAN_PRINT("[%s %d] ERROR cannot find this sta in %s", __func__, __LINE__, name);
        return -1;
    }
    if (ax_driver(name)) {
        // AX interfaces remove the station through hostapd_cli by its colon form; success is its
        // exit status.
        const std::string station = mac_colon(mac);
        const char *const argv[] = {"hostapd_cli", "-i", name, "disassociate", station.c_str(),
                                    nullptr};
        return exited_ok(ufc_run_argv(argv, 1)) ? 0 : -1;
    }
    char text[15];
    // The twelve hex digits and "no" make 14 characters, and the NUL fills the 15th byte.
    std::snprintf(text, sizeof text, "%sno", mac_hex(mac).c_str());
    return driver_request(name, PLAT_WLAN_DEL_STA, text, sizeof text, false);
}

} // extern "C"
