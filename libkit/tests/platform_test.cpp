// Driver files lead into the fixture folder in host builds, through every way code reaches
// them: the path function, open/fopen, and shell lines run by the command runner.
#include "libkit.h"
#include "test_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using namespace kit_test;

namespace {

class DriverFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("PLAT_DRIVER_ROOT", dir.file("drv").c_str(), 1);
        std::filesystem::create_directories(dir.file("drv/proc/wlan0"));
    }
    void TearDown() override
    {
        unsetenv("PLAT_DRIVER_ROOT");
        unsetenv("KIT_COMMAND_LOG");
    }
    TempDir dir;
};

} // namespace

TEST_F(DriverFiles, DriverPathsMapAndOthersStay)
{
    struct Case {
        const char *path;
        bool driver;
    };
    const Case cases[] = {
        {"/proc/wlan0/mib_all", true}, {"/proc/hwl865x/port_status", true},
        {"/proc/bootbank", true},      {"/proc/led_ctrl", true},
        {"/proc/eth1/link_status", true}, {"/proc/phyPower", true},
        {"/dev/mtdblock3", true},      {"/proc/mtd", true},
        {"/proc/net/plat_wifi6/wlan0/dfs_cac_time", true}, {"/proc/br_mCastFastFwd", true},
        {"/proc/gpio", true},          {"/proc/net/dev", false},
        {"/proc/net/route", false},    {"/var/run/x.pid", false},
        {"/etc/TZ", false},            {"/procx/wlan0", false},
    };
    char buf[256];
    for (const Case &c : cases) {
        EXPECT_EQ(plat_is_driver_path(c.path), c.driver ? 1 : 0) << c.path;
        ASSERT_NE(plat_driver_path(c.path, buf, sizeof buf), nullptr);
        std::string expect = c.driver ? dir.file("drv") + c.path : c.path;
        EXPECT_EQ(std::string(buf), expect) << c.path;
    }
    // A result that does not fit is refused, never cut.
    EXPECT_EQ(plat_driver_path("/proc/led_ctrl", buf, 10), nullptr);
}

TEST_F(DriverFiles, OpenAndShellLinesReachTheFixtures)
{
    int fd = plat_driver_open("/proc/led_ctrl", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "1\n", 2), 2);
    close(fd);
    EXPECT_EQ(read_file(dir.file("drv/proc/led_ctrl")), "1\n");

    // Shell lines: the driver file is written in the fixtures; the log keeps the line as given.
    setenv("KIT_COMMAND_LOG", dir.file("cmd.log").c_str(), 1);
    EXPECT_EQ(ufc_do_system("echo 41 1 1 > /proc/led_ctrl"), 0);
    EXPECT_EQ(ufc_do_system("echo 0x0e 0 >/proc/phyPower; cat /proc/led_ctrl > /proc/wlan0/x"), 0);
    EXPECT_EQ(read_file(dir.file("drv/proc/led_ctrl")), "41 1 1\n");
    EXPECT_EQ(read_file(dir.file("drv/proc/phyPower")), "0x0e 0\n");
    EXPECT_EQ(read_file(dir.file("drv/proc/wlan0/x")), "41 1 1\n");
    EXPECT_EQ(read_lines(dir.file("cmd.log")),
              (std::vector<std::string>{"echo 41 1 1 > /proc/led_ctrl",
                                        "echo 0x0e 0 >/proc/phyPower; cat /proc/led_ctrl > /proc/wlan0/x"}));

    FILE *f = plat_driver_fopen("/proc/phyPower", "r");
    ASSERT_NE(f, nullptr);
    char line[32] = {};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    fclose(f);
    EXPECT_STREQ(line, "0x0e 0\n");
}
