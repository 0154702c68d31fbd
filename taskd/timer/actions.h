// What the timer tasks do: reboot, LEDs off and on, main and guest Wi-Fi off and on, and the
// Wi-Fi restart that several changes in a row share.
#pragma once

#include <string_view>

namespace taskd::timer
{

// Each takes 0 and returns 0 on success, 1 on failure.
int platfm_reboot_task(int arg);
int platfm_led_start_task(int arg);
int platfm_led_end_task(int arg);
int platfm_wifi_master_start_task(int arg);
int platfm_wifi_master_end_task(int arg);
int platfm_wifi_guest_start_task(int arg);
int platfm_wifi_guest_end_task(int arg);

// True when the time-status file holds the number 2 (the clock was synchronised).
bool time_synchronised(const char *path) noexcept;

// (Re)arms the Wi-Fi restart for 2 s from now: changes within that time share one restart.
void taskd_wifi_reload_task_set() noexcept;

// Delays of a granted reboot and of the shared Wi-Fi restart.
inline constexpr int kRebootDelayMs = 2000;
inline constexpr int kWifiReloadDelayMs = 2000;

} // namespace taskd::timer
