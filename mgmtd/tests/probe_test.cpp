// Status probes over fixture files: leases and brands, routes, neighbours, switch ports, MAC
// texts, the WAN interface and the program runner.
#include "core/probe.h"
#include "test_support.h"

#include <apmib.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace mgmtd_test;

namespace {

// Binary mode writes the lease bytes unchanged. Inside a void function, ASSERT only returns from
// this helper, so the test goes on after a failed open.
void write_file(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// One 88-byte lease record as the DHCP server writes it.
std::string lease_record(const uint8_t mac[6], const char *ip, uint32_t expires, const char *name)
{
    // Layout: the MAC at offset 0, the IPv4 address at 16 in network order, the expiry at 20 in
    // big-endian, and the name at 24 for up to 64 bytes (24 + 64 = 88). All other bytes stay zero.
    std::string rec(88, '\0');
    std::memcpy(rec.data(), mac, 6);
    in_addr addr{};
    inet_pton(AF_INET, ip, &addr);
    std::memcpy(rec.data() + 16, &addr, 4);
    const uint32_t be = htonl(expires);
    std::memcpy(rec.data() + 20, &be, 4);
    // A name shorter than 64 is followed by zero bytes and so ends in a terminator; a name of 64
    // or more fills the field with none.
    std::memcpy(rec.data() + 24, name, std::min<size_t>(std::strlen(name), 64));
    return rec;
}

std::string mac_string(const uint8_t mac[6])
{
    // 17 characters for six hex pairs and five colons, plus the terminator.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

} // namespace

TEST(MacText, ParserAndClientMacs)
{
    const struct {
        const char *text;
        bool parses;
        bool client;
    } cases[] = {
        {"aa:bb:cc:dd:ee:f0", true, true},
        {"AA-BB-CC-DD-EE-F0", true, true},
        {"aabbccddeef0", true, true},
        {"aa:bb-cc:dd-ee:f0", true, true}, // either separator between any pair
        {"aabbccddeef", false, false},     // 11
        {"aabbccddeef00", false, false},   // 13
        {"aa:bb:cc:dd:ee:f", false, false},
        {"aa.bb.cc.dd.ee.f0", false, false},
        {"gg:bb:cc:dd:ee:f0", false, false},
        {"01:00:5e:00:00:01", true, false}, // multicast
        {"ab:00:00:00:00:01", true, false}, // odd first byte: multicast
        {"00:00:00:00:00:00", true, false},
        {"02:00:00:00:00:00", true, true},
        {"", false, false},
    };
    // For each text, the parser answers 0 or -1 and the client check answers 1 or 0; a text can
    // parse and still not be a client MAC.
    for (const auto &c : cases) {
        uint8_t mac[6] = {};
        EXPECT_EQ(mac_text_parse(c.text, mac), c.parses ? 0 : -1) << c.text;
        EXPECT_EQ(is_valid_client_mac(c.text), c.client ? 1 : 0) << c.text;
    }
    uint8_t mac[6] = {};
    // Mixed-case hex with dashes parses, and mac_string shows the bytes in lowercase with colons.
    ASSERT_EQ(mac_text_parse("0A-1b-2C-3d-4E-5f", mac), 0);
    EXPECT_EQ(mac_string(mac), "0a:1b:2c:3d:4e:5f");
    EXPECT_EQ(mac_text_parse(nullptr, mac), -1);
    EXPECT_EQ(is_valid_client_mac(nullptr), 0);
}

TEST(Leases, FullTableOfSixtyFourWithBrandsAndSkippedRecords)
{
    TempDir dir;
    const std::string brands = dir.file("brands.txt");
    // The last line has no line break: its brand must still be whole.
    write_file(brands, "00-03-93 Apple\n3C-5A-B4 Google\nB8-27-EB Raspberry Pi");

    const uint8_t apple[6] = {0x00, 0x03, 0x93, 0x01, 0x02, 0x03};
    const uint8_t pi[6] = {0xb8, 0x27, 0xeb, 0x00, 0x00, 0x01};
    const uint8_t zero[6] = {};
    std::string file;
    // Record order in the file is apple, zero, expired, pi. The zero-MAC and expired records are
    // skipped, so pi becomes out[1].
    file += lease_record(apple, "192.168.1.100", 3600, "");         // no name: the brand
    file += lease_record(zero, "192.168.1.99", 3600, "ghost");      // no MAC: skipped
    file += lease_record(apple, "192.168.1.98", 0, "expired");      // expired: skipped
    file += lease_record(pi, "192.168.1.101", 0xFFFFFFFFu, "pi4");  // infinite: 0 left
    // Adds records for hosts 2 to 63, 62 in all, which makes 66 records of which 64 are kept; host
    // i lands in out[i] with 100 + i seconds left, so out[63] has 163.
    for (int i = 2; i < 64; i++) {
        const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, uint8_t(i)};
        file += lease_record(mac, ("192.168.1." + std::to_string(100 + i)).c_str(), 100u + i,
                             ("host" + std::to_string(i)).c_str());
    }
    const std::string leases = dir.file("udhcpd.leases");
    write_file(leases, file);

    // One spare slot beyond DHCP_LEASES_MAX lets the test see an overrun. count starts at -1 so
    // that a call which never writes it is noticed; the test relies on DHCP_LEASES_MAX being 64.
    std::vector<dhcp_lease> out(DHCP_LEASES_MAX + 1);
    int count = -1;
    ASSERT_EQ(mgmtd::probe::read_leases(leases.c_str(), brands.c_str(), out.data(),
                                        DHCP_LEASES_MAX, &count),
              0);
    ASSERT_EQ(count, 64) << "a full table is read whole";
    // With an empty name in the record, the host name falls back to the brand of the MAC prefix
    // 00-03-93.
    EXPECT_STREQ(out[0].host_name, "Apple");
    EXPECT_STREQ(out[0].brand, "Apple");
    EXPECT_EQ(out[0].remaining, 3600);
    EXPECT_EQ(mac_string(out[0].mac), "00:03:93:01:02:03");
    char ip[16];
    EXPECT_STREQ(inet_ntop(AF_INET, out[0].ip, ip, sizeof ip), "192.168.1.100");
    EXPECT_STREQ(out[1].host_name, "pi4");
    EXPECT_STREQ(out[1].brand, "Raspberry Pi");
    EXPECT_EQ(out[1].remaining, 0);
    EXPECT_STREQ(out[63].host_name, "host63");
    // The prefix 02-11-22 is in no line of the brand file, so the brand is "unknown".
    EXPECT_STREQ(out[63].brand, "unknown");
    EXPECT_EQ(out[63].remaining, 163);

    // A 65th lease does not fit: the first 64 are reported, nothing is written past them.
    const uint8_t extra[6] = {0x02, 0, 0, 0, 0, 0x99};
    write_file(leases, file + lease_record(extra, "192.168.1.250", 60, "late"));
    // 0x5a fills the spare slot as a marker; a 65th entry written by read_leases would overwrite
    // it.
    std::memset(&out[64], 0x5a, sizeof out[64]);
    ASSERT_EQ(mgmtd::probe::read_leases(leases.c_str(), brands.c_str(), out.data(),
                                        DHCP_LEASES_MAX, &count),
              0);
    EXPECT_EQ(count, 64);
    EXPECT_EQ(out[64].host_name[0], 0x5a);

    // A lease file that cannot be opened returns -1 and also sets count to 0.
    EXPECT_EQ(mgmtd::probe::read_leases(dir.file("missing").c_str(), brands.c_str(), out.data(),
                                        DHCP_LEASES_MAX, &count),
              -1);
    EXPECT_EQ(count, 0);
}

TEST(Routes, DefaultGatewayOfAnInterface)
{
    TempDir dir;
    const std::string route = dir.file("route");
    // Gateway 192.168.1.254 on br0 (0xFE01A8C0 as the kernel prints it on little endian), a
    // host route and a route without the gateway flag.
    write_file(route,
               "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
               "eth1\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
               "br0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
               "br0\t00000000\tFE01A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
               "eth1\t00000000\t0101A8C0\t0001\t0\t0\t0\t00000000\t0\t0\t0\n");
    // Starts with "junk" so the test shows that out is written even when no gateway is found.
    char out[16] = "junk";
    EXPECT_EQ(mgmtd::probe::gateway_from_route_table(route.c_str(), "br0", out, sizeof out), 1);
    EXPECT_STREQ(out, "192.168.1.254");
    EXPECT_EQ(mgmtd::probe::gateway_from_route_table(route.c_str(), "eth1", out, sizeof out), 0);
    EXPECT_STREQ(out, "0.0.0.0");
    EXPECT_EQ(mgmtd::probe::gateway_from_route_table(route.c_str(), "wlan0", out, sizeof out), 0);
    EXPECT_STREQ(out, "0.0.0.0");
}

TEST(Neighbours, MacOfAnAddressNormalised)
{
    TempDir dir;
    const std::string table = dir.file("neigh");
    // Lines follow the ip neigh layout. The FAILED line has no lladdr, and the .22 line has an
    // lladdr that does not parse as a MAC.
    write_file(table, "192.168.1.20 dev br0 FAILED\n"
                      "192.168.1.2 dev br0 lladdr AA:BB:CC:00:11:22 STALE\n"
                      "192.168.1.21 dev br0 lladdr 3c:5a:b4:01:02:03 REACHABLE\n"
                      "fe80::1 dev br0 lladdr 02:00:00:00:00:01 router REACHABLE\n"
                      "192.168.1.22 dev br0 lladdr not-a-mac STALE\n");
    const struct {
        const char *ip;
        int result;
        const char *mac;
    } cases[] = {
        {"192.168.1.21", 0, "3c:5a:b4:01:02:03"},
        {"192.168.1.2", 0, "aa:bb:cc:00:11:22"}, // not taken for 192.168.1.20 or .21
        {"fe80:0::1", 0, "02:00:00:00:00:01"},   // compared as addresses, not as texts
        {"192.168.1.20", -1, ""},                // no lladdr
        {"192.168.1.22", -1, ""},
        {"10.0.0.1", -1, ""},
        {"nonsense", -1, ""},
    };
    // out starts zeroed, and the failing cases expect it to come back as an empty string.
    for (const auto &c : cases) {
        char out[18] = {};
        EXPECT_EQ(mgmtd::probe::mac_from_neighbour_table(table.c_str(), c.ip, out, sizeof out),
                  c.result)
            << c.ip;
        EXPECT_STREQ(out, c.mac) << c.ip;
    }
}

TEST(SwitchPorts, PortOfAMacAndPortStatus)
{
    TempDir dir;
    const std::string l2 = dir.file("l2");
    // The port is the number inside mbr( ); the static entry is found as well as the dynamic one.
    write_file(l2, "RTL layer2 table:\n"
                   "  [0]  02:00:5e:10:00:01  FID:1 mbr(4 ) STA\n"
                   "  [1]  3c:5a:b4:01:02:03  FID:1 mbr(2 ) DYN AGE:300\n");
    // Paths outside the driver folders are read where they are.
    EXPECT_EQ(mgmtd::probe::port_of_mac_in(l2.c_str(), "3c:5a:b4:01:02:03"), 2);
    EXPECT_EQ(mgmtd::probe::port_of_mac_in(l2.c_str(), "02:00:5e:10:00:01"), 4);
    EXPECT_EQ(mgmtd::probe::port_of_mac_in(l2.c_str(), "00:11:22:33:44:55"), -1);

    const std::string status = dir.file("port_status");
    // Port10 sits between Port1 and Port2, so port numbers must be matched whole: port 1 must not
    // read Port10's lines, nor port 10 Port1's.
    write_file(status, "Port0 Properties:\n"
                       "        LinkUp | NWay Mode Enabled\n"
                       "        Duplex Enabled | Speed 1G\n"
                       "Port1 Properties:\n"
                       "        LinkDown\n"
                       "Port10 Properties:\n"
                       "        LinkUp | NWay Mode Enabled\n"
                       "        Duplex Disabled | Speed 10M\n"
                       "Port2 Properties:\n"
                       "        LinkUp | NWay Mode Enabled\n"
                       "        Duplex Enabled | Speed 100M\n");
    const struct {
        int port;
        int result;
        // Speed is given in Mbps: "1G" becomes 1000, "100M" 100 and "10M" 10.
        switch_port_status want;
    } cases[] = {
        {0, 0, {1, 1, 1000}},
        {1, 0, {0, 0, 0}},
        {2, 0, {1, 1, 100}},
        {10, 0, {1, 0, 10}},
        {3, -1, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        switch_port_status got{};
        EXPECT_EQ(mgmtd::probe::port_status_in(status.c_str(), c.port, &got), c.result) << c.port;
        EXPECT_EQ(got.link_up, c.want.link_up) << c.port;
        EXPECT_EQ(got.full_duplex, c.want.full_duplex) << c.port;
        EXPECT_EQ(got.speed_mbps, c.want.speed_mbps) << c.port;
    }
}

TEST(WanInterface, FromWanTypeAndOperatingMode)
{
    TempDir dir;
    // Points apmib at a store in the temporary directory before apmib_init, so the settings below
    // touch no other store.
    setenv("APMIB_STORE", dir.file("store.bin").c_str(), 1);
    ASSERT_TRUE(apmib_init());
    // Maps wan_type, op_mode and radio 0's role to the interface name. For wan types 5 and 7 the
    // buffer keeps "untouched", although the call still returns 1.
    const struct {
        int wan_type;
        int op_mode;
        int role; // radio 0's MIB_WLAN_ROLE
        const char *ifname;
    } cases[] = {
        {0, 0, 0, "eth1"},      {1, 0, 0, "eth1"},  {2, 1, 0, "br0"},  {0, 2, 1, "wlan0"},
        {0, 2, 0, "wlan0-vxd"}, {3, 0, 0, "ppp0"},  {4, 1, 0, "ppp0"}, {6, 2, 1, "ppp0"},
        {5, 0, 0, "untouched"}, {7, 0, 0, "untouched"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(apmib_set(MIB_WAN_DHCP, &c.wan_type));
        ASSERT_TRUE(apmib_set(MIB_OP_MODE, &c.op_mode));
        // wlan_idx and vwlan_idx are globals that select the radio for apmib calls, so they are
        // saved here and put back after each case.
        const int saved_w = wlan_idx, saved_v = vwlan_idx;
        wlan_idx = 0;
        vwlan_idx = 0;
        // MIB_WLAN_ROLE is written with radio 0 selected, which is the radio the probe reads.
        ASSERT_TRUE(apmib_set(MIB_WLAN_ROLE, &c.role));
        wlan_idx = 1; // the probe selects radio 0 itself and restores the selection
        vwlan_idx = 3;
        char name[PROBE_IFNAME_SIZE] = "untouched";
        EXPECT_EQ(getInterfaces(name), 1);
        EXPECT_STREQ(name, c.ifname) << c.wan_type << "/" << c.op_mode;
        EXPECT_EQ(wlan_idx, 1);
        EXPECT_EQ(vwlan_idx, 3);
        wlan_idx = saved_w;
        vwlan_idx = saved_v;
    }
    // A null buffer is refused with 0.
    EXPECT_EQ(getInterfaces(nullptr), 0);
    // Discards the store and unsets the variable, so later tests in this process do not use this
    // store.
    apmib_discard();
    unsetenv("APMIB_STORE");
}

TEST(ProgramRunner, RefusalsFailuresAndStatus)
{
    char *const no_args[] = {nullptr};
    char *const args[] = {const_cast<char *>("x"), const_cast<char *>("-c"),
                          const_cast<char *>("exit 3"), nullptr};
    // A null path, a null argument list and an empty argument list are each refused with -1,
    // without starting anything.
    EXPECT_EQ(do_cmd(nullptr, args, 1), -1);
    EXPECT_EQ(do_cmd("/bin/sh", nullptr, 1), -1);
    EXPECT_EQ(do_cmd("/bin/sh", no_args, 1), -1);
    // The path replaces argument 0; waiting gives the raw wait status.
    const int status = do_cmd("/bin/sh", args, 1);
    // The raw wait status must be decoded with WIFEXITED and WEXITSTATUS; "exit 3" gives 3.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // A program that cannot be started is a failure, waited for or not.
    EXPECT_EQ(do_cmd("/nonexistent/program", args, 0), -1);
    EXPECT_EQ(do_cmd("/nonexistent/program", args, 1), -1);
    // The count gives the number of arguments that follow. A count of 1 whose only argument is
    // null is refused with -1.
    EXPECT_EQ(run_program("/bin/sh", 2, 0, "-c", "exit 0"), 0);
    EXPECT_EQ(run_program("/bin/sh", 1, 1, nullptr), -1);
}

TEST(ProgramRunner, ProgramsSeeOnlyTheFixedPath)
{
    // Whatever the daemon's environment holds, the program gets PATH alone, waited for or not.
    TempDir dir;
    // An extra variable set in the test process, so that its absence from the child's environment
    // shows the environment was replaced rather than inherited.
    setenv("MGMTD_SECRET_OF_THE_DAEMON", "x", 1);
    // Both modes are checked: with wait 0 the call returns before the shell has finished.
    for (int wait : {1, 0}) {
        SCOPED_TRACE(wait);
        const std::string out = dir.file(("environ" + std::to_string(wait)).c_str());
        // The shell writes to a .tmp file and then renames it, so the output file appears only
        // when complete; wait_for_file can then read it even when the call did not wait.
        const std::string script = "cat /proc/$$/environ > " + out + ".tmp && mv " + out +
                                   ".tmp " + out;
        ASSERT_EQ(run_program("/bin/sh", 2, wait, "-c", script.c_str()), 0);
        ASSERT_TRUE(wait_for_file(out));
        // Each entry in /proc/PID/environ ends in a NUL, so exactly one entry, PATH, followed by
        // '\0' is expected.
        EXPECT_EQ(read_file(out), std::string("PATH=/bin:/usr/bin:/etc:/sbin:/usr/sbin") + '\0');
    }
    unsetenv("MGMTD_SECRET_OF_THE_DAEMON");
}

TEST(Processes, LookupByNameAndOwnName)
{
    // Process 1 is expected to be named init; a name with no process gives 0.
    EXPECT_EQ(find_pid_by_name("init"), 1);
    EXPECT_EQ(find_pid_by_name("no-such-process-name"), 0);
    const std::string &own = mgmtd::probe::own_process_name();
    EXPECT_FALSE(own.empty());
    char name[64] = {};
    // own_process_name must match the name read for getpid(), and looking that name up must find a
    // positive pid.
    ASSERT_EQ(get_process_name(getpid(), name, sizeof name), 0);
    EXPECT_EQ(own, name);
    EXPECT_GT(find_pid_by_name(own.c_str()), 0);
    // An invalid pid gives -1.
    EXPECT_EQ(get_process_name(-1, name, sizeof name), -1);
}
