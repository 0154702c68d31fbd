// taskd in the simulated router: its objects on the router's bus, the command lines mgmtd runs,
// the schedules acting on the router's clock, the reboot, the mesh key.
#include "sim_fixture.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sys/time.h>

using namespace e2e;

namespace
{

// On a failed test, prints the router's command log and its logs to stderr so the failure can be
// traced. Nothing is printed when no router was started.
class TaskdRouter : public RouterSuite
{
  protected:
    void TearDown() override
    {
        if (HasFailure() && router_ != nullptr)
            std::fprintf(stderr, "--- commands:\n%s--- logs:\n%s", r().commands().c_str(),
                         r().logs().c_str());
    }
    // Turns a path inside the router into the host path under the router's directory.
    std::string path(const std::string &inside) const { return router_->dir() + inside; }

    // Value of a store entry as `flash get` prints it (text without its quotes).
    std::string flash_get(const std::string &name)
    {
        // The output can hold more than one line, so the value is taken from the last line that
        // starts with "name=". For example, the output A="x" gives x.
        const std::string out = r().exec("flash get " + name).out;
        const std::string key = name + "=";
        // A match at the very start of the output has no newline before it, so it is checked
        // apart. When neither match is found, at is set to out.size() and the missing-entry text
        // is returned.
        std::size_t at = out.rfind("\n" + key);
        at = at == std::string::npos ? (out.compare(0, key.size(), key) == 0 ? 0 : out.size())
                                     : at + 1;
        if (at >= out.size()) return "(missing: " + out + ")";
        std::string value = out.substr(at + key.size());
        value = value.substr(0, value.find('\n'));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    void flash_set(const std::string &name, const std::string &value)
    {
        // The value is shell-quoted so that spaces and quotes reach `flash` as one argument.
        Result res = r().exec("flash set " + name + " " + sh_quote(value));
        ASSERT_EQ(res.code, 0) << name << ": " << res.out;
    }

    void add_schedule(const std::string &row)
    {
        Result res = r().exec("flash set TIMING_SCHEDULE_TBL add " + row);
        ASSERT_EQ(res.code, 0) << res.out;
    }

    // A row of the timing schedule table, as `flash set ... add` takes it.
    static std::string schedule_row(const std::string &name, int type, int mask,
                                    const std::string &start, const std::string &end,
                                    int never_repeat = 0)
    {
        // The row is 61 bytes. The name takes up to 31 bytes at 0, so byte 31 stays zero. Type,
        // enabled and mask are at 32..34. Start and end take up to 11 bytes each at 35 and 47, so
        // bytes 46 and 58 stay zero. never_repeat is at 59. The result is 122 hex digits, two per
        // byte, in order.
        unsigned char row[61] = {};
        std::memcpy(row, name.data(), std::min<std::size_t>(name.size(), 31));
        row[32] = static_cast<unsigned char>(type);
        row[33] = 1; // enabled
        row[34] = static_cast<unsigned char>(mask);
        std::memcpy(row + 35, start.data(), std::min<std::size_t>(start.size(), 11));
        std::memcpy(row + 47, end.data(), std::min<std::size_t>(end.size(), 11));
        row[59] = static_cast<unsigned char>(never_repeat);
        std::string hex;
        char byte[3];
        for (unsigned char b : row) {
            std::snprintf(byte, sizeof byte, "%02x", b);
            hex += byte;
        }
        return hex;
    }

    // Moves the router's clock (never the host's) to the given UTC time.
    void set_router_time(int year, int month, int day, int hour, int minute, int second)
    {
        struct tm tm {
        };
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        // The wanted instant in microseconds since the epoch. timegm reads tm as UTC, so the
        // host's zone does not matter.
        const long long want = static_cast<long long>(timegm(&tm)) * 1000000;
        struct timeval host {
        };
        gettimeofday(&host, nullptr);
        const long long now = static_cast<long long>(host.tv_sec) * 1000000 + host.tv_usec;
        const std::string file = path("/var/sim/clock.offset");
        {
            std::ofstream out(file + ".tmp");
            // The offset is the wanted time minus the host's time now, in microseconds, so the
            // host clock itself is never touched.
            out << (want - now) << "\n";
        }
        // The offset is written to a temporary file and renamed into place, so a reader of
        // clock.offset never sees a half-written number.
        ASSERT_EQ(std::rename((file + ".tmp").c_str(), file.c_str()), 0);
    }

    // Local time is UTC from here on: zone 0, no daylight-saving time.
    void use_utc()
    {
        flash_set("NTP_TIMEZONE", "0");
        // taskd only rewrites /etc/TZ on a DST reload, so the zone change is checked in the file
        // after it.
        ASSERT_EQ(r().call_simple("taskd.dst", "reload").out, "{\"code\":0,\"message\":\"Ok\"}\n");
        ASSERT_EQ(r().exec("cat /etc/TZ").out, "GMT0\n");
    }

    // Polls cond every 0.2 s for up to the given seconds.
    template <typename Cond> static bool eventually(Cond cond, int seconds = 30)
    {
        // Makes seconds × 5 polls, 200 ms apart, then one last check. With the default 30 that is
        // 150 polls, so a condition met just at the deadline still counts.
        for (int i = 0; i < seconds * 5; i++) {
            if (cond()) return true;
            usleep(200000);
        }
        return cond();
    }

    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        // Counts matches that do not overlap. The search goes on past the end of each match, so
        // "aa" in "aaaa" counts 2.
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + what.size()))
            n++;
        return n;
    }

};


