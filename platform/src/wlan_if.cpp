// Interface names of the per-interface entries (apmib.h): the one rule every program uses to go
// from a name to wlan_idx/vwlan_idx and back.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "apmib.h"

namespace {

constexpr int kVirtualAps = 4; // wlanN-vap0..3: vwlan 1..4
constexpr int kRepeater = 5;   // wlanN-vxd

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// The number of the digits at the start of `text` (at most 9 of them), -1 when there are none.
int leading_number(std::string_view text)
{
    int value = -1;
    for (std::size_t i = 0; i < text.size() && i < 9 && digit(text[i]); ++i)
        value = (value < 0 ? 0 : value * 10) + (text[i] - '0');
    return value;
}

} // namespace

extern "C" {

int apmib_wlan_ifname_parse(const char *name, int *radio, int *vwlan, int *number)
{
    int ignored = 0;
    int &found = number != nullptr ? *number : ignored;
    found = -1;
    if (name == nullptr) return APMIB_WLAN_IF_BAD_RADIO;
    const std::string_view text(name, strnlen(name, 32));
    if (text.size() < 5 || text.substr(0, 4) != "wlan") return APMIB_WLAN_IF_BAD_RADIO;
    std::string_view rest = text.substr(4);
    if (!digit(rest[0]) || (rest.size() > 1 && digit(rest[1])) || rest[0] > '1') {
        found = leading_number(rest);
        return APMIB_WLAN_IF_BAD_RADIO;
    }
    const int r = rest[0] - '0';
    rest.remove_prefix(1);
    int v = 0;
    if (rest.empty()) {
        v = 0;
    } else if (rest == "-vxd") {
        v = kRepeater;
    } else if (rest.substr(0, 4) == "-vap" && rest.size() == 5 && digit(rest[4]) &&
               rest[4] - '0' < kVirtualAps) {
        v = rest[4] - '0' + 1;
    } else {
        if (rest.substr(0, 4) == "-vap") found = leading_number(rest.substr(4));
        return APMIB_WLAN_IF_BAD_VIRTUAL;
    }
    if (radio != nullptr) *radio = r;
    if (vwlan != nullptr) *vwlan = v;
    return APMIB_WLAN_IF_OK;
}

int apmib_wlan_ifname(int radio, int vwlan, char *buf, unsigned int size)
{
    if (buf == nullptr || radio < 0 || radio > 1 || vwlan < 0 || vwlan > kRepeater) return 0;
    int n;
    if (vwlan == 0)
        n = std::snprintf(buf, size, "wlan%d", radio);
    else if (vwlan == kRepeater)
        n = std::snprintf(buf, size, "wlan%d-vxd", radio);
    else
        n = std::snprintf(buf, size, "wlan%d-vap%d", radio, vwlan - 1);
    return n > 0 && static_cast<unsigned>(n) < size ? 1 : 0;
}

} // extern "C"
