// The simulated router as its user meets it: what "make run" builds, starting over from the
// factory defaults, the router's own uptime, reboots, and what sim/router says it did.
#include "sim_fixture.h"

#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

using namespace e2e;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int count_lines(const std::string &text, const std::string &line)
{
    int n = 0;
    for (const std::string &l : lines_of(text))
        n += l == line ? 1 : 0;
    return n;
}

// Polls `done` every 100 ms, for at most about `seconds`.
template <typename F> bool eventually(F done, int seconds = 30)
{
    for (int i = 0; i < seconds * 10; i++) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// A router of its own for every test: these tests start, stop, reboot and reset it.
class SimRouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!can_run_router())
            GTEST_SKIP() << "the simulated router needs root";
    }
    void TearDown() override
    {
        if (!can_run_router())
            return;
        router.down();
        const std::string logs = router.logs();
        EXPECT_EQ(logs.find("Sanitizer"), std::string::npos) << logs;
        EXPECT_EQ(logs.find("runtime error"), std::string::npos) << logs;
    }

    Result sim(const std::string &args) { return run(router.sim(args) + " 2>&1"); }
    std::string sim_log() { return read_file(router.dir() + "/sim.log"); }
    int restarts() { return count_lines(sim_log(), "sim-init: restarted"); }

    // The uptime the router's programs see ("uptime" of system deviceInfo.get); -1 if none.
    long device_uptime()
    {
        static const std::regex uptime(R"("uptime":(\d+))");
        const std::string info = router.call_simple("system", "deviceInfo.get").out;
        std::smatch m;
        return std::regex_search(info, m, uptime) ? std::stol(m[1]) : -1;
    }
    // The uptime a command run inside the router sees; -1 if none.
    double proc_uptime()
    {
        const Result r = router.exec("cat /proc/uptime");
        return r.code == 0 && !r.out.empty() ? std::atof(r.out.c_str()) : -1;
    }
    // Waits until the router has been up for `seconds`, so that a clock carried over from an
    // earlier boot would show.
    bool up_for(long seconds)
    {
        return eventually([&] { return device_uptime() >= seconds; });
    }
    // Waits until the router has restarted `n` times in all and is ready again.
    bool restarted(int n)
    {
        return eventually([&] {
            return restarts() >= n && run(router.sim("status")).code == 0 &&
                   router.call_simple("system", "mode.get").code == 0;
        });
    }
    // A restart asked for twice would follow the first one at once (init looks every 0.2 s):
    // after this, every restart there is going to be has shown.
    static void settle() { std::this_thread::sleep_for(std::chrono::seconds(2)); }

    Router router;
};

} // namespace

TEST(RouterBuild, MakeRunBuildsTheRoutersProgramsAndNoTestsOrBenchmarks)
{
    const std::string build = BUILD_DIR;
    if (access((build + "/Makefile").c_str(), F_OK) != 0)
        GTEST_SKIP() << "reads the steps of a Makefile build";
    // Every step of building the router from nothing, none of them run.
    const Result dry = run("make -C " + sh_quote(build) + " -n -B router 2>&1");
    ASSERT_EQ(dry.code, 0) << dry.out;

    static const std::regex link(R"(CMakeFiles/([^ /]+)\.dir/link\.txt)");
    static const std::regex compile(R"( -c (\S+))");
    std::set<std::string> linked;
    for (const std::string &line : lines_of(dry.out)) {
        std::smatch m;
        if (std::regex_search(line, m, link))
            linked.insert(m[1]);
        if (std::regex_search(line, m, compile)) {
            for (const char *dir : {"/tests/", "/bench/", "/fuzz/"})
                EXPECT_EQ(m[1].str().find(dir), std::string::npos) << line;
        }
    }
    // Everything the router runs (sim/init): its daemons and commands, each once its folder
    // is part of the build.
    const struct {
        const char *target;
        const char *program;
    } runs[] = {
        {"ubusd", "ubus/ubusd"},           {"ubus_cli", "ubus/ubus"},
        {"flash", "platform/flash"},       {"mgmtd", "mgmtd/mgmtd"},
        {"taskd", "taskd/taskd"},          {"imgflash", "upgrade/imgflash/imgflash"},
        {"upgrade-agent", "upgrade/agent/upgrade-agent"},
        {"lanwatch", "lanwatch/lanwatch"}, {"leasespy", "leasespy/leasespy"},
    };
    for (const auto &p : runs) {
        if (access((build + "/" + p.program).c_str(), X_OK) == 0) {
            EXPECT_EQ(linked.count(p.target), 1u) << p.target << " is not built for the router";
        }
    }
    EXPECT_EQ(linked.count("ubusd"), 1u);
    EXPECT_EQ(linked.count("mgmtd"), 1u);
    for (const std::string &t : linked) {
        EXPECT_FALSE(t.ends_with("_test")) << t;
        for (const char *other : {"e2e_test", "bus_roundtrip", "imgflash_write", "imgflash_hooked",
                                  "probe_server", "mkimage", "fuzz_blobmsg", "fuzz_ubusd"})
            EXPECT_NE(t, other);
    }
}

