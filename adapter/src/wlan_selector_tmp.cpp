// Interface-name selection of the store (the library's system half owns the real one; this
// copy follows the same rule until both halves are built together).
#include "wlan_internal.h"

#include <cstring>

extern "C" int SetWlan_idx(const char *name)
{
    if (name == nullptr || std::strncmp(name, "wlan", 4) != 0 || name[4] < '0' || name[4] > '9') {
        WLAN_PRINT("invalid wlan interface index number!");
        return 0;
    }
    const int radio = name[4] - '0';
    if (radio > 1) {
        WLAN_PRINT("invalid wlan interface index number!");
        return 0;
    }
    const std::string_view rest{name + 5};
    int vwlan = 0;
    if (rest.empty()) {
        vwlan = 0;
    } else if (rest == "-vxd") {
        vwlan = 5;
    } else if (rest.size() == 5 && rest.substr(0, 4) == "-vap" && rest[4] >= '0' && rest[4] <= '3') {
        vwlan = rest[4] - '0' + 1;
    } else {
        WLAN_PRINT("invalid virtual wlan interface index number!");
        return 0;
    }
    wlan_idx = radio;
    vwlan_idx = vwlan;
    return 1;
}
