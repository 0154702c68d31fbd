/* The store used from C, as the daemons do: compiled as C so the header stays C. */
#include <string.h>

#include "apmib.h"

/* Writes the guest SSID of radio 1 and a static lease, commits, and reads both back; 1 when
 * everything matched. */
int c_api_round_trip(void)
{
    char ssid[APMIB_SIZEOF_MIB_WLAN_SSID] = {0};
    unsigned char row[APMIB_SIZEOF_MIB_STATIC_DHCP_TBL] = {0};
    int count = 0, ok = 1;

    apmib_save_wlanIdx();
    wlan_idx = 1;
    vwlan_idx = 2;
    ok &= apmib_set(MIB_WLAN_SSID, "from-c") == 1;
    row[0] = 1;
    memcpy(row + 3, "\xc0\xa8\x01\x0a", 4);
    ok &= apmib_set(APMIB_TBL_ADD(MIB_STATIC_DHCP_TBL_NUM), row) == 1;
    ok &= apmib_update(4) == 1;
    ok &= apmib_reinit() == 1;

    ok &= apmib_get(MIB_WLAN_SSID, ssid) == 1 && strcmp(ssid, "from-c") == 0;
    ok &= apmib_get(MIB_STATIC_DHCP_TBL_NUM, &count) == 1 && count == 1;
    memset(row, 0, sizeof row);
    row[0] = 1;
    ok &= apmib_get(APMIB_TBL_READ(MIB_STATIC_DHCP_TBL_NUM), row) == 1 &&
          memcmp(row + 3, "\xc0\xa8\x01\x0a", 4) == 0;
    apmib_recov_wlanIdx();
    return ok;
}
