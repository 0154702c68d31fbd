// The conversions of kernel, driver and tool texts, as tables.
#include "sys_test_support.h"

#include <arpa/inet.h>

namespace adapter_test {
namespace {

using namespace platadapter;

// Formats an address held the way in_addr stores it as dotted text. inet_ntoa's static buffer is
// copied into the returned string before any later call reuses it.
std::string ip(uint32_t value)
{
    in_addr a{value};
    return inet_ntoa(a);
}

// Only the exact uppercase words INCOMPLETE through PROBE map to 0..4. Every other word, including
// lowercase reachable and the empty string, falls to 5.
TEST(ArpStates, Words)
{
    const std::pair<const char *, int> cases[] = {
        {"INCOMPLETE", 0}, {"REACHABLE", 1}, {"STALE", 2}, {"DELAY", 3}, {"PROBE", 4},
        {"FAILED", 5},     {"PERMANENT", 5}, {"NOARP", 5}, {"reachable", 5}, {"", 5},
    };
    for (const auto &[word, state] : cases) EXPECT_EQ(arp_state_of(word), state) << word;
}

TEST(ArpLines, FieldsByTheirKeywords)
{
    // taken says whether a value is expected, and the other fields are checked only when it is.
    struct Case {
        const char *line;
        bool taken;
        const char *ip, *mac, *dev;
        int state;
    };
    // An entry comes back only with a dotted IPv4 address, a full six-group lladdr and a short
    // device name without shell characters. That is why the bad address, the five-group MAC, the
    // name with ; and the 21-character name are all refused.
    const Case cases[] = {
        {"192.168.1.50 dev br0 lladdr 02:aa:bb:cc:dd:01 REACHABLE", true, "192.168.1.50",
         "02:aa:bb:cc:dd:01", "br0", 1},
        {"10.0.0.1 dev eth1 lladdr 00:11:22:33:44:55 STALE", true, "10.0.0.1",
         "00:11:22:33:44:55", "eth1", 2},
        {"192.168.1.9 dev br0 lladdr 02:aa:bb:cc:dd:09 FAILED", true, "192.168.1.9",
         "02:aa:bb:cc:dd:09", "br0", 5},
        // A flag between the address and the state is no state.
        {"10.0.0.254 dev eth1 lladdr 00:11:22:33:44:66 router REACHABLE", true, "10.0.0.254",
         "00:11:22:33:44:66", "eth1", 1},
        {"192.168.1.7 dev br0 lladdr 02:AA:BB:CC:DD:07 DELAY", true, "192.168.1.7",
         "02:aa:bb:cc:dd:07", "br0", 3},
        {"192.168.1.8 dev br0 lladdr 02:aa:bb:cc:dd:08 PROBE", true, "192.168.1.8",
         "02:aa:bb:cc:dd:08", "br0", 4},
        // Without a link-layer address there is nothing to give.
        {"192.168.1.6 dev br0  INCOMPLETE", false, nullptr, nullptr, nullptr, 0},
        {"192.168.1.5 dev br0  FAILED", false, nullptr, nullptr, nullptr, 0},
        {"", false, nullptr, nullptr, nullptr, 0},
        {"not-an-address dev br0 lladdr 02:aa:bb:cc:dd:01 REACHABLE", false, nullptr, nullptr,
         nullptr, 0},
        {"192.168.1.4 dev br0 lladdr 02:aa:bb:cc:dd REACHABLE", false, nullptr, nullptr, nullptr,
         0},
        {"192.168.1.3 dev br0;reboot lladdr 02:aa:bb:cc:dd:03 REACHABLE", false, nullptr, nullptr,
         nullptr, 0},
        {"192.168.1.2 dev averyveryverylongname lladdr 02:aa:bb:cc:dd:03 STALE", false, nullptr,
         nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const auto e = parse_neigh_line(c.line);
        // ASSERT ends the test on a mismatch, so e is never dereferenced when it is empty.
        ASSERT_EQ(e.has_value(), c.taken);
        if (!e) continue;
        EXPECT_EQ(ip(e->ip), c.ip);
        // mac_text prints lowercase, so the uppercase address on the DELAY line is expected back
        // as 02:aa:bb:cc:dd:07.
        EXPECT_EQ(mac_text(e->mac), c.mac);
        EXPECT_STREQ(e->dev, c.dev);
        EXPECT_EQ(e->state, c.state);
    }
}

TEST(Routes, TheDefaultRouteIsTheFirstUpGatewayRouteToEverywhere)
{
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        const char *what;
        std::string table;
        const char *ifname; // nullptr: none
        const char *gateway;
    };
    // Flags 0003 are up (1) plus gateway (2). The first route with destination and mask 00000000
    // and both flags wins. The down case has only 0002, the no gateway case only 0001 with a zero
    // gateway, and the short line lacks the mask column, so none of them gives a route.
    const Case cases[] = {
        {"plain", header + "eth1\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                           "eth1\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         "eth1", "10.0.0.1"},
        // A route to one network through a gateway (flags UG too) is no default route.
        {"static route first",
         header + "br0\t0000000A\tFE01A8C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"
                  "br0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         "br0", "192.168.1.1"},
        {"down", header + "eth1\t00000000\t0100000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", nullptr,
         nullptr},
        {"no gateway", header + "eth1\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
         nullptr, nullptr},
        {"short line", header + "eth1\t00000000\t0100000A\t0003\n", nullptr, nullptr},
        {"empty", "", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto route = default_route_of(c.table);
        // A route must be present exactly when the case names an interface.
        ASSERT_EQ(route.has_value(), c.ifname != nullptr);
        if (!route) continue;
        EXPECT_EQ(route->ifname, c.ifname);
        EXPECT_EQ(ip(route->gateway), c.gateway);
    }
}

TEST(NetDev, CountersAre64Bits)
{
    // Receive counters come first (bytes, packets, errors, drops, then fifo, frame, compressed,
    // multicast), so transmit bytes is the ninth number. Values like 9000000000 and 8000000001
    // only fit in 64 bits.
    const auto s = parse_netdev_line(
        "  eth0: 9000000000    1234    1    2    0     0          0         0 8000000001 77    3"
        "    4    0     0       0          0");
    ASSERT_TRUE(s);
    EXPECT_STREQ(s->ifname, "eth0");
    EXPECT_EQ(s->rx_bytes, 9000000000ull);
    EXPECT_EQ(s->rx_packets, 1234u);
    EXPECT_EQ(s->rx_errors, 1u);
    EXPECT_EQ(s->rx_drops, 2u);
    EXPECT_EQ(s->tx_bytes, 8000000001ull);
    EXPECT_EQ(s->tx_packets, 77u);
    EXPECT_EQ(s->tx_errors, 3u);
    EXPECT_EQ(s->tx_drops, 4u);
    // Old kernels glue large counters to the name.
    const auto glued = parse_netdev_line("wlan0:123456789 1 0 0 0 0 0 0 5 6 0 0 0 0 0 0");
    ASSERT_TRUE(glued);
    EXPECT_STREQ(glued->ifname, "wlan0");
    // The number glued after the colon is still taken as rx_bytes.
    EXPECT_EQ(glued->rx_bytes, 123456789u);
    // Header lines, and a line with only three numbers, yield nothing.
    EXPECT_FALSE(parse_netdev_line("Inter-|   Receive                            |  Transmit"));
    EXPECT_FALSE(parse_netdev_line(" face |bytes    packets errs drop fifo frame"));
    EXPECT_FALSE(parse_netdev_line("  eth0: 1 2 3"));
}

// The switch driver's port status: one block per port.
const char *const kPortStatus = "Port0 LinkUp\n"
                                "        NWay Mode Enabled\n"
                                "        Duplex Enabled | Speed 1G\n"
                                "Port1 LinkDown\n"
                                "Port2 LinkUp\n"
                                "        NWay Mode Enabled\n"
                                "        Duplex Disabled | Speed 100M\n"
                                "Port3 LinkUp\n"
                                "        NWay Mode Disabled\n"
                                "        Duplex Enabled | Speed 10M\n"
                                "Port4 LinkUp\n"
                                "        NWay Mode Enabled\n"
                                "        Duplex Enabled | Speed 2500M\n"
                                "Port5 LinkUp\n"
                                "Port6 Unknown\n"
                                "Port10 LinkDown\n";

TEST(PortStatus, Lines)
{
    // read is what port_status_of returns and speed_read is what link_speed_of returns for the
    // same phy. mbps is checked only when speed_read is Ok.
    struct Case {
        int phy;
        PortRead read;
        int link, duplex, speed, mbps;
        PortRead speed_read;
    };
    // Port10 must not be taken for Port1, nor Port1 for Port10. A link-up block without its NWay
    // and Duplex lines (Port5), or an unknown link word (Port6), is UnknownFormat, and a missing
    // block (Port7) is NoPort. 2500M is no known speed: the status is still Ok with
    // PORT_SPEED_OTHER, while link_speed_of reports UnknownSpeed.
    const Case cases[] = {
        {0, PortRead::Ok, 1, 1, PORT_SPEED_1G, 1000, PortRead::Ok},
        {1, PortRead::Ok, 0, 0, PORT_SPEED_OTHER, 100, PortRead::Ok}, // no link: "100"
        {2, PortRead::Ok, 1, 0, PORT_SPEED_100M, 100, PortRead::Ok},
        {3, PortRead::Ok, 1, 1, PORT_SPEED_10M, 10, PortRead::Ok},
        {4, PortRead::Ok, 1, 1, PORT_SPEED_OTHER, 0, PortRead::UnknownSpeed},
        {5, PortRead::UnknownFormat, 0, 0, 0, 0, PortRead::UnknownFormat}, // no duplex line
        {6, PortRead::UnknownFormat, 0, 0, 0, 0, PortRead::UnknownFormat},
        {7, PortRead::NoPort, 0, 0, 0, 0, PortRead::NoPort},
        {10, PortRead::Ok, 0, 0, PORT_SPEED_OTHER, 100, PortRead::Ok},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phy);
        // st starts zeroed and is compared only after an Ok read.
        port_status st{};
        ASSERT_EQ(port_status_of(kPortStatus, c.phy, st), c.read);
        if (c.read == PortRead::Ok) {
            EXPECT_EQ(st.phy_id, c.phy);
            EXPECT_EQ(st.link, c.link);
            EXPECT_EQ(st.duplex_enabled, c.duplex);
            EXPECT_EQ(st.speed, c.speed);
        }
        int mbps = 0;
        ASSERT_EQ(link_speed_of(kPortStatus, c.phy, mbps), c.speed_read);
        if (c.speed_read == PortRead::Ok) {
            EXPECT_EQ(mbps, c.mbps);
        }
    }
}

TEST(L2Table, LanClientsOnly)
{
    // Of these entries only the first, FID:0 with member list 0, is expected to be found. FID 1,
    // member 4, member 8 and the broadcast entry on ports 0-3 all miss. The stray : and x: lines
    // after the entries do not disturb the lookups.
    const std::string table = "RTL865x L2 table:\n"
                              "  [0]  02:aa:bb:cc:dd:01  FID:0 mbr(0 ) STA\n"
                              "  [1]  02:aa:bb:cc:dd:02  FID:1 mbr(0 ) STA\n"
                              "  [2]  02:aa:bb:cc:dd:03  FID:0 mbr(4 ) STA\n"
                              "  [3]  ff:ff:ff:ff:ff:ff  FID:0 mbr(0 1 2 3) CPU\n"
                              "  [4]  02:aa:bb:cc:dd:05  FID:0 mbr(8 ) STA\n"
                              ":\n"
                              "x:\n";
    EXPECT_TRUE(l2_table_has(table, "02:aa:bb:cc:dd:01"));
    // The lookup ignores letter case in the MAC text.
    EXPECT_TRUE(l2_table_has(table, "02:AA:BB:CC:DD:01"));
    EXPECT_FALSE(l2_table_has(table, "02:aa:bb:cc:dd:02")); // another VLAN (FID 1)
    EXPECT_FALSE(l2_table_has(table, "02:aa:bb:cc:dd:03")); // the WAN port
    EXPECT_FALSE(l2_table_has(table, "02:aa:bb:cc:dd:05"));
    EXPECT_FALSE(l2_table_has(table, "ff:ff:ff:ff:ff:ff"));
    // A MAC one digit short does not match as a prefix of a longer one.
    EXPECT_FALSE(l2_table_has(table, "02:aa:bb:cc:dd:0"));
}

TEST(MemoryFigures, MeminfoKallsymsMtd)
{
    const char *meminfo = "MemTotal:         120536 kB\nMemFree:           33112 kB\n"
                          "MemAvailable:      60000 kB\n";
    // The key includes its colon and the value is the number in kB. An absent key gives an empty
    // optional.
    EXPECT_EQ(meminfo_kb(meminfo, "MemTotal:"), 120536u);
    EXPECT_EQ(meminfo_kb(meminfo, "MemFree:"), 33112u);
    EXPECT_FALSE(meminfo_kb(meminfo, "SwapTotal:"));

    // On the router the image starts the table; a PC kernel lists per-CPU symbols at 0 first.
    const struct {
        const char *what;
        const char *table;
        // bytes is the expected size. It is empty when no _end line is seen, and 0 when the
        // addresses are hidden as zeros.
        std::optional<std::uint64_t> bytes;
    } kernels[] = {
        {"router", "80000000 T _text\n80000400 T kernel_entry\n80500000 D x\n"
                   "80600000 T _einittext\n80700000 B _end\n",
         0x600000},
        {"per-cpu first", "0000000000000000 A fixed_percpu_data\n"
                          "ffffffff81000000 T _stext\nffffffff81000000 T _text\n"
                          "ffffffff83000000 B _end\n",
         0x2000000},
        {"no _text", "0000000000000000 A x\n80010000 t start\n80410000 B _end\n", 0x400000},
        {"no end", "80000000 T _text\n", std::nullopt},
        {"hidden addresses", "0000000000000000 T _text\n0000000000000000 B _end\n", 0},
    };
    // In the per-cpu case the zero-address line is passed over, and ffffffff83000000 minus
    // ffffffff81000000 gives 0x2000000. Without _text, the first nonzero address, 80010000, stands
    // as the start: 80410000 minus it is 0x400000.
    for (const auto &k : kernels) {
        SCOPED_TRACE(k.what);
        // A fresh scan is used per table. feed returning false ends the feeding early, and bytes()
        // is read after the last line fed.
        KernelImageScan scan;
        for (std::string_view line : lines_of(k.table))
            if (!scan.feed(line)) break;
        EXPECT_EQ(scan.bytes(), k.bytes);
    }

    const char *mtd = "dev:    size   erasesize  name\n"
                      "mtd0: 00040000 00010000 \"boot\"\n"
                      "mtd1: 000c0000 00010000 \"setting\"\n"
                      "mtd2: 01f00000 00010000 \"rootfs\"\n";
    // The header line is skipped and the three sizes add up: 0x40000 + 0xc0000 + 0x1f00000 =
    // 0x2000000, which is 32 MiB.
    EXPECT_EQ(mtd_total_bytes(mtd), 0x2000000u);
    // flash_mb_of rounds bytes up to whole MiB and then up to a power of two. So 30 MiB gives 32,
    // one byte over 32 MiB gives 64, and 0 stays 0.
    const std::pair<std::uint64_t, unsigned> flash[] = {
        {0, 0},
        {1, 1},
        {1u << 20, 1},
        {(1u << 20) + 1, 2},
        {30u << 20, 32},
        {32u << 20, 32}, // exactly a power of two stays
        {(32u << 20) + 1, 64},
    };
    for (const auto &[bytes, mb] : flash) EXPECT_EQ(flash_mb_of(bytes), mb) << bytes;
}

TEST(Killproc, ProtectedNamesAndReleaseBits)
{
    // spared is true when the process must not be killed under the given release mask.
    struct Case {
        const char *command;
        unsigned mask;
        bool spared;
    };
    // Shells, init, hostapd, udhcpd and syslogd are spared under every mask tried, hostapd even by
    // its full path. The other daemons are each freed by one bit: boa by 1, ahsapd and ubusd by 2,
    // ipc_daemon by 4. So mask 3 still spares ipc_daemon and mask 1 spares ubusd. mgmtd is not
    // spared even with mask 0.
    const Case cases[] = {
        {"/bin/sh", 0, true},          {"/bin/sh", 7, true},        {"init", 7, true},
        {"/usr/sbin/hostapd", 7, true}, {"udhcpd", 7, true},        {"syslogd", 7, true},
        {"boa", 0, true},              {"boa", 1, false},           {"boa", 2, true},
        {"ahsapd", 0, true},           {"ahsapd", 2, false},        {"ubusd", 2, false},
        {"ubusd", 1, true},            {"ipc_daemon", 4, false},    {"ipc_daemon", 3, true},
        {"mgmtd", 0, false},           {"sleep", 7, false},         {"/usr/bin/start.sh", 2, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(killproc_protected(c.command, c.mask), c.spared) << c.command << " " << c.mask;
}

TEST(SyslogArguments, RebuiltToLogRemotely)
{
    using Args = std::vector<std::string>;
    const std::string target = "127.0.0.1:514";
    struct Case {
        const char *what;
        Args given;
        int level;
        std::optional<Args> wanted;
    };
    // wanted is empty when the arguments already log to target at the given level; otherwise it is
    // the full new list. A wrong -R or -l value is replaced where it stands. Missing options are
    // appended at the end as -R target then -l level, and other arguments keep their order.
    const Case cases[] = {
        {"already right", {"-R", target, "-l", "6"}, 6, std::nullopt},
        {"nothing", {"-n"}, 6, Args{"-n", "-R", target, "-l", "6"}},
        {"wrong level", {"-R", target, "-l", "7"}, 3, Args{"-R", target, "-l", "3"}},
        {"other target", {"-R", "10.0.0.1:514", "-l", "7"}, 7, Args{"-R", target, "-l", "7"}},
        {"no level", {"-s", "40", "-R", target}, 7, Args{"-s", "40", "-R", target, "-l", "7"}},
        // An argument with blanks or shell characters stays one argument.
        {"odd argument", {"-O", "/var/log/x; reboot"}, 6,
         Args{"-O", "/var/log/x; reboot", "-R", target, "-l", "6"}},
    };
    // Swallows anything syslog_arguments prints.
    StdoutCapture quiet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(syslog_arguments(c.given, target, c.level), c.wanted);
    }
}

TEST(MacTexts, ParsedAndFormatted)
{
    unsigned char mac[6] = {};
    // Upper and lower case hex digits are both accepted.
    EXPECT_EQ(platapi_mac_str2oct("02:aa:BB:cc:dd:0f", mac), 0);
    EXPECT_EQ(mac_text(mac), "02:aa:bb:cc:dd:0f");
    unsigned char partial[6] = {};
    // On a bad group the function returns -1 but keeps the bytes already parsed: 02 and aa are
    // written and the third byte stays 0.
    EXPECT_EQ(platapi_mac_str2oct("02:aa:zz:cc:dd:0f", partial), -1);
    EXPECT_EQ(partial[0], 0x02);
    EXPECT_EQ(partial[1], 0xaa);
    EXPECT_EQ(partial[2], 0x00);
    // A short text is never read past its end.
    const std::string shorter = "02:aa";
    EXPECT_EQ(platapi_mac_str2oct(shorter.c_str(), partial), -1);
    // A last group of one digit is rejected.
    EXPECT_EQ(platapi_mac_str2oct("02:aa:bb:cc:dd:0", partial), -1);

    char text[] = "02:aa:bb:cc:dd:0f";
    // The separator is removed in place, turning 17 characters into 12.
    EXPECT_EQ(changeMacFormatWlan(text, ':'), 0);
    EXPECT_STREQ(text, "02aabbccdd0f");
    const unsigned char zero[6] = {}, one[6] = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(isZeroMac(zero), 1);
    EXPECT_EQ(isZeroMac(one), 0);

    const unsigned char bytes[3] = {0x0a, 0xbc, 0xff};
    // Six hex digits plus a terminating NUL for three bytes.
    char hex[7];
    EXPECT_EQ(plat_hex_to_string(bytes, 3, hex), 0);
    EXPECT_STREQ(hex, "0abcff");
    // plat_hex_to_string writes lowercase digits, while plat_convert_bin_to_str writes uppercase.
    EXPECT_EQ(plat_convert_bin_to_str(bytes, 3, hex), 0);
    EXPECT_STREQ(hex, "0ABCFF");
    unsigned char back[3] = {};
    EXPECT_EQ(plat_string_to_hex("0aBCff", back, 3), 0);
    EXPECT_EQ(std::memcmp(back, bytes, 3), 0);
    // Four digits are too few for three bytes, and g is no hex digit; both give -1.
    EXPECT_EQ(plat_string_to_hex("0aBC", back, 3), -1);
    EXPECT_EQ(plat_string_to_hex("0aBCfg", back, 3), -1);
}

TEST(InterfaceNames, StrictBeforeAnyCommandOrRequest)
{
    // Names of up to 15 characters, with dot, underscore and hyphen, pass. The 16-character name,
    // the empty name, a blank, a newline, ;, $, ( and / are refused.
    for (const char *good : {"br0", "eth1", "wlan0-vap3", "ppp0", "a.b_c", "abcdefghijklmno"})
        EXPECT_TRUE(valid_ifname(good)) << good;
    for (const char *bad : {"", "abcdefghijklmnop", "br0;reboot", "eth 1", "eth1\n", "$(x)",
                            "../x", "wlan0/x"})
        EXPECT_FALSE(valid_ifname(bad)) << bad;
    unsigned char mac[6];
    // getMacAddr returns -1 for a name the check refuses.
    EXPECT_EQ(getMacAddr("br0;reboot", mac), -1);
    int index = 0;
    // Uses the host's real loopback, so its index is positive.
    EXPECT_EQ(platapi_sys_get_ifindex("lo", &index), 0);
    EXPECT_GT(index, 0);
    EXPECT_EQ(platapi_sys_get_ifindex("no-such-if0", &index), -1);
    fdb_entry fdb[4];
    // n starts at 7 to show that a refused name resets the count to 0.
    int n = 7;
    EXPECT_EQ(platapi_sys_get_fdbinfo("br0 x", fdb, 4, &n), -1);
    EXPECT_EQ(n, 0);
}

TEST(LogicalPorts, NamesAndPhys)
{
    // eth0, eth2, eth3 and eth4 are logical ports 0 to 3, and eth1 is port 4, the WAN port also
    // returned by plat_port_get_wan_phyID. Every wlan name gives 5, and other names give 6.
    const std::pair<const char *, int> ports[] = {
        {"eth0", 0}, {"eth2", 1}, {"eth3", 2}, {"eth4", 3}, {"eth1", 4},
        {"wlan0", 5}, {"wlan1-vap0", 5}, {"br0", 6}, {"eth5", 6},
    };
    for (const auto &[name, port] : ports) {
        EXPECT_EQ(platapi_sys_get_logical_port_by_ifname(name), port) << name;
        char back[16] = {};
        // Only ports 0-4 map back to a name and a phy ID. The others have no phy and give -1.
        if (port <= 4) {
            EXPECT_EQ(platapi_sys_get_ifname_by_logical_port(port, back, sizeof back), 0);
            EXPECT_STREQ(back, name);
            EXPECT_EQ(plat_lan_phyID_get_by_if_name(name), port);
        } else {
            EXPECT_EQ(plat_lan_phyID_get_by_if_name(name), -1) << name;
        }
    }
    char tiny[4];
    // Four bytes cannot hold eth0 and its NUL, so the reverse lookup gives -1.
    EXPECT_EQ(platapi_sys_get_ifname_by_logical_port(0, tiny, sizeof tiny), -1);
    EXPECT_EQ(plat_port_get_wan_phyID(), 4);
    EXPECT_EQ(plat_ethernet_get_wan_port_num(), 4);
    EXPECT_EQ(plat_port_get_lan_phyID(5), -1);
}

} // namespace
} // namespace adapter_test
