// The store's interface selection by interface name: one rule for the virtual AP names.
#include "sys_test_support.h"

namespace adapter_test {
namespace {

// An accepted name and the pair it selects. The base interface is vwlan 0, "-vapN" is vwlan N+1,
// and "-vxd" is vwlan 5.
struct Accepted {
    const char *name;
    int radio;
    int vwlan;
};

constexpr Accepted kAccepted[] = {
    {"wlan0", 0, 0},      {"wlan1", 1, 0},      {"wlan0-vap0", 0, 1}, {"wlan0-vap1", 0, 2},
    {"wlan0-vap2", 0, 3}, {"wlan0-vap3", 0, 4}, {"wlan1-vap0", 1, 1}, {"wlan1-vap3", 1, 4},
    {"wlan0-vxd", 0, 5},  {"wlan1-vxd", 1, 5},
};

struct Refused {
    const char *name;
    const char *message; // what set_wlan_idx_by_wlanIf prints
};

// Exact line printed by set_wlan_idx_by_wlanIf. A problem in the radio part gives the plain
// message and a problem after it gives the virtual one. The bracketed number is what was parsed,
// or -1 when no number could be read.
constexpr Refused kRefused[] = {
    {"wlan2", "invalid wlan interface index number[2]!"},
    {"wlan10", "invalid wlan interface index number[10]!"},
    {"wlanx", "invalid wlan interface index number[-1]!"},
    {"wlan", "invalid wlan interface index number[-1]!"},
    {"eth0", "invalid wlan interface index number[-1]!"},
    {"", "invalid wlan interface index number[-1]!"},
    {"Wlan0", "invalid wlan interface index number[-1]!"},
    // vap4 would be vwlan 5, the repeater client: no virtual AP has that index.
    {"wlan0-vap4", "invalid virtual wlan interface index number[4]!"},
    {"wlan1-vap9", "invalid virtual wlan interface index number[9]!"},
    {"wlan0-vap", "invalid virtual wlan interface index number[-1]!"},
    {"wlan0-vap01", "invalid virtual wlan interface index number[1]!"},
    {"wlan0-va0", "invalid virtual wlan interface index number[-1]!"}, // never "-va%d"
    {"wlan0-vxd0", "invalid virtual wlan interface index number[-1]!"},
    {"wlan0-vap0 ", "invalid virtual wlan interface index number[0]!"},
    {"wlan0x", "invalid virtual wlan interface index number[-1]!"},
    {"wlan1-", "invalid virtual wlan interface index number[-1]!"},
};

using WlanIdx = AdapterTest;

TEST_F(WlanIdx, AcceptedNamesSelectTheirInterface)
{
    for (const Accepted &c : kAccepted) {
        SCOPED_TRACE(c.name);
        // Both globals start at 7 so that a call leaving either one unchanged fails the check.
        wlan_idx = 7;
        vwlan_idx = 7;
        EXPECT_EQ(SetWlan_idx(c.name), 1);
        EXPECT_EQ(wlan_idx, c.radio);
        EXPECT_EQ(vwlan_idx, c.vwlan);

        wlan_idx = 7;
        vwlan_idx = 7;
        int vwlan = -1;
        EXPECT_EQ(set_wlan_idx_by_wlanIf(c.name, &vwlan), 0);
        EXPECT_EQ(wlan_idx, c.radio);
        EXPECT_EQ(vwlan_idx, c.vwlan);
        EXPECT_EQ(vwlan, c.vwlan);

        // And the store builds the same name back.
        char name[16];
        // apmib_wlan_ifname returns 1 and rebuilds each accepted name from its pair, so name and
        // indices map both ways.
        ASSERT_EQ(apmib_wlan_ifname(c.radio, c.vwlan, name, sizeof name), 1);
        EXPECT_STREQ(name, c.name);
    }
}

TEST_F(WlanIdx, RefusedNamesChangeNothing)
{
    for (const Refused &c : kRefused) {
        SCOPED_TRACE(c.name);
        wlan_idx = 1;
        vwlan_idx = 2;
        {
            StdoutCapture out;
            // SetWlan_idx prints only a generic line, chosen by the same radio/virtual split as
            // the detailed message.
            EXPECT_EQ(SetWlan_idx(c.name), 0);
            const bool virtual_part = std::strstr(c.message, "virtual") != nullptr;
            EXPECT_EQ(out.text(), virtual_part ? "invalid virtual wlan interface index number!\n"
                                               : "invalid wlan interface index number!\n");
        }
        EXPECT_EQ(wlan_idx, 1);
        EXPECT_EQ(vwlan_idx, 2);
        int vwlan = 42;
        {
            StdoutCapture out;
            // The detailed variant returns -1 and leaves both the output parameter and the globals
            // untouched.
            EXPECT_EQ(set_wlan_idx_by_wlanIf(c.name, &vwlan), -1);
            EXPECT_EQ(out.text(), std::string(c.message) + "\n");
        }
        EXPECT_EQ(vwlan, 42);
        EXPECT_EQ(wlan_idx, 1);
        EXPECT_EQ(vwlan_idx, 2);
    }
    StdoutCapture quiet;
    // A null name is refused with 0. Its output goes to an unchecked capture.
    EXPECT_EQ(SetWlan_idx(nullptr), 0);
}

TEST_F(WlanIdx, SelectsTheStoreCopyOfTheNamedInterface)
{
    ASSERT_EQ(SetWlan_idx("wlan1-vap1"), 1);
    ASSERT_EQ(apmib_set(MIB_WLAN_SSID, "Guests"), 1);
    // Selecting 1/2 by hand reads the same store copy that SetWlan_idx("wlan1-vap1") wrote,
    // confirming the mapping used for writes.
    wlan_idx = 1;
    vwlan_idx = 2; // wlan1-vap1 is vwlan 2, the guest network
    char ssid[APMIB_SIZEOF_MIB_WLAN_SSID] = {};
    ASSERT_EQ(apmib_get(MIB_WLAN_SSID, ssid), 1);
    EXPECT_STREQ(ssid, "Guests");
}

} // namespace
} // namespace adapter_test
