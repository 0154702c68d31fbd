// The script launcher and its binary pid file; the LAN and WAN restart timers.
#include "core/mgmtd_timer.h"
#include "core/restart.h"
#include "test_support.h"

#include <libkit.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace mgmtd_test;

namespace {

class Launcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        // The script records its pid and stays a while, as a firewall script does.
        const std::string script = dir_.file("task.sh");
        std::ofstream(script) << "#!/bin/sh\necho $$ >>" << dir_.file("ran") << "\nsleep 5\n";
        chmod(script.c_str(), 0755);
    }

    int launch() { return mgmtd::process_script_in(dir_.path().c_str(), "task.sh", pid_file().c_str()); }
    std::string pid_file() const { return dir_.file("task.pid"); }

    static void write_raw(const std::string &path, const std::string &bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // A child that only waits: between fork and exec a launch looks like this (our name).
    static pid_t waiting_child()
    {
        pid_t pid = fork();
        if (pid == 0) {
            pause();
            _exit(0);
        }
        return pid;
    }

    static bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

    // Ends the script whose pid the file holds.
    void stop_recorded()
    {
        int pid = 0;
        if (plat_read_pid_from_file(pid_file().c_str(), &pid) == 0 && pid > 1 && pid != getpid())
            kill(pid, SIGKILL);
    }

    // Number of starts the script recorded, waiting up to about 10 s for `want`.
    int runs(int want)
    {
        int n = 0;
        for (int i = 0; i < 1000; i++) {
            std::ifstream in(dir_.file("ran"));
            std::string line;
            n = 0;
            while (std::getline(in, line))
                n++;
            if (n >= want)
                break;
            usleep(10000);
        }
        return n;
    }

    TempDir dir_;
};

} // namespace

TEST(PidFile, FourRawBytes)
{
    TempDir dir;
    const std::string path = dir.file("pid");
    ASSERT_EQ(plat_write_pid_to_file(path.c_str(), 0x00102030), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
    int pid = 0;
    ASSERT_EQ(plat_read_pid_from_file(path.c_str(), &pid), 0);
    EXPECT_EQ(pid, 0x00102030);

    std::ofstream(path, std::ios::binary) << "123"; // text, three bytes: no pid
    pid = 7;
    EXPECT_EQ(plat_read_pid_from_file(path.c_str(), &pid), -1);
    EXPECT_EQ(pid, 7);
    EXPECT_EQ(plat_read_pid_from_file(dir.file("missing").c_str(), &pid), -1);
    EXPECT_EQ(plat_write_pid_to_file(dir.file("no/such/dir").c_str(), 1), -1);
}

// Only one record holding a value that can be a pid is taken; nothing else is wrapped into one.
TEST(PidFile, RefusesWhatCannotBeAPid)
{
    auto record = [](int value) { return std::string(reinterpret_cast<const char *>(&value), 4); };
    const struct {
        const char *name;
        std::string bytes;
        int pid; // -1: refused
    } cases[] = {
        {"a pid", record(4242), 4242},
        {"the largest pid", record(UFC_PID_MAX), UFC_PID_MAX},
        {"zero", record(0), -1},
        {"negative", record(-4242), -1},
        {"beyond the kernel's range", record(UFC_PID_MAX + 1), -1},
        {"the largest int", record(INT_MAX), -1},
        {"empty", "", -1},
        {"a byte too long", record(4242) + '\n', -1},
        {"two records", record(4242) + record(4243), -1},
    };
    TempDir dir;
    const std::string path = dir.file("pid");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary) << c.bytes;
        int pid = 7;
        std::fflush(stdout);
        testing::internal::CaptureStdout(); // mgmtd's log
        EXPECT_EQ(plat_read_pid_from_file(path.c_str(), &pid), c.pid > 0 ? 0 : -1);
        std::fflush(stdout);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(pid, c.pid > 0 ? c.pid : 7);
        EXPECT_EQ(log.find("Can not read pid from " + path) != std::string::npos, c.pid < 0) << log;
    }
}

