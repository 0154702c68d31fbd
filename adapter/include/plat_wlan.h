#ifndef PLAT_WLAN_H
#define PLAT_WLAN_H
#endif
