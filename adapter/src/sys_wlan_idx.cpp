// The store's interface selection by interface name. The rule itself (which names exist and
// which indices they stand for) is the store's one rule for every program
// (apmib_wlan_ifname_parse); here it sets wlan_idx/vwlan_idx.
#include <cstdio>

#include "apmib.h"
#include "sys_internal.h"

extern "C" {

int SetWlan_idx(const char *name)
{
    int radio = 0, vwlan = 0;
    switch (apmib_wlan_ifname_parse(name, &radio, &vwlan, nullptr)) {
    case APMIB_WLAN_IF_OK:
        wlan_idx = radio;
        vwlan_idx = vwlan;
        return 1;
    case APMIB_WLAN_IF_BAD_VIRTUAL:
        std::printf("invalid virtual wlan interface index number!\n");
        return 0;
    default:
        std::printf("invalid wlan interface index number!\n");
        return 0;
    }
}

int set_wlan_idx_by_wlanIf(const char *name, int *vwlan)
{
    if (vwlan == nullptr) return -1;
    int radio = 0, v = 0, number = -1;
    switch (apmib_wlan_ifname_parse(name, &radio, &v, &number)) {
    case APMIB_WLAN_IF_OK:
        wlan_idx = radio;
        vwlan_idx = v;
        *vwlan = v;
        return 0;
    case APMIB_WLAN_IF_BAD_VIRTUAL:
        std::printf("invalid virtual wlan interface index number[%d]!\n", number);
        return -1;
    default:
        std::printf("invalid wlan interface index number[%d]!\n", number);
        return -1;
    }
}

} // extern "C"
