/*
 * libplatadapter: the router's platform behind one C API - Wi-Fi access through the driver and
 * the store (plat_wlan.h), the LAN client inventory (plat_lannet.h), and system, WAN and
 * switch-port services (plat_sys.h).
 */
#ifndef PLATADAPTER_H
#define PLATADAPTER_H

#include "plat_sys.h"
#include "plat_lannet.h"
#include "plat_wlan.h"

#endif
