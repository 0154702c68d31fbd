// The Wi-Fi half of libplatadapter in the simulated router: stations a person adds with
// "sim/router wifi" are what the library sees inside the router, and what it asks of the driver
// and the programs it starts shows in the command log. The library's side runs as the
// WlanInRouter checks of platadapter_test, started inside the router.
#include "sim_fixture.h"

#include <cstdio>
#include <filesystem>

#include <unistd.h>

using namespace e2e;

namespace {

// MAC of the station used in most of the checks. It goes both to the sim and, by WLAN_MAC, to the
// in-router checks.
constexpr const char *kMac = "02:11:22:33:44:55";

class WlanRouter : public RouterSuite {
protected:
    // On a failed test, dumps the router's command log and its logs to stderr. Nothing is printed
    // without a router.
    void TearDown() override
    {
        if (HasFailure() && router_ != nullptr)
            std::fprintf(stderr, "--- commands:\n%s--- logs:\n%s", r().commands().c_str(),
                         r().logs().c_str());
    }
    // Runs "sim/router wifi" with its arguments and merges stderr into the output, so refusal
    // messages land in res.out.
    static Result wifi(const std::string &args) { return run(r().sim("wifi " + args) + " 2>&1"); }

    // One WlanInRouter check of platadapter_test, run inside the router.
    static Result in_router(const std::string &check, const std::string &ifname, int rssi,
                            int connected, const std::string &more_env = "")
    {
        // The test binary from the host build tree, as the router sees it under /run/host.
        const std::string program = std::string{"/run/host"} + BUILD_DIR + "/adapter/platadapter_test";
        // The station the check should expect is passed in through the environment: interface,
        // MAC, RSSI and connected seconds. more_env adds extra variables. The gtest filter picks
        // exactly one WlanInRouter check.
        return run(r().sim("exec env PLATADAPTER_IN_ROUTER=1 KIT_COMMAND_LOG=/var/sim/commands.log"
                           " WLAN_IF=" + ifname + " WLAN_MAC=" + kMac +
                           " WLAN_RSSI=" + std::to_string(rssi) +
                           " WLAN_CONNECTED=" + std::to_string(connected) + " " + more_env +
                           " " + program +
                           " --gtest_filter=WlanInRouter." + check) +
                   " 2>&1");
    }
    // A pass needs exit code 0 and gtest's line for exactly one passed test. Any sanitizer or
    // undefined-behaviour report in the output also fails it.
    static void expect_passed(const Result &res)
    {
        EXPECT_EQ(res.code, 0) << res.out;
        EXPECT_NE(res.out.find("[  PASSED  ] 1 test."), std::string::npos) << res.out;
        EXPECT_EQ(res.out.find("Sanitizer"), std::string::npos) << res.out;
        EXPECT_EQ(res.out.find("runtime error"), std::string::npos) << res.out;
    }
    static bool has_line(const std::string &text, const std::string &line)
    {
        // A newline is put in front of the text so that its first line matches too. The line must
        // end with a newline, so a last line without one is not found.
        return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
    }
};

} // namespace

TEST_F(WlanRouter, AStationAddedFromOutsideIsSeenAndRemovedInside)
{
    // The station is given an RSSI of -52 and 30 seconds connected. The same numbers are passed to
    // the in-router checks below, which compare against them.
    Result res = wifi(std::string{"station add wlan1-vap0 "} + kMac + " --rssi -52 --connected 30");
    ASSERT_EQ(res.code, 0) << res.out;
    res = wifi("show wlan1-vap0");
    EXPECT_NE(res.out.find("station 02:11:22:33:44:55  rssi -52 dBm  connected 30 s"),
              std::string::npos)
        << res.out;

    expect_passed(in_router("StationIsSeen", "wlan1-vap0", -52, 30));
    // wlan1-vap0 runs on the classic driver: the library asks the driver itself.
    expect_passed(in_router("StationIsRemoved", "wlan1-vap0", -52, 30));
    // On this interface the removal shows as a disassoc entry for the driver in the command log.
    EXPECT_TRUE(has_line(r().commands(), std::string{"@ wifi-driver wlan1-vap0 disassoc "} + kMac))
        << r().commands();
    res = wifi("show wlan1-vap0");
    // After the in-router removal, the sim no longer lists the station.
    EXPECT_EQ(res.out.find(kMac), std::string::npos) << res.out;

    // wlan0 runs on the 802.11ax driver: hostapd takes the station off.
    ASSERT_EQ(wifi(std::string{"station add wlan0 "} + kMac + " --rssi -40").code, 0);
    // No --connected option, so 0 seconds connected is what the check expects.
    expect_passed(in_router("StationIsSeen", "wlan0", -40, 0));
    expect_passed(in_router("RemoveStation", "wlan0", -40, 0));
    const std::string log = r().commands();
    // The log must hold both the hostapd_cli line and its "@ "-marked entry.
    EXPECT_TRUE(has_line(log, std::string{"hostapd_cli -i wlan0 disassociate "} + kMac)) << log;
    EXPECT_TRUE(has_line(log, std::string{"@ hostapd_cli -i wlan0 disassociate "} + kMac)) << log;
}

