// Live Wi-Fi state through the simulated driver: station counts and tables (bounded by the
// caller and by the driver's limit), signal strength, the interface of a station, removing and
// blocking stations, driver settings, link state and the driver's /proc files.
#include "wlan_test_support.h"

#include <cstring>
#include <memory>

#include <sys/stat.h>

using namespace wlan_test;

namespace {

// Fixture that puts scripts named hostapd_cli, iwpriv and wscd, each exiting 0, ahead of the real
// PATH. It restores PATH afterwards so that later tests see the original.
class WlanStation : public WlanTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first because the scripts are written under file().
        WlanTest::SetUp();
        // Programs the functions start: stand-ins that succeed.
        const char *path = std::getenv("PATH");
        // An unset PATH is kept as an empty string so that TearDown can still restore something.
        saved_path_ = path != nullptr ? path : "";
        for (const char *program : {"hostapd_cli", "iwpriv", "wscd"}) {
            const std::string file_name = file("bin/") + program;
            // The scripts must be marked 0755, or a PATH lookup would find them but could not run
            // them.
            write_file(file_name, "#!/bin/sh\nexit 0\n");
            ::chmod(file_name.c_str(), 0755);
        }
        ::setenv("PATH", (file("bin") + ":" + saved_path_).c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("PATH", saved_path_.c_str(), 1);
        WlanTest::TearDown();
    }
    std::string saved_path_;
};

} // namespace

TEST_F(WlanStation, StationTablesAreBoundedByTheCallerAndTheDriversLimit)
{
    struct Case {
        int stations; // in the driver's table
        int max;      // records the caller has room for
        int copied;
    };
    // Traced: the count is min(stations, 64) and the records copied are min(stations, max, 64). 70
    // stations with room for 100 copies 64, 70 with room for 10 copies 10, and room for 0 copies
    // nothing.
    const Case cases[] = {{0, 64, 0},  {1, 64, 1},  {64, 64, 64}, {70, 100, 64},
                          {70, 10, 10}, {5, 3, 3},  {5, 0, 0},    {64, 63, 63}};
    // The same cases run on wlan1-vap0 through the classic driver and on wlan0 through the ax
    // driver. The ax interface needs ax_station_list prepared first.
    for (const bool ax : {false, true}) {
        const char *ifname = ax ? "wlan0" : "wlan1-vap0";
        if (ax)
            ax_station_list(ifname);
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << ifname << ": " << c.stations << " stations, room for "
                                              << c.max);
            stations(ifname, c.stations);
            int count = -1;
            ASSERT_EQ(plat_wlan_get_wlan_sta_num(ifname, &count), 0);
            EXPECT_EQ(count, std::min(c.stations, PLAT_WLAN_MAX_STA));

            // Exactly max records: the sanitizer sees any write beyond them.
            auto buf = std::make_unique<plat_wlan_sta_info[]>(static_cast<std::size_t>(c.max));
            int copied = -1;
            ASSERT_EQ(platapi_wlan_get_sta_info(ifname, buf.get(), c.max, &copied), 0);
            EXPECT_EQ(copied, c.copied);
            for (int i = 0; i < copied; ++i) {
                const auto mac = station_mac(i + 1);
                EXPECT_EQ(std::memcmp(buf[i].addr, mac.data(), 6), 0) << i;
                // As filled by stations(), station n has signal 40 + n % 50 and link time 100 + n.
                // Record i holds station i + 1.
                EXPECT_EQ(buf[i].rssi, 40 + (i + 1) % 50) << i;
                EXPECT_EQ(buf[i].link_time, static_cast<std::uint32_t>(101 + i)) << i;
            }
        }
    }
    int copied = 0;
    plat_wlan_sta_info one[1];
    // A negative max, a null buffer and an unknown interface are each refused.
    EXPECT_EQ(platapi_wlan_get_sta_info("wlan1-vap0", one, -1, &copied), -1);
    EXPECT_EQ(platapi_wlan_get_sta_info("wlan1-vap0", nullptr, 1, &copied), -1);
    EXPECT_EQ(platapi_wlan_get_sta_info("wlan7", one, 1, &copied), -1);
}

