// The actions of the timer tasks and the table of task kinds.
#include "timer/actions.h"

#include "core/file.h"
#include "core/log.h"
#include "core/store.h"
#include "led/led.h"
#include "timer/timer_task.h"

#include <libkit.h>
#include <libubox/uloop.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace taskd::timer
{
namespace
{

// Read by the reboot action before it agrees to reboot.
constexpr const char *time_status_file = "/tmp/timeStatus";
// switch_wifi visits radios 0 and 1.
constexpr int kRadios = 2;
constexpr int kMainVwlan = 0;
// log_switch prints vwlan - 1, so the guest interface appears as vap1.
constexpr int kGuestVwlan = 2;

// ------------------------------------------------------------------ reboot

void reboot_timeout_cb(uloop_timeout *)
{
    ::sync();
    // sync first, so buffered file writes such as store commits reach storage before the reboot.
    if (plat_reboot() != 0) TASKD_ERR("Reboot failed!");
}

// One timer shared by all reboot requests; setting it again while it is pending moves its time.
uloop_timeout reboot_timer{};

// ------------------------------------------------------------------ Wi-Fi restart

void platfm_wifi_reload(uloop_timeout *)
{
    // Runs once when the shared restart timer fires, however many switches armed it.
    TASKD_INFO("wifi reload task timeout, run wifi restart!");
    (void)ufc_run_cmd("/bin/sysconf", 0, nullptr, 0, 1, "wlan_restart");
}

uloop_timeout wifi_reload_timer{};

// ------------------------------------------------------------------ Wi-Fi switches

// Messages of one switch: the interface is named by the radio and, for the guest, by 1 (the
// guest's virtual interface number).
struct WifiSwitch {
    int vwlan;
    int disabled; // the value written to MIB_WLAN_WLAN_DISABLED
    // Formats take the radio and then vwlan - 1; the main formats use only the radio.
    const char *done_fmt;
    // Logged instead of writing when the flag already has the wanted value.
    const char *already_fmt;
};

constexpr WifiSwitch master_off{kMainVwlan, 1, "WiFi wlan%d off!", "WiFi wlan%d already off!"};
constexpr WifiSwitch master_on{kMainVwlan, 0, "WiFi wlan%d on!", "WiFi wlan%d already on!"};
constexpr WifiSwitch guest_off{kGuestVwlan, 1, "WiFi wlan%d-vap%d guest off!",
                               "WiFi wlan%d-vap%d guest already off!"};
constexpr WifiSwitch guest_on{kGuestVwlan, 0, "WiFi wlan%d-vap%d guest on!",
                              "WiFi wlan%d-vap%d guest already on!"};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void log_switch(const char *fmt, int radio, int vwlan)
{
    char text[64];
    // Text longer than 63 characters is cut off.
    std::snprintf(text, sizeof text, fmt, radio, vwlan - 1);
    TASKD_INFO("%s", text);
}
#pragma GCC diagnostic pop

// Whether the radio may have its guest network on: its main interface is enabled and up.
bool master_usable(int radio) noexcept
{
    store::WlanSelection sel;
    sel.select(radio, kMainVwlan);
    // Starting at 1 makes a failed read count as disabled.
    int disabled = 1;
    char ifname[8];
    // Gives "wlan0" or "wlan1", which fit in eight bytes.
    std::snprintf(ifname, sizeof ifname, "wlan%d", radio);
    if (!store::get_int(TASKD_MIB(WLAN_WLAN_DISABLED), disabled) || disabled != 0 ||
        uf_inet_is_interface_up(ifname) != 1) {
        TASKD_NOTICE("Master WiFi (%s) is disabled! can not open the guest WiFi!", ifname);
        return false;
    }
    return true;
}

// Sets the switch on both radios (those allowed by usable); commits and arms the Wi-Fi restart
// when anything changed. A failed write leaves nothing behind.
int switch_wifi(const WifiSwitch &sw, bool (*usable)(int radio)) noexcept
{
    // Created before any write and committed only at the end; a failed write returns before the
    // commit.
    store::Change change;
    bool changed = false;
    {
        store::WlanSelection sel;
        for (int radio = 0; radio < kRadios; radio++) {
            // Only guest-on passes a test; a radio it rejects is skipped and the other radio is
            // still switched.
            if (usable != nullptr && !usable(radio)) continue;
            sel.select(radio, sw.vwlan);
            int disabled = sw.disabled; // an unreadable flag counts as already switched
            (void)store::get_int(TASKD_MIB(WLAN_WLAN_DISABLED), disabled);
            // For example, master_off on a radio whose flag is already 1 logs "already off" and
            // writes nothing.
            if (disabled == sw.disabled) {
                log_switch(sw.already_fmt, radio, sw.vwlan);
                continue;
            }
            if (!store::set_int(TASKD_MIB(WLAN_WLAN_DISABLED), sw.disabled)) {
                TASKD_WARN("SetMIB: MIB_WLAN_WLAN_DISABLED fail!");
                return 1;
            }
            changed = true;
            log_switch(sw.done_fmt, radio, sw.vwlan);
        }
    }
    // Nothing written: no commit and no Wi-Fi restart.
    if (!changed) return 0;
    if (!change.commit()) return 1;
    // The restart is armed only after a successful commit.
    taskd_wifi_reload_task_set();
    return 0;
}

// LEDs: the switch in the store and the link LEDs' file.
int set_led_switch(int on) noexcept
{
    store::Change change;
    // A failed store write returns 1 before the LED file or GPIOs are touched.
    if (!store::set_int(TASKD_MIB(LED_SWITCH), on)) return 1;
    (void)ufc_do_system("echo %s > /var/hwl_link_led", on ? "on" : "off");
    // Switching off also drives both GPIO LEDs off.
    if (!on) {
        (void)led::gpio_led_ctrl(led::kGreenGpio, led::kOpOff, 1);
        (void)led::gpio_led_ctrl(led::kRedGpio, led::kOpOff, 1);
    }
    // Returns 1 when the commit fails, even though the LED file and GPIOs were already changed.
    return change.commit() ? 0 : 1;
}

// Scheduler::init creates one task per row in this order; reboot has no end action, so it is
// always a single task.
constexpr TaskKind kinds[] = {
    {"reboot", platfm_reboot_task, nullptr},
    {"led", platfm_led_start_task, platfm_led_end_task},
    {"wifi_master", platfm_wifi_master_start_task, platfm_wifi_master_end_task},
    {"wifi_guest", platfm_wifi_guest_start_task, platfm_wifi_guest_end_task},
};

} // namespace

std::span<const TaskKind> task_kinds() noexcept
{
    return kinds;
}

// Reads at most 31 bytes into a zeroed buffer, so strtol always sees a terminated string.
bool time_synchronised(const char *path) noexcept
{
    FilePtr f(std::fopen(path, "r"));
    if (!f) return false;
    char buf[32] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f.get());
    // An empty file is not synchronised.
    if (n == 0) return false;
    char *end = nullptr;
    // Cleared so that only an overflow in this strtol call can leave ERANGE.
    errno = 0;
    const long value = std::strtol(buf, &end, 10);
    // Digits must come first and the value must be exactly 2; any text after the number is
    // ignored.
    return end != buf && errno == 0 && value == 2;
}

