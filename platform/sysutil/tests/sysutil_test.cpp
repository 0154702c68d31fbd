// The platform's system utilities: the commands restarts run, pid files, interface
// addresses, the time-zone hand-over, time rules and the radio swap in the store.
#include "plat_sysutil.h"

#include <apmib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory. The bin directory in it goes first on PATH and holds
// executable scripts that only exit 0. The command log and the store file point into the same
// directory, and the store is freshly initialised, so no test sees another's commands or settings.
class Sysutil : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array and not
        // a string literal.
        char tmpl[] = "/tmp/sysutil.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Stand-ins for the router's tools: they only have to exist.
        fs::create_directories(dir_ + "/bin");
        for (const char *tool : {"sysconf", "killall", "firewall.sh"}) {
            // The temporary ofstream closes at the end of the statement, so the script is complete
            // before its permissions are set.
            std::ofstream(dir_ + "/bin/" + tool) << "#!/bin/sh\nexit 0\n";
            // owner_all includes the execute bit; without it the shell could not run the script,
            // even though it is found on PATH.
            fs::permissions(dir_ + "/bin/" + tool, fs::perms::owner_all);
        }
        old_path_ = getenv("PATH");
        // The bin directory is prepended rather than appended, so these scripts win over any host
        // program of the same name.
        setenv("PATH", (dir_ + "/bin:" + old_path_).c_str(), 1);
        setenv("KIT_COMMAND_LOG", (dir_ + "/commands.log").c_str(), 1);
        setenv("APMIB_STORE", (dir_ + "/store.bin").c_str(), 1);
        apmib_init();
    }
    void TearDown() override
    {
        // PATH is put back and the directory is deleted with everything the test and the library
        // wrote into it.
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("KIT_COMMAND_LOG");
        unsetenv("APMIB_STORE");
        fs::remove_all(dir_);
    }
    // The log holds one command per line. A log that was never written reads as an empty vector,
    // because the ifstream fails and the loop never runs.
    std::vector<std::string> commands()
    {
        std::ifstream in(dir_ + "/commands.log");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    std::string dir_, old_path_;
};

} // namespace

// Each function runs once, in table order, and the log must match the table exactly. A missing,
// extra or reordered command fails the test, and so does a call that does not return 0.
TEST_F(Sysutil, RestartsRunTheirCommandsThroughTheRunner)
{
    struct Case {
        int (*fn)(void);
        const char *line;
    };
    const Case cases[] = {
        {hwl_restart_lan, "sysconf restart_lan"},      {hwl_restart_wan, "sysconf restart_wan"},
        {clean_ddns, "killall -q -9 ddns_inet"},       {start_ddns, "sysconf ddns"},
        {clean_tr069, "killall -q -9 cwmpClient"},     {hwl_start_tr069, "sysconf tr069"},
        {clean_lan_dhcp, "killall -q -9 udhcpd"},      {start_lan_dhcp, "sysconf dhcpd"},
        {setup_wlan_guestaccess, "sysconf guest_access"},
    };
    std::vector<std::string> want;
    for (const Case &c : cases) {
        EXPECT_EQ(c.fn(), 0) << c.line;
        want.push_back(c.line);
    }
    EXPECT_EQ(commands(), want);
}

TEST_F(Sysutil, PidFilesAndFiles)
{
    struct Case {
        const char *content; // nullptr: no file
        int pid;
    };
    // Only a pid the kernel could hand out is taken (libkit's pid tests have every rule).
    const Case cases[] = {
        {"1234\n", 1234}, {"77", 77}, {"4194303\n", 4194303}, {"", -1}, {"x", -1},
        {"12x", -1},       // trailing garbage
        {"12\n13\n", -1}, // a second line
        {" 12", -1},       // leading blank
        {"-5\n", -1},      // negative
        {"0\n", -1},       // zero
        {"4194304", -1},   // beyond the kernel's range
        {"2147483648", -1}, {"4294967297", -1}, {"99999999999999999999999", -1}, // overflow
        {nullptr, -1}};
    // The file is removed at the start of each case, so content from the previous case never leaks
    // in; the nullptr case then tests a file that does not exist.
    for (const Case &c : cases) {
        std::string path = dir_ + "/x.pid";
        fs::remove(path);
        if (c.content)
            std::ofstream(path) << c.content;
        // googletest allows only one stderr capture at a time, so every CaptureStderr is paired
        // with GetCapturedStderr in the same iteration; the captured text is thrown away.
        testing::internal::CaptureStderr(); // a refused file is logged
        EXPECT_EQ(read_pid(path.c_str()), c.pid) << (c.content ? c.content : "(none)");
        testing::internal::GetCapturedStderr();
        // Existence does not depend on content: the empty file refuses a pid yet still counts as
        // existing, giving 1.
        EXPECT_EQ(isFileExist(path.c_str()), c.content ? 1 : 0);
    }
    // A null path gives the same answers as an absent file, not a crash.
    EXPECT_EQ(read_pid(nullptr), -1);
    EXPECT_EQ(isFileExist(nullptr), 0);
}

