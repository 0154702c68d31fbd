// The router's clock moves without touching the host's; local time follows /etc/TZ as it
// changes.
#include "libkit.h"
#include "test_support.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kit_test;

namespace {

class RouterClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("PLAT_CLOCK_FILE", dir.file("clock.offset").c_str(), 1);
        setenv("PLAT_TZ_FILE", dir.file("TZ").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("PLAT_CLOCK_FILE");
        unsetenv("PLAT_TZ_FILE");
    }
    // Replaces the rule file the way the daemons do (a new file each time).
    void set_tz(const std::string &rule)
    {
        write_file(dir.file("TZ.new"), rule + "\n");
        std::rename(dir.file("TZ.new").c_str(), dir.file("TZ").c_str());
    }
    TempDir dir;
};

} // namespace

TEST_F(RouterClock, SettingTheRoutersTimeMovesOnlyTheRoutersClock)
{
    const time_t host_before = time(nullptr);
    EXPECT_LE(std::labs(plat_time(nullptr) - host_before), 1) << "no offset: the host's time";

    struct timeval want {};
    want.tv_sec = 1893456000; // 2030-01-01 00:00:00 UTC
    ASSERT_EQ(plat_settimeofday(&want), 0);
    const time_t router = plat_time(nullptr);
    EXPECT_GE(router, want.tv_sec);
    EXPECT_LE(router, want.tv_sec + 2);
    EXPECT_LE(std::labs(time(nullptr) - host_before), 2) << "the host's clock must not move";

    // Back in time works too.
    want.tv_sec = 946684800; // 2000-01-01
    ASSERT_EQ(plat_settimeofday(&want), 0);
    EXPECT_LE(std::labs(plat_time(nullptr) - want.tv_sec), 2);
}

TEST_F(RouterClock, LocalTimeFollowsTheRuleFileAsItChanges)
{
    const time_t t = 1893456000; // midnight UTC
    struct tm tm {};
    set_tz("CST-8");
    ASSERT_NE(plat_localtime(&t, &tm), nullptr);
    EXPECT_EQ(tm.tm_hour, 8);
    set_tz("EST5EDT,M3.2.0,M11.1.0");
    ASSERT_NE(plat_localtime(&t, &tm), nullptr);
    EXPECT_EQ(tm.tm_hour, 19);
    EXPECT_EQ(tm.tm_mday, 31);
    // mktime agrees with the same rule.
    EXPECT_EQ(plat_mktime(&tm), t);
}

TEST_F(RouterClock, RebootAsksTheSimulatedRouterAndEndsTheAskingProgram)
{
#ifdef KIT_ON_TARGET
    GTEST_SKIP() << "the router's own reboot is reboot(2)";
#endif
    setenv("KIT_COMMAND_LOG", dir.file("commands.log").c_str(), 1);
    setenv("PLAT_REBOOT_FILE", dir.file("reboot.request").c_str(), 1);

    // A daemon whose event loop catches SIGTERM, as ours do: the reboot must still end it, and
    // nothing after plat_reboot() may run (a second pending reboot would restart the router
    // twice).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction quiet {};
        quiet.sa_handler = [](int) {};
        sigaction(SIGTERM, &quiet, nullptr);
        plat_reboot();
        _exit(3);
    }
    // The router's init: it learns who asked, and ends it.
    const std::string asked = std::to_string(child) + "\n";
    int status = 0;
    for (int i = 0; i < 30000 && read_file(dir.file("reboot.request")) != asked; i++) {
        if (waitpid(child, &status, WNOHANG) == child)
            FAIL() << "plat_reboot() returned before it was ended, exit status "
                   << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        usleep(1000);
    }
    if (read_file(dir.file("reboot.request")) != asked) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "no request from pid " << child;
    }
    kill(child, SIGTERM);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "plat_reboot() returned: exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(read_lines(dir.file("commands.log")), std::vector<std::string>{"reboot"});

    // No router to ask: a failure, the program goes on, and its signals are its own again.
    setenv("PLAT_REBOOT_FILE", dir.file("no/such/dir/reboot.request").c_str(), 1);
    sigset_t blocked, none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    EXPECT_EQ(plat_reboot(), -1);
    sigprocmask(SIG_SETMASK, nullptr, &blocked);
    EXPECT_EQ(sigismember(&blocked, SIGTERM), 0);
    unsetenv("PLAT_REBOOT_FILE");
    unsetenv("KIT_COMMAND_LOG");
}

TEST_F(RouterClock, ARuleRewrittenInPlaceIsNotMissedWithinOneTickOfTheFileTimes)
{
    const time_t t = 1893456000; // midnight UTC
    struct tm tm {};
    set_tz("CST-8");
    ASSERT_NE(plat_localtime(&t, &tm), nullptr);
    EXPECT_EQ(tm.tm_hour, 8);

    // Another program rewrites the file in place: a reader catches it emptied, then the new
    // rule arrives with the same inode and, on a coarse clock, the same modification time.
    const std::string path = dir.file("TZ");
    const struct timespec same[2] = {{1700000000, 0}, {1700000000, 0}};
    write_file(path, "");
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), same, 0), 0);
    ASSERT_NE(plat_localtime(&t, &tm), nullptr);
    write_file(path, "EST5\n");
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), same, 0), 0);
    ASSERT_NE(plat_localtime(&t, &tm), nullptr);
    EXPECT_EQ(tm.tm_hour, 19) << "the new rule must be read";
}