TEST_F(WlanStation, AnInterfaceTheDriverDoesNotKnowFailsAndIsLogged)
{
    // Removing the interface's directory from the simulated driver makes the count, the table and
    // the signal lookups all fail.
    std::filesystem::remove_all(file("drv/wifi/wlan1-vap3"));
    int count = 0;
    EXPECT_EQ(plat_wlan_get_wlan_sta_num("wlan1-vap3", &count), -1);
    plat_wlan_sta_info one[1];
    EXPECT_EQ(platapi_wlan_get_sta_info("wlan1-vap3", one, 1, &count), -1);
    // Even on failure the copied count is set to 0 rather than left as before.
    EXPECT_EQ(count, 0);
    std::uint8_t rssi = 0;
    EXPECT_EQ(plat_wlan_get_Rssi("wlan1-vap3", station_mac(1).data(), &rssi), -1);
}

TEST_F(WlanStation, SignalOfAStation)
{
    stations("wlan1", 70);
    std::uint8_t rssi = 0;
    ASSERT_EQ(plat_wlan_get_Rssi("wlan1", station_mac(1).data(), &rssi), 0);
    // Traced: station 1 reads 40 + 1 = 41 and station 64 reads 40 + 14 = 54. Station 65 lies past
    // the 64 records the driver reports, so it is not found.
    EXPECT_EQ(rssi, 41);
    ASSERT_EQ(plat_wlan_get_Rssi("wlan1", station_mac(64).data(), &rssi), 0);
    EXPECT_EQ(rssi, 40 + 64 % 50);
    // Beyond the driver's 64 records, and a stranger: not found.
    EXPECT_EQ(plat_wlan_get_Rssi("wlan1", station_mac(65).data(), &rssi), -1);
    EXPECT_EQ(plat_wlan_get_Rssi("wlan1", station_mac(200).data(), &rssi), -1);
    EXPECT_EQ(plat_wlan_get_Rssi("wlan0", station_mac(1).data(), &rssi), -1) << "no stations";

    std::vector<std::uint8_t> records(PLAT_WLAN_STA_EXTRA_BUF);
    ASSERT_EQ(plat_wlan_get_wlan_sta_extra_info("wlan1", records.data()), 0);
    // Records are PLAT_WLAN_STA_EXTRA_SIZE bytes each. Record 3 holds station 3's MAC at offset 2,
    // and its byte 23 holds that station's signal, 40 + 3 = 43.
    EXPECT_EQ(std::memcmp(&records[3 * PLAT_WLAN_STA_EXTRA_SIZE + 2], station_mac(3).data(), 6), 0);
    EXPECT_EQ(records[3 * PLAT_WLAN_STA_EXTRA_SIZE + 23], 43);
}

TEST_F(WlanStation, TheInterfaceOfAStation)
{
    stations("wlan0", 2);
    driver_file("/proc/wlan1-vap0/sta_info",
                "-- STA info table -- (active: 1)\n" + station_block(9));
    // The buffer is preset so the test shows it is overwritten, including with an empty name when
    // no interface holds the station.
    char name[PLAT_WLAN_IFNAME_SIZE] = "stale";
    StdoutCapture out;
    ASSERT_EQ(plat_wlan_get_interface_by_sta_mac(station_mac(9).data(), name), 0);
    EXPECT_STREQ(name, "wlan1-vap0");
    ASSERT_EQ(plat_wlan_get_interface_by_sta_mac(station_mac(2).data(), name), 0);
    EXPECT_STREQ(name, "wlan0");
    // A station on no interface: an empty name, still success; interfaces without a table are
    // passed over.
    ASSERT_EQ(plat_wlan_get_interface_by_sta_mac(station_mac(77).data(), name), 0);
    EXPECT_STREQ(name, "");
    const std::string text = out.text();
    EXPECT_NE(text.find("Get the ifname : wlan1-vap0 by mac 021122334409"), std::string::npos) << text;
    EXPECT_NE(text.find("This sta 02112233444d is not connect to any interface."), std::string::npos)
        << text;
    EXPECT_NE(text.find("File /proc/wlan1-vap3/sta_info is invalid."), std::string::npos) << text;
}