// A boot's clocks start within its first second (the time namespace's offset is whole
// seconds), and sysinfo() rounds the uptime up to the next second.
constexpr double kUptimeSlack = 2.5;

TEST_F(SimRouterTest, TheRouterCountsItsUptimeFromEachBoot)
{
    const Clock::time_point started = Clock::now();
    ASSERT_TRUE(router.up()) << sim_log();
    // The programs of the router and a command run in it see the router's uptime, not the
    // host's (which has been up for longer than this test).
    EXPECT_GE(device_uptime(), 0);
    EXPECT_LE(device_uptime(), seconds_since(started) + kUptimeSlack);
    EXPECT_GE(proc_uptime(), 0);
    EXPECT_LE(proc_uptime(), seconds_since(started) + kUptimeSlack);

    // A reboot from the command line starts the count again.
    ASSERT_TRUE(up_for(4));
    const Clock::time_point rebooted = Clock::now();
    const Result reboot = sim("reboot");
    ASSERT_EQ(reboot.code, 0) << reboot.out;
    EXPECT_EQ(reboot.out.rfind("router restarted in " + router.dir() + " (uptime ", 0), 0u)
        << reboot.out;
    EXPECT_GE(device_uptime(), 0);
    EXPECT_LE(device_uptime(), seconds_since(rebooted) + kUptimeSlack);
    EXPECT_LE(proc_uptime(), seconds_since(rebooted) + kUptimeSlack);
}

TEST_F(SimRouterTest, TwoRebootRequestsInARowRestartTheRouterOnce)
{
    ASSERT_TRUE(router.up()) << sim_log();
    ASSERT_TRUE(up_for(4));
    const Clock::time_point asked = Clock::now();
    const std::string reply = "{\"data\":{\"loadingTime\":60},\"errCode\":0}\n";
    ASSERT_EQ(router.call_simple("system", "reboot.set").out, reply);
    ASSERT_EQ(router.call_simple("system", "reboot.set").out, reply);

    ASSERT_TRUE(restarted(1)) << sim_log();
    settle();
    EXPECT_EQ(restarts(), 1) << sim_log();
    const std::string commands = router.commands();
    // The first reboot ends mgmtd, as a real one would: the second never runs.
    EXPECT_EQ(count_lines(commands, "reboot"), 1) << commands;
    EXPECT_EQ(count_lines(commands, "@ reboot"), 1) << commands;
    EXPECT_EQ(count_lines(commands, "@ sim: router restarting"), 1) << commands;
    // The reboot a program asks for starts the router's uptime again too.
    EXPECT_GE(device_uptime(), 0);
    EXPECT_LE(device_uptime(), seconds_since(asked) + kUptimeSlack);
}

