// Store wrappers, the PPP account, the WAN type and interface, link, ports and the port rates.
#include "sys_test_support.h"

namespace adapter_test {
namespace {

// Fixture with two helpers over AdapterTest: one writes an int entry into the store, the other
// replaces the simulated switch driver's port status text that the WAN and port functions parse.
class Wan : public AdapterTest {
protected:
    // apmib_set returns 1 on success. The id is streamed into the failure message so that a
    // refused write names its entry.
    static void set_int(int id, int value) { ASSERT_EQ(apmib_set(id, &value), 1) << id; }
    // Each call replaces the whole file. A later call can therefore turn a port from up to down,
    // as the static WAN test does with Port4.
    void port_status(const std::string &text) { write_text(driver("/proc/hwl865x/port_status"), text); }
};

// The third argument picks how the value moves. Kinds 0 and 1 carry a scalar in an int, and kind 2
// hands the caller's buffer through. Both wrappers return 0 on success and -1 when refused, unlike
// apmib_set's 1.
TEST_F(Wan, StoreWrappersMoveScalarsThroughAnInt)
{
    int value = 3;
    EXPECT_EQ(mib_set_other(MIB_WAN_DHCP, &value, 0), 0);
    // Zeroing between the write and the read means the 3 read back can only have come from the
    // store.
    value = 0;
    EXPECT_EQ(mib_get_other(MIB_WAN_DHCP, &value, 7), 0);
    EXPECT_EQ(value, 3);
    // A single-byte entry read through the int arrives whole and cleared above.
    value = 0;
    EXPECT_EQ(mib_set_other(MIB_DHCP_MODE, &value, 1), 0);
    // -1 sets every byte of the int. Reading back 0 therefore proves the read overwrote the upper
    // bytes as well as the entry's single byte.
    value = -1;
    EXPECT_EQ(mib_get_other(MIB_DHCP_MODE, &value, 1), 0);
    EXPECT_EQ(value, 0);
    // An entry larger than an int is refused as a scalar instead of overrunning the int.
    value = 0;
    EXPECT_EQ(mib_get_other(MIB_PPP_USER_NAME, &value, 0), -1);
    EXPECT_EQ(mib_set_other(MIB_PPP_USER_NAME, &value, 1), -1);
    // Other kinds pass the caller's buffer.
    char name[APMIB_SIZEOF_MIB_PPP_USER_NAME] = "someone";
    EXPECT_EQ(mib_set_other(MIB_PPP_USER_NAME, name, 2), 0);
    char back[APMIB_SIZEOF_MIB_PPP_USER_NAME] = {};
    EXPECT_EQ(mib_get_other(MIB_PPP_USER_NAME, back, 2), 0);
    EXPECT_STREQ(back, "someone");
    // An id the store does not have is refused with -1, the same as an oversized scalar.
    EXPECT_EQ(mib_get_other(99999, &value, 0), -1);
    // mib_get reports success as nonzero, the opposite of the wrappers. Reading 3 after Commit
    // shows the wrapper write reached the committed store.
    EXPECT_EQ(Commit(), 0);
    EXPECT_NE(mib_get(MIB_WAN_DHCP, &value), 0);
    EXPECT_EQ(value, 3);
}

TEST_F(Wan, PppAccountIsCutToItsFields)
{
    // The store is given a 127-character user and a 255-character password. ppp_info receives 63
    // characters of each plus a terminator.
    const std::string user(127, 'u'), password(255, 'p');
    ASSERT_EQ(apmib_set(MIB_PPP_USER_NAME, user.c_str()), 1);
    ASSERT_EQ(apmib_set(MIB_PPP_PASSWORD, password.c_str()), 1);
    set_int(MIB_PPP_IDLE_TIME, 600);
    set_int(MIB_PPP_CONNECTION_TYPE, 2);
    ppp_info info;
    // The fill pattern leaves no zero byte in the struct. The string comparisons then pass only if
    // the function writes both terminators itself.
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_EQ(plat_wan_get_ppp_info(0, &info), 0);
    EXPECT_EQ(std::string(info.user), std::string(63, 'u'));
    EXPECT_EQ(std::string(info.password), std::string(63, 'p'));
    EXPECT_EQ(info.idle_time, 600);
    EXPECT_EQ(info.conn_type, 2);
}

TEST_F(Wan, TypeAndInterfaceName)
{
    struct Case {
        int op_mode, wan_type;
        const char *ifname;
        int link;
    };
    // Traced: in op mode 0, WAN types 0 and 1 give eth1 with link 1, and types 3, 4 and 6 give
    // ppp0 with link 2. In op mode 1 the name is br0 whatever the type, while link still follows
    // the type.
    const Case cases[] = {
        {0, 0, "eth1", 1}, // static WAN: the WAN port too
        {0, 1, "eth1", 1}, {0, 3, "ppp0", 2}, {0, 4, "ppp0", 2},
        {0, 6, "ppp0", 2}, {1, 1, "br0", 1},  {1, 3, "br0", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.op_mode) + "/" + std::to_string(c.wan_type));
        set_int(MIB_OP_MODE, c.op_mode);
        set_int(MIB_WAN_DHCP, c.wan_type);
        char name[16];
        // Filling with 'x' means EXPECT_STREQ passes only when the function writes its own
        // terminator within the 16 bytes.
        std::memset(name, 'x', sizeof name);
        // get_wan_interface_name signals success with 1, unlike the plat_wan functions' 0.
        EXPECT_EQ(get_wan_interface_name(0, name), 1);
        EXPECT_STREQ(name, c.ifname);
        wan_type_info type{};
        ASSERT_EQ(plat_wan_get_wan_type(0, &type), 0);
        EXPECT_EQ(type.type, c.wan_type);
        EXPECT_EQ(type.link, c.link);
    }
}

TEST_F(Wan, StaticWanStatusFollowsTheWanPortsLink)
{
    set_int(MIB_WAN_DHCP, 0);
    int status = -1;
    EXPECT_EQ(plat_wan_get_status(0, &status), 0);
    EXPECT_EQ(status, 0); // no port status: no link known
    port_status("Port4 LinkUp\n        NWay Mode Enabled\n        Duplex Enabled | Speed 1G\n");
    EXPECT_EQ(plat_wan_get_status(0, &status), 0);
    EXPECT_EQ(status, 1);
    // get_net_link_status on eth1 follows the same Port4 line as the WAN status.
    EXPECT_EQ(get_net_link_status("eth1"), 1);
    port_status("Port4 LinkDown\n");
    EXPECT_EQ(plat_wan_get_status(0, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(get_net_link_status("eth1"), 0);
    set_int(MIB_WAN_DHCP, 2);
    // With WAN type 2 the call fails rather than reporting a link.
    EXPECT_EQ(plat_wan_get_status(0, &status), -1);
}

TEST_F(Wan, PortsFromTheSwitchDriver)
{
    int speed = 0;
    // Capture starts before the first call so that the error lines printed by the later parses are
    // collected.
    StdoutCapture out;
    EXPECT_EQ(plat_port_get_link_speed(0, &speed), -1); // no driver file
    port_status("Port0 LinkUp\n        NWay Mode Enabled\n        Duplex Enabled | Speed 1G\n"
                "Port1 LinkDown\n"
                "Port2 LinkUp\n        NWay Mode Enabled\n        Duplex Disabled | Speed 5G\n"
                "Port3 LinkUp\n");
    EXPECT_EQ(plat_port_get_link_speed(0, &speed), 0);
    EXPECT_EQ(speed, 1000);
    EXPECT_EQ(plat_port_get_link_speed(1, &speed), 0);
    // Port1 is LinkDown, yet the call succeeds with 100.
    EXPECT_EQ(speed, 100);
    // "Speed 5G" is not a speed the parser knows, so the result is -1 and "unknown speed" is
    // printed. Port3 has LinkUp but no detail lines, so the result is -1 and "unknown format" is
    // printed.
    EXPECT_EQ(plat_port_get_link_speed(2, &speed), -1);
    EXPECT_EQ(plat_port_get_link_speed(3, &speed), -1);
    EXPECT_EQ(plat_port_get_link_speed(5, &speed), -1);
    const std::string printed = out.text();
    EXPECT_NE(printed.find("error! unknown speed! "), std::string::npos);
    EXPECT_NE(printed.find("error! unknown format! "), std::string::npos);

    ::port_status st{};
    // eth0 is reported as phy 0, with link, duplex and PORT_SPEED_1G taken from Port0's lines. A
    // Wi-Fi name is refused.
    EXPECT_EQ(platapi_phyport_get_port_status("eth0", &st), 0);
    EXPECT_EQ(st.phy_id, 0);
    EXPECT_EQ(st.link, 1);
    EXPECT_EQ(st.duplex_enabled, 1);
    EXPECT_EQ(st.speed, PORT_SPEED_1G);
    EXPECT_EQ(platapi_phyport_get_port_status("wlan0", &st), -1);
    // Port 4, absent from the current file, still gives 1000, while port 5 is refused.
    EXPECT_EQ(plat_get_port_MaxSpeed(4, &speed), 0);
    EXPECT_EQ(speed, 1000);
    EXPECT_EQ(plat_get_port_MaxSpeed(5, &speed), -1);
}

TEST_F(Wan, WiredClientFromTheLayer2Table)
{
    EXPECT_EQ(isWiredDhcpClient("02:aa:bb:cc:dd:01"), -1);
    // The MAC is looked up case-insensitively in the layer-2 table. With no table file the result
    // is -1, and an address not in the table gives 0.
    write_text(driver("/proc/hwl865x/l2"), "  [0]  02:aa:bb:cc:dd:01  FID:0 mbr(1 ) STA\n");
    EXPECT_EQ(isWiredDhcpClient("02:AA:BB:CC:DD:01"), 1);
    EXPECT_EQ(isWiredDhcpClient("02:aa:bb:cc:dd:02"), 0);
}

TEST_F(Wan, PortRatesFromTheClientMonitor)
{
    int tx = -1, rx = -1;
    EXPECT_EQ(plat_ethernet_get_port_speed(1, &tx, &rx), -1);
    // Port 1's rx of 3000000000 does not fit an int and is clamped to 2147483647, and its tx of
    // 1234.0 becomes 1234. Port 4 is listed twice, and its first, empty entry decides the result.
    write_text(platadapter::files().portspeed,
               R"j({"ports":[{"phy port":0,"rx speed(Bps)":10,"tx speed(Bps)":20},)j"
               R"j({"phy port":1,"rx speed(Bps)":3000000000,"tx speed(Bps)":1234.0},)j"
               R"j({"phy port":2},{"phy port":3},{"phy port":4},)j"
               R"j({"phy port":4,"rx speed(Bps)":9,"tx speed(Bps)":9}]})j");
    EXPECT_EQ(plat_ethernet_get_port_speed(0, &tx, &rx), 0);
    EXPECT_EQ(tx, 20);
    EXPECT_EQ(rx, 10);
    EXPECT_EQ(plat_ethernet_get_port_speed(1, &tx, &rx), 0);
    EXPECT_EQ(tx, 1234);
    EXPECT_EQ(rx, 2147483647);
    EXPECT_EQ(plat_ethernet_get_port_speed(4, &tx, &rx), 0); // no figures in its entry
    EXPECT_EQ(tx, 0);
    EXPECT_EQ(rx, 0);
    EXPECT_EQ(plat_ethernet_get_port_speed(5, &tx, &rx), -1);
}

TEST_F(Wan, OperatingModeUnchangedOrInvalidDoesNothing)
{
    ::setenv("KIT_COMMAND_LOG", (dir_ + "/commands.log").c_str(), 1);
    char mode = -1;
    // With nothing stored the mode reads 0, so setting 0 is a no-op that returns success.
    EXPECT_EQ(plat_system_get_opmode(&mode), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(plat_system_set_opmode(0), 0);
    StdoutCapture out;
    // Mode 2 is refused before any restart, as the absent command log confirms.
    EXPECT_EQ(plat_system_set_opmode(2), -1);
    EXPECT_NE(out.text().find("invalid opmode(2)"), std::string::npos);
    ::unsetenv("KIT_COMMAND_LOG");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/commands.log")); // nothing restarted
    set_int(MIB_OP_MODE, 1);
    set_int(MIB_REPEATER_MODE, 1);
    EXPECT_EQ(plat_system_get_opmode(&mode), 0);
    // Traced: MIB_OP_MODE 1 with MIB_REPEATER_MODE 1 is reported as mode 3.
    EXPECT_EQ(mode, 3);
}

TEST_F(Wan, Ipv6IsNotOffered)
{
    char enable = 5;
    EXPECT_EQ(plat_system_get_ipv6_enable_status(&enable), 0);
    EXPECT_EQ(enable, 0);
    // Only 0 is accepted. 1 is refused without the message that an out-of-range 2 prints.
    EXPECT_EQ(plat_system_set_ipv6_enable_status(0), 0);
    EXPECT_EQ(plat_system_set_ipv6_enable_status(1), -1);
    StdoutCapture out;
    EXPECT_EQ(plat_system_set_ipv6_enable_status(2), -1);
    EXPECT_NE(out.text().find("invalid ipv6Enable(2) value!"), std::string::npos);
}

TEST_F(Wan, FlashSizeAndVersion)
{
    unsigned mb = 99;
    // With no /proc/mtd the call fails and mb is not checked.
    EXPECT_EQ(plat_get_flash_size(&mb), -1);
    write_text(driver("/proc/mtd"), "dev:    size   erasesize  name\n"
                                    "mtd0: 00040000 00010000 \"boot\"\n"
                                    "mtd1: 000c0000 00010000 \"setting\"\n"
                                    "mtd2: 01f00000 00010000 \"linux\"\n");
    // Partition sizes are hex and summed: 0x40000 + 0xc0000 + 0x1f00000 = 0x2000000 bytes, which
    // is 32 MiB. A table holding only its header sums to 0.
    EXPECT_EQ(plat_get_flash_size(&mb), 0);
    EXPECT_EQ(mb, 32u); // exactly 32 MiB of partitions: a 32 MiB flash
    write_text(driver("/proc/mtd"), "dev:    size   erasesize  name\n");
    EXPECT_EQ(plat_get_flash_size(&mb), 0);
    EXPECT_EQ(mb, 0u);

    write_text(platadapter::files().version, "HR-AX3000 V1.0.3 -- built by someone\nsecond\n");
    char version[16];
    // A 16-byte buffer receives the first 15 characters of the first line and a terminator,
    // cutting the version mid-number.
    EXPECT_EQ(plat_system_get_sw_version(version, sizeof version), 0);
    EXPECT_STREQ(version, "HR-AX3000 V1.0.");
}

TEST_F(Wan, AgentMacsOfTheMeshTopology)
{
    const unsigned char agent[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
    const unsigned char other[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x02};
    const unsigned char zero[6] = {};
    // With no topology file no MAC is an agent.
    EXPECT_EQ(plat_check_mac_is_agent_mac(agent), 0);
    write_text(platadapter::files().topology,
               R"({"mac_address":"02aabbccdd02","child_devices":[{"mac_address":"02AABBCCDD01"},)"
               R"({"mac_address":"02aabbccdd0"}]})"
               "\n");
    // Only child_devices entries count, compared case-insensitively. The root's own mac_address is
    // not an agent, and the all-zero MAC matches neither the short 11-digit child nor anything
    // else.
    EXPECT_EQ(plat_check_mac_is_agent_mac(agent), 1);
    EXPECT_EQ(plat_check_mac_is_agent_mac(other), 0); // the controller, before the children
    EXPECT_EQ(plat_check_mac_is_agent_mac(zero), 0);
}

} // namespace
} // namespace adapter_test
