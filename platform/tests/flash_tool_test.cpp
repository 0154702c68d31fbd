// The flash command line against the store of the test.
#include "store_fixture.h"

namespace apmib_test {
namespace {

struct ToolRun {
    int status;
    std::string out;
};

// Each argument is wrapped in single quotes, and each quote inside becomes '\'' : it's becomes
// 'it'\''s'. The shell then passes the argument unchanged.
std::string shell_quote(const std::string &arg)
{
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the tool through the shell with stderr discarded and collects all of stdout. The status is
// the exit code when the tool exited normally, and -1 when it was killed or popen failed.
ToolRun flash(std::initializer_list<std::string> args)
{
    std::string command = FLASH_TOOL_PATH;
    for (const auto &a : args) command += " " + shell_quote(a);
    command += " 2>/dev/null";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, {}};
    std::string out;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

using FlashToolTest = StoreTest;

struct Exchange {
    const char *name;  // as given to "set"
    const char *value; // as given to "set"
    const char *query; // as given to "get"
    const char *shown; // the line "get" prints
};

TEST_F(FlashToolTest, SetThenGet)
{
    const Exchange cases[] = {
        {"LAN_IP_ADDR", "10.0.0.1", "MIB_LAN_IP_ADDR", "LAN_IP_ADDR=10.0.0.1"},
        {"op_mode", "1", "192", "OP_MODE=1"},
        {"DHCP_MODE", "0", "DHCP_MODE", "DHCP_MODE=0"},
        {"HW_WAN_MAC_ADDR", "00-11-22-AA-BB-CC", "HW_WAN_MAC_ADDR",
         "HW_WAN_MAC_ADDR=00:11:22:aa:bb:cc"},
        {"HW_LAN_MAC_ADDR", "0011223344ff", "HW_LAN_MAC_ADDR", "HW_LAN_MAC_ADDR=00:11:22:33:44:ff"},
        {"USER_NAME", "say \"hi\"\\", "USER_NAME", "USER_NAME=\"say \\\"hi\\\"\\\\\""},
        {"WLAN1_VAP2_SSID", "guests", "wlan1_vap2_ssid", "WLAN1_VAP2_SSID=\"guests\""},
        {"WLAN0_WLAN_DISABLED", "1", "WLAN0_WLAN_DISABLED", "WLAN0_WLAN_DISABLED=1"},
        {"WLAN0_WEP64_KEY1", "0102030405", "WLAN0_WEP64_KEY1", "WLAN0_WEP64_KEY1=0102030405"},
        {"WLAN1_MAP_BSS_TYPE", "32", "WLAN1_MAP_BSS_TYPE", "WLAN1_MAP_BSS_TYPE=32"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each set runs in its own process, so the following get shows only what that set
        // committed to the store file.
        EXPECT_EQ(flash({"set", c.name, c.value}).status, 0);
        const ToolRun got = flash({"get", c.query});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, std::string(c.shown) + "\n");
    }
    // The tool commits: this process sees it without a restart.
    EXPECT_EQ(get_ip(MIB_LAN_IP_ADDR), "10.0.0.1");
    wlan_idx = 1;
    vwlan_idx = 2;
    EXPECT_EQ(get_text(MIB_WLAN_SSID), "guests");
}

TEST_F(FlashToolTest, RefusesBadInputAndLeavesTheStoreAlone)
{
    // Each case is one step out of range: octet 256, 256 for a byte entry, a word for a number, 33
    // characters, a five-byte MAC, an unknown entry, radio 2, a table row one byte too long, an
    // unknown get, and an unknown command.
    const std::vector<std::vector<std::string>> bad = {
        {"set", "LAN_IP_ADDR", "10.0.0.256"},
        {"set", "DHCP_MODE", "256"},
        {"set", "OP_MODE", "one"},
        {"set", "WLAN0_SSID", std::string(33, 'x')}, // one more than fits
        {"set", "HW_LAN_MAC_ADDR", "00:11:22:33:44"},
        {"set", "NO_SUCH_ENTRY", "1"},
        {"set", "WLAN2_SSID", "x"},
        {"set", "MACFILTER_TBL", "add", std::string(2 * APMIB_SIZEOF_MIB_MACFILTER_TBL + 2, '0')},
        {"get", "NO_SUCH_ENTRY"},
        {"frobnicate"},
    };
    for (const auto &args : bad) {
        std::string command = FLASH_TOOL_PATH;
        for (const auto &a : args) command += " " + shell_quote(a);
        EXPECT_NE(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }
    // The store file must still not exist, which proves none of the refused runs committed
    // anything.
    EXPECT_FALSE(std::filesystem::exists(store_path_)) << "nothing was committed";
}

TEST_F(FlashToolTest, TablesAllAndReset)
{
    ASSERT_EQ(flash({"set", "MACFILTER_TBL", "add", "021122334455"}).status, 0);
    ASSERT_EQ(flash({"set", "MACFILTER_TBL_NUM", "add", "026677889900"}).status, 0);
    // The tool prints a row as hex: the six MAC bytes, then zeros filling the rest of the row at
    // two digits per byte.
    const std::string row2 =
        "026677889900" + std::string(2 * (APMIB_SIZEOF_MIB_MACFILTER_TBL - 6), '0');
    // Deleting row 1 removes the first MAC, and the remaining row is renumbered as row 1.
    ASSERT_EQ(flash({"set", "MACFILTER_TBL", "del", "1"}).status, 0);
    EXPECT_EQ(flash({"get", "MACFILTER_TBL"}).out,
              "MACFILTER_TBL_NUM=1\nMACFILTER_TBL1=" + row2 + "\n");

    const ToolRun all = flash({"all"});
    EXPECT_EQ(all.status, 0);
    for (const char *line : {"LAN_IP_ADDR=192.168.1.1\n", "WLAN1_VAP5_SSID=\"\"\n",
                             "WLAN0_SSID=\"HomeRouter-5G\"\n", "WLAN1_ACL_TBL_NUM=0\n"})
        EXPECT_NE(all.out.find(line), std::string::npos) << line;
    EXPECT_NE(all.out.find("MACFILTER_TBL1=" + row2 + "\n"), std::string::npos);

    ASSERT_EQ(flash({"set", "LAN_IP_ADDR", "10.2.2.2"}).status, 0);
    // reset restores factory values, including an empty table, and they remain committed for the
    // next tool run.
    ASSERT_EQ(flash({"reset"}).status, 0);
    EXPECT_EQ(flash({"get", "LAN_IP_ADDR"}).out, "LAN_IP_ADDR=192.168.1.1\n");
    EXPECT_EQ(flash({"get", "MACFILTER_TBL_NUM"}).out, "MACFILTER_TBL_NUM=0\n");
}

} // namespace
} // namespace apmib_test