// The compact reply that call_simple returns for a call that succeeds.
const std::string ok = "{\"code\":0,\"message\":\"Ok\"}\n";

} // namespace

TEST_F(TaskdRouter, ObjectsLedDebugAndDstThroughTheRoutersBus)
{
    // Each object name must be followed by a newline in the bus listing, so a longer name that
    // only starts with it does not count.
    Result list = r().run_in_router_ubus("list");
    for (const char *obj :
         {"taskd.timertask", "taskd.debug", "taskd.led", "taskd.dst", "taskd.mesh"})
        EXPECT_NE(list.out.find(std::string(obj) + "\n"), std::string::npos) << obj;

    // mgmtd's command lines, run inside the router.
    const std::string led_ctrl = path("/var/sim/drivers/proc/led_ctrl");
    // The plain `ubus call` form prints the reply indented and on several lines. call_simple, used
    // below, returns it on one line.
    Result off = r().exec(R"(ubus call taskd.led turnoff '{"color": "green"}')");
    EXPECT_EQ(off.code, 0) << off.out;
    EXPECT_EQ(off.out, "{\n\t\"code\": 0,\n\t\"message\": \"Ok\"\n}\n");
    EXPECT_EQ(read_file(led_ctrl), "41 0 1\n");
    EXPECT_EQ(r().exec(R"(ubus call taskd.led turnon '{"color": "red"}' > /dev/null 2>&1)").code,
              0);
    EXPECT_EQ(read_file(led_ctrl), "36 1 1\n");
    EXPECT_EQ(
        r().exec(R"(ubus call taskd.timertask reload '{"name": "led"}' > /dev/null 2>&1)").code, 0);
    EXPECT_EQ(r().exec("ubus call taskd.dst reload > /dev/null 2>&1").code, 0);

    // Replies: code first, then its message.
    const struct {
        const char *object;
        const char *method;
        const char *json;
        const char *reply;
        const char *written; // LED control file afterwards
    } calls[] = {
        {"taskd.led", "turnon", R"({"gpio": 41, "color": "red"})",
         "{\"code\":0,\"message\":\"Ok\"}", "41 1 1\n"},
        {"taskd.led", "turnoff", R"({"color": "blue"})", "{\"code\":99999,\"message\":\"Fail\"}",
         "41 1 1\n"},
        {"taskd.led", "blink", R"({"color": "green", "times": 6})",
         "{\"code\":1001,\"message\":\"Invalid parameter\"}", "41 1 1\n"},
        {"taskd.led", "fastblink", R"({"color": "red", "times": 1})",
         "{\"code\":0,\"message\":\"Ok\"}", "36 2 4\n"},
        {"taskd.led", "turnon", "{}", "{\"code\":1000,\"message\":\"Parse parameter fail\"}",
         "36 2 4\n"},
        {"taskd.timertask", "reload", R"({"name": "upgrade"})",
         "{\"code\":2000,\"message\":\"Timer task reload fail\"}", "36 2 4\n"},
        {"taskd.timertask", "reload", R"({"name": ""})", "{\"code\":0,\"message\":\"Ok\"}",
         "36 2 4\n"},
        {"taskd.mesh", "triggermode", R"({"mode": "button"})",
         "{\"code\":99999,\"message\":\"Fail\"}", "36 2 4\n"},
        {"taskd.debug", "setlevel", R"({"level": "verbose"})", "{\"code\":0,\"message\":\"Ok\"}",
         "36 2 4\n"},
    };
    // Each call is checked for its reply and for the LED control file after it. Calls that fail,
    // and calls to other objects, must leave the file as the last LED call that worked wrote it.
    for (const auto &c : calls) {
        EXPECT_EQ(r().call_simple(c.object, c.method, c.json).out, std::string(c.reply) + "\n")
            << c.object << " " << c.method << " " << c.json;
        EXPECT_EQ(read_file(led_ctrl), c.written) << c.object << " " << c.method << " " << c.json;
    }

    // The debug level lets taskd's debug lines through.
    EXPECT_EQ(count(r().logs(), "LED GPIO[7] set op=1"), 0);
    // This only holds after the "verbose" level set in the table above: that level let no GPIO
    // debug line through, and "debug" lets exactly one through.
    EXPECT_EQ(r().call_simple("taskd.debug", "setlevel", R"({"level": "debug"})").out, ok);
    EXPECT_EQ(r().call_simple("taskd.led", "turnon", R"({"gpio": 7})").out, ok);
    EXPECT_EQ(count(r().logs(), "LED GPIO[7] set op=1"), 1);

    // The DST rule: the zone alone at start-up, the rule after a reload.
    EXPECT_EQ(r().exec("cat /etc/TZ").out, "GMT-8\n");
    flash_set("NTP_TIMEZONE", "+8");
    flash_set("DST_ENABLED", "1");
    flash_set("DST_OFFSET", "0");
    flash_set("DST_START_TIME", "2024-03-10T02:00:00");
    flash_set("DST_END_TIME", "2024-11-03T02:00:00");
    EXPECT_EQ(r().call_simple("taskd.dst", "reload").out, ok);
    // Once DST is enabled and reloaded, the zone gains a rule built from the start and end dates.
    EXPECT_EQ(r().exec("cat /etc/TZ").out, "GMT+8DST+7:0,M3.2.0/02:00:00,M11.1.0/02:00:00\n");
    // A date without its T does not parse: the file stays.
    flash_set("DST_START_TIME", "2024-03-10 02:00:00");
    // The reload fails and leaves /etc/TZ as the last reload that worked wrote it.
    EXPECT_EQ(r().call_simple("taskd.dst", "reload").out,
              "{\"code\":99999,\"message\":\"Fail\"}\n");
    EXPECT_EQ(r().exec("cat /etc/TZ").out, "GMT+8DST+7:0,M3.2.0/02:00:00,M11.1.0/02:00:00\n");
}

