// Wi-Fi settings in the store by interface name: every member round trip on every interface,
// the transmit power levels, SSIDs, on/off switches (the repeater's own), WPS, security
// records, the access-control table and the backhaul credentials.
#include "wlan_test_support.h"

#include <cstring>
#include <string>

using namespace wlan_test;

namespace {

// Fixture helpers that read one store entry on a chosen radio and virtual interface through
// apmib_get, by setting the global wlan_idx and vwlan_idx selectors for the call.
class WlanStore : public WlanTest {
protected:
    // An entry as the store keeps it on one interface.
    int stored_int(int radio, int vwlan, int entry)
    {
        // The caller's selection is saved and restored, and EXPECT_EQ rather than ASSERT_EQ lets
        // the restore run even when the read fails, so later accesses in the test keep their
        // selection.
        const int r = wlan_idx, v = vwlan_idx;
        wlan_idx = radio;
        vwlan_idx = vwlan;
        int value = 0;
        EXPECT_EQ(apmib_get(entry, &value), 1) << entry;
        wlan_idx = r;
        vwlan_idx = v;
        return value;
    }
    std::string stored_text(int radio, int vwlan, int entry, std::size_t size)
    {
        const int r = wlan_idx, v = vwlan_idx;
        wlan_idx = radio;
        vwlan_idx = vwlan;
        // The buffer must be at least the entry's stored size, since apmib_get writes into it
        // without a length; callers pass 33 for SSIDs and 65 for keys.
        std::string value(size, '\0');
        EXPECT_EQ(apmib_get(entry, value.data()), 1) << entry;
        wlan_idx = r;
        vwlan_idx = v;
        // The result is cut at the first NUL; if the buffer holds none, find gives npos and the
        // whole buffer is returned.
        return value.substr(0, value.find('\0'));
    }
    // Reads an entry under whatever selection is current, for router-wide entries such as the
    // repeater switches.
    int global_int(int entry)
    {
        int value = 0;
        EXPECT_EQ(apmib_get(entry, &value), 1) << entry;
        return value;
    }
};

// Pairs an interface name with the radio and virtual-interface selector values the store uses for
// it.
struct Itf {
    const char *name;
    int radio, vwlan;
};
// Twelve interfaces: on each radio, virtual index 0 is the main interface, 1 to 4 are vap0 to
// vap3, and 5 is the vxd repeater client.
const Itf kInterfaces[] = {{"wlan0", 0, 0},      {"wlan0-vap0", 0, 1}, {"wlan0-vap1", 0, 2},
                           {"wlan0-vap2", 0, 3}, {"wlan0-vap3", 0, 4}, {"wlan0-vxd", 0, 5},
                           {"wlan1", 1, 0},      {"wlan1-vap0", 1, 1}, {"wlan1-vap1", 1, 2},
                           {"wlan1-vap2", 1, 3}, {"wlan1-vap3", 1, 4}, {"wlan1-vxd", 1, 5}};

// A member under test, its accessors and the store entry behind it; a null get or set means no
// accessor for that direction.
struct Member {
    const char *what;
    int (*get)(const char *, int *);
    int (*set)(const char *, int);
    int entry;
};
const Member kMembers[] = {
    {"channel", plat_wlan_get_channel, plat_wlan_set_channel, MIB_WLAN_CHANNEL},
    {"channel width", plat_wlan_get_channel_bandwidth, plat_wlan_set_channel_bandwidth,
     MIB_WLAN_CHANNEL_BONDING},
    {"hidden SSID", plat_wlan_get_hidden_ssid, plat_wlan_set_hidden_ssid, MIB_WLAN_HIDDEN_SSID},
    {"link RSSI threshold", plat_wlan_get_link_rssi_th, plat_wlan_set_link_rssi_th,
     MIB_WLAN_LINK_RSSI_TH},
    {"station limit", plat_wlan_get_link_sta_num, plat_wlan_set_link_sta_num, MIB_WLAN_STA_NUM},
    {"role", plat_wlan_get_mode, plat_wlan_set_mode, MIB_WLAN_ROLE},
    {"coexistence", plat_wlan_get_coexist, plat_wlan_set_coexist, MIB_WLAN_COEXIST_ENABLED},
    {"access control mode", nullptr, plat_wlan_set_acl_mode, MIB_WLAN_ACL_MODE},
    {"guest access", nullptr, plat_wlan_set_guestaccess, MIB_WLAN_ACCESS},
    {"ax support", plat_wlan_get_ax_support, nullptr, MIB_WLAN_AX_SUPPORT},
    {"PHY band", plat_wlan_get_rf_band, nullptr, MIB_WLAN_PHY_BAND_SELECT},
};

} // namespace

