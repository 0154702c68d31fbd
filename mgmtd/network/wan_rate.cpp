// WAN rate sampler. It takes no samples yet: the counters and rates arrive with "wanInfo.get".
#include "network/wan_rate.h"

extern "C" void mgmtd_wan_rate_sample(void) {}