TEST_F(WlanStation, RemovingAStation)
{
    // wlan1-vap0 runs on the classic driver: the driver's delete request.
    stations("wlan1-vap0", 3);
    // The classic driver receives a disassoc for station 2, leaving 2 of 3 stations.
    ASSERT_EQ(plat_wlan_del_sta_by_mac("wlan1-vap0", station_mac(2).data()), 0);
    int count = 0;
    ASSERT_EQ(plat_wlan_get_wlan_sta_num("wlan1-vap0", &count), 0);
    EXPECT_EQ(count, 2);
    // wlan0 runs on the 802.11ax driver: hostapd takes the station off.
    stations("wlan0", 1);
    ASSERT_EQ(plat_wlan_del_sta_by_mac("wlan0", station_mac(1).data()), 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "@ wifi-driver wlan1-vap0 disassoc 02:11:22:33:44:02",
                              "hostapd_cli -i wlan0 disassociate 02:11:22:33:44:01"}));

    // A station that is not there, and names that are no interface: nothing is sent.
    StdoutCapture out;
    // A second removal of station 2 fails because the driver's table no longer has it.
    EXPECT_EQ(plat_wlan_del_sta_by_mac("wlan1-vap0", station_mac(2).data()), -1);
    EXPECT_NE(out.text().find("ERROR cannot find this sta in wlan1-vap0"), std::string::npos);
    // Names containing separators, spaces, path parts or an out-of-range vap are refused before
    // any command runs. The log therefore stays at the two earlier commands.
    for (const char *bad : {"wlan0;reboot", "wlan0 -i eth0", "../wlan0", "wlan0-vap9"})
        EXPECT_EQ(plat_wlan_del_sta_by_mac(bad, station_mac(1).data()), -1) << bad;
    EXPECT_EQ(plat_wlan_del_sta_by_mac("wlan0", nullptr), -1);
    EXPECT_EQ(commands().size(), 2u);
}

TEST_F(WlanStation, BlockingAStation)
{
    // The first six bytes are the station's MAC. The same request blocks on both drivers through
    // one driver command form.
    std::uint8_t request[PLAT_WLAN_BLOCK_REQ_SIZE] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 1};
    ASSERT_EQ(plat_wlan_block_sta("wlan1", request), 0); // classic driver
    ASSERT_EQ(plat_wlan_block_sta("wlan0-vap1", request), 0); // ax driver
    EXPECT_EQ(commands(), (std::vector<std::string>{"@ wifi-driver wlan1 block 0a:0b:0c:0d:0e:0f",
                                                    "@ wifi-driver wlan0-vap1 block 0a:0b:0c:0d:0e:0f"}));
    EXPECT_EQ(plat_wlan_block_sta("wlan1", nullptr), -1);
    // An interface name outside the known set is refused.
    EXPECT_EQ(plat_wlan_block_sta("wlan3", request), -1);
}

