// Timing schedules (rows of the store's schedule table, run by taskd) and the LED switch.
#include "system/system_ops.h"

#include "core/kit_log.h"
#include "core/mgmtd_log.h"
#include "core/mgmtd_ubus.h"
#include "core/mib.h"
#include "core/text.h"

#include <apmib.h>
#include <libkit.h>

#include <cstdio>
#include <cstring>

namespace {

// The schedule table's id; used with mib_get_int it gives the row count, and with APMIB_TBL_* it
// reads, deletes and adds rows.
constexpr int kTable = MIB_TIMING_SCHEDULE_TBL_NUM;
constexpr const char *kLinkLedFile = "/var/hwl_link_led";

// Indexed by schedule type in timing_type_to_name; any type past the last entry gets the
// TIMING_TYPE_UNKNOWN entry.
constexpr const char *timing_names[] = {"unkown", "wifi_master", "wifi_guest", "led", "upgrade",
                                        "reboot"};

bool row_count(int &count)
{
    return mgmtd::mib_get_int(kTable, count);
}

// Rows are numbered from 1; the index goes in the first byte of name, and the read fills the row
// for that index.
bool read_row(int index, timing_schedule_row &row)
{
    row = timing_schedule_row{};
    row.name[0] = static_cast<char>(index);
    return apmib_get(APMIB_TBL_READ(kTable), &row) != 0;
}

// Success only when apmib_set returns exactly 1, as for add_row.
bool delete_row(const timing_schedule_row &row)
{
    return apmib_set(APMIB_TBL_DEL(kTable), &row) == 1;
}

bool add_row(const timing_schedule_row &row)
{
    return apmib_set(APMIB_TBL_ADD(kTable), &row) == 1;
}

// Puts the values of a request into a row (the repeat days only for a repeating schedule).
void fill_row(timing_schedule_row &row, const timing_schedule_info &info)
{
    mgmtd::copy_text(row.name, timing_type_to_name(info.type));
    row.type = info.type;
    row.enable = info.enable;
    row.never_repeat = info.never_repeat;
    if (!info.never_repeat)
        row.repeat_days = info.repeat_days;
    mgmtd::copy_text(row.start_time, mgmtd::text_of(info.start_time));
    mgmtd::copy_text(row.end_time, mgmtd::text_of(info.end_time));
}

// Tells taskd to load the schedule of that type again.
void reload_timer_task(uint8_t type)
{
    // Output is discarded and the result is not checked, so a taskd that is not running goes
    // unnoticed.
    ufc_do_system("ubus call taskd.timertask reload '{\"name\": \"%s\"}' > /dev/null 2>&1",
                  timing_type_to_name(type));
}

void wlan_restart()
{
    ufc_run_cmd("/bin/sysconf", 0, nullptr, 0, 1, "wlan_restart");
}

// Switches the link LEDs and, when off, the status LEDs that taskd drives.
void apply_led_switch(bool on)
{
    // On: only the link LED file is written. Off: the link LEDs and the green and red status LEDs
    // are all turned off.
    if (on) {
        ufc_do_system("echo on > %s", kLinkLedFile);
        return;
    }
    ufc_do_system("echo off > %s", kLinkLedFile);
    ufc_do_system("ubus call taskd.led turnoff '{\"color\": \"green\"}' > /dev/null 2>&1");
    ufc_do_system("ubus call taskd.led turnoff '{\"color\": \"red\"}' > /dev/null 2>&1");
}

// Rewrites the schedule row of info.type; with `keep_states` the on/off state of what the
// schedule switches is saved when it is switched on and restored when it is switched off.
int rewrite_schedule(const timing_schedule_info &info, bool keep_states)
{
    // Only the first row of info.type is rewritten. Its delete comes before the add because an add
    // that fails after a successful delete leaves the table without the row.
    int count = 0;
    if (!row_count(count)) {
        MGMTD_ERR("Can not get timing schedule tbl!");
        return -1;
    }
    for (int i = 1; i <= count; i++) {
        timing_schedule_row row{};
        if (!read_row(i, row)) {
            MGMTD_ERR("Can not get timing schedule tbl!");
            return -1;
        }
        if (row.type != info.type)
            continue;
        if (!delete_row(row)) {
            MGMTD_ERR("Failed to del timing schedule entry!");
            return -1;
        }
        // Restoring what the schedule switched commits the store: the row must be back in the
        // table by then, or others would see (and a failure would keep) a table without it.
        const bool recover = keep_states && !info.enable && row.enable;
        // The state is saved only on an off-to-on change, so re-enabling an enabled schedule keeps
        // the state saved at first. Example: wifi_master off to on with radio 1 disabled saves 2.
        if (keep_states && info.enable && !row.enable)
            row.orig_state = plat_get_current_state_by_type(info.type);
        fill_row(row, info);
        if (!add_row(row)) {
            MGMTD_ERR("Failed to del timing schedule entry!");
            return -1;
        }
        if (recover)
            plat_recover_state_by_type(info.type, row.orig_state);
        return 0;
    }
    // No row of that type: a new one is added; with keep_states and enable its current state is
    // saved in it too.
    timing_schedule_row row{};
    fill_row(row, info);
    if (keep_states && info.enable)
        row.orig_state = plat_get_current_state_by_type(info.type);
    if (!add_row(row)) {
        MGMTD_ERR("Failed to Add timing schedule entry!");
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

// Never fails: an out-of-range type is logged and named as unknown.
const char *timing_type_to_name(uint8_t type)
{
    if (type >= sizeof timing_names / sizeof timing_names[0]) {
        MGMTD_WARN("Invalid timer task type: %hhu", type);
        return timing_names[TIMING_TYPE_UNKNOWN];
    }
    return timing_names[type];
}

// Reads the row whose type matches info->type. When none exists, the call still succeeds with
// enable 0, and the other fields keep the caller's values.
int pltfm_system_timing_schedule_get(timing_schedule_info *info)
{
    if (info == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    // Stays MGMTD_ERR_READ on every failure path below.
    info->err_code = MGMTD_ERR_READ;
    int count = 0;
    if (!row_count(count)) {
        MGMTD_ERR("Can not get timing schedule tbl!");
        return -1;
    }
    for (int i = 1; i <= count; i++) {
        timing_schedule_row row{};
        if (!read_row(i, row)) {
            MGMTD_ERR("Can not get timing schedule tbl!");
            return -1;
        }
        if (row.type != info->type)
            continue;
        info->enable = row.enable == 1;
        info->repeat_days = row.repeat_days;
        // At most 11 characters of each time are copied.
        mgmtd::copy_text(info->start_time, mgmtd::text_of(row.start_time), 11);
        mgmtd::copy_text(info->end_time, mgmtd::text_of(row.end_time), 11);
        info->never_repeat = row.never_repeat == 1;
        info->err_code = MGMTD_ERR_NONE;
        return 0;
    }
    info->err_code = MGMTD_ERR_NONE;
    info->enable = 0;
    return 0;
}

// Saves and restores switched states (keep_states), commits, and only then asks taskd to reload;
// err_code stays MGMTD_ERR_READ until the commit succeeds.
int pltfm_system_timing_schedule_set(timing_schedule_info *info)
{
    if (info == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    info->err_code = MGMTD_ERR_READ;
    if (rewrite_schedule(*info, true) != 0)
        return -1;
    if (!apmib_update(4)) {
        MGMTD_ERR("Commit timing schedule failed!");
        return -1;
    }
    info->err_code = MGMTD_ERR_NONE;
    reload_timer_task(info->type);
    return 0;
}

// The same as pltfm_system_timing_schedule_set but without state saving and without err_code;
// set_repeater_mode uses it to turn off the main Wi-Fi schedule.
int set_wifi_timing_task(const timing_schedule_info *info)
{
    if (info == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    if (rewrite_schedule(*info, false) != 0)
        return -1;
    if (!apmib_update(4)) {
        MGMTD_ERR("Commit timing schedule failed!");
        return -1;
    }
    reload_timer_task(info->type);
    return 0;
}

// Wi-Fi types return a bitmask in which bit r is set when radio r's interface is disabled: radio 0
// on and radio 1 off give 2. LED returns the stored switch, and every other type returns 0.
uint8_t plat_get_current_state_by_type(uint8_t type)
{
    switch (type) {
    case TIMING_TYPE_WIFI_MASTER:
    case TIMING_TYPE_WIFI_GUEST: {
        const int vwlan = type == TIMING_TYPE_WIFI_MASTER ? 0 : mgmtd::kGuestVwlan;
        uint8_t state = 0;
        for (int radio = 0; radio < mgmtd::kRadios; radio++) {
            int disabled = 0;
            if (!mgmtd::mib_get_wlan_int(radio, vwlan, MIB_WLAN_WLAN_DISABLED, disabled)) {
                MGMTD_KIT_LOG(4, "GetMIB: MIB_WLAN_WLAN_DISABLED fail!");
                // On a read failure the bits gathered so far are returned, so the radios not yet
                // read count as enabled.
                return state;
            }
            if (disabled)
                state |= static_cast<uint8_t>(1u << radio);
        }
        return state;
    }
    case TIMING_TYPE_LED: {
        int led = 0;
        // A failed read is ignored, and led then stays 0.
        mgmtd::mib_get_int(MIB_LED_SWITCH, led);
        return static_cast<uint8_t>(led);
    }
    default:
        return 0;
    }
}

int plat_recover_state_by_type(uint8_t type, uint8_t state)
{
    switch (type) {
    case TIMING_TYPE_WIFI_MASTER:
        for (int radio = 0; radio < mgmtd::kRadios; radio++) {
            // Bit r of the saved mask decides whether radio r's main interface is disabled; the
            // commit result below is not checked.
            const int disabled = (state >> radio) & 1;
            MGMTD_KIT_LOG(5,
                          "Close the wifi master timing task(type=%hhu)! recover the wifi org "
                          "state (%s)!",
                          type, disabled ? "disable" : "enable");
            if (!mgmtd::mib_set_wlan_int(radio, 0, MIB_WLAN_WLAN_DISABLED, disabled)) {
                MGMTD_KIT_LOG(4, "SetMIB: MIB_WLAN_WLAN_DISABLED fail!");
                return -1;
            }
        }
        apmib_update(4);
        wlan_restart();
        return 0;
    case TIMING_TYPE_WIFI_GUEST:
        for (int radio = 0; radio < mgmtd::kRadios; radio++) {
            const int disabled = (state >> radio) & 1;
            char ifname[8];
            std::snprintf(ifname, sizeof ifname, "wlan%d", radio);
            int master_disabled = 0;
            // A guest network is only turned back on when the main interface is enabled in the
            // store and wlanN is up; otherwise that radio is skipped and keeps its current state.
            if (!disabled && (!mgmtd::mib_get_wlan_int(radio, 0, MIB_WLAN_WLAN_DISABLED,
                                                       master_disabled) ||
                              master_disabled || !uf_inet_is_interface_up(ifname))) {
                MGMTD_KIT_LOG(5, "Master WiFi (%s) is disabled! can not open the guest WiFi!",
                              ifname);
                continue;
            }
            if (!mgmtd::mib_set_wlan_int(radio, mgmtd::kGuestVwlan, MIB_WLAN_WLAN_DISABLED,
                                         disabled)) {
                MGMTD_KIT_LOG(4, "SetMIB: MIB_WLAN_WLAN_DISABLED fail!");
                return -1;
            }
            MGMTD_KIT_LOG(5,
                          "Close the wifi guest timing task(type=%hhu)! recover the guest wifi "
                          "org state (%s)!",
                          type, disabled ? "disable" : "enable");
        }
        apmib_update(4);
        wlan_restart();
        return 0;
    case TIMING_TYPE_LED:
        // Only a saved state of 1 turns the LEDs on, and any other value turns them off.
        if (!mgmtd::mib_set_int(MIB_LED_SWITCH, state == 1 ? 1 : 0))
            return -1;
        apply_led_switch(state == 1);
        apmib_update(4);
        return 0;
    default:
        return 0;
    }
}

int pltfm_system_led_switch_get(led_switch_info *info)
{
    if (info == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    info->err_code = MGMTD_ERR_READ;
    int led = 0;
    if (!mgmtd::mib_get_int(MIB_LED_SWITCH, led)) {
        MGMTD_ERR("Failed to get led switch status !");
        return -1;
    }
    info->enable = led != 0;
    info->err_code = MGMTD_ERR_NONE;
    return 0;
}

// The store is written and committed first; the LEDs change only after a successful commit.
int pltfm_system_led_switch_set(led_switch_info *info)
{
    if (info == nullptr) {
        MGMTD_ERR("NULL Pointer!");
        return -1;
    }
    info->err_code = MGMTD_ERR_READ;
    if (!mgmtd::mib_set_int(MIB_LED_SWITCH, info->enable ? 1 : 0)) {
        MGMTD_ERR("Failed to get led switch status !");
        return -1;
    }
    if (!apmib_update(4)) {
        MGMTD_ERR("Commit led switch failed!");
        return -1;
    }
    apply_led_switch(info->enable != 0);
    info->err_code = MGMTD_ERR_NONE;
    return 0;
}

} // extern "C"