TEST_F(TaskdRouter, WifiSchedulesActAtTheirTimesOnTheRoutersClock)
{
    // The schedules below are given in UTC, so local time must be UTC for them to fire at the
    // hours written.
    ASSERT_NO_FATAL_FAILURE(use_utc());
    // Guest networks on, so that switching them off is a change as well.
    flash_set("WLAN0_VAP2_WLAN_DISABLED", "0");
    flash_set("WLAN1_VAP2_WLAN_DISABLED", "0");
    // Main and guest Wi-Fi off on Friday nights, 23:00 to 07:00 (15 March 2024 is a Friday).
    ASSERT_NO_FATAL_FAILURE(add_schedule(schedule_row("wifi_master", 1, 1 << 5, "23:00", "07:00")));
    ASSERT_NO_FATAL_FAILURE(add_schedule(schedule_row("wifi_guest", 2, 1 << 5, "23:00", "07:00")));
    // The clock is set eight seconds before the window opens, so the switch happens while the test
    // waits.
    set_router_time(2024, 3, 15, 22, 59, 52);
    for (const char *name : {"wifi_master", "wifi_guest"}) {
        // The schedules are only picked up after a reload, one call per name.
        Result res = r().exec(std::string("ubus call taskd.timertask reload '{\"name\": \"") +
                              name + "\"}' > /dev/null 2>&1");
        EXPECT_EQ(res.code, 0) << res.out;
    }

    // Just after 23:00:00 both go off, in one Wi-Fi restart.
    ASSERT_TRUE(eventually([&] {
        return flash_get("WLAN0_WLAN_DISABLED") == "1" && flash_get("WLAN1_WLAN_DISABLED") == "1" &&
               flash_get("WLAN0_VAP2_WLAN_DISABLED") == "1" &&
               flash_get("WLAN1_VAP2_WLAN_DISABLED") == "1";
    })) << flash_get("WLAN0_WLAN_DISABLED");
    ASSERT_TRUE(eventually([&] { return count(r().commands(), "@ sysconf wlan_restart") >= 1; }));
    // Waits past the switch-over to show that both schedules together caused one Wi-Fi restart and
    // no more.
    sleep(3);
    EXPECT_EQ(count(r().commands(), "@ sysconf wlan_restart"), 1) << r().commands();
    const std::string log = r().logs();
    EXPECT_NE(log.find("WiFi wlan0 off!"), std::string::npos);
    EXPECT_NE(log.find("WiFi wlan1-vap1 guest off!"), std::string::npos);

    // Saturday 07:00:00 closes the window: the main Wi-Fi comes back.
    set_router_time(2024, 3, 16, 6, 59, 56);
    ASSERT_TRUE(eventually([&] {
        return flash_get("WLAN0_WLAN_DISABLED") == "0" && flash_get("WLAN1_WLAN_DISABLED") == "0";
    }));
    // The switch back must bring a second restart.
    EXPECT_TRUE(eventually([&] { return count(r().commands(), "@ sysconf wlan_restart") >= 2; }));
}