TEST_F(WlanStation, DriverSettings)
{
    // channel and monitor_sta_enabled are read back from the simulated driver's settings.
    driver_setting("wlan0", "channel", "149");
    driver_setting("wlan0", "monitor_sta_enabled", "1");
    int value = 0;
    ASSERT_EQ(plat_wlan_get_currentchannel("wlan0", &value), 0);
    EXPECT_EQ(value, 149);
    ASSERT_EQ(plat_wlan_get_channel_drv("wlan0", &value), 0);
    EXPECT_EQ(value, 149);
    ASSERT_EQ(plat_wlan_get_monitor_mode("wlan0", &value), 0);
    EXPECT_EQ(value, 1);
    // PHY band, modes, width, sideband and channel from the store; the current channel from
    // the driver.
    ASSERT_EQ(plat_wlan_set_channel("wlan0", 36), 0);
    std::uint8_t band[6] = {};
    ASSERT_EQ(plat_wlan_get_band_info("wlan0", band), 0);
    // The first five values come from the store, including the 36 just set, and the last is the
    // driver's current channel 149.
    EXPECT_EQ(std::vector<int>(band, band + 6), (std::vector<int>{2, 204, 2, 1, 36, 149}));

    // A setting the driver does not have, names that do not fit, sizes out of range.
    StdoutCapture out;
    char buf[8];
    EXPECT_EQ(apmib_get_wlan_drv("wlan0", "nosuchsetting", buf, 4), -1);
    // A 31-character setting name, a size of 0 or 257, and an unknown interface are all refused.
    // The driver's failure and "invalid argument" are printed.
    EXPECT_EQ(apmib_get_wlan_drv("wlan0", std::string(31, 'c').c_str(), buf, 4), -1);
    EXPECT_EQ(apmib_get_wlan_drv("wlan0", "channel", buf, 0), -1);
    EXPECT_EQ(apmib_get_wlan_drv("wlan0", "channel", buf, 257), -1);
    EXPECT_EQ(apmib_get_wlan_drv("wlan5", "channel", buf, 1), -1);
    const std::string text = out.text();
    EXPECT_NE(text.find("[HWL8192CD_IOCTL_GET_MIB] failed"), std::string::npos) << text;
    EXPECT_NE(text.find("invalid argument"), std::string::npos) << text;

    // Monitor mode is switched with iwpriv, named by us.
    ASSERT_EQ(plat_wlan_set_monitor_mode("wlan1-vap2", 1), 0);
    // A name with ';' is refused, so only the iwpriv command for wlan1-vap2 is recorded.
    EXPECT_EQ(plat_wlan_set_monitor_mode("wlan1;id", 1), -1);
    EXPECT_EQ(commands(), (std::vector<std::string>{"iwpriv wlan1-vap2 set_mib monitor_sta_enabled=1"}));
}

TEST_F(WlanStation, LinkState)
{
    driver_setting("wlan0-vxd", "state", "4");
    driver_setting("wlan0-vxd", "ssid", "Upstream AP");
    plat_wlan_bss_info info;
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_EQ(plat_wlan_get_WlBssInfo("wlan0-vxd", &info), 0);
    EXPECT_EQ(info.state, 4);
    EXPECT_STREQ(info.ssid, "Upstream AP");
    // getWlBssInfo_andlink succeeds at state 4 and fails at state 2, yet it still fills info with
    // the state it read.
    EXPECT_EQ(getWlBssInfo_andlink("wlan0-vxd", &info), 0);
    driver_setting("wlan0-vxd", "state", "2");
    EXPECT_EQ(getWlBssInfo_andlink("wlan0-vxd", &info), -1);
    EXPECT_EQ(info.state, 2);
    EXPECT_EQ(plat_wlan_get_WlBssInfo("wlan0-vxd", nullptr), -1);
}

TEST_F(WlanStation, InterfaceUptime)
{
    struct Case {
        const char *line; // nullptr: no stats file
        int rc, seconds;
    };
    const Case cases[] = {
        {"up_time: 1 hr 2 min 3 sec", 0, 3723}, {"up_time: 2 min 3 sec", 0, 123},
        {"up_time: 45 sec", 0, 45},             {"  up_time:   0 sec", 0, 0},
        {nullptr, 0, -7},                       {"up_time: soon", -1, -7},
        {"tx_packets: 5", -1, -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line ? c.line : "no file");
        // The previous case's file is removed so that the nullptr case really has no stats file.
        std::filesystem::remove(file("drv/proc/wlan1/stats"));
        if (c.line != nullptr)
            driver_file("/proc/wlan1/stats", std::string{"tx_bytes: 1\n"} + c.line + "\nrx_bytes: 2\n");
        int seconds = -7;
        EXPECT_EQ(plat_wlan_get_uptime("wlan1", &seconds), c.rc);
        EXPECT_EQ(seconds, c.seconds);
    }
}