TEST_F(Sysutil, InterfaceAddressesAndNames)
{
    in_addr a{};
    ASSERT_EQ(getInAddr("lo", PLAT_ADDR_IPV4, &a), 1);
    EXPECT_STREQ(inet_ntoa(a), "127.0.0.1");
    ASSERT_EQ(getInAddr("lo", PLAT_ADDR_NETMASK, &a), 1);
    EXPECT_STREQ(inet_ntoa(a), "255.0.0.0");
    // 99 is not one of the PLAT_ADDR kinds, so the lookup fails with 0 even on a real interface.
    EXPECT_EQ(getInAddr("lo", 99, &a), 0);
    EXPECT_EQ(getInAddr("nosuchif0", PLAT_ADDR_IPV4, &a), 0);
    // The name has 27 characters, far past IF_NAMESIZE, so it is refused.
    EXPECT_EQ(getInAddr("a-name-longer-than-ifnamsiz", PLAT_ADDR_IPV4, &a), 0);

    char name[IF_NAMESIZE];
    ASSERT_EQ(ifGetName(int(if_nametoindex("lo")), name, sizeof name), 0);
    EXPECT_STREQ(name, "lo");
    // A 2-byte buffer cannot hold "lo" plus its terminating NUL (3 bytes), so the call fails with
    // -1 rather than truncating.
    EXPECT_EQ(ifGetName(int(if_nametoindex("lo")), name, 2), -1) << "does not fit";
    // Interface indexes start at 1, so 0 never names an interface.
    EXPECT_EQ(ifGetName(0, name, sizeof name), -1);
}

TEST_F(Sysutil, TimeZoneRulesHandedToTheKernel)
{
    struct Case {
        const char *rule;
        int result;
    };
    // The host build never changes the host's kernel time zone; it only checks the rule.
    const Case cases[] = {{"CST-8\n", 0}, {"EST5EDT,M3.2.0,M11.1.0", 0}, {"<+0530>-5:30", 0},
                          {"GMT+0", 0},   {"-8", -1},                    {"", -1},
                          {"ABC", -1}};
    for (const Case &c : cases) {
        // The temporary stream is flushed and closed at the end of this statement, before
        // ntp_set_tz_to_kernel reads the file; the file is overwritten for each case.
        std::ofstream(dir_ + "/TZ") << c.rule;
        EXPECT_EQ(ntp_set_tz_to_kernel((dir_ + "/TZ").c_str()), c.result) << c.rule;
    }
    // A path with no file behaves like an invalid rule.
    EXPECT_EQ(ntp_set_tz_to_kernel((dir_ + "/none").c_str()), -1);
}

TEST_F(Sysutil, TimeRulesInstallAndRemoveByAction)
{
    // The 60-byte buffer holds the rule in bytes 0–53 and padding in bytes 54–55. A native int
    // action sits at offset 56; memcpy puts it there without an unaligned int store.
    unsigned char rule[60] = {};
    for (int i = 0; i < 54; i++)
        rule[i] = static_cast<unsigned char>(i);
    rule[54] = 0xee; // padding: not part of the rule
    int action = 1;
    std::memcpy(rule + 56, &action, sizeof action);
    EXPECT_EQ(setTimeRule(rule), 0);
    action = 3;
    std::memcpy(rule + 56, &action, sizeof action);
    EXPECT_EQ(setTimeRule(rule), 0);
    action = 2;
    std::memcpy(rule + 56, &action, sizeof action);
    // Action 2 is refused and logs nothing. Together with the null case, this is why the log holds
    // exactly two lines.
    EXPECT_EQ(setTimeRule(rule), -1);
    EXPECT_EQ(setTimeRule(nullptr), -1);

    std::string hex;
    for (int i = 0; i < 54; i++) {
        char b[3];
        // b[3] fits two hex digits plus NUL; bytes 0..53 give "000102…3435".
        snprintf(b, sizeof b, "%02x", i);
        hex += b;
    }
    // The hex string stops at byte 53, so the 0xee padding byte never reaches the firewall
    // command.
    EXPECT_EQ(commands(), (std::vector<std::string>{"firewall.sh timerule add " + hex,
                                                    "firewall.sh timerule del " + hex}));
}

TEST_F(Sysutil, SwappingRadiosExchangesTheirSettingsInTheStore)
{
    char ssid[APMIB_SIZEOF_MIB_WLAN_SSID] = {};
    // wlan_idx and vwlan_idx are globals that pick the radio and the interface for per-interface
    // reads, so the lambda sets them before every read.
    auto ssid_of = [&](int radio, int vap) {
        wlan_idx = radio;
        vwlan_idx = vap;
        std::memset(ssid, 0, sizeof ssid);
        apmib_get(MIB_WLAN_SSID, ssid);
        return std::string(ssid);
    };
    const std::string r0 = ssid_of(0, 0), r1 = ssid_of(1, 0), g1 = ssid_of(1, 2);
    // If both radios started with the same SSID, the swap could not be seen.
    ASSERT_NE(r0, r1);
    EXPECT_EQ(swapWlanMibSetting(0, 1), 0);
    EXPECT_EQ(ssid_of(0, 0), r1);
    EXPECT_EQ(ssid_of(1, 0), r0);
    // g1 was read from radio 1, interface 2 before the swap and must now be on radio 0, interface
    // 2.
    EXPECT_EQ(ssid_of(0, 2), g1) << "every interface of the radio moves";
    EXPECT_EQ(save_cs_to_file(), 0);
    // apmib_init reloads from the store file, so a value still swapped afterwards must have been
    // written by save_cs_to_file.
    apmib_init();
    EXPECT_EQ(ssid_of(0, 0), r1) << "committed";
    // Index 2 names no radio here, so the swap is refused.
    EXPECT_EQ(swapWlanMibSetting(0, 2), -1);
    // The fixture does not reset the selection globals, so the test puts them back to radio 0,
    // interface 0 for later tests.
    wlan_idx = vwlan_idx = 0;
}
