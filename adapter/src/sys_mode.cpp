// The router's operating mode, the IPv6 switch, restarts and resets, versions and events.
#include <cstdio>
#include <cstring>
#include <string>

#include <strings.h>

#include <kit/text.hpp>

#include "apmib.h"
#include "libkit.h"
#include "sys_internal.h"

namespace platadapter {
namespace {

constexpr int kModeGateway = 0;
constexpr int kModeBridge = 1;
constexpr int kModeRepeater = 3;
constexpr int kRepeaterVwlan = 5;

bool set_int(int id, int value)
{
    if (apmib_set(id, &value)) return true;
    std::printf("[%s][MIB_ID=%d] set error!\n", "store", id);
    return false;
}

// The repeater client interface of both radios on (station role) or off.
bool set_repeater_interfaces(bool on)
{
    // wlan_idx and vwlan_idx are shared selectors set before each write so the MIB_WLAN_* writes
    // go to that radio's repeater interface. Saving and recovering them around the loop leaves
    // them as the caller had them, even when a write fails and the loop stops early.
    apmib_save_wlanIdx();
    bool ok = true;
    for (int radio = 0; radio < 2 && ok; ++radio) {
        wlan_idx = radio;
        vwlan_idx = kRepeaterVwlan;
        // Turning on also sets the role to 1. Turning off only sets the disabled flag and leaves
        // the role as it was.
        ok = set_int(MIB_WLAN_WLAN_DISABLED, on ? 0 : 1) && (!on || set_int(MIB_WLAN_ROLE, 1));
    }
    apmib_recov_wlanIdx();
    return ok;
}

} // namespace
} // namespace platadapter

using namespace platadapter;