TEST_F(TaskdRouter, RebootScheduleRestartsTheRouterOnlyWithASynchronisedClock)
{
    ASSERT_NO_FATAL_FAILURE(use_utc());
    // Mask 0x7F sets seven day bits, so the row acts every day at 03:00. The end time is empty.
    ASSERT_NO_FATAL_FAILURE(add_schedule(schedule_row("reboot", 5, 0x7F, "03:00", "")));
    // Four seconds before 03:00, so the first attempt comes while the test waits.
    set_router_time(2024, 3, 13, 2, 59, 56);
    ASSERT_EQ(r().call_simple("taskd.timertask", "reload", R"({"name": "reboot"})").out, ok);

    // No /tmp/timeStatus: refused.
    ASSERT_TRUE(eventually([&] {
        return r().logs().find("NTP not synchronized! reboot rejected!") != std::string::npos;
    }));
    // A refused attempt must not run the reboot command.
    EXPECT_EQ(count(r().commands(), "@ reboot"), 0);

    // Synchronised: the next day at 03:00 the router restarts (the simulated one, not the host).
    {
        // The file is written and closed before the clock moves, so the next attempt finds it.
        std::ofstream(path("/tmp/timeStatus")) << "2\n";
    }
    // The next day at 02:59:56, so the schedule fires again once the clock has been marked as
    // synchronised.
    set_router_time(2024, 3, 14, 2, 59, 56);
    ASSERT_TRUE(eventually([&] {
        const std::string commands = r().commands();
        return commands.find("@ reboot") != std::string::npos &&
               commands.find("@ sim: router restarting") != std::string::npos;
    })) << r().logs();
    EXPECT_NE(r().logs().find("Reboot by timer task!"), std::string::npos);
    // The router comes back with taskd on its bus.
    EXPECT_TRUE(eventually([&] {
        // The router is back once the sim's status command succeeds and taskd's LED object is
        // listed on its bus again.
        return run(r().sim("status")).code == 0 &&
               r().run_in_router_ubus("list").out.find("taskd.led\n") != std::string::npos;
    }));
}