TEST_F(SimRouterTest, AProgramAskingAgainWhileTheRouterStopsDoesNotRestartItAgain)
{
    ASSERT_TRUE(router.up()) << sim_log();
    // A program of the router that runs "reboot" when it is told to end.
    ASSERT_EQ(run(router.sim("exec sh -c " +
                             sh_quote("trap 'reboot; exit 0' TERM; touch /tmp/asking; "
                                      "sleep 1000 & wait")) +
                  " >/dev/null 2>&1 &")
                  .code,
              0);
    ASSERT_TRUE(eventually([&] { return access((router.dir() + "/tmp/asking").c_str(), F_OK) == 0; }));

    ASSERT_EQ(sim("reboot").code, 0);
    settle();
    EXPECT_EQ(restarts(), 1) << sim_log();
    const std::string commands = router.commands();
    EXPECT_EQ(count_lines(commands, "@ reboot"), 1) << commands; // asked while being stopped
    EXPECT_EQ(count_lines(commands, "@ sim: router restarting"), 1) << commands;
    EXPECT_EQ(run(router.sim("status")).code, 0);
}

TEST_F(SimRouterTest, UpKeepsTheSettingsFactoryAndResetGoBackToTheDefaults)
{
    const std::string dir = router.dir();
    const std::string lan = "flash get LAN_IP_ADDR 2>/dev/null";
    ASSERT_TRUE(router.up()) << sim_log();
    EXPECT_EQ(sim("status").out.rfind("router up in " + dir + " (uptime ", 0), 0u);
    ASSERT_EQ(router.exec("flash set LAN_IP_ADDR 192.168.7.1").code, 0);

    // Switched off and on again: the router keeps its settings.
    router.down();
    const Result down = sim("status");
    EXPECT_EQ(down.code, 1);
    EXPECT_EQ(down.out, "router down (" + dir + ")\n");
    ASSERT_TRUE(router.up());
    EXPECT_EQ(router.exec(lan).out, "LAN_IP_ADDR=192.168.7.1\n");

    // "up --factory" on a running router: stopped, and started again out of the factory.
    const Result factory = sim("up --factory");
    ASSERT_EQ(factory.code, 0) << factory.out;
    EXPECT_EQ(factory.out, "router up in " + dir + ", from the factory defaults\n");
    EXPECT_EQ(router.exec(lan).out, "LAN_IP_ADDR=192.168.1.1\n");
    EXPECT_NE(access((dir + "/flash/store.bin").c_str(), F_OK), 0);
    EXPECT_EQ(count_lines(sim_log(), "sim-init: up"), 1) << sim_log();

    // "reset": the router stops and its state folder holds nothing of it; "up" starts fresh.
    ASSERT_EQ(router.exec("flash set LAN_IP_ADDR 192.168.9.1").code, 0);
    ASSERT_EQ(router.exec("touch /etc/changed /var/changed /tmp/changed").code, 0);
    const Result reset = sim("reset");
    ASSERT_EQ(reset.code, 0) << reset.out;
    EXPECT_EQ(reset.out, "router down, " + dir + " back to the factory defaults\n");
    EXPECT_EQ(run(router.sim("status")).code, 1);
    ASSERT_TRUE(router.up());
    EXPECT_EQ(router.exec(lan).out, "LAN_IP_ADDR=192.168.1.1\n");
    EXPECT_EQ(router.exec("ls /etc/changed /var/changed /tmp/changed 2>/dev/null").out, "");
}

TEST_F(SimRouterTest, LogsShowColoursOnlyWhenAskedFor)
{
    ASSERT_TRUE(router.up()) << sim_log();
    {
        std::ofstream log(router.dir() + "/var/sim/log/zz-colours.log");
        log << "\x1b[31m[main](7): red\x1b[0m and plain\n";
    }
    // Not a terminal here: plain, as with --plain.
    for (const char *args : {"logs", "logs --plain"}) {
        const Result logs = run(router.sim(args));
        EXPECT_EQ(logs.code, 0);
        EXPECT_NE(logs.out.find("==> zz-colours <==\n[main](7): red and plain\n"), std::string::npos)
            << args << "\n" << logs.out;
        EXPECT_EQ(logs.out.find('\x1b'), std::string::npos) << args;
    }
    const Result colours = run(router.sim("logs --color"));
    EXPECT_NE(colours.out.find("\x1b[31m[main](7): red\x1b[0m and plain\n"), std::string::npos);
}