TEST_F(WlanRouter, StationsOnSeveralInterfacesAndOutsideChangesAreChecked)
{
    ASSERT_EQ(wifi("station add wlan0-vap1 0e:00:00:00:00:01 --rssi -70").code, 0);
    // MACs are accepted with dashes and upper case. With no --rssi the station shows -60 dBm and 0
    // s connected, as the show check below expects.
    ASSERT_EQ(wifi("station add wlan0-vap1 0E-00-00-00-00-02 --rate 866 --rx-rate 'MCS 7'").code, 0);
    // Bare hex naming the first station updates that entry instead of adding a third.
    ASSERT_EQ(wifi("station add wlan0-vap1 0e0000000001 --rssi -30").code, 0) << "changed in place";
    Result res = wifi("show wlan0-vap1");
    EXPECT_NE(res.out.find("station 0e:00:00:00:00:01  rssi -30 dBm"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("station 0e:00:00:00:00:02  rssi -60 dBm  connected 0 s  rate 866/MCS 7"),
              std::string::npos)
        << res.out;
    // The replaced RSSI is gone, so the station is not listed twice.
    EXPECT_EQ(res.out.find("rssi -70"), std::string::npos) << res.out;
    const std::string table = read_file(r().dir() + "/var/sim/drivers/proc/wlan0-vap1/sta_info");
    // The driver's sta_info file must start with a header counting the two stations.
    EXPECT_EQ(table.rfind("-- STA info table -- (active: 2)\n", 0), 0u) << table;

    ASSERT_EQ(wifi("station del wlan0-vap1 0e:00:00:00:00:01").code, 0);
    // Deleting a station that is no longer there exits with 1.
    EXPECT_EQ(wifi("station del wlan0-vap1 0e:00:00:00:00:01").code, 1);
    // Names and values that are not the router's are refused.
    for (const char *bad : {"station add wlan2 0e:00:00:00:00:01",
                            "station add wlan0-vap4 0e:00:00:00:00:01",
                            "station add '../wlan0' 0e:00:00:00:00:01",
                            "station add wlan0 0e:00:00:00:00",
                            "station add wlan0 0e:00:00:00:00:01 --rssi 20",
                            "station add wlan0 0e:00:00:00:00:01 --rate 'a;b'",
                            "set wlan0 '../x' 1"}) {
        // Each line is refused with exit code 1: an unknown or out-of-range interface, a path in
        // the name, a short MAC, a positive RSSI, a rate with a shell metacharacter, and a setting
        // key with a path.
        res = wifi(bad);
        EXPECT_EQ(res.code, 1) << bad << ": " << res.out;
    }
    // Driver settings as the library reads them.
    ASSERT_EQ(wifi("set wlan1-vxd state 4").code, 0);
    ASSERT_EQ(wifi("set wlan1-vxd ssid 'Upstream AP'").code, 0);
    res = wifi("show wlan1-vxd");
    EXPECT_NE(res.out.find("ssid=\"Upstream AP\""), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("state=\"4\""), std::string::npos) << res.out;
}

TEST_F(WlanRouter, MonitorAndRoamingFilesAreReadInside)
{
    // The monitor file is written from the host into the router's /var/wlan0.
    std::filesystem::create_directories(r().dir() + "/var/wlan0");
    // Two monitored stations, one of them kMac at -61. -61 is the RSSI the check is told to
    // expect.
    std::string monitor = "MacAddr: 0e0000000009\nRssi: -80\nMacAddr: 021122334455\nRssi: -61\n";
    std::FILE *f = std::fopen((r().dir() + "/var/wlan0/monitor_sta_info").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(monitor.c_str(), f);
    std::fclose(f);

    // The header counts 70 stations. Only the first block, for kMac, has the full set of fields.
    std::string roaming = "-- STA info table -- (active: 70)\n"
                          "1: stat_info...\n    hwaddr: 021122334455\n    rssi: 30\n"
                          "    rxRate: 144\n    txRate: 866\n    channel: 36\n    bw: 80\n"
                          "    tx_pkts: 1000\n    low_qos: 1\n    fail_ratio: 3\n"
                          "    retry_ratio: 12\n";
    for (int i = 2; i <= 70; ++i) {
        char block[96];
        // Blocks 2..70 give station i the address ending in i-1 as two hex digits, and RSSI i-1.
        // For example, i = 2 gives 0e0000000001 with RSSI 1, and i = 70 gives 0e0000000045 with
        // RSSI 69. Each block fits easily in 96 bytes.
        std::snprintf(block, sizeof block, "%d: stat_info...\n    hwaddr: 0e00000000%02x\n    rssi: %d\n",
                      i, i - 1, i - 1);
        roaming += block;
    }
    f = std::fopen((r().dir() + "/var/roaming_info_wlan0").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(roaming.c_str(), f);
    std::fclose(f);

    expect_passed(in_router("MonitorAndRoamingFiles", "wlan0", -61, 0));
    // Reading the roaming file inside the router removes it.
    EXPECT_FALSE(r().exec("test -e /var/roaming_info_wlan0").code == 0) << "the file was taken";
}

TEST_F(WlanRouter, PushButtonAndInterfaceAddresses)
{
    expect_passed(in_router("PushButton", "wlan0", 0, 0));
    const std::string log = r().commands();
    // The press shows as the write to wps_start_interface0 and as the wscd signal, each both as a
    // plain line and as an "@ "-marked entry.
    EXPECT_TRUE(has_line(log, "echo 1 > /var/wps_start_interface0")) << log;
    EXPECT_TRUE(has_line(log, "wscd -sig_pbc wlan0")) << log;
    EXPECT_TRUE(has_line(log, "@ wscd -sig_pbc wlan0")) << log;
    EXPECT_EQ(read_file(r().dir() + "/var/wps_start_interface0"), "1\n");

    // The addresses as "ip link" shows them inside the router.
    const auto address = [](const std::string &ifname) {
        const std::string out = r().exec("ip -o link show dev " + ifname).out;
        const std::size_t at = out.find("link/ether ");
        // The 17 characters after "link/ether ", whose 11 characters are skipped, are the MAC.
        // "none" is returned when the interface shows no Ethernet address.
        return at == std::string::npos ? std::string{"none"} : out.substr(at + 11, 17);
    };
    // The check is given the addresses read from br0 and wlan1, to compare with what the library
    // reports.
    expect_passed(in_router("MacAddresses", "wlan1", 0, 0,
                            "WLAN_LAN_MAC=" + address("br0") + " WLAN_IF_MAC=" + address("wlan1")));
}

// The client inventory (what the platform's client monitor keeps in /var/lannetinfo) lists a
// station added from outside as a wireless client of its interface, with that interface's
// SSID and the signal the driver reports for it.
TEST_F(WlanRouter, AStationAddedFromOutsideIsAClientWithItsSsidAndSignal)
{
    constexpr const char *kStation = "02:aa:bb:cc:dd:01";
    ASSERT_EQ(wifi(std::string{"station add wlan1-vap0 "} + kStation + " --rssi -52").code, 0);
    std::string clients;
    // Polls up to 100 times, 100 ms apart, so about 10 s, until the client listing shows the
    // station.
    for (int i = 0; i < 100; i++) {
        clients = r().exec("platadapter clients").out;
        if (clients.find(kStation) != std::string::npos)
            break;
        usleep(100 * 1000);
    }
    // rssi is the driver's 0..100 scale: -52 dBm is 48.
    EXPECT_NE(clients.find(std::string{kStation} + " 0.0.0.0 conn=3 if=wlan1-vap0 "),
              std::string::npos)
        << clients;
    EXPECT_NE(clients.find("ssid=HomeRouter-2.4G rssi=48\n"), std::string::npos) << clients;

    ASSERT_EQ(wifi(std::string{"station del wlan1-vap0 "} + kStation).code, 0);
    // Polls the same way until the station is gone from the listing.
    for (int i = 0; i < 100; i++) {
        clients = r().exec("platadapter clients").out;
        if (clients.find(kStation) == std::string::npos)
            break;
        usleep(100 * 1000);
    }
    EXPECT_EQ(clients.find(kStation), std::string::npos) << "a station that left is no client";
}