TEST_F(WlanStation, CountersAndSettingsFromTheDriversFiles)
{
    stations("wlan0-vap2", 3);
    int n = 0;
    // The terminal count follows the stations in the interface's sta_info file. A missing file
    // fails with "fopen ... error".
    ASSERT_EQ(plat_wlan_get_terminalNum("wlan0-vap2", &n), 0);
    EXPECT_EQ(n, 3);
    {
        StdoutCapture out;
        EXPECT_EQ(plat_wlan_get_terminalNum("wlan0-vap3", &n), -1);
        EXPECT_NE(out.text().find("fopen /proc/wlan0-vap3/sta_info error"), std::string::npos);
    }

    // The SSID a client interface looks for, blanks and all; the ax driver names it otherwise.
    const std::string staconfig =
        "dot11DesiredSSID:(Len 11) Uplink Home\ndot11SSIDtoScan:(Len 9) Scan Name\n";
    driver_file("/proc/wlan1-vxd/mib_staconfig", staconfig);
    driver_file("/proc/wlan0-vxd/mib_staconfig", staconfig);
    char ssid[PLAT_WLAN_SSID_SIZE];
    // The classic client interface reads dot11DesiredSSID and the ax one reads dot11SSIDtoScan.
    // The text after "(Len N) " is kept with its blanks.
    ASSERT_EQ(plat_wlan_get_wlan_sta_config("wlan1-vxd", ssid), 0);
    EXPECT_STREQ(ssid, "Uplink Home");
    ASSERT_EQ(plat_wlan_get_wlan_sta_config("wlan0-vxd", ssid), 0);
    EXPECT_STREQ(ssid, "Scan Name");
    driver_file("/proc/wlan1-vxd/mib_staconfig",
                "dot11DesiredSSID:(Len 40) " + std::string(40, 'L') + "\n");
    ASSERT_EQ(plat_wlan_get_wlan_sta_config("wlan1-vxd", ssid), 0);
    // A 40-character SSID is cut to 32 characters.
    EXPECT_EQ(std::string(ssid), std::string(32, 'L'));

    driver_file("/proc/wlan1/mib_wsc", "wsc_version: 2\nwsc_enable:  1\n");
    // Blanks after "wsc_enable:" are skipped when reading the value 1.
    ASSERT_EQ(plat_wlan_get_wlan_wsc_info("wlan1", &n), 0);
    EXPECT_EQ(n, 1);

    driver_file("/proc/wlan0/stats",
                "up_time: 5 sec\ntx_packets: 10\ntx_bytes: 8589934592\ntx_fails: 3\n"
                "tx_drops: 4\nrx_packets: 20\nrx_bytes: 2000\nrx_errors: 5\nrx_data_drops: 6\n");
    plat_wlan_stats stats;
    std::memset(&stats, 0x5a, sizeof stats);
    ASSERT_EQ(plat_wlan_get_wifi_stats("/proc/wlan0/stats", &stats), 0);
    EXPECT_EQ(stats.tx_packets, 10u);
    // 8589934592 is 2^33, so tx_bytes must be read as a 64-bit counter. The up_time line in the
    // same file is ignored.
    EXPECT_EQ(stats.tx_bytes, 8589934592u);
    EXPECT_EQ(stats.tx_fails, 3u);
    EXPECT_EQ(stats.tx_drops, 4u);
    EXPECT_EQ(stats.rx_packets, 20u);
    EXPECT_EQ(stats.rx_bytes, 2000u);
    EXPECT_EQ(stats.rx_errors, 5u);
    EXPECT_EQ(stats.rx_data_drops, 6u);
    EXPECT_EQ(plat_wlan_get_wifi_stats("/proc/wlan1-vap3/stats", &stats), -1);
}