TEST_F(Launcher, SupersedesOnlyALaunchThatHasNotBecomeItsScript)
{
    // A recorded launch still waiting to become its script is killed.
    const pid_t pending = waiting_child();
    ASSERT_GT(pending, 0);
    ASSERT_EQ(plat_write_pid_to_file(pid_file().c_str(), pending), 0);
    ASSERT_EQ(launch(), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pending, &status, 0), pending);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(runs(1), 1);

    // The new one's pid is recorded; once it runs its script a second launch leaves it be.
    int first = 0;
    ASSERT_EQ(plat_read_pid_from_file(pid_file().c_str(), &first), 0);
    EXPECT_GT(first, 1);
    ASSERT_EQ(launch(), 0);
    EXPECT_EQ(runs(2), 2);
    EXPECT_EQ(kill(first, 0), 0) << "a running script is left to finish";
    int second = 0;
    ASSERT_EQ(plat_read_pid_from_file(pid_file().c_str(), &second), 0);
    EXPECT_NE(second, first);
    kill(first, SIGKILL);
    kill(second, SIGKILL);
}

TEST_F(Launcher, NeverKillsItselfOrWhatAShortPidFileMightName)
{
    // Our own pid in the file (a pid reused after a restart): we live on.
    ASSERT_EQ(plat_write_pid_to_file(pid_file().c_str(), getpid()), 0);
    ASSERT_EQ(launch(), 0);
    ASSERT_EQ(runs(1), 1);
    stop_recorded();

    // Fewer than four bytes: no pid, nothing killed.
    const pid_t bystander = waiting_child();
    ASSERT_GT(bystander, 0);
    write_raw(pid_file(), std::string(reinterpret_cast<const char *>(&bystander), 3));
    ASSERT_EQ(launch(), 0);
    EXPECT_EQ(runs(2), 2);
    stop_recorded();
    EXPECT_TRUE(alive(bystander));
    kill(bystander, SIGKILL);
    waitpid(bystander, nullptr, 0);

    // A script that is not there starts nothing and says so.
    EXPECT_EQ(mgmtd::process_script_in(dir_.path().c_str(), "missing.sh", pid_file().c_str()), -1);
    EXPECT_EQ(mgmtd::process_script_in(dir_.path().c_str(), "../task.sh", pid_file().c_str()), -1);
}

namespace {

// The LAN/WAN restarts run "sysconf restart_lan|restart_wan": a stand-in that only exists is
// found first in PATH, and the command log tells what ran.
class LanWanRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        const std::string bin = dir_.file("bin");
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        const std::string sysconf = bin + "/sysconf";
        std::ofstream(sysconf) << "#!/bin/sh\nexit 0\n";
        chmod(sysconf.c_str(), 0755);
        old_path_ = getenv("PATH");
        setenv("PATH", (bin + ":" + old_path_).c_str(), 1);
        setenv("KIT_COMMAND_LOG", dir_.file("commands.log").c_str(), 1);
        ASSERT_EQ(uloop_init(), 0);
    }
    void TearDown() override
    {
        uloop_done();
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("KIT_COMMAND_LOG");
    }

    // The restarts that ran, in any order, once `want` of them have (or after about 5 s).
    std::vector<std::string> restarts(size_t want)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 500; i++) {
            uloop_run_timeout(10);
            lines.clear();
            std::ifstream in(dir_.file("commands.log"));
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= want && i > 10)
                break;
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    TempDir dir_;
    std::string old_path_;
};

} // namespace

TEST_F(LanWanRestart, BurstsRestartEachTargetOnceAndNeitherIsLost)
{
    // LAN, then WAN, then LAN again while both wait: one restart of each.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(restart_lanwan_schedule(RESTART_TARGET_LAN, 1), 0);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(restart_lanwan_schedule(RESTART_TARGET_WAN, 1), 0);
    ASSERT_EQ(restart_lanwan_schedule(RESTART_TARGET_LAN, 1), 0);
    EXPECT_EQ(restart_target, RESTART_TARGET_LAN) << "the last request is recorded";
    EXPECT_EQ(restarts(2), (std::vector<std::string>{"sysconf restart_lan", "sysconf restart_wan"}));
    EXPECT_EQ(restart_lanwan_schedule(2, 1), -1);
}

TEST_F(LanWanRestart, ATimerWithoutTargetRestartsTheLastOneRecorded)
{
    restart_target = RESTART_TARGET_WAN;
    ASSERT_EQ(mgmtd_set_timer(restart_lanwan_timer, 1, nullptr), 0);
    EXPECT_EQ(restarts(1), std::vector<std::string>{"sysconf restart_wan"});
}
