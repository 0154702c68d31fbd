// Checks the end-to-end tests (tests/wlan_e2e_test.cpp) run inside the simulated router, with
// the router's store, driver and /var: "sim/router exec ... platadapter_test
// --gtest_filter=WlanInRouter.NAME" with PLATADAPTER_IN_ROUTER=1 and the station to look for
// in WLAN_IF, WLAN_MAC (aa:bb:cc:dd:ee:ff), WLAN_RSSI (dBm) and WLAN_CONNECTED (seconds).
// Anywhere else they skip themselves.
#include "wlan_test_support.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

using namespace wlan_test;

namespace {

class WlanInRouter : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *inside = std::getenv("PLATADAPTER_IN_ROUTER");
        if (inside == nullptr || std::strcmp(inside, "1") != 0)
            GTEST_SKIP() << "runs inside the simulated router (tests/wlan_e2e_test.cpp)";
        ASSERT_NE(apmib_init(), 0);
    }
    static std::string env(const char *name)
    {
        const char *value = std::getenv(name);
        return value != nullptr ? value : "";
    }
    static std::array<std::uint8_t, 6> mac()
    {
        unsigned b[6] = {};
        EXPECT_EQ(std::sscanf(env("WLAN_MAC").c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1],
                              &b[2], &b[3], &b[4], &b[5]),
                  6);
        std::array<std::uint8_t, 6> out{};
        for (int i = 0; i < 6; ++i)
            out[i] = static_cast<std::uint8_t>(b[i]);
        return out;
    }
};

} // namespace

TEST_F(WlanInRouter, StationIsSeen)
{
    const std::string ifname = env("WLAN_IF");
    const auto station = mac();
    const int dbm = std::atoi(env("WLAN_RSSI").c_str());

    int count = 0;
    ASSERT_EQ(plat_wlan_get_wlan_sta_num(ifname.c_str(), &count), 0);
    EXPECT_EQ(count, 1);
    std::uint8_t rssi = 0;
    ASSERT_EQ(plat_wlan_get_Rssi(ifname.c_str(), station.data(), &rssi), 0);
    EXPECT_EQ(rssi, dbm + 100);

    plat_wlan_sta_info records[4] = {};
    int copied = 0;
    ASSERT_EQ(platapi_wlan_get_sta_info(ifname.c_str(), records, 4, &copied), 0);
    ASSERT_EQ(copied, 1);
    EXPECT_EQ(std::memcmp(records[0].addr, station.data(), 6), 0);
    EXPECT_EQ(records[0].link_time, static_cast<std::uint32_t>(std::atoi(env("WLAN_CONNECTED").c_str())));

    char name[PLAT_WLAN_IFNAME_SIZE] = {};
    ASSERT_EQ(plat_wlan_get_interface_by_sta_mac(station.data(), name), 0);
    EXPECT_EQ(std::string(name), ifname);
    ASSERT_EQ(plat_wlan_get_terminalNum(ifname.c_str(), &count), 0);
    EXPECT_EQ(count, 1);

    plat_wlan_sta_detail detail{};
    ASSERT_EQ(plat_wlan_get_sta_info(nullptr, ("/proc/" + ifname + "/sta_info").c_str(), &detail), 0);
    EXPECT_EQ(std::string(detail.mac_colon), env("WLAN_MAC"));
    EXPECT_EQ(detail.rssi, dbm);
}

// Only asks for the removal (on the 802.11ax driver hostapd does it, out of the driver's table).
TEST_F(WlanInRouter, RemoveStation)
{
    EXPECT_EQ(plat_wlan_del_sta_by_mac(env("WLAN_IF").c_str(), mac().data()), 0);
}

