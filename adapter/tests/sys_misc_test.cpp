// Interface counters, file locks, and the commands the library runs.
#include "sys_test_support.h"

#include <sys/file.h>

namespace adapter_test {
namespace {

// Each test gets AdapterTest's fresh temporary folder, with the netdev path and the other system
// files pointed into it, so the text written below is what the library reads.
class Misc : public AdapterTest {};

TEST_F(Misc, InterfaceCountersOfEthAndWlanOnly)
{
    // Of the six interface lines only eth0 and wlan1-vap0 are expected back. lo and br0 are other
    // families, and peth0 and pwlan0 show that the eth or wlan prefix must start the name. eth0's
    // byte counts exceed 4294967295, so they exercise 64-bit counters.
    write_text(platadapter::files().netdev,
               "Inter-|   Receive                            |  Transmit\n"
               " face |bytes    packets errs drop fifo frame compressed multicast|bytes ...\n"
               "    lo: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n"
               "  eth0: 5000000000 10 1 2 0 0 0 0 6000000000 20 3 4 0 0 0 0\n"
               " peth0: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n"
               "wlan1-vap0: 7 1 0 0 0 0 0 0 8 1 0 0 0 0 0 0\n"
               "pwlan0: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n"
               "   br0: 9 1 0 0 0 0 0 0 9 1 0 0 0 0 0 0\n");
    if_stats all[4] = {};
    int n = 0;
    ASSERT_EQ(platapi_sys_get_ifstat(all, 4, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(all[0].ifname, "eth0");
    EXPECT_EQ(all[0].rx_bytes, 5000000000ull);
    EXPECT_EQ(all[0].tx_bytes, 6000000000ull);
    // tx_drops is the twelfth number on the line (transmit bytes, packets, errors, then drops),
    // which gives 4.
    EXPECT_EQ(all[0].tx_drops, 4u);
    EXPECT_GT(all[0].timestamp_ms, 0u);
    EXPECT_STREQ(all[1].ifname, "wlan1-vap0");
    // With room for one entry the count is capped at 1, even though two lines qualify.
    ASSERT_EQ(platapi_sys_get_ifstat(all, 1, &n), 0);
    EXPECT_EQ(n, 1);

    if_stats one{};
    EXPECT_EQ(plat_system_get_ifstat(&one, "br0"), 0); // named exactly: any interface
    EXPECT_EQ(one.rx_bytes, 9u);
    // A bare prefix finds nothing: eth is not eth0.
    EXPECT_EQ(plat_system_get_ifstat(&one, "eth"), -1);
    // The Wi-Fi family's own view takes Wi-Fi interface names only.
    if_stats wifi{};
    EXPECT_EQ(platapi_wlan_get_statistics("wlan1-vap0", &wifi), 0);
    EXPECT_STREQ(wifi.ifname, "wlan1-vap0");
    EXPECT_EQ(wifi.tx_bytes, 8u);
    EXPECT_EQ(platapi_wlan_get_statistics("eth0", &wifi), -1);
    EXPECT_EQ(platapi_wlan_get_statistics("wlan0", &wifi), -1); // not counted by the kernel
    EXPECT_EQ(platapi_wlan_get_statistics("wlan1-vap0", nullptr), -1);
    // A name holding a shell separator is refused rather than looked up.
    EXPECT_EQ(plat_system_get_ifstat(&one, "eth0;x"), -1);
}

TEST_F(Misc, Locks)
{
    const std::string path = dir_ + "/locked";
    write_text(path, "x");
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platapi_flock_set(fd, 1), 0);
    // Another process cannot take it meanwhile.
    Child other([&](const Child &) {
        const int mine = ::open(path.c_str(), O_RDWR);
        struct flock probe {};
        probe.l_type = F_RDLCK;
        probe.l_whence = SEEK_SET;
        return ::fcntl(mine, F_SETLK, &probe) == -1 ? 0 : 1;
    });
    EXPECT_EQ(other.wait(), 0);
    EXPECT_EQ(platapi_flock_set(fd, 2), 0);
    // Modes 1 and 2 are accepted, 3 is out of range, and a negative descriptor is refused.
    EXPECT_EQ(platapi_flock_set(fd, 3), -1);
    EXPECT_EQ(platapi_flock_set(-1, 0), -1);

    EXPECT_EQ(platapi_set_lock(fd, 1), 0);
    EXPECT_EQ(platapi_set_lock(fd, 2), 0);
    EXPECT_EQ(platapi_set_lock(fd, 0), 0);
    // The capture starts before the bad call so that its printed complaint is caught.
    StdoutCapture out;
    EXPECT_EQ(platapi_set_lock(fd, 5), -1);
    EXPECT_NE(out.text().find("Invalid argument!!!"), std::string::npos);
    ::close(fd);

    EXPECT_EQ(platapi_isFileExist(path.c_str()), 1);
    EXPECT_EQ(platapi_isFileExist((dir_ + "/none").c_str()), 0);
    // A null path counts as absent rather than failing.
    EXPECT_EQ(platapi_isFileExist(nullptr), 0);
}

// Commands go through libkit's runner: stand-ins first in PATH, the command log tells what ran.
TEST_F(Misc, CommandsRun)
{
    const std::string bin = dir_ + "/bin";
    for (const char *tool : {"flash", "ubus"}) {
        write_text(bin + "/" + tool, "#!/bin/sh\nexit 0\n");
        ::chmod((bin + "/" + tool).c_str(), 0755);
    }
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    // The runner appends one line per command it runs to the file named by KIT_COMMAND_LOG.
    const std::string log = dir_ + "/commands.log";
    ::setenv("KIT_COMMAND_LOG", log.c_str(), 1);
    StdoutCapture out;
    EXPECT_EQ(reset_cs_to_default(), 0);
    EXPECT_EQ(ahsapd_send_control_report_event(3, 200), 0);
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("KIT_COMMAND_LOG");
    // The environment was put back just above, since setenv changes the whole test process and
    // AdapterTest does not restore it.
    const std::string printed = out.text();
    EXPECT_NE(printed.find("[reset_cs_to_default] cmd=[flash default-sw]"), std::string::npos);
    std::ifstream in(log);
    const std::string ran((std::istreambuf_iterator<char>(in)), {});
    // Both commands appear once, in call order, and the ubus payload carries the two arguments, 3
    // and 200, as respType and respCode.
    EXPECT_EQ(ran, "flash default-sw\nubus send controlReport {\"respType\":3,\"respCode\":200}\n");
    EXPECT_EQ(plat_mgmt_get_cpu_usage(), -1);
    EXPECT_EQ(platapi_sys_get_brclients_info(), 0);
    EXPECT_EQ(plat_ethernet_get_port_statistics(), -1);
}

} // namespace
} // namespace adapter_test