TEST_F(TaskdRouter, MeshKeyChoosesTheRoleFromTheWanLink)
{
    const std::string link = path("/var/sim/drivers/proc/eth1/link_status");
    const std::string button = path("/tmp/virtual_push_button");
    const std::string marker = path("/tmp/mesh_internet_init");
    const std::string led_ctrl = path("/var/sim/drivers/proc/led_ctrl");
    const std::string press = R"({"mode": "keytriggered"})";

    // WAN link down: the router becomes an agent.
    {
        // The link status is written and closed before the key press, since the role is chosen
        // from it.
        std::ofstream(link) << "0\n";
    }
    ASSERT_EQ(r().call_simple("taskd.mesh", "triggermode", press).out, ok);
    EXPECT_EQ(flash_get("MAP_CONTROLLER"), "2");
    EXPECT_EQ(flash_get("MAP_DEVICE_NAME"), "Agent-0001");
    EXPECT_EQ(flash_get("WLAN0_VAP5_WLAN_DISABLED"), "0");
    EXPECT_EQ(flash_get("WLAN0_VAP5_MAP_BSS_TYPE"), "128");
    EXPECT_EQ(flash_get("REPEATER_ENABLED1"), "1");
    EXPECT_EQ(flash_get("OP_MODE"), "1");
    EXPECT_EQ(read_file(marker), "1\n");
    EXPECT_EQ(read_file(led_ctrl), "36 2 1\n"); // no Internet: red
    // The agent role rewrites the store and re-initialises the gateway.
    EXPECT_NE(r().commands().find("@ sysconf init gw all"), std::string::npos);
    // The mesh daemon appears: the marker goes and the button is pressed.
    EXPECT_EQ(access(button.c_str(), F_OK), -1);
    // setsid detaches the daemon from the exec session, so it keeps running after the command
    // returns.
    r().exec("setsid map_agent >/dev/null 2>&1 </dev/null &");
    // Waits up to 20 s.
    ASSERT_TRUE(eventually([&] { return read_file(button) == "2\n"; }, 20)) << read_file(button);
    EXPECT_EQ(access(marker.c_str(), F_OK), -1);
    // The agent path never runs the DFS command that the controller path runs below.
    EXPECT_EQ(r().commands().find("dfs_cac_time"), std::string::npos);

    // WAN link up, on a radar channel, with Internet: the router becomes the controller.
    {
        std::ofstream(link) << "1\n";
        std::ofstream(path("/var/net_status")) << "1\n";
    }
    // Channel 100 is the radar channel that the controller case needs; with it the DFS command
    // must show up later.
    flash_set("WLAN0_CHANNEL", "100");
    ASSERT_EQ(r().call_simple("taskd.mesh", "triggermode", press).out, ok);
    EXPECT_EQ(flash_get("MAP_CONTROLLER"), "1");
    EXPECT_EQ(flash_get("MAP_DEVICE_NAME"), "Controller-0001");
    const std::string ssid = flash_get("WLAN0_VAP1_SSID");
    // The generated backhaul SSID is 20 characters: the 11-character prefix and 9 more.
    EXPECT_EQ(ssid.size(), 20u) << ssid;
    EXPECT_EQ(ssid.substr(0, 11), "EasyMeshBH-");
    EXPECT_EQ(flash_get("WLAN0_VAP1_WPA_PSK").size(), 30u);
    EXPECT_EQ(flash_get("WLAN0_VAP1_HIDDEN_SSID"), "1");
    EXPECT_EQ(flash_get("WLAN0_VAP1_MAP_BSS_TYPE"), "64");
    EXPECT_EQ(flash_get("REPEATER_ENABLED1"), "0");
    EXPECT_EQ(read_file(led_ctrl), "41 2 1\n"); // Internet: green
    EXPECT_EQ(read_file(marker), "1\n");
    r().exec("setsid map_controller >/dev/null 2>&1 </dev/null &");
    ASSERT_TRUE(eventually([&] { return read_file(button) == "2\n"; }, 20));
    EXPECT_EQ(access(marker.c_str(), F_OK), -1);
    EXPECT_NE(r().commands().find("echo 1 > /proc/net/plat_wifi6/wlan0/dfs_cac_time"),
              std::string::npos);

    // The same role again: only the button press, no store change.
    const std::string store_before = r().exec("flash all").out;
    const int role_changes = count(r().commands(), "echo 1 > /tmp/mesh_internet_init");
    {
        // The button file is overwritten first, so "2" afterwards can only come from this press.
        std::ofstream(button) << "x\n";
    }
    ASSERT_EQ(r().call_simple("taskd.mesh", "triggermode", press).out, ok);
    EXPECT_EQ(read_file(button), "2\n");
    EXPECT_EQ(r().exec("flash all").out, store_before);
    EXPECT_EQ(count(r().commands(), "echo 1 > /tmp/mesh_internet_init"), role_changes);
}
