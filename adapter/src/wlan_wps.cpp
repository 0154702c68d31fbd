// WPS push button, and the Wi-Fi features this platform does not offer.
#include "wlan_internal.h"

extern "C" {

// Returns -1 only when wlan::interface_of rejects the name; if either the wlan or the WPS setting
// cannot be read or is off, it returns 0 without starting anything.
int plat_wlan_trigger_wps(const char *name, int flag, int index)
{
    if (!wlan::interface_of(name))
        return -1;
    int enabled = 0, wps = 0;
    if (plat_wlan_get_wlan_enable(name, &enabled) != 0 || !enabled ||
        plat_wlan_get_wps_enabled(name, &wps) != 0 || !wps)
        return 0;
    // Only when flag is 0 does it write the marker file, whose name carries the caller's index
    // (for example index 1 gives /var/wps_start_interface1), before the push-button signal is
    // sent.
    if (flag == 0)
        ufc_do_system("echo 1 > /var/wps_start_interface%d", index);
    // The vector ends in nullptr, so wscd receives exactly three arguments: -sig_pbc and the
    // interface name.
    const char *const argv[] = {"wscd", "-sig_pbc", name, nullptr};
    ufc_run_argv(argv, 1);
    return 0;
}

int plat_wlan_get_wps_status(const char *, int *status)
{
    // The status is always 0, and a null pointer is accepted.
    if (status != nullptr)
        *status = 0;
    return 0;
}

int plat_wlan_update_wps_mib(const char *)
{
    return 0;
}

int plat_wlan_get_pmf_info(const char *, int *)
{
    WLAN_PRINT("[%s %d] 11w disabled.", __func__, __LINE__);
    return 0;
}

int plat_wlan_set_pmf_info(const char *, int)
{
    WLAN_PRINT("[%s %d] 11w disabled.", __func__, __LINE__);
    return 0;
}

// Always returns -1, so callers see a failure.
int plat_wlan_set_isolation(const char *, int)
{
    return -1;
}

// Always returns -1, so callers see a failure.
int plat_wlan_set_preferbssid(const char *, const char *)
{
    return -1;
}

// Returns 0 without writing into the buffer, which keeps whatever the caller had there.
int plat_wlan_get_preferbssid(const char *, char *)
{
    return 0;
}

int plat_wlan_set_macfilter_req(const char *, const void *)
{
    return 0;
}

int plat_wlan_get_macfilter_info(const char *, void *)
{
    return 0;
}

} // extern "C"