extern "C" {

// The store keeps only gateway or bridge in MIB_OP_MODE. A bridge with MIB_REPEATER_MODE nonzero
// is reported as 3 (repeater), and any other op value is passed through unchanged.
int plat_system_get_opmode(char *mode)
{
    if (mode == nullptr) return -1;
    int op = 0;
    if (!apmib_get(MIB_OP_MODE, &op)) return -1;
    if (op == kModeBridge) {
        int repeater = 0;
        if (!apmib_get(MIB_REPEATER_MODE, &repeater)) return -1;
        *mode = static_cast<char>(repeater ? kModeRepeater : kModeBridge);
        return 0;
    }
    *mode = static_cast<char>(op);
    return 0;
}

int plat_system_set_opmode(int mode)
{
    char current = 0;
    if (plat_system_get_opmode(&current) != 0) return -1;
    // Asking for the mode already in force writes nothing, commits nothing and does not restart.
    if (current == mode) return 0;
    bool ok;
    switch (mode) {
    case kModeGateway:
    case kModeBridge:
        // Gateway and bridge both clear the three repeater flags and disable the repeater
        // interface on both radios, stopping at the first write that fails.
        ok = set_int(MIB_REPEATER_MODE, 0) && set_int(MIB_REPEATER_ENABLED1, 0) &&
             set_int(MIB_REPEATER_ENABLED2, 0) && set_repeater_interfaces(false);
        break;
    case kModeRepeater:
        ok = set_int(MIB_REPEATER_MODE, 1) && set_int(MIB_REPEATER_ENABLED1, 1) &&
             set_int(MIB_REPEATER_ENABLED2, 1) && set_repeater_interfaces(true);
        break;
    default:
        std::printf("[%s:%d] invalid opmode(%d)\n", __func__, __LINE__, mode);
        return -1;
    }
    // Repeater is stored as bridge; only the repeater flags written above tell the two apart when
    // read back.
    if (!ok || !set_int(MIB_OP_MODE, mode == kModeRepeater ? kModeBridge : mode)) return -1;
    // The commit comes before the restart, so a failed commit returns -1 and no restart is
    // started.
    if (!apmib_update(4)) return -1;
    restart_system();
    return 0;
}

// IPv6 is always reported as off.
int plat_system_get_ipv6_enable_status(char *enable)
{
    if (enable == nullptr) return -1;
    *enable = 0;
    return 0;
}

int plat_system_set_ipv6_enable_status(int enable)
{
    if (enable != 0 && enable != 1) {
        std::printf("[%s %d] invalid ipv6Enable(%d) value!\n", __func__, __LINE__, enable);
        return -1;
    }
    char current = 0;
    // Only a request equal to the reported state succeeds: 0 returns 0 and 1 returns -1.
    plat_system_get_ipv6_enable_status(&current);
    return enable == current ? 0 : -1;
}

int cmd_reboot(void)
{
    return ufc_do_system("reboot") == 0 ? 0 : -1;
}

int restart_system(void)
{
    return ufc_do_system("/bin/init.sh gw all &") == 0 ? 0 : -1;
}

int reset_cs_to_default(void)
{
    static constexpr const char *kCommand = "flash default-sw";
    std::printf("[%s] cmd=[%s]\n", __func__, kCommand);
    return ufc_do_system("%s", kCommand) == 0 ? 0 : -1;
}

int plat_mgmt_get_cpu_usage(void)
{
    std::printf("[%s:%d] Please enable CONFIG_APP_LANNETINFO!\n", __func__, __LINE__);
    return -1;
}

int plat_system_get_sw_version(char *buf, int size)
{
    if (buf == nullptr || size <= 0) return -1;
    // At most 64 KiB is read, and only its first line up to " --" is kept; e.g. "abc -- xyz" gives
    // "abc".
    const auto text = read_file(files().version, 64 * 1024);
    if (!text) return -1;
    std::string_view line = std::string_view(*text).substr(0, text->find('\n'));
    line = line.substr(0, line.find(" --"));
    kit::copy_text(std::span(buf, static_cast<std::size_t>(size)), line);
    return 0;
}

int ahsapd_send_control_report_event(int resp_type, int resp_code)
{
    char json[64];
    // Even two ten-digit negative codes make 46 characters, so the 64-byte buffer never truncates.
    std::snprintf(json, sizeof json, "{\"respType\":%d,\"respCode\":%d}", resp_type, resp_code);
    std::printf("[%s:%d] ubus send \"controlReport\" '%s'\n", __func__, __LINE__, json);
    const char *const argv[] = {"ubus", "send", "controlReport", json, nullptr};
    // The JSON goes in as one element of an argument vector, not inside a command line, so it
    // needs no quoting.
    return ufc_run_argv(argv, 1) == 0 ? 0 : -1;
}

int plat_check_mac_is_agent_mac(const unsigned char *mac)
{
    // A null or all-zero MAC is never an agent, and neither is any MAC when the topology cannot be
    // read.
    if (mac == nullptr || isZeroMac(mac)) return 0;
    const auto text = read_file(files().topology, 4 << 20);
    if (!text) return 0;
    // The first line, as the mesh stack writes the whole topology on one.
    std::string_view line = std::string_view(*text).substr(0, std::min<std::size_t>(text->find('\n'), 8191));
    // Only mac_address keys from the first child_devices list onward are searched; any earlier in
    // the line are ignored.
    const auto children = line.find("\"child_devices\":[{");
    if (children == std::string_view::npos) return 0;
    static constexpr std::string_view kKey = "\"mac_address\":\"";
    char wanted[13];
    // The MAC is formatted as twelve hex digits with no separators; the comparison below ignores
    // case.
    std::snprintf(wanted, sizeof wanted, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    for (auto at = line.find(kKey, children); at != std::string_view::npos;
         at = line.find(kKey, at + kKey.size())) {
        // Thirteen characters are taken so that the quote at index 12 proves the value is exactly
        // twelve long, not a longer string with the same prefix.
        const std::string_view value = line.substr(at + kKey.size(), 13);
        if (value.size() == 13 && value[12] == '"' &&
            strncasecmp(value.data(), wanted, 12) == 0)
            return 1;
    }
    return 0;
}

// Reports success without gathering anything.
int platapi_sys_get_brclients_info(void)
{
    return 0;
}

} // extern "C"
