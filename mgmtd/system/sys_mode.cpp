// Operating mode: gateway (0), bridge (1), repeater (3); other values are kept as given.
#include "system/system_ops.h"

#include "core/mgmtd_log.h"
#include "core/mgmtd_timer.h"
#include "core/mib.h"
#include "core/restart.h"

#include <apmib.h>

namespace {

constexpr int kModeGateway = 0;
constexpr int kModeBridge = 1;
constexpr int kModeRepeater = 3;
constexpr int kMapInterfaces = 6; // main, four virtual APs, repeater client

// mib_set_int with a log line that names the setting when it fails.
bool set_int(int id, int value, const char *what)
{
    if (mgmtd::mib_set_int(id, value))
        return true;
    MGMTD_ERR("fail to set %s", what);
    return false;
}

// Writes an empty string to a text setting by passing a zeroed 64-byte buffer.
bool set_text_empty(int id, const char *what)
{
    char empty[64] = {};
    if (apmib_set(id, empty))
        return true;
    MGMTD_ERR("fail to set %s", what);
    return false;
}

// Guest networks of both radios: 1 = restricted to the Internet, 0 = LAN access too.
bool set_guest_access_all(int access)
{
    for (int radio = 0; radio < mgmtd::kRadios; radio++) {
        if (!mgmtd::mib_set_wlan_int(radio, mgmtd::kGuestVwlan, MIB_WLAN_ACCESS, access)) {
            MGMTD_ERR("fail to set guest access of wlan%d", radio);
            return false;
        }
    }
    return true;
}

// Turns both repeater switches on or off and clears both repeater SSIDs; it stops at the first
// failure, and the settings written before it stay changed in the store.
bool set_repeater_switches(int on)
{
    return set_int(MIB_REPEATER_ENABLED1, on, "REPEATER_ENABLED1") &&
           set_int(MIB_REPEATER_ENABLED2, on, "REPEATER_ENABLED2") &&
           set_text_empty(MIB_REPEATER_SSID1, "REPEATER_SSID1") &&
           set_text_empty(MIB_REPEATER_SSID2, "REPEATER_SSID2");
}

// DHCP mode follows the operating mode: gateway (0) gives 2, bridge (1) gives 1, and any other
// value gives 0. Repeater mode and its switches are cleared only when they were set. Guest access
// is 0 (LAN too) for bridge and 1 (Internet only) otherwise.
int set_router_mode(int mode)
{
    const int dhcp = mode == kModeGateway ? 2 : mode == kModeBridge ? 1 : 0;
    if (!set_int(MIB_DHCP_MODE, dhcp, "DHCP_MODE"))
        return -1;
    int repeater = 0;
    if (!mgmtd::mib_get_int(MIB_REPEATER_MODE, repeater)) {
        MGMTD_ERR("fail to get REPEATER_MODE");
        return -1;
    }
    if (repeater != 0 &&
        (!set_int(MIB_REPEATER_MODE, 0, "REPEATER_MODE") || !set_repeater_switches(0)))
        return -1;
    if (!set_int(MIB_OP_MODE, mode, "mode"))
        return -1;
    return set_guest_access_all(mode == kModeBridge ? 0 : 1) ? 0 : -1;
}

// Repeater mode is stored as bridge op mode plus REPEATER_MODE 1, which is how
// pltfm_system_mode_get reports 3. An active EasyMesh role is cleared first.
int set_repeater_mode()
{
    int controller = 0;
    if (!mgmtd::mib_get_int(MIB_MAP_CONTROLLER, controller)) {
        MGMTD_ERR("fail to get MAP CONTROLLER");
        return -1;
    }
    if (controller != 0) {
        // Repeater mode replaces the EasyMesh role.
        if (!set_int(MIB_MAP_CONTROLLER, 0, "MAP_CONTROLLER") ||
            !set_int(MIB_ENTRY_179, 0, "ENTRY_179") ||
            !set_int(MIB_MAP_CONFIGURED, 0, "MAP_CONFIGURED"))
            return -1;
        // Clears MAP_BSS_TYPE on all six interfaces of each radio.
        for (int radio = 0; radio < mgmtd::kRadios; radio++)
            for (int vwlan = 0; vwlan < kMapInterfaces; vwlan++)
                if (!mgmtd::mib_set_wlan_int(radio, vwlan, MIB_MAP_BSS_TYPE, 0)) {
                    MGMTD_ERR("fail to set MAP_BSS_TYPE");
                    return -1;
                }
    }
    if (!set_int(MIB_OP_MODE, kModeBridge, "mode") ||
        !set_int(MIB_REPEATER_MODE, 1, "REPEATER_MODE") || !set_repeater_switches(1) ||
        !set_guest_access_all(0))
        return -1;
    // The repeater client (wlanN-vxd) and the first virtual AP (wlanN-vap0) off, the main
    // interfaces on.
    for (int radio = 0; radio < mgmtd::kRadios; radio++) {
        // Index 1 is the first virtual AP, as the comment above says.
        if (!mgmtd::mib_set_wlan_int(radio, mgmtd::kClientVwlan, MIB_WLAN_WLAN_DISABLED, 1) ||
            !mgmtd::mib_set_wlan_int(radio, 1, MIB_WLAN_WLAN_DISABLED, 1)) {
            MGMTD_ERR("fail to disable the virtual interfaces of wlan%d", radio);
            return -1;
        }
    }
    for (int radio = 0; radio < mgmtd::kRadios; radio++) {
        if (!mgmtd::mib_set_wlan_int(radio, 0, MIB_WLAN_WLAN_DISABLED, 0)) {
            MGMTD_ERR("fail to enable wlan%d", radio);
            return -1;
        }
    }
    // A schedule that switches the main Wi-Fi off does not fit a repeater.
    timing_schedule_info master{};
    master.type = TIMING_TYPE_WIFI_MASTER;
    // When the schedule cannot be read, or is already off, it is left as it is and the mode change
    // still succeeds.
    if (pltfm_system_timing_schedule_get(&master) == 0 && master.enable) {
        master.enable = 0;
        if (set_wifi_timing_task(&master) != 0)
            return -1;
    }
    return 0;
}

} // namespace

extern "C" {

// Reports 3 when REPEATER_MODE is set, whatever the op mode is: op mode 1 with repeater 1 gives 3.
// Otherwise the op mode is returned unchanged.
int pltfm_system_mode_get(int32_t *mode)
{
    if (mode == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    int op_mode = 0, repeater = 0;
    if (!mgmtd::mib_get_int(MIB_OP_MODE, op_mode)) {
        MGMTD_ERR("fail to get op_mode!");
        return -1;
    }
    if (!mgmtd::mib_get_int(MIB_REPEATER_MODE, repeater)) {
        MGMTD_ERR("fail to get repeater_mode!");
        return -1;
    }
    if (op_mode < 0) {
        MGMTD_ERR("mode error!");
        return -1;
    }
    *mode = repeater != 0 ? kModeRepeater : op_mode;
    return 0;
}

// A failed setter returns before the commit, and the values it had already set stay uncommitted in
// the store. On success all services restart after 2000 ms; the timer's result is not checked.
int pltfm_system_mode_set(int32_t mode)
{
    if ((mode == kModeRepeater ? set_repeater_mode() : set_router_mode(mode)) != 0)
        return -1;
    if (!apmib_update(4)) {
        MGMTD_ERR("Commit the operating mode failed!");
        return -1;
    }
    mgmtd_set_timer(restart_all_timer, 2000, nullptr);
    return 0;
}

} // extern "C"