int platfm_reboot_task(int)
{
    TASKD_NOTICE("Reboot by timer task!");
    // An unsynchronised clock refuses the reboot; the task step ignores the 1 it returns.
    if (!time_synchronised(time_status_file)) {
        TASKD_WARN("NTP not synchronized! reboot rejected!");
        return 1;
    }
    reboot_timer.cb = reboot_timeout_cb;
    // The reboot happens kRebootDelayMs later, from the timer callback.
    uloop_timeout_set(&reboot_timer, kRebootDelayMs);
    return 0;
}

int platfm_led_start_task(int)
{
    TASKD_NOTICE("LED off by timer task!");
    // The window's start turns the LEDs off and its end (below) turns them back on.
    return set_led_switch(0);
}

int platfm_led_end_task(int)
{
    TASKD_NOTICE("LED on by timer task!");
    return set_led_switch(1);
}

int platfm_wifi_master_start_task(int)
{
    TASKD_NOTICE("WiFi master off by timer task!");
    // The main network is off inside the window and on again at its end.
    return switch_wifi(master_off, nullptr);
}

int platfm_wifi_master_end_task(int)
{
    TASKD_NOTICE("WiFi master on by timer task!");
    return switch_wifi(master_on, nullptr);
}

int platfm_wifi_guest_start_task(int)
{
    TASKD_NOTICE("WiFi guest off by timer task!");
    return switch_wifi(guest_off, nullptr);
}

int platfm_wifi_guest_end_task(int)
{
    TASKD_NOTICE("WiFi guest on by timer task!");
    // Only guest-on checks the main interface, one radio at a time.
    return switch_wifi(guest_on, master_usable);
}

void taskd_wifi_reload_task_set() noexcept
{
    TASKD_INFO("wifi reload task set timer!");
    wifi_reload_timer.cb = platfm_wifi_reload;
    // Setting a pending timeout again moves it to 2 s from now, so switches made within that time
    // share one restart.
    uloop_timeout_set(&wifi_reload_timer, kWifiReloadDelayMs);
}

} // namespace taskd::timer