TEST_F(WlanInRouter, StationIsRemoved)
{
    const std::string ifname = env("WLAN_IF");
    const auto station = mac();
    ASSERT_EQ(plat_wlan_del_sta_by_mac(ifname.c_str(), station.data()), 0);
    int count = -1;
    ASSERT_EQ(plat_wlan_get_wlan_sta_num(ifname.c_str(), &count), 0);
    EXPECT_EQ(count, 0);
    std::uint8_t rssi = 0;
    EXPECT_EQ(plat_wlan_get_Rssi(ifname.c_str(), station.data(), &rssi), -1);
    // Gone from the table: a second removal finds nothing to remove.
    EXPECT_EQ(plat_wlan_del_sta_by_mac(ifname.c_str(), station.data()), -1);
}

// /var/wlan0/monitor_sta_info and /var/roaming_info_wlan0 as the e2e test wrote them: the
// station of WLAN_MAC at WLAN_RSSI dBm, and 70 roaming candidates.
TEST_F(WlanInRouter, MonitorAndRoamingFiles)
{
    const auto station = mac();
    std::uint8_t rssi = 0;
    ASSERT_EQ(plat_wlan_get_staRssi("wlan0", station.data(), &rssi), 0);
    EXPECT_EQ(rssi, std::atoi(env("WLAN_RSSI").c_str()) + 100);
    const std::uint8_t stranger[6] = {0x0e, 1, 2, 3, 4, 5};
    ASSERT_EQ(plat_wlan_get_staRssi("wlan0", stranger, &rssi), 0);
    EXPECT_EQ(rssi, 0);
    EXPECT_EQ(plat_wlan_get_staRssi("wlan1", station.data(), &rssi), -1) << "no monitor file";

    // Exactly PLAT_WLAN_MAX_STA records: more candidates in the file are never written.
    auto recs = std::make_unique<plat_wlan_roaming_sta[]>(PLAT_WLAN_MAX_STA);
    ASSERT_EQ(plat_wlan_get_roaming_sta("wlan0", recs.get()), 0);
    EXPECT_EQ(recs[0].sta_num, PLAT_WLAN_MAX_STA);
    EXPECT_EQ(std::memcmp(recs[0].mac, station.data(), 6), 0);
    EXPECT_EQ(recs[0].rssi, 30);
    EXPECT_EQ(recs[0].rx_rate, 144);
    EXPECT_EQ(recs[0].tx_rate, 866);
    EXPECT_EQ(recs[0].channel, 36);
    EXPECT_EQ(recs[0].bw, 80);
    EXPECT_EQ(recs[0].tx_pkts, 1000u);
    EXPECT_EQ(recs[0].low_qos, 1);
    EXPECT_EQ(recs[0].fail_ratio, 3);
    EXPECT_EQ(recs[0].retry_ratio, 12);
    EXPECT_EQ(recs[63].mac[5], 63);
    EXPECT_EQ(recs[63].rssi, 63);
    // The file is taken: a second read finds none.
    EXPECT_EQ(plat_wlan_get_roaming_sta("wlan0", recs.get()), -1);
}

TEST_F(WlanInRouter, PushButton)
{
    ASSERT_EQ(plat_wlan_trigger_wps("wlan0", 0, 0), 0);
}

// WLAN_LAN_MAC and WLAN_IF_MAC: the addresses of br0 and WLAN_IF as "ip link" shows them.
TEST_F(WlanInRouter, MacAddresses)
{
    const auto upper_hex = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
        for (char &c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    char text[PLAT_WLAN_MAC_TEXT_SIZE] = {};
    ASSERT_EQ(plat_wlan_getLanMacAddr(text), 0);
    EXPECT_EQ(std::string(text), upper_hex(env("WLAN_LAN_MAC")));
    ASSERT_EQ(plat_wlan_get_WlanMacAddr(text, env("WLAN_IF").c_str()), 0);
    EXPECT_EQ(std::string(text), upper_hex(env("WLAN_IF_MAC")));
    EXPECT_EQ(plat_wlan_get_WlanMacAddr(text, "br0"), -1) << "not a Wi-Fi interface";

    const long uptime = get_online_time();
    EXPECT_GE(uptime, 0);
    EXPECT_LT(uptime, 3600) << "the router's own uptime, not the host's";
}