// Every member is checked in both directions on all twelve interfaces.
TEST_F(WlanStore, EveryMemberRoundTripsOnEveryInterface)
{
    for (const Member &m : kMembers) {
        SCOPED_TRACE(m.what);
        // Each interface gets a value of its own, so that a wrong selection shows.
        int value = 10;
        for (const Itf &itf : kInterfaces) {
            if (m.set != nullptr) {
                ASSERT_EQ(m.set(itf.name, value), 0) << itf.name;
            } else {
                // With no setter the value is written straight into the store under the
                // interface's selection, so the getter alone is checked.
                wlan_idx = itf.radio;
                vwlan_idx = itf.vwlan;
                ASSERT_EQ(apmib_set(m.entry, &value), 1);
                // The selection goes back to 0,0 rather than to what it was before.
                wlan_idx = vwlan_idx = 0;
            }
            ++value;
        }
        // Restarts at 10 so the second pass expects the same value each interface got in the first
        // pass.
        value = 10;
        for (const Itf &itf : kInterfaces) {
            // The store is read directly as well, so a setter that writes the wrong interface
            // fails here even if its getter reads the same wrong place.
            EXPECT_EQ(stored_int(itf.radio, itf.vwlan, m.entry), value) << itf.name;
            if (m.get != nullptr) {
                int read = -1;
                EXPECT_EQ(m.get(itf.name, &read), 0) << itf.name;
                EXPECT_EQ(read, value) << itf.name;
            }
            ++value;
        }
        // Unknown interfaces and missing out-parameters are refused.
        int read = 0;
        if (m.get != nullptr) {
            EXPECT_EQ(m.get("wlan2", &read), -1);
            EXPECT_EQ(m.get("wlan0", nullptr), -1);
        }
        if (m.set != nullptr) {
            // wlan0-vap4 is not among the known names, since only vap0 to vap3 exist.
            EXPECT_EQ(m.set("wlan0-vap4", 1), -1);
        }
    }
    // The LED type is the router's, whichever interface names it.
    ASSERT_EQ(plat_wlan_set_hw_led_type("wlan1-vap2", 3), 0);
    int led = 0;
    EXPECT_EQ(plat_wlan_get_hw_led_type("wlan0", &led), 0);
    EXPECT_EQ(led, 3);
}

TEST_F(WlanStore, AFailedStoreAccessIsReportedWithTheInterfaceAndEntry)
{
    // The listed store accesses are made to fail; each line names a direction and an entry.
    fail_store("get WLAN_CHANNEL\nset WLAN_COEXIST_ENABLED");
    // Standard output is captured from here so the printed error lines can be searched.
    StdoutCapture out;
    int value = 0;
    EXPECT_EQ(plat_wlan_get_channel("wlan1-vap0", &value), -1);
    EXPECT_EQ(plat_wlan_set_coexist("wlan1", 1), -1);
    const std::string text = out.text();
    EXPECT_NE(text.find("[wlan1-vap0][MIB_ID=2] get error!"), std::string::npos) << text;
    EXPECT_NE(text.find("[wlan1][MIB_ID=647] set error!"), std::string::npos) << text;
    // A failing setter prints its own message in addition to the store-level error line.
    EXPECT_NE(text.find("the wlan1 set coexist fail!"), std::string::npos) << text;
}

