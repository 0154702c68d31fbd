// Interface names: which store interface each selects, which are refused, and the names built
// back from a radio and an interface index.
#include "wlan_test_support.h"

#include "plat_sys.h"

#include <cstring>

using namespace wlan_test;

namespace {

class WlanNames : public WlanTest {};

struct NameCase {
    const char *name;
    int radio; // -1: refused
    int vwlan;
};

const NameCase kNames[] = {
    {"wlan0", 0, 0},      {"wlan1", 1, 0},      {"wlan0-vap0", 0, 1}, {"wlan0-vap1", 0, 2},
    {"wlan1-vap2", 1, 3}, {"wlan1-vap3", 1, 4}, {"wlan0-vxd", 0, 5},  {"wlan1-vxd", 1, 5},
    // Refused: other radios, virtual APs beyond 3, the short "-va" form, anything after the name,
    // other interfaces, texts that could reach a path or a command line.
    {"wlan2", -1, 0},      {"wlan0-vap4", -1, 0}, {"wlan0-vap5", -1, 0}, {"wlan0-va0", -1, 0},
    {"wlan1-vap0x", -1, 0}, {"wlan0x", -1, 0},    {"wlan01", -1, 0},     {"wlan", -1, 0},
    {"wlan0-vxd0", -1, 0}, {"eth0", -1, 0},       {"", -1, 0},           {"wlan0;reboot", -1, 0},
    {"wlan0/../x", -1, 0}, {"WLAN0", -1, 0},      {"wlan-1", -1, 0},     {"wlan0 ", -1, 0},
};

} // namespace

TEST_F(WlanNames, EachNameSelectsItsStoreInterfaceOrIsRefused)
{
    for (const NameCase &c : kNames) {
        SCOPED_TRACE(c.name);
        wlan_idx = 1;
        vwlan_idx = 3;
        int vwlan = -7;
        const int rc = set_wlan_idx_by_wlanIf(c.name, &vwlan);
        if (c.radio < 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(vwlan, -7);
            EXPECT_EQ(wlan_idx, 1) << "a refused name leaves the selection";
            EXPECT_EQ(vwlan_idx, 3);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(vwlan, c.vwlan);
            EXPECT_EQ(wlan_idx, c.radio);
            EXPECT_EQ(vwlan_idx, c.vwlan);
        }
    }
    int vwlan = 0;
    EXPECT_EQ(set_wlan_idx_by_wlanIf(nullptr, &vwlan), -1);
    EXPECT_EQ(set_wlan_idx_by_wlanIf("wlan0", nullptr), -1);
}

TEST_F(WlanNames, AccessesByNameReachOnlyTheirInterfaceAndKeepTheCallersSelection)
{
    // Each interface gets a channel of its own through its name; the store shows each on the
    // interface the name means.
    int channel = 1;
    for (const NameCase &c : kNames) {
        if (c.radio < 0) {
            EXPECT_EQ(plat_wlan_set_channel(c.name, 99), -1) << c.name;
            continue;
        }
        wlan_idx = 1 - c.radio;
        vwlan_idx = 2;
        ASSERT_EQ(plat_wlan_set_channel(c.name, channel), 0) << c.name;
        EXPECT_EQ(wlan_idx, 1 - c.radio) << "the caller's selection is given back";
        EXPECT_EQ(vwlan_idx, 2);
        ++channel;
    }
    channel = 1;
    for (const NameCase &c : kNames) {
        if (c.radio < 0)
            continue;
        wlan_idx = c.radio;
        vwlan_idx = c.vwlan;
        int stored = 0;
        ASSERT_EQ(apmib_get(MIB_WLAN_CHANNEL, &stored), 1);
        EXPECT_EQ(stored, channel) << c.name;
        int read = 0;
        EXPECT_EQ(plat_wlan_get_channel(c.name, &read), 0);
        EXPECT_EQ(read, channel) << c.name;
        ++channel;
    }
}

TEST_F(WlanNames, ASelectionSavedByTheCallerSurvivesOurAccesses)
{
    // The store's own one-level save belongs to the caller.
    wlan_idx = 1;
    vwlan_idx = 2;
    apmib_save_wlanIdx();
    wlan_idx = 0;
    vwlan_idx = 0;
    int value = 0;
    ASSERT_EQ(plat_wlan_get_channel("wlan0-vap3", &value), 0);
    ASSERT_EQ(plat_wlan_set_hidden_ssid("wlan1-vxd", 1), 0);
    apmib_recov_wlanIdx();
    EXPECT_EQ(wlan_idx, 1);
    EXPECT_EQ(vwlan_idx, 2);
}

TEST_F(WlanNames, NamesBuiltFromRadioAndIndex)
{
    struct Case {
        int radio, vwlan;
        const char *name; // nullptr: refused
    };
    const Case cases[] = {
        {0, 0, "wlan0"},      {1, 0, "wlan1"},      {0, 1, "wlan0-vap0"}, {1, 2, "wlan1-vap1"},
        {1, 4, "wlan1-vap3"}, {0, 5, "wlan0-vxd"},  {1, 5, "wlan1-vxd"},  {0, 6, nullptr},
        {0, -1, nullptr},     {2, 0, nullptr},      {-1, 1, nullptr},
    };
    for (const Case &c : cases) {
        char buf[PLAT_WLAN_IFNAME_SIZE] = "unchanged";
        const int rc = plat_wlan_get_ifname_by_idx(c.radio, c.vwlan, buf);
        if (c.name == nullptr) {
            EXPECT_EQ(rc, -1) << c.radio << "/" << c.vwlan;
            continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_STREQ(buf, c.name);
        // The name built selects the same interface again.
        int vwlan = -1;
        EXPECT_EQ(set_wlan_idx_by_wlanIf(buf, &vwlan), 0) << buf;
        EXPECT_EQ(wlan_idx, c.radio);
        EXPECT_EQ(vwlan, c.vwlan);
    }
    EXPECT_EQ(plat_wlan_get_ifname_by_idx(0, 0, nullptr), -1);
}