TEST_F(WlanStation, DetailsOfTheFirstStation)
{
    driver_file("/proc/wlan0/sta_info",
                "-- STA info table -- (active: 2)\n"
                "1: stat_info...\n"
                "    hwaddr: 0A1B2C3D4E5F\n"
                "    rssi: 48 (-52 dBm)\n"
                "    current_tx_rate: MCS 7\n"
                "    current_rx_rate: VHT NSS2 MCS9\n"
                "    tx_bytes_1s: 100 (bytes) 1234\n"
                "    rx_bytes_1s: 4321\n"
                "    snr0: 40\n    snr1: 0\n    snr2: 35\n"
                "    snr3: 1\n    snr4: 2\n    snr5: 3\n    snr6: 4\n    snr7: 5\n    snr8: 6\n"
                "    snr9: 7\n"
                "2: stat_info...\n"
                "    hwaddr: 021122334455\n"
                "    rssi: 90\n");
    plat_wlan_sta_detail rec;
    std::memset(&rec, 0x5a, sizeof rec);
    // Only the first station block is read, and the MAC text is formatted in lowercase.
    ASSERT_EQ(plat_wlan_get_sta_info(nullptr, "/proc/wlan0/sta_info", &rec), 0);
    EXPECT_STREQ(rec.mac_text, "0a1b2c3d4e5f") << "formatted by us";
    EXPECT_STREQ(rec.mac_colon, "0a:1b:2c:3d:4e:5f");
    EXPECT_EQ(rec.mac[5], 0x5f);
    // The signal comes from "(-52 dBm)". The rates keep the number after "MCS", giving "7" and
    // "9". tx_bytes_1s takes the last number on its line.
    EXPECT_EQ(rec.rssi, -52);
    EXPECT_STREQ(rec.tx_rate, "7");
    EXPECT_STREQ(rec.rx_rate, "9");
    EXPECT_EQ(rec.tx_bytes_1s, 1234u);
    EXPECT_EQ(rec.rx_bytes_1s, 4321u);
    // Zero SNR values are skipped and collection stops at 8. Traced: 40, 35, 1, 2, 3, 4, 5 and 6
    // are kept, so snr9's 7 is dropped.
    ASSERT_EQ(rec.snr_num, PLAT_WLAN_MAX_SNR) << "at most 8 values";
    EXPECT_EQ(rec.snr[0], 40);
    EXPECT_EQ(rec.snr[1], 35);
    EXPECT_EQ(rec.snr[7], 6);

    // A one-digit and a three-digit signal are read whole; the rate without MCS is its word.
    driver_file("/proc/wlan1/sta_info",
                "1: stat_info...\n    hwaddr: 021122334455\n    rssi: 100\n"
                "    current_tx_rate: 866 Mbps\n    rx_rate: 54\n");
    ASSERT_EQ(plat_wlan_get_sta_info(nullptr, "/proc/wlan1/sta_info", &rec), 0);
    // Without a dBm part the signal is rssi minus 100, so 100 reads 0 and 5 reads -95. A rate
    // without "MCS" keeps its first word, and a line keyed "rx_rate" is read too.
    EXPECT_EQ(rec.rssi, 0);
    EXPECT_STREQ(rec.tx_rate, "866");
    EXPECT_STREQ(rec.rx_rate, "54");
    driver_file("/proc/wlan1/sta_info", "1: stat_info...\n    rssi: 5\n");
    ASSERT_EQ(plat_wlan_get_sta_info(nullptr, "/proc/wlan1/sta_info", &rec), 0);
    EXPECT_EQ(rec.rssi, -95);
    // A block with no hwaddr line leaves an empty MAC text.
    EXPECT_STREQ(rec.mac_text, "");
    EXPECT_EQ(plat_wlan_get_sta_info(nullptr, "/proc/wlan1-vap3/sta_info", &rec), -1);
}

TEST_F(WlanStation, PushButtonOnlyOnAnEnabledInterfaceWithWps)
{
    // wlan0-vap2 is off from the factory; wlan1 has WPS switched off here.
    ASSERT_EQ(plat_wlan_set_wps_enabled("wlan1", 0), 0);
    // An interface that is off, or one with WPS off, returns 0 yet starts nothing. A bad name
    // returns -1.
    EXPECT_EQ(plat_wlan_trigger_wps("wlan0-vap2", 1, 0), 0);
    EXPECT_EQ(plat_wlan_trigger_wps("wlan1", 1, 1), 0);
    EXPECT_EQ(plat_wlan_trigger_wps("wlan1;reboot", 1, 1), -1);
    EXPECT_TRUE(commands().empty());
    // With flag 1 only the daemon is asked (the start mark is a file in /var: see the test
    // in the simulated router).
    EXPECT_EQ(plat_wlan_trigger_wps("wlan0", 1, 0), 0);
    // Flag 1 on an enabled interface runs only "wscd -sig_pbc". The WPS status read right after is
    // 0.
    EXPECT_EQ(commands(), (std::vector<std::string>{"wscd -sig_pbc wlan0"}));
    int status = -1;
    EXPECT_EQ(plat_wlan_get_wps_status("wlan0", &status), 0);
    EXPECT_EQ(status, 0);
}