TEST_F(WlanStore, TransmitPowerSetsScaleAndLevel)
{
    struct Case {
        int percent;
        int level; // -1: refused
    };
    // The cases sit on each side of each boundary: 100 gives level 0, 60 to 99 give level 2, 1 to
    // 59 give level 4, and anything outside 1 to 100 is refused.
    const Case cases[] = {{100, 0}, {99, 2}, {75, 2}, {60, 2}, {59, 4},  {40, 4},
                          {1, 4},   {0, -1}, {101, -1}, {-5, -1}, {250, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        // A known state: 100 % at level 0 on the other interfaces too.
        ASSERT_EQ(plat_wlan_set_rfpower("wlan1-vap1", 100), 0);
        const int rc = plat_wlan_set_rfpower("wlan1-vap1", c.percent);
        int percent = 0;
        ASSERT_EQ(plat_wlan_get_rfpower("wlan1-vap1", &percent), 0);
        if (c.level < 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(percent, 100) << "a refused value changes nothing";
            // Interface wlan1-vap1 is radio 1, virtual index 2.
            EXPECT_EQ(stored_int(1, 2, MIB_WLAN_POWER_LEVEL), 0);
            continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(percent, c.percent);
        EXPECT_EQ(stored_int(1, 2, MIB_WLAN_RFPOWER_SCALE), c.percent);
        EXPECT_EQ(stored_int(1, 2, MIB_WLAN_POWER_LEVEL), c.level);
        // Radio 1's main interface, virtual index 0, is not touched by setting vap1.
        EXPECT_EQ(stored_int(1, 0, MIB_WLAN_POWER_LEVEL), 0) << "other interfaces keep theirs";
    }
    // Unreadable: 100 %, and the failure is told.
    fail_store("get WLAN_RFPOWER_SCALE");
    int percent = 0;
    EXPECT_EQ(plat_wlan_get_rfpower("wlan0", &percent), -1);
    // Even on failure the out-parameter is filled with 100, and the call still returns -1.
    EXPECT_EQ(percent, 100);
}

TEST_F(WlanStore, SsidsUpTo32CharactersAndTheRepeatersOwn)
{
    const std::string longest(32, 'S');
    ASSERT_EQ(plat_wlan_set_ssid("wlan0-vap1", "Guest net"), 0);
    ASSERT_EQ(plat_wlan_set_ssid("wlan1", longest.c_str()), 0);
    // The buffer is zero-filled, so the string checks rely on the getter writing its own
    // terminator.
    char ssid[PLAT_WLAN_SSID_SIZE] = {};
    ASSERT_EQ(plat_wlan_get_ssid("wlan0-vap1", ssid), 0);
    EXPECT_STREQ(ssid, "Guest net");
    ASSERT_EQ(plat_wlan_get_ssid("wlan1", ssid), 0);
    EXPECT_EQ(std::string(ssid), longest);
    // Longer is refused, not cut.
    EXPECT_EQ(plat_wlan_set_ssid("wlan1", (longest + "X").c_str()), -1);
    ASSERT_EQ(plat_wlan_get_ssid("wlan1", ssid), 0);
    EXPECT_EQ(std::string(ssid), longest);
    EXPECT_EQ(plat_wlan_set_ssid("wlan1", nullptr), -1);
    EXPECT_EQ(plat_wlan_get_ssid("wlan1", nullptr), -1);

    // A repeater client also names the network its radio's repeater joins.
    ASSERT_EQ(plat_wlan_set_ssid("wlan0-vxd", "Upstream-5G"), 0);
    ASSERT_EQ(plat_wlan_set_ssid("wlan1-vxd", "Upstream-2G"), 0);
    // The vxd client of radio 0 is virtual index 5; 33 bytes leave room for 32 characters and the
    // terminator.
    EXPECT_EQ(stored_text(0, 5, MIB_WLAN_SSID, 33), "Upstream-5G");
    char repeater[APMIB_SIZEOF_MIB_REPEATER_SSID1] = {};
    ASSERT_EQ(apmib_get(MIB_REPEATER_SSID1, repeater), 1);
    // wlan0-vxd writes REPEATER_SSID1 and wlan1-vxd writes REPEATER_SSID2.
    EXPECT_STREQ(repeater, "Upstream-5G");
    ASSERT_EQ(apmib_get(MIB_REPEATER_SSID2, repeater), 1);
    EXPECT_STREQ(repeater, "Upstream-2G");
    ASSERT_EQ(plat_wlan_set_ssid("wlan0", "Main"), 0);
    ASSERT_EQ(apmib_get(MIB_REPEATER_SSID1, repeater), 1);
    // Setting the main interface of radio 0 leaves the repeater SSID set through wlan0-vxd.
    EXPECT_STREQ(repeater, "Upstream-5G") << "only the repeater client names it";
}

TEST_F(WlanStore, OnOffSwitchesAndTheRepeaterSwitch)
{
    ASSERT_EQ(plat_wlan_set_wlan_enable("wlan1-vap2", 1), 0);
    // The store keeps a disabled flag, so enabling writes 0 and disabling writes 1.
    EXPECT_EQ(stored_int(1, 3, MIB_WLAN_WLAN_DISABLED), 0);
    int on = -1;
    ASSERT_EQ(plat_wlan_get_wlan_enable("wlan1-vap2", &on), 0);
    EXPECT_EQ(on, 1);
    ASSERT_EQ(plat_wlan_set_wlan_enable("wlan1-vap2", 0), 0);
    EXPECT_EQ(stored_int(1, 3, MIB_WLAN_WLAN_DISABLED), 1);
    ASSERT_EQ(plat_wlan_get_wlan_enable("wlan1-vap2", &on), 0);
    EXPECT_EQ(on, 0);

    // The repeater client reports its radio's repeater switch, not its own flag.
    wlan_idx = 0;
    vwlan_idx = 5;
    const int enabled_flag = 0;
    ASSERT_EQ(apmib_set(MIB_WLAN_WLAN_DISABLED, &enabled_flag), 1);
    wlan_idx = vwlan_idx = 0;
    const int off = 0;
    ASSERT_EQ(apmib_set(MIB_REPEATER_ENABLED1, &off), 1);
    ASSERT_EQ(plat_wlan_get_wlan_enable("wlan0-vxd", &on), 0);
    EXPECT_EQ(on, 0);
    // Switching it on sets both, on the right radio.
    ASSERT_EQ(plat_wlan_set_wlan_enable("wlan1-vxd", 1), 0);
    // Enabling wlan1-vxd turns on the radio 1 repeater switch and leaves radio 0's off.
    EXPECT_EQ(global_int(MIB_REPEATER_ENABLED2), 1);
    EXPECT_EQ(global_int(MIB_REPEATER_ENABLED1), 0);
    // The vxd client's own disabled flag is cleared as well.
    EXPECT_EQ(stored_int(1, 5, MIB_WLAN_WLAN_DISABLED), 0);
    ASSERT_EQ(plat_wlan_get_wlan_enable("wlan1-vxd", &on), 0);
    EXPECT_EQ(on, 1);

    // WPS is on while it is not disabled.
    ASSERT_EQ(plat_wlan_set_wps_enabled("wlan0", 0), 0);
    // WPS is stored as a disable flag, the inverse of the value passed.
    EXPECT_EQ(stored_int(0, 0, MIB_WLAN_WSC_DISABLE), 1);
    ASSERT_EQ(plat_wlan_get_wps_enabled("wlan0", &on), 0);
    EXPECT_EQ(on, 0);
    ASSERT_EQ(plat_wlan_set_wps_enabled("wlan0", 1), 0);
    EXPECT_EQ(stored_int(0, 0, MIB_WLAN_WSC_DISABLE), 0);
}

namespace {

// Builds a WPA-family record with auth 2; the passphrase is copied up to the field's size and the
// rest stays zero from the value initialisation.
wlan_encryption_cfg wpa(std::uint8_t type, std::uint8_t cipher, std::uint8_t cipher2,
                        const std::string &psk)
{
    wlan_encryption_cfg cfg{};
    cfg.type = type;
    cfg.a.auth = 2;
    cfg.c1.wpa_cipher = cipher;
    cfg.c2.wpa2_cipher = cipher2;
    std::memcpy(cfg.key.wpa.psk, psk.data(), std::min(psk.size(), sizeof cfg.key.wpa.psk));
    return cfg;
}

// Builds a WEP record of type 1: size 1 puts a 5-byte key in key64, any other size a 13-byte key
// in key128.
wlan_encryption_cfg wep(std::uint8_t size, std::uint8_t auth, std::uint8_t key_type)
{
    wlan_encryption_cfg cfg{};
    cfg.type = 1;
    cfg.a.auth = auth;
    cfg.c1.wep_size = size;
    cfg.c2.wep_key_type = key_type;
    if (size == 1)
        std::memcpy(cfg.key.wep.key64, "ab\x01\x02\xff", 5);
    else
        std::memcpy(cfg.key.wep.key128, "0123456789abc", 13);
    return cfg;
}

// Compares raw bytes, so every byte of both records counts, not just the fields set.
bool same(const wlan_encryption_cfg &a, const wlan_encryption_cfg &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST_F(WlanStore, SecurityRecordsRoundTrip)
{
    wlan_encryption_cfg radius = wpa(4, 0, 2, "");
    radius.enable_1x = 1;
    // Extra 802.1X fields on a WPA2 record, which the round trip must carry back.
    radius.a.rs_ip = 0x0a00000a;
    radius.rs_port = 1645;
    std::strcpy(radius.rs_password, "radius-secret");
    struct Case {
        const char *what;
        wlan_encryption_cfg cfg;
    };
    const Case cases[] = {
        {"open", wlan_encryption_cfg{}},
        {"WEP 64-bit, shared key, hex", wep(1, 1, 1)},
        {"WEP 128-bit, open, ASCII", wep(2, 0, 0)},
        {"WPA", wpa(2, 1, 0, "wpa-passphrase")},
        {"WPA2", wpa(4, 0, 2, "a much longer passphrase")},
        {"WPA/WPA2", wpa(6, 3, 2, "mixed")},
        {"WPA2 with a 64-character key", wpa(4, 0, 2, std::string(64, 'k'))},
        {"WPA2 with 802.1X", radius},
    };
    // One main and one virtual interface, to catch a setter or getter that ignores the virtual
    // index.
    for (const char *name : {"wlan0", "wlan1-vap1"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string{name} + ": " + c.what);
            ASSERT_EQ(plat_wlan_set_encryption(name, c.cfg), 0);
            wlan_encryption_cfg read;
            // The read record is filled with 0x5a first, so the byte comparison fails for any byte
            // the getter does not write.
            std::memset(&read, 0x5a, sizeof read);
            ASSERT_EQ(plat_wlan_get_encryption(name, &read), 0);
            EXPECT_TRUE(same(read, c.cfg));
            // The radio comes from the fifth character: wlan0 gives 0 and wlan1-vap1 gives 1; the
            // sixth character is the terminator for wlan0, giving virtual index 0, and a dash for
            // wlan1-vap1, giving index 2.
            EXPECT_EQ(stored_int(name[4] - '0', name[5] ? 2 : 0, MIB_WLAN_ENCRYPT), c.cfg.type);
        }
    }
    // The WPA cipher is written from byte 76 also for WPA2 alone (and not read back for it).
    ASSERT_EQ(plat_wlan_set_encryption("wlan0", wpa(4, 1, 2, "x")), 0);
    EXPECT_EQ(stored_int(0, 0, MIB_WLAN_WPA_CIPHER_SUITE), 1);
}

TEST_F(WlanStore, SecurityTypesWithoutARecordAndBadKeys)
{
    // WPA3 codes and the unused codes: written as type and 802.1X switch only, not read back.
    for (const std::uint8_t type : {3, 5, 16, 20}) {
        SCOPED_TRACE(static_cast<int>(type));
        wlan_encryption_cfg cfg = wpa(type, 1, 2, "ignored");
        // A WPA2 record with passphrase kept is written first, so the check below shows that the
        // second write leaves the passphrase alone.
        ASSERT_EQ(plat_wlan_set_encryption("wlan1", wpa(4, 0, 2, "kept")), 0);
        ASSERT_EQ(plat_wlan_set_encryption("wlan1", cfg), 0);
        EXPECT_EQ(stored_int(1, 0, MIB_WLAN_ENCRYPT), type);
        EXPECT_EQ(stored_text(1, 0, MIB_WLAN_WPA_PSK, 65), "kept");
        wlan_encryption_cfg read{};
        // These types have no record to read back, so the getter fails.
        EXPECT_EQ(plat_wlan_get_encryption("wlan1", &read), -1);
    }
    // A WEP key of no known size: refused before anything is written.
    ASSERT_EQ(plat_wlan_set_encryption("wlan1", wpa(4, 0, 2, "kept")), 0);
    // Size 3 is neither the 64-bit nor the 128-bit size; the type stays at the 4 written just
    // before.
    EXPECT_EQ(plat_wlan_set_encryption("wlan1", wep(3, 0, 0)), -1);
    EXPECT_EQ(stored_int(1, 0, MIB_WLAN_ENCRYPT), 4);
    // A stored WEP size or default key the store should never hold.
    for (const auto &[entry, value] : {std::pair{MIB_WLAN_WEP, 3}, std::pair{MIB_WLAN_WEP_DEFAULT_KEY, 4}}) {
        // A valid WEP record is stored first, then one entry is overwritten directly with a value
        // the getter must refuse.
        ASSERT_EQ(plat_wlan_set_encryption("wlan1", wep(1, 0, 0)), 0);
        wlan_idx = 1;
        vwlan_idx = 0;
        ASSERT_EQ(apmib_set(entry, &value), 1);
        // Only wlan_idx needs resetting, since vwlan_idx was set to 0.
        wlan_idx = 0;
        wlan_encryption_cfg read{};
        EXPECT_EQ(plat_wlan_get_encryption("wlan1", &read), -1) << entry;
    }
}

TEST_F(WlanStore, WepSettings)
{
    wlan_wep_cfg w{};
    w.auth_type = 1;
    w.size = 2;
    w.key_type = 1;
    // A 13-byte key matches size 2, the 128-bit size.
    w.key_len = 13;
    std::memcpy(w.key, "ABCDEFGHIJKLM", 13);
    ASSERT_EQ(plat_wlan_set_encryption_wep("wlan1-vap0", &w), 0);
    wlan_encryption_cfg read{};
    ASSERT_EQ(plat_wlan_get_encryption("wlan1-vap0", &read), 0);
    EXPECT_EQ(read.type, 1);
    EXPECT_EQ(read.a.auth, 1);
    EXPECT_EQ(read.c1.wep_size, 2);
    EXPECT_EQ(read.c2.wep_key_type, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(read.key.wep.key128), 13), "ABCDEFGHIJKLM");
    // Setting WEP through this call stores default key 0.
    EXPECT_EQ(stored_int(1, 1, MIB_WLAN_WEP_DEFAULT_KEY), 0);

    // Refused requests change nothing.
    struct Bad {
        const char *what;
        wlan_wep_cfg cfg;
    };
    // Copies the valid settings and applies one change, so each bad case differs from a good
    // request in one field only.
    const auto with = [&](auto change) {
        wlan_wep_cfg c = w;
        change(c);
        return c;
    };
    const Bad bad[] = {
        {"authentication 3", with([](wlan_wep_cfg &c) { c.auth_type = 3; })},
        {"size 0", with([](wlan_wep_cfg &c) { c.size = 0; })},
        {"key type 2", with([](wlan_wep_cfg &c) { c.key_type = 2; })},
        {"no key", with([](wlan_wep_cfg &c) { c.key_len = 0; })},
        {"a 64-bit key for a 128-bit size", with([](wlan_wep_cfg &c) { c.key_len = 5; })},
    };
    // Clearing to no encryption gives type 0, so a refused request that wrote anything would
    // change the stored type.
    ASSERT_EQ(plat_wlan_set_encryption_none("wlan1-vap0"), 0);
    for (const Bad &b : bad) {
        EXPECT_EQ(plat_wlan_set_encryption_wep("wlan1-vap0", &b.cfg), -1) << b.what;
        EXPECT_EQ(stored_int(1, 1, MIB_WLAN_ENCRYPT), 0) << b.what;
    }
    EXPECT_EQ(plat_wlan_set_encryption_wep("wlan1-vap0", nullptr), -1);

    // With 802.1X the RADIUS server stays as stored.
    wlan_encryption_cfg radius = wpa(4, 0, 2, "");
    radius.enable_1x = 1;
    radius.a.rs_ip = 0x0100007f;
    radius.rs_port = 1812;
    std::strcpy(radius.rs_password, "kept");
    ASSERT_EQ(plat_wlan_set_encryption("wlan1-vap0", radius), 0);
    // Switching 802.1X on for WEP keeps the RADIUS server, port and password stored by the WPA2
    // record above.
    w.enable_1x = 1;
    ASSERT_EQ(plat_wlan_set_encryption_wep("wlan1-vap0", &w), 0);
    ASSERT_EQ(plat_wlan_get_encryption("wlan1-vap0", &read), 0);
    EXPECT_EQ(read.a.rs_ip, 0x0100007fu);
    EXPECT_EQ(read.rs_port, 1812);
    EXPECT_STREQ(read.rs_password, "kept");
}

TEST_F(WlanStore, AccessControlTableIsEmptied)
{
    // The selection is left at radio 1, virtual index 2, for the whole test, so the table count is
    // read where the rows were added.
    wlan_idx = 1;
    vwlan_idx = 2;
    unsigned char row[APMIB_SIZEOF_MIB_WLAN_ACL_TBL] = {0x02, 0, 0, 0, 0, 1};
    ASSERT_EQ(apmib_set(APMIB_TBL_ADD(MIB_WLAN_ACL_TBL_NUM), row), 1);
    // The second row differs from the first in its last byte.
    row[5] = 2;
    ASSERT_EQ(apmib_set(APMIB_TBL_ADD(MIB_WLAN_ACL_TBL_NUM), row), 1);
    // The call takes no interface, so it works on the current selection.
    ASSERT_EQ(plat_wlan_delall_macfilter(), 0);
    int count = -1;
    ASSERT_EQ(apmib_get(MIB_WLAN_ACL_TBL_NUM, &count), 1);
    EXPECT_EQ(count, 0);
}

TEST_F(WlanStore, BackhaulCredentials)
{
    // The backhaul credentials are written to radio 0, virtual index 1, which is also the
    // selection left current before the call.
    wlan_idx = 0;
    vwlan_idx = 1;
    StdoutCapture out;
    ASSERT_EQ(plat_system_set_up_backhaul_credentials(), 0);
    const std::string ssid = stored_text(0, 1, MIB_WLAN_SSID, 33);
    const std::string key = stored_text(0, 1, MIB_WLAN_WPA_PSK, 65);
    // 20 characters: the 11-character prefix and 9 characters from the listed set.
    ASSERT_EQ(ssid.size(), 20u);
    EXPECT_EQ(ssid.substr(0, 11), "EasyMeshBH-");
    EXPECT_EQ(ssid.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890", 11),
              std::string::npos);
    // The key is 30 characters, each from the listed set.
    ASSERT_EQ(key.size(), 30u);
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "1234567890~!@#0^&*()_+{}[]:;..?"),
              std::string::npos);
    // The same key is written as the WPS passphrase.
    EXPECT_EQ(stored_text(0, 1, MIB_WLAN_WSC_PSK, 65), key);
    EXPECT_EQ(stored_int(0, 1, MIB_WLAN_WSC_AUTH), 32);
    EXPECT_EQ(stored_int(0, 1, MIB_WLAN_WSC_ENC), 8);
    EXPECT_EQ(stored_int(0, 1, MIB_WLAN_WSC_CONFIGURED), 1);
    EXPECT_EQ(stored_int(0, 1, MIB_WLAN_WPA2_CIPHER_SUITE), 2);
    EXPECT_EQ(stored_int(0, 1, MIB_WLAN_HIDDEN_SSID), 1);
    // The main interface keeps the SSID it had before the call.
    EXPECT_EQ(stored_text(0, 0, MIB_WLAN_SSID, 33), "HomeRouter-5G") << "the main SSID stays";
    // The captured output must not contain the generated key anywhere.
    EXPECT_EQ(out.text().find(key), std::string::npos) << "the key is never printed";

    fail_store("set WLAN_SSID");
    StdoutCapture failed;
    // A failed SSID write makes the whole call return -1 and print which entry failed.
    EXPECT_EQ(plat_system_set_up_backhaul_credentials(), -1);
    EXPECT_NE(failed.text().find("[Error] : Failed to set AP mib MIB_WLAN_SSID"), std::string::npos);
}

TEST_F(WlanStore, StoreReadsByKind)
{
    // Scalars come through a cleared int, whatever their size in the store.
    int mode = 0x5a5a5a5a;
    ASSERT_EQ(plat_wlan_mib_get("wlan0", MIB_DHCP_MODE, &mode, PLAT_WLAN_KIND_BYTE), 0);
    EXPECT_EQ(mode, 2);
    mode = 0x5a5a5a5a;
    // The link-side reader takes the entry and kind in the other order but must clear the int the
    // same way.
    ASSERT_EQ(plat_link_get_apmib(MIB_DHCP_MODE, PLAT_WLAN_KIND_BYTE, &mode), 0);
    EXPECT_EQ(mode, 2);
    char ssid[APMIB_SIZEOF_MIB_WLAN_SSID] = {};
    ASSERT_EQ(plat_wlan_mib_get("wlan1-vap1", MIB_WLAN_SSID, ssid, PLAT_WLAN_KIND_STRING), 0);
    EXPECT_STREQ(ssid, "HomeRouter-Guest-2.4G");
    const char text[] = "Written";
    ASSERT_EQ(plat_wlan_mib_set("wlan1-vap1", MIB_WLAN_SSID, text, PLAT_WLAN_KIND_STRING), 0);
    EXPECT_EQ(stored_text(1, 2, MIB_WLAN_SSID, 33), "Written");
    // An entry number the store does not know is refused.
    EXPECT_EQ(plat_link_get_apmib(99999, PLAT_WLAN_KIND_DWORD, &mode), -1);
    // A null buffer is refused on both the read and the write path.
    EXPECT_EQ(plat_wlan_mib_get("wlan0", MIB_WLAN_SSID, nullptr, 2), -1);
    EXPECT_EQ(plat_wlan_mib_set("wlan0", MIB_WLAN_SSID, nullptr, 2), -1);
}
