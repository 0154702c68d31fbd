// The `system` object end to end: mgmtd in the simulated router, called over the router's bus,
// with its effects read back from the store, the router's files, its processes and the command
// log. Every test starts from a fresh router with the factory defaults.
#include "sim_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

using namespace e2e;

namespace {

// Encrypted credential strings (AES-128-CBC of the zero-filled text, as hex).
constexpr const char *kEncAdmin = "08b7c21fe44a16271211560bc6a92181";         // "admin"
constexpr const char *kEnc7 = "5b6c6f3191e6dc98f6441d498ec61dbf";             // "Abc1234"
constexpr const char *kEncPassw0rd = "5109a8d29c16d0f6966bc2ab31622762";      // "Passw0rd"
constexpr const char *kEncWrongOld = "d2b20a27b007a96dc04d654233100021";      // "WrongOld1"
constexpr const char *kEncSecret = "3009ad8276b535225de075eaf006309a";        // "Secret#2024"
constexpr const char *kEnc30 = "33ec73884c0fcc3339a629d4d9f08f83d1b75b96bf95a06358faf9fa8f299cc1";
constexpr const char *kEnc31 = "33ec73884c0fcc3339a629d4d9f08f83bbb30ff5996943f1be5b45f9ab26c7ce";

std::string plain(int code)
{
    return "{\"errCode\":" + std::to_string(code) + ",\"data\":{\"loadingTime\":0}}";
}

// The other member order, used by methods that report how long the router needs: data first, then
// errCode. Example: loading(30, 204) gives {"data":{"loadingTime":30},"errCode":204}.
std::string loading(int seconds, int code = 0)
{
    return "{\"data\":{\"loadingTime\":" + std::to_string(seconds) + "},\"errCode\":" +
           std::to_string(code) + "}";
}

// Splits at each '\n' with getline. A trailing newline adds no empty last line, and a last line
// without a newline is still kept.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The expected lines appear in `text` as whole lines, in this order (others may come between).
::testing::AssertionResult in_order(const std::string &text, const std::vector<std::string> &want)
{
    // `at` only moves forward, so each wanted line must match at or after the line after the
    // previous match. Example: want {a, a} passes on "a\nb\na" and fails on "a\nb", because at++
    // skips past the line already matched.
    const std::vector<std::string> have = lines_of(text);
    size_t at = 0;
    for (const std::string &w : want) {
        while (at < have.size() && have[at] != w)
            at++;
        if (at == have.size())
            return ::testing::AssertionFailure() << "missing, or out of order: " << w << "\nin:\n"
                                                 << text;
        at++;
    }
    return ::testing::AssertionSuccess();
}

// Helpers over the suite's router r(). They make compact calls to the system object, read and
// write the store with the router's flash tool, mark and read the router's command log, and write
// store faults into the router's state folder.
class SystemTest : public RouterSuite {
protected:
    // A call in the compact form, without the line break.
    std::string call(const std::string &method, const std::string &json = "")
    {
        // call_simple's output ends in one newline; dropping it lets results compare with plain()
        // and loading() directly.
        std::string out = r().call_simple("system", method, json).out;
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // "NAME=value" of one store entry, as the flash tool prints it.
    std::string flash(const std::string &name)
    {
        // stderr goes to /dev/null, so an entry the tool cannot read comes back as an empty string
        // rather than an error text.
        std::string out = r().exec("flash get " + name + " 2>/dev/null").out;
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    void flash_set(const std::string &name, const std::string &value)
    {
        // Only the value is quoted for the router's shell; names are passed as they stand.
        Result res = r().exec("flash set " + name + " " + sh_quote(value));
        ASSERT_EQ(res.code, 0) << name << ": " << res.out;
    }
    std::string router_file(const std::string &path)
    {
        // stderr is dropped, so a missing file reads as "".
        return r().exec("cat " + path + " 2>/dev/null").out;
    }

    // A mark is the byte length of the command log at that moment. commands_since returns only
    // what was appended after it, and returns empty when the log is not longer than the mark.
    size_t command_mark() { return r().commands().size(); }
    std::string commands_since(size_t mark)
    {
        const std::string all = r().commands();
        return mark < all.size() ? all.substr(mark) : std::string{};
    }
    // Waits (up to about 20 s) until the command log holds the line after the mark.
    bool wait_for_command(size_t mark, const std::string &line)
    {
        // 200 rounds of 100 ms, about 20 s. Each round rereads the log and compares whole lines,
        // so a line that merely contains `line` does not count.
        for (int i = 0; i < 200; i++) {
            for (const std::string &l : lines_of(commands_since(mark)))
                if (l == line)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::string mgmtd_log() { return read_file(r().dir() + "/var/sim/log/mgmtd.log"); }

    // Waits until the router has restarted its daemons after `mark` and is ready again.
    bool wait_for_restart(size_t mark)
    {
        // First the restart line must appear after the mark. Then, for up to about 30 s, "status"
        // must succeed and mode.get must answer over the bus, which shows the daemons are back.
        if (!wait_for_command(mark, "@ sim: router restarting"))
            return false;
        for (int i = 0; i < 300; i++) {
            if (run(r().sim("status")).code == 0 &&
                r().call_simple("system", "mode.get").code == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Faults of the store for the router's programs (replaced by rename, never edited).
    void inject(const std::string &lines)
    {
        // The fault text goes to a .tmp file first and is renamed over the real name. A program
        // reading the fault file then sees either the old file or the whole new one, never a
        // half-written one.
        const std::string path = r().dir() + "/var/apmib.fail";
        FILE *f = std::fopen((path + ".tmp").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(lines.c_str(), f);
        std::fclose(f);
        ASSERT_EQ(std::rename((path + ".tmp").c_str(), path.c_str()), 0);
    }
    // remove() on a missing file only fails, so clearing twice or with no faults set does no harm.
    void clear_faults() { std::remove((r().dir() + "/var/apmib.fail").c_str()); }

    std::unique_ptr<Router> router_;
};

} // namespace

TEST_F(SystemTest, RefusedArgumentsAnswerTheirCodesAndChangeNothing)
{
    // A snapshot of the whole store, compared after all the refused calls.
    const std::string store_before = r().exec("flash all 2>/dev/null").out;
    // Taken before the calls, so the effect check below sees only what these calls ran.
    const size_t mark = command_mark();
    // A std::string, so it can be joined with the raw literals inside the table.
    const std::string enc7 = kEnc7;
    const struct {
        const char *method;
        std::string args;
        int code;
    } cases[] = {
        // ntp.set: enable, the server and index with NTP on, curTime with NTP off, dst_info.
        {"ntp.set", R"({"timeZoneIdx":1,"ntpSrv1":"a","dst_info":{"dst_enable":false}})", 202},
        {"ntp.set", R"({"enable":true,"ntpSrv1":"a","dst_info":{"dst_enable":false}})", 202},
        {"ntp.set", R"({"enable":true,"timeZoneIdx":1,"dst_info":{"dst_enable":false}})", 202},
        {"ntp.set", R"({"enable":false,"dst_info":{"dst_enable":false}})", 202},
        {"ntp.set", R"({"enable":true,"timeZoneIdx":1,"ntpSrv1":"a"})", 202},
        {"ntp.set", R"({"enable":true,"timeZoneIdx":1,"ntpSrv1":"a","dst_info":{}})", 202},
        {"ntp.set", R"({"enable":true,"timeZoneIdx":1,"ntpSrv1":"a","dst_info":{"dst_enable":true,"sTime":"M3.2.0/2"}})", 202},
        {"ntp.set", R"({"enable":false,"curTime":"2030-01-01T00:00:00","dst_info":{"dst_enable":true,"sTime":"a","eTime":"b"}})", 218},
        {"ntp.set", R"({"enable":false,"curTime":"yesterday noon","dst_info":{"dst_enable":false}})", 201},
        {"ntp.set", R"({"enable":false,"curTime":"2030-01-01T25:00:00","dst_info":{"dst_enable":false}})", 201},
        {"ntp.set", R"({"enable":false,"curTime":"2030-01-01T10:00:00 and more","dst_info":{"dst_enable":false}})", 201},
        {"ntp.set", "{}", 204},
        // upload.set: only types 0 and 1.
        {"upload.set", R"({"type":2,"name":"x.bin"})", 201},
        {"upload.set", R"({"type":-1,"name":"x.bin"})", 201},
        {"upload.set", R"({"type":1})", 202},
        {"upload.set", "{}", 206},
        // userAccount.set: passwords must decrypt to text that fits.
        {"userAccount.set", R"({"account":"admin","passwd":"zz"})", 201},
        {"userAccount.set", R"({"account":"admin","passwd":"0123456789abcdef0123456789abcde"})", 201},
        {"userAccount.set", R"({"account":"admin","passwd":")" + enc7 + R"(","oldPasswd":""})", 201},
        {"userAccount.set", R"({"account":"admin"})", 202},
        {"userAccount.set", "{}", 203},
        // Timing schedules: days 0 to 6, times of day, required members.
        {"timingSchedule.set", R"({"type":3,"enable":true,"repeatDay":"1,3,7","startTime":"22:00","endTime":"06:00","neverRepeat":false})", 201},
        {"timingSchedule.set", R"({"type":3,"enable":true,"repeatDay":"1","startTime":"24:00","endTime":"06:00","neverRepeat":false})", 201},
        {"timingSchedule.set", R"({"type":3,"enable":true,"repeatDay":"1","startTime":"22:00","endTime":"-1:00","neverRepeat":false})", 201},
        {"timingSchedule.set", R"({"type":3,"enable":true,"repeatDay":"1","startTime":"22:60","endTime":"06:00","neverRepeat":true})", 201},
        {"timingSchedule.set", R"({"type":3,"enable":true,"startTime":"22:00","endTime":"06:00","neverRepeat":false})", 202},
        {"timingSchedule.set", R"({"type":3,"enable":true,"repeatDay":"1","startTime":"22:00","neverRepeat":false})", 202},
        {"timingSchedule.set", "{}", 203},
        {"timingSchedule.get", R"({"kind":3})", 201},
        {"timingSchedule.get", "{}", 203},
        // Remote access: a port of 1 to 65535, required only when enabling.
        {"remoteAccess.set", R"({"enable":true})", 202},
        {"remoteAccess.set", R"({"enable":true,"port":0})", 201},
        {"remoteAccess.set", R"({"enable":true,"port":65536})", 201},
        {"remoteAccess.set", "{}", 206},
        // Switches and the mode.
        {"mode.set", R"({"other":1})", 202},
        {"mode.set", "{}", 206},
        {"ledSwitch.set", R"({"on":true})", 202},
        {"telnet.set", "{}", 206},
    };
    // Each case, whatever its method, must answer in the plain() form with its code and no loading
    // time.
    for (const auto &c : cases)
        EXPECT_EQ(call(c.method, c.args), plain(c.code)) << c.method << " " << c.args;

    // Nothing was written, run, or moved: not the store, not the clock, not /etc/TZ.
    EXPECT_EQ(r().exec("flash all 2>/dev/null").out, store_before);
    // Every command line added since the mark is checked for fragments that an accepted set would
    // run.
    for (const std::string &line : lines_of(commands_since(mark)))
        for (const char *effect : {"ntp_inet", "sysconf", "taskd.", "hwl_link_led", "telnetd",
                                   "init.sh", "killall"})
            EXPECT_EQ(line.find(effect), std::string::npos) << line;
    // No clock offset file exists, so no refused curTime moved the router's clock.
    EXPECT_NE(access((r().dir() + "/var/sim/clock.offset").c_str(), F_OK), 0);
    // The factory zone is still in place.
    EXPECT_EQ(router_file("/etc/TZ"), "GMT-8\n");

    // The daemon's log covers every call made to this router, so each line is searched anywhere in
    // it.
    const std::string log = mgmtd_log();
    for (const char *line : {"parm miss ntp enable!", "parm miss curTime!",
                             "parameter missing: dst_info!", "parameter missing: dst_enable",
                             "parameter missing: sTime or eTime", "dst need NTP enable open!",
                             "Invalid time: yesterday noon", "upload type parse failed!",
                             "Invalid admin passwd!", "Invalid old admin passwd!",
                             "the day(7) out of the range [0-6]!", "Invalid arg: repeatDay=1,3,7",
                             "Invalid time format: startTime=24:00 endTime=06:00",
                             "repeat_day parameter missing!", "No type found!",
                             "Invalid wan access port: 65536"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // The accepted neighbours of the refused values.
    EXPECT_EQ(call("upload.set", R"({"type":0,"name":"backup.cfg"})"), plain(0));
    EXPECT_EQ(call("upload.set", R"({"type":1,"name":"fw.bin"})"), plain(0));
    EXPECT_EQ(call("remoteAccess.set", R"({"enable":false})"), plain(0));
    EXPECT_EQ(call("remoteAccess.set", R"({"enable":true,"port":65535})"), plain(0));
    EXPECT_EQ(call("remoteAccess.get"), R"({"data":{"enable":true,"port":65535},"errCode":0})");
    EXPECT_EQ(call("remoteAccess.set", R"({"enable":true,"port":1})"), plain(0));
    // Edge values that are accepted: day 0, a time with seconds, and an end time of just an hour.
    // Schedules answer loading(2).
    EXPECT_EQ(call("timingSchedule.set", R"({"type":3,"enable":false,"repeatDay":"0","startTime":"23:59:59","endTime":"7","neverRepeat":false})"),
              loading(2));
}

TEST_F(SystemTest, TimeZoneRowsAndTheNtpClient)
{
    // Each row gives the index sent, the expected /etc/TZ, the stored offset, and whether the
    // out-of-range message is logged. 138 is the last index with its own zone. 139, 500 and -1
    // fall back to GMT-8, while the store still keeps the index as sent.
    const struct {
        int index;
        const char *tz;
        const char *offset;
        bool bound_message;
    } rows[] = {
        {104, "GMT-8", "-8", false}, {45, "GMT0", "0", false},   {4, "GMT+9:30", "+9:30", false},
        {138, "GMT-14", "-14", false}, {139, "GMT-8", "-8", true}, {500, "GMT-8", "-8", true},
        {-1, "GMT-8", "-8", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.index);
        const std::string args = R"({"enable":true,"timeZoneIdx":)" + std::to_string(row.index) +
                                 R"(,"ntpSrv1":"ntp1.example.net","dst_info":{"dst_enable":false}})";
        // Each row is a fresh set on the same router, so /etc/TZ and the store hold that row's
        // values.
        ASSERT_EQ(call("ntp.set", args), loading(1));
        EXPECT_EQ(router_file("/etc/TZ"), std::string(row.tz) + "\n");
        EXPECT_EQ(flash("NTP_TIMEZONE"), std::string("NTP_TIMEZONE=\"") + row.offset + "\"");
        EXPECT_EQ(flash("NTP_TIMEZONE_IDX"), "NTP_TIMEZONE_IDX=" + std::to_string(row.index));
        // The message names the index sent, so each row looks only for its own message.
        const std::string bound = "timezoneidx:" + std::to_string(row.index) +
                                  " is big sys_tz_db:139,set it default 13";
        EXPECT_EQ(mgmtd_log().find(bound) != std::string::npos, row.bound_message);
    }
    // Local time follows /etc/TZ: with GMT-14 the router is 14 hours ahead of UTC.
    ASSERT_EQ(call("ntp.set", R"({"enable":true,"timeZoneIdx":138,"ntpSrv1":"ntp1.example.net","ntpSrv2":"ntp2.example.net","dst_info":{"dst_enable":false}})"),
              loading(1));
    // Read after a set that named two servers and the last zone, GMT-14.
    const std::string got = call("ntp.get");
    EXPECT_NE(got.find(R"("enable":true,"timeZoneIdx":138,"ntpSrv1":"ntp1.example.net","ntpSrv2":"")"),
              std::string::npos)
        << got; // the second server is read only while the server id is set
    // Adds 14 hours to a host time and prints its UTC date, which gives the date in GMT-14.
    // Example: 12:00 UTC on one day gives the next day's date followed by "T".
    auto day_ahead = [](time_t t) {
        t += 14 * 3600;
        std::tm utc{};
        gmtime_r(&t, &utc);
        char day[16];
        std::strftime(day, sizeof day, "%Y-%m-%dT", &utc);
        return std::string("\"curTime\":\"") + day;
    };
    // The day is also accepted for 60 s earlier. This covers a change of date between the router
    // reading its clock and the test reading the host's.
    const time_t after = std::time(nullptr);
    EXPECT_TRUE(got.find(day_ahead(after)) != std::string::npos ||
                got.find(day_ahead(after - 60)) != std::string::npos)
        << got;

    // Each set restarts the client: one runs, with the server as one argument, and taskd
    // reloads its DST rule.
    EXPECT_EQ(r().exec("sleep 0.3; pgrep -c -x ntp_inet").out, "1\n");
    // The daemon's own command line, and the "@ " line the client writes when it runs. The second
    // shows the server reached it as one argument.
    const std::string cmds = r().commands();
    EXPECT_TRUE(in_order(cmds, {"/bin/ntp_inet -x ntp1.example.net",
                                "ubus call taskd.dst reload > /dev/null 2>&1"}));
    EXPECT_TRUE(in_order(cmds, {"@ ntp_inet -x ntp1.example.net"}));

    // A server name is never shell text.
    ASSERT_EQ(call("ntp.set", R"js({"enable":true,"timeZoneIdx":104,"ntpSrv1":"x;touch /tmp/owned;$(touch /tmp/owned2)","dst_info":{"dst_enable":false}})js"),
              loading(1));
    // Searched from mark 0, over the whole log. The client must have received the text whole, with
    // the semicolons and $( ) as plain characters.
    EXPECT_TRUE(wait_for_command(0, "@ ntp_inet -x x;touch /tmp/owned;$(touch /tmp/owned2)"));
    // Either file would exist only if a shell had run the server text.
    EXPECT_NE(access((r().dir() + "/tmp/owned").c_str(), F_OK), 0);
    EXPECT_NE(access((r().dir() + "/tmp/owned2").c_str(), F_OK), 0);

    // NTP off: the client is stopped and not started again.
    ASSERT_EQ(call("ntp.set", R"({"enable":false,"curTime":"2030-01-01 08:00:00","dst_info":{"dst_enable":false}})"),
              loading(0));
    // With NTP off, no client process is left.
    EXPECT_EQ(r().exec("sleep 0.3; pgrep -c -x ntp_inet").out, "0\n");
}

TEST_F(SystemTest, DstStateIsKeptOnlyWhileTheRuleIsUnchanged)
{
    // Every call keeps NTP, zone and server the same; only dst_info changes between steps.
    auto set_dst = [&](const std::string &dst) {
        return call("ntp.set", R"({"enable":true,"timeZoneIdx":104,"ntpSrv1":"pool.ntp.org","dst_info":)" +
                                   dst + "}");
    };
    const std::string rule_a = R"({"dst_enable":true,"sTime":"3-2-0-2","eTime":"11-1-0-2"})";
    const std::string rule_b = R"({"dst_enable":true,"sTime":"3-2-0-2","eTime":"10-5-0-3"})";
    const struct {
        std::string dst;
        const char *state_after; // DST_STATE was set to 1 (taskd's mark) before each step
    } steps[] = {
        {rule_a, "DST_STATE=0"}, // new rule
        {rule_a, "DST_STATE=1"}, // the same rule again: kept
        {rule_b, "DST_STATE=0"}, // end changed
        {R"({"dst_enable":false})", "DST_STATE=0"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.dst);
        // DST_STATE is set to 1 before each step, so a step that resets it shows as 0.
        flash_set("DST_STATE", "1");
        ASSERT_EQ(set_dst(s.dst), loading(1));
        EXPECT_EQ(flash("DST_STATE"), s.state_after);
    }
    // The last step switched DST off.
    EXPECT_EQ(flash("DST_ENABLED"), "DST_ENABLED=0");
    // rule_b is sent once more to check how it is stored and read back.
    ASSERT_EQ(set_dst(rule_b), loading(1));
    EXPECT_EQ(flash("DST_START_TIME"), "DST_START_TIME=\"3-2-0-2\"");
    EXPECT_EQ(flash("DST_END_TIME"), "DST_END_TIME=\"10-5-0-3\"");
    const std::string got = call("ntp.get");
    EXPECT_NE(got.find(R"("dst_info":{"dst_enable":true,"sTime":"3-2-0-2","eTime":"10-5-0-3"}})"),
              std::string::npos)
        << got;
}

TEST_F(SystemTest, NtpSetMovesTheRoutersClockNotTheHostsAndNtpRestartNeedsNtpAndWan)
{
    // Taken before the set, to show later that the host's clock did not jump with the router's.
    const auto host_before = std::chrono::system_clock::now();
    // The factory time zone is GMT-8 (UTC+8): 05:06:07 local is 21:06:07 UTC the day before.
    ASSERT_EQ(call("ntp.set", R"({"enable":false,"curTime":"2031-03-04T05:06:07","dst_info":{"dst_enable":false}})"),
              loading(0));
    // 2031-03-04 05:06:07 at UTC+8 is 2031-03-03 21:06:07 UTC. tm_mon counts from 0, so 2 is
    // March, and tm_year counts from 1900.
    std::tm want{};
    want.tm_year = 2031 - 1900;
    want.tm_mon = 2;
    want.tm_mday = 3;
    want.tm_hour = 21;
    want.tm_min = 6;
    want.tm_sec = 7;
    const time_t want_utc = timegm(&want);
    // The offset file holds microseconds. The router's time is taken as the host's time plus
    // offset / 1,000,000 seconds, and must land within 30 s of the wanted instant.
    const long long offset_us = std::stoll(read_file(r().dir() + "/var/sim/clock.offset"));
    const long long router_now = std::time(nullptr) + offset_us / 1000000;
    EXPECT_LT(std::llabs(router_now - want_utc), 30) << offset_us;
    // The host's clock went on as before.
    const auto host_after = std::chrono::system_clock::now();
    // The host clock kept running forward and moved less than five minutes, nowhere near the
    // router's new year.
    EXPECT_GE(host_after, host_before);
    EXPECT_LT(host_after - host_before, std::chrono::minutes(5));
    // Only the minute's tens digit is checked, so a few seconds between the set and this read do
    // not matter.
    EXPECT_NE(call("ntp.get").find(R"("curTime":"2031-03-04T05:0)"), std::string::npos);
    EXPECT_EQ(flash("NTP_ENABLED"), "NTP_ENABLED=0");

    // The same with a blank between date and time.
    ASSERT_EQ(call("ntp.set", R"({"enable":false,"curTime":"2032-12-31 23:00:00","dst_info":{"dst_enable":false}})"),
              loading(0));
    EXPECT_NE(call("ntp.get").find(R"("curTime":"2032-12-31T23:0)"), std::string::npos);

    // ntpRestart: NTP off 218; on but the WAN not up 219 (no /var/net_status, or "0").
    const std::string net_status = r().dir() + "/var/net_status";
    // NTP is still off from the set above, which gives 218.
    EXPECT_EQ(call("ntpRestart.set"), plain(218));
    ASSERT_EQ(call("ntp.set", R"({"enable":true,"timeZoneIdx":104,"ntpSrv1":"time.example.com","dst_info":{"dst_enable":false}})"),
              loading(1));
    // NTP is now on, but there is no net status file: 219.
    EXPECT_EQ(call("ntpRestart.set"), plain(219));
    std::FILE *f = std::fopen(net_status.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("0\n", f);
    std::fclose(f);
    // A status of "0" still counts as WAN down.
    EXPECT_EQ(call("ntpRestart.set"), plain(219));
    f = std::fopen(net_status.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("1\n", f);
    std::fclose(f);
    const size_t mark = command_mark();
    // With status "1", the restart is accepted, the client is started again and taskd reloads its
    // rule.
    EXPECT_EQ(call("ntpRestart.set"), loading(1));
    EXPECT_TRUE(in_order(commands_since(mark), {"/bin/ntp_inet -x time.example.com",
                                                "ubus call taskd.dst reload > /dev/null 2>&1"}));
    EXPECT_EQ(r().exec("sleep 0.3; pgrep -c -x ntp_inet").out, "1\n");
}

TEST_F(SystemTest, AdministratorPasswordRules)
{
    // The fresh store reports no password set yet.
    EXPECT_EQ(call("userAccount.get"),
              R"({"data":{"isSetPasswd":false,"account":"admin","isProvidePasswd":false},"errCode":0})");
    // With `old` null the oldPasswd member is left out entirely. That differs from an empty
    // oldPasswd, which the refused-arguments table answers with 201.
    auto set = [&](const char *account, const char *passwd, const char *old) {
        std::string args = std::string(R"({"account":")") + account + R"(","passwd":")" + passwd + "\"";
        if (old)
            args += std::string(R"(,"oldPasswd":")") + old + "\"";
        return call("userAccount.set", args + "}");
    };
    // The steps run in order on one store. Each records the code expected and the store state
    // after it, so every step depends on those before it.
    const struct {
        const char *what;
        const char *account, *passwd, *old;
        int code;
        const char *first_login_after, *password_after;
    } steps[] = {
        // First login: no old password is needed, but the length rules hold.
        {"7 characters", "admin", kEnc7, nullptr, 204, "1", "admin"},
        {"31 characters", "admin", kEnc31, nullptr, 204, "1", "admin"},
        {"another account", "root", kEncPassw0rd, nullptr, 204, "1", "admin"},
        {"first password", "admin", kEncPassw0rd, nullptr, 0, "0", "Passw0rd"},
        // From now on the old password is checked.
        {"no old password", "admin", kEncSecret, nullptr, 205, "0", "Passw0rd"},
        {"wrong old password", "admin", kEncSecret, kEncWrongOld, 205, "0", "Passw0rd"},
        {"old password as new", "admin", kEncSecret, kEncAdmin, 205, "0", "Passw0rd"},
        {"right old password", "admin", kEncSecret, kEncPassw0rd, 0, "0", "Secret#2024"},
        {"30 characters", "admin", kEnc30, kEncSecret, 0, "0", "012345678901234567890123456789"},
    };
    // USER_NAME stays "admin" after every step, including the refused try with another account.
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(set(s.account, s.passwd, s.old), plain(s.code));
        EXPECT_EQ(flash("IS_FIRST_LOGIN"), std::string("IS_FIRST_LOGIN=") + s.first_login_after);
        EXPECT_EQ(flash("USER_PASSWORD"), std::string("USER_PASSWORD=\"") + s.password_after + "\"");
        EXPECT_EQ(flash("USER_NAME"), "USER_NAME=\"admin\"");
    }
    EXPECT_EQ(call("userAccount.get"),
              R"({"data":{"isSetPasswd":true,"account":"admin","isProvidePasswd":false},"errCode":0})");
    const std::string log = mgmtd_log();
    for (const char *line : {"the length of new password (7) need to be between 8 and 30!",
                             "the length of new password (31) need to be between 8 and 30!",
                             "username is not correct!", "old password is not correct!"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(SystemTest, TimingSchedulesRoundTripAndRestoreWhatTheySwitched)
{
    // A repeating LED schedule: stored with its day mask, read back, taskd told to reload it.
    size_t mark = command_mark();
    // Days 1, 3 and 5 set bits 1, 3 and 5 of the day mask: 2 + 8 + 32 = 42, or 0x2A.
    ASSERT_EQ(call("timingSchedule.set", R"({"type":3,"enable":true,"repeatDay":"1,3,5","startTime":"22:00","endTime":"07:00","neverRepeat":false})"),
              loading(2));
    EXPECT_EQ(call("timingSchedule.get", R"({"type":3})"),
              R"({"data":{"type":3,"enable":true,"neverRepeat":false,"repeatDay":"1,3,5","startTime":"22:00","endTime":"07:00"},"errCode":0})");
    EXPECT_TRUE(in_order(commands_since(mark),
                         {R"(ubus call taskd.timertask reload '{"name": "led"}' > /dev/null 2>&1)"}));
    // The row: name "led", type 3, on, days 0x2A, the times, repeating, LEDs were on (1).
    const std::string row = flash("TIMING_SCHEDULE_TBL");
    // The table is printed as its count line followed by one hex line per row.
    EXPECT_NE(row.find("TIMING_SCHEDULE_TBL_NUM=1\nTIMING_SCHEDULE_TBL1=6c656400"), std::string::npos)
        << row;
    // The hex after "TBL1=" is the last line of flash(), so no newline follows it. 122 hex digits
    // are 61 bytes.
    const std::string hex = row.substr(row.find("TBL1=") + 5);
    ASSERT_EQ(hex.size(), 122u) << row;
    // Hex digits 64 to 69 are bytes 32 to 34: type 3, enabled, and the day mask 0x2A.
    EXPECT_EQ(hex.substr(64, 6), "03012a");
    // The last two bytes: 0 for repeating, and 1 for the LED state saved when the schedule was
    // switched on.
    EXPECT_EQ(hex.substr(118, 4), "0001");

    // The LED task switches the LEDs off; switching the schedule off brings back the state
    // saved when it was switched on.
    ASSERT_EQ(call("ledSwitch.set", R"({"enable":false})"), plain(0));
    mark = command_mark();
    ASSERT_EQ(call("timingSchedule.set", R"({"type":3,"enable":false,"repeatDay":"1,3,5","startTime":"22:00","endTime":"07:00","neverRepeat":false})"),
              loading(2));
    // Switching the schedule off writes the saved state (1) back, even though the LEDs were off
    // just before.
    EXPECT_EQ(flash("LED_SWITCH"), "LED_SWITCH=1");
    EXPECT_TRUE(in_order(commands_since(mark), {"echo on > /var/hwl_link_led",
                                                R"(ubus call taskd.timertask reload '{"name": "led"}' > /dev/null 2>&1)"}));
    EXPECT_EQ(router_file("/var/hwl_link_led"), "on\n");

    // A one-shot schedule has no days.
    ASSERT_EQ(call("timingSchedule.set", R"({"type":5,"enable":true,"startTime":"03:30","endTime":"","neverRepeat":true})"),
              loading(2));
    EXPECT_EQ(call("timingSchedule.get", R"({"type":5})"),
              R"({"data":{"type":5,"enable":true,"neverRepeat":true,"startTime":"03:30","endTime":""},"errCode":0})");
    // A type without a schedule reads as off.
    EXPECT_EQ(call("timingSchedule.get", R"({"type":2})"),
              R"({"data":{"type":2,"enable":false,"neverRepeat":false,"repeatDay":"","startTime":"","endTime":""},"errCode":0})");

    // Guest Wi-Fi: both guests on when the schedule starts; the task turns them off. Switched
    // off again, the schedule restores each guest only where the main Wi-Fi is on.
    flash_set("WLAN0_VAP2_WLAN_DISABLED", "0");
    flash_set("WLAN1_VAP2_WLAN_DISABLED", "0");
    flash_set("WLAN1_WLAN_DISABLED", "1");
    ASSERT_EQ(call("timingSchedule.set", R"({"type":2,"enable":true,"repeatDay":"0,6","startTime":"23:00","endTime":"08:00","neverRepeat":false})"),
              loading(2));
    // Stands in for the task turning both guests off.
    flash_set("WLAN0_VAP2_WLAN_DISABLED", "1");
    flash_set("WLAN1_VAP2_WLAN_DISABLED", "1");
    mark = command_mark();
    ASSERT_EQ(call("timingSchedule.set", R"({"type":2,"enable":false,"repeatDay":"0,6","startTime":"23:00","endTime":"08:00","neverRepeat":false})"),
              loading(2));
    // Only wlan0's guest comes back; wlan1's stays off because its main Wi-Fi is disabled, which
    // the log line below reports.
    EXPECT_EQ(flash("WLAN0_VAP2_WLAN_DISABLED"), "WLAN0_VAP2_WLAN_DISABLED=0");
    EXPECT_EQ(flash("WLAN1_VAP2_WLAN_DISABLED"), "WLAN1_VAP2_WLAN_DISABLED=1");
    EXPECT_NE(mgmtd_log().find("Master WiFi (wlan1) is disabled! can not open the guest WiFi!"),
              std::string::npos);
    // The Wi-Fi restart runs in the background: its own line may come after the reload.
    EXPECT_TRUE(in_order(commands_since(mark), {"/bin/sysconf wlan_restart",
                                                R"(ubus call taskd.timertask reload '{"name": "wifi_guest"}' > /dev/null 2>&1)"}));
    // The background restart's own line may appear later, so it is waited for rather than checked
    // at once.
    EXPECT_TRUE(wait_for_command(mark, "@ sysconf wlan_restart"));
}

TEST_F(SystemTest, RepeaterModeReinitialisesEverythingInOrder)
{
    // An EasyMesh controller with a main Wi-Fi schedule becomes a repeater.
    flash_set("MAP_CONTROLLER", "1");
    flash_set("WLAN1_VAP2_MAP_BSS_TYPE", "32");
    flash_set("WLAN0_VAP5_WLAN_DISABLED", "0");
    flash_set("WLAN1_VAP1_WLAN_DISABLED", "0");
    flash_set("WLAN1_WLAN_DISABLED", "1");
    ASSERT_EQ(call("timingSchedule.set", R"({"type":1,"enable":true,"repeatDay":"1,2,3,4,5","startTime":"01:00","endTime":"06:00","neverRepeat":false})"),
              loading(2));
    const size_t mark = command_mark();
    // A mode change answers at once with a 30 s wait; the re-initialisation follows later.
    ASSERT_EQ(call("mode.set", R"({"mode":3})"), loading(30));

    // The repeater switches are set, the controller is cleared, both main radios are on, the two
    // extra networks are off and the BSS type is reset.
    for (const auto &[name, value] :
         std::vector<std::pair<std::string, std::string>>{{"OP_MODE", "1"},
                                                          {"REPEATER_MODE", "1"},
                                                          {"REPEATER_ENABLED1", "1"},
                                                          {"REPEATER_ENABLED2", "1"},
                                                          {"MAP_CONTROLLER", "0"},
                                                          {"WLAN0_WLAN_DISABLED", "0"},
                                                          {"WLAN1_WLAN_DISABLED", "0"},
                                                          {"WLAN0_VAP5_WLAN_DISABLED", "1"},
                                                          {"WLAN1_VAP1_WLAN_DISABLED", "1"},
                                                          {"WLAN0_VAP2_ACCESS", "0"},
                                                          {"WLAN1_VAP2_MAP_BSS_TYPE", "0"}})
        EXPECT_EQ(flash(name), name + "=" + value);
    EXPECT_EQ(call("mode.get"), R"({"data":{"mode":3},"errCode":0})");
    // The main Wi-Fi schedule does not fit a repeater: switched off.
    EXPECT_NE(call("timingSchedule.get", R"({"type":1})").find(R"("enable":false)"), std::string::npos);

    // Two seconds later the services are stopped and, one more second later, started again.
    ASSERT_TRUE(wait_for_command(mark, "@ init.sh gw all")) << commands_since(mark);
    // The schedule reload comes first, then the stops, the multicast switch write, more stops, the
    // tunnel cleanup and the restart. in_order allows other lines between them.
    std::vector<std::string> order = {
        R"(ubus call taskd.timertask reload '{"name": "wifi_master"}' > /dev/null 2>&1)"};
    for (const char *name : {"sleep", "routed", "dnrd", "ntpclient", "lld2d", "reload", "iapp",
                             "wscd", "mini_upnpd", "iwcontrol", "auth", "disc_server", "igmpproxy"})
        order.push_back(std::string("killall -9 ") + name + " 2> /dev/null");
    order.push_back("echo 1,1 > /proc/br_mCastFastFwd");
    for (const char *name : {"syslogd", "klogd", "ppp_inet", "dhcp6c", "dhcp6s", "radvd", "ecmh",
                             "mldproxy", "auto_change_mode"})
        order.push_back(std::string("killall -9 ") + name + " 2> /dev/null");
    for (const char *line : {"killsh.sh", "@ killsh.sh", "ip tunnel del tun 2> /dev/null",
                             "ip -6 tunnel del ds-lite 2> /dev/null",
                             "rm -f /var/ds-lite.script 2> /dev/null", "/bin/sh -c init.sh gw all",
                             "@ init.sh gw all"})
        order.push_back(line);
    EXPECT_TRUE(in_order(commands_since(mark), order));

    // Nothing mgmtd started is left as a zombie.
    const Result children = r().exec("ps -o stat= --ppid $(pgrep -x mgmtd) | grep -c Z");
    EXPECT_EQ(children.out, "0\n");

    // Back to a gateway: the repeater switches are cleared, the DHCP server is on, the guest
    // network is kept off the LAN. A bridge takes its address from the LAN.
    ASSERT_EQ(call("mode.set", R"({"mode":0})"), loading(30));
    for (const auto &[name, value] :
         std::vector<std::pair<std::string, std::string>>{{"OP_MODE", "0"},
                                                          {"REPEATER_MODE", "0"},
                                                          {"REPEATER_ENABLED1", "0"},
                                                          {"DHCP_MODE", "2"},
                                                          {"WLAN1_VAP2_ACCESS", "1"}})
        EXPECT_EQ(flash(name), name + "=" + value);
    // Bridge mode: the DHCP mode changes to 1 and the other guest network's access switch is
    // cleared.
    ASSERT_EQ(call("mode.set", R"({"mode":1})"), loading(30));
    EXPECT_EQ(flash("DHCP_MODE"), "DHCP_MODE=1");
    EXPECT_EQ(flash("WLAN0_VAP2_ACCESS"), "WLAN0_VAP2_ACCESS=0");
    EXPECT_EQ(call("mode.get"), R"({"data":{"mode":1},"errCode":0})");
}

TEST_F(SystemTest, StoreFailuresAnswerTheirCodeAndLeaveTheStoreAsItWas)
{
    const std::string enc = kEncPassw0rd;
    const struct {
        const char *fault;
        const char *method;
        std::string args;
        std::string reply;
        const char *log_line;
    } cases[] = {
        {"get REPEATER_MODE", "mode.set", R"({"mode":1})", loading(30, 204),
         "fail to get REPEATER_MODE"},
        {"get OP_MODE", "mode.get", "", plain(203), "fail to get op_mode!"},
        {"get USER_PASSWORD", "userAccount.set", R"({"account":"admin","passwd":")" + enc + "\"}",
         plain(204), "Get user password from MIB database error!"},
        {"get DST_START_TIME", "ntp.set",
         R"({"enable":true,"timeZoneIdx":45,"ntpSrv1":"a.example","dst_info":{"dst_enable":true,"sTime":"s","eTime":"e"}})",
         plain(204), "get dst last start or end time failed"},
        {"get NTP_ENABLED", "ntp.get", "", plain(203), "get ntp enable failed"},
        {"get TIMING_SCHEDULE_TBL", "timingSchedule.set",
         R"({"type":1,"enable":true,"repeatDay":"1","startTime":"1:00","endTime":"2:00","neverRepeat":false})",
         plain(204), "Can not get timing schedule tbl!"},
        {"get LED_SWITCH", "ledSwitch.get", "", plain(203), "Failed to get led switch status !"},
        {"set WEB_WAN_ACCESS_PORT", "remoteAccess.set", R"({"enable":true,"port":8443})",
         plain(204), "Failed to set remoteAccess port!"},
        {"get MAP_CONTROLLER", "mode.set", R"({"mode":3})", loading(30, 204),
         "fail to get MAP CONTROLLER"},
    };
    // A schedule row exists, so that its table is read.
    ASSERT_EQ(call("timingSchedule.set", R"({"type":1,"enable":false,"repeatDay":"1","startTime":"1:00","endTime":"2:00","neverRepeat":false})"),
              loading(2));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        // The store and the zone are snapshotted before each case, so a partial write by the
        // failing call would show.
        const std::string before = r().exec("flash all 2>/dev/null").out;
        const std::string tz_before = router_file("/etc/TZ");
        // The fault also affects the router's flash tool, so faults are cleared before the store
        // is read back.
        inject(std::string(c.fault) + "\n");
        EXPECT_EQ(call(c.method, c.args), c.reply);
        clear_faults();
        // Matched after "): ", so the message must start the log line's text rather than appear
        // inside another one.
        EXPECT_NE(mgmtd_log().find(std::string("): ") + c.log_line), std::string::npos);
        EXPECT_EQ(r().exec("flash all 2>/dev/null").out, before);
        EXPECT_EQ(router_file("/etc/TZ"), tz_before);
    }
    // With the fault gone the same requests go through.
    EXPECT_EQ(call("mode.set", R"({"mode":1})"), loading(30));
    EXPECT_EQ(call("remoteAccess.set", R"({"enable":true,"port":8443})"), plain(0));
    EXPECT_EQ(flash("WEB_WAN_ACCESS_PORT"), "WEB_WAN_ACCESS_PORT=8443");
}

TEST_F(SystemTest, RebootAndFactoryResetRestartTheRouter)
{
    size_t mark = command_mark();
    // A reboot answers a 60 s wait before the router restarts.
    ASSERT_EQ(call("reboot.set"), loading(60));
    ASSERT_TRUE(wait_for_restart(mark)) << commands_since(mark);
    EXPECT_TRUE(in_order(commands_since(mark), {"reboot", "@ reboot", "@ sim: router restarting"}));
    EXPECT_NE(mgmtd_log().find("System reboot!"), std::string::npos);

    // Settings of every kind, and a LAN address of its own: all back to the factory values;
    // the device's identity stays.
    ASSERT_EQ(call("ledSwitch.set", R"({"enable":false})"), plain(0));
    ASSERT_EQ(call("userAccount.set", std::string(R"({"account":"admin","passwd":")") + kEncPassw0rd + "\"}"),
              plain(0));
    ASSERT_EQ(call("remoteAccess.set", R"({"enable":true,"port":9090})"), plain(0));
    ASSERT_EQ(call("timingSchedule.set", R"({"type":5,"enable":true,"startTime":"04:00","endTime":"","neverRepeat":true})"),
              loading(2));
    flash_set("LAN_IP_ADDR", "192.168.7.1");
    flash_set("HW_SERIAL_NUM", "HR2405A0001234");

    mark = command_mark();
    // The reply also gives the address to reload, which is the factory LAN address.
    ASSERT_EQ(call("restoreDefault.set"),
              R"({"data":{"loadingTime":60,"reloadIp":"192.168.1.1"},"errCode":0})");
    ASSERT_TRUE(wait_for_restart(mark)) << commands_since(mark);
    EXPECT_TRUE(in_order(commands_since(mark), {"@ reboot", "@ sim: router restarting"}));
    for (const char *entry : {"LED_SWITCH=1", "IS_FIRST_LOGIN=1", "USER_PASSWORD=\"admin\"",
                              "WEB_WAN_ACCESS_ENABLED=0", "WEB_WAN_ACCESS_PORT=8080",
                              "TIMING_SCHEDULE_TBL_NUM=0", "LAN_IP_ADDR=192.168.1.1",
                              "HW_SERIAL_NUM=\"HR2405A0001234\""}) {
        // The entry name is the text before '='. Example: "LED_SWITCH=1" gives "LED_SWITCH", whose
        // flash line must be the entry itself.
        const std::string name = std::string(entry).substr(0, std::string(entry).find('='));
        EXPECT_EQ(flash(name), entry);
    }
    EXPECT_EQ(call("ledSwitch.get"), R"({"data":{"enable":true},"errCode":0})");
}

TEST_F(SystemTest, DeviceDescriptionVersionsAndSwitches)
{
    // Checked in three pieces, so the uptime and the middle of featureSupport may hold any value.
    const std::string info = call("deviceInfo.get");
    for (const char *part :
         {R"({"data":{"modelName":"AX3000","deviceModel":"HR-AX3000","softwareVersion":"V1.0.3","hardwareVersion":"V1.0","serialNumber":"SN0000000001","lanMac":"02:00:5e:10:00:01","wanMac":"02:00:5e:10:00:02","uptime":)",
          R"("webDone":false,"preInfo":{"isFirstLogin":true,"language":"en","multiLanguage":["en","zh_CN","zh_TW","de","fr","es","it","pt","ru","tr","vi","th"],"meshRole":0},"featureSupport":{"wifi6":1,"band":["2.4GHz","5GHz"],)",
          R"("maxClients":128}},"errCode":0})"})
        EXPECT_NE(info.find(part), std::string::npos) << part << "\n" << info;
    // A model in the store wins over the description file.
    flash_set("DEVICE_MODEL", "HR-AX3000-EU");
    EXPECT_NE(call("deviceInfo.get").find(R"("deviceModel":"HR-AX3000-EU")"), std::string::npos);

    EXPECT_EQ(call("subversion.get"),
              R"({"data":{"majorVersion":"V1.0.3","subVersion":"20240520143210","compileVersion":"1287"},"errCode":0})");

    // LEDs.
    size_t mark = command_mark();
    // Switching off writes the link LED file, then asks taskd to turn off green and then red.
    EXPECT_EQ(call("ledSwitch.set", R"({"enable":false})"), plain(0));
    EXPECT_EQ(call("ledSwitch.get"), R"({"data":{"enable":false},"errCode":0})");
    EXPECT_EQ(router_file("/var/hwl_link_led"), "off\n");
    EXPECT_TRUE(in_order(commands_since(mark),
                         {"echo off > /var/hwl_link_led",
                          R"(ubus call taskd.led turnoff '{"color": "green"}' > /dev/null 2>&1)",
                          R"(ubus call taskd.led turnoff '{"color": "red"}' > /dev/null 2>&1)"}));
    EXPECT_EQ(call("ledSwitch.set", R"({"enable":true})"), plain(0));
    EXPECT_EQ(router_file("/var/hwl_link_led"), "on\n");

    // Telnet: one daemon on port 9235 however often it is switched on; none when off.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(call("telnet.set", R"({"enable":true})"), plain(0));
        EXPECT_EQ(r().exec("sleep 0.3; pgrep -c -x telnetd").out, "1\n");
    }
    EXPECT_TRUE(in_order(r().commands(), {"killall telnetd", "/bin/telnetd -p 9235", "@ telnetd -p 9235"}));
    EXPECT_EQ(call("telnet.set", R"({"enable":false})"), plain(0));
    EXPECT_EQ(r().exec("sleep 0.3; pgrep -c -x telnetd").out, "0\n");

    // Remote access: stored, read back, and the firewall rebuilt a second later.
    mark = command_mark();
    // The firewall restart runs in the background: the daemon's line ends in "&", and the
    // program's own line comes about a second later, so it is waited for.
    EXPECT_EQ(call("remoteAccess.set", R"({"enable":true,"port":8443})"), plain(0));
    EXPECT_EQ(call("remoteAccess.get"), R"({"data":{"enable":true,"port":8443},"errCode":0})");
    EXPECT_TRUE(wait_for_command(mark, "@ sysconf firewall")) << commands_since(mark);
    EXPECT_TRUE(in_order(commands_since(mark), {"sysconf firewall &"}));
    EXPECT_EQ(call("remoteAccess.set", R"({"enable":false})"), plain(0));
    // Disabling keeps the stored port.
    EXPECT_EQ(call("remoteAccess.get"), R"({"data":{"enable":false,"port":8443},"errCode":0})");
}

namespace {

// Counts whole lines equal to `line`; a line that only contains it does not count.
size_t count_of(const std::string &text, const std::string &line)
{
    const std::vector<std::string> lines = lines_of(text);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

} // namespace

TEST_F(SystemTest, BurstsOfChangesRestartOncePerKindAfterTheLast)
{
    // Mode changes and remote access changes in a row, each kind well inside its restart
    // delay of the one before: one re-initialisation and one firewall restart, not one each.
    const size_t mark = command_mark();
    // Calls go straight to the router's bus socket with this build's client, not through
    // sim/router.
    const std::string ubus = std::string(BUILD_DIR) + "/ubus/ubus -S -s " +
                             sh_quote(r().dir() + "/var/run/ubus/ubus.sock") + " call system ";
    // Fifty mode calls alternate 1, 0, 1, ..., so the last one (i = 50, 50 % 2 = 0) leaves mode 0.
    // The escaped quotes reach the client as {"mode":N}.
    const Result modes = run("for i in $(seq 50); do " + ubus +
                             "mode.set \"{\\\"mode\\\":$((i % 2))}\" || exit 1; done");
    ASSERT_EQ(modes.code, 0) << modes.out;
    // Each call answers right away with loading(30), even though the restart is delayed.
    EXPECT_EQ(count_of(modes.out, loading(30)), 50u) << modes.out;
    // Four clients at a time: the daemon takes the calls one by one all the same.
    const Result accesses = run("yes '{\"enable\":true,\"port\":8443}' | head -n 1000 | "
                                "xargs -P 4 -d '\\n' -n 1 " + ubus + "remoteAccess.set");
    ASSERT_EQ(accesses.code, 0) << accesses.out.substr(0, 2000);
    EXPECT_EQ(count_of(accesses.out, plain(0)), 1000u);
    EXPECT_EQ(flash("OP_MODE"), "OP_MODE=0");
    EXPECT_EQ(flash("WEB_WAN_ACCESS_PORT"), "WEB_WAN_ACCESS_PORT=8443");

    // Both effects are waited for before the quiet period, so the counts below cover the whole
    // burst.
    ASSERT_TRUE(wait_for_command(mark, "@ init.sh gw all")) << commands_since(mark);
    ASSERT_TRUE(wait_for_command(mark, "@ sysconf firewall")) << commands_since(mark);
    // Any restart left over would come within its delay (2 s at most) and a re-initialisation's
    // own second.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const std::string since = commands_since(mark);
    // Each marker line of a re-initialisation and of a firewall restart appears exactly once since
    // the mark.
    for (const char *line : {"killall -9 sleep 2> /dev/null", "killsh.sh",
                             "/bin/sh -c init.sh gw all", "@ init.sh gw all", "sysconf firewall &",
                             "@ sysconf firewall"})
        EXPECT_EQ(count_of(since, line), 1u) << line;
}

TEST_F(SystemTest, TheDaemonAnswersWhileTheServicesAreReinitialised)
{
    // The bridge's multicast switch becomes a FIFO: each re-initialisation's write to it waits
    // until the test reads it, in the middle of the stops.
    const std::string fifo = r().dir() + "/var/sim/drivers/proc/br_mCastFastFwd";
    const std::string held_line = "echo 1,1 > /proc/br_mCastFastFwd";
    // mkfifo fails on an existing path, so any regular file there is removed first.
    std::remove(fifo.c_str());
    ASSERT_EQ(run("mkdir -p " + sh_quote(r().dir() + "/var/sim/drivers/proc") + " && mkfifo " +
                  sh_quote(fifo)).code,
              0);
    const size_t mark = command_mark();
    // Polls about 20 s for at least n whole-line copies of `line` since the mark.
    auto wait_for_count = [&](const std::string &line, size_t n) {
        for (int i = 0; i < 200; i++) {
            if (count_of(commands_since(mark), line) >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    // cat opens the FIFO for reading and returns what the write sent. The timeout stops it after
    // 20 s if no writer comes.
    auto release = [&] { return run("timeout 20 cat " + sh_quote(fifo) + " 2>&1").out; };

    ASSERT_EQ(call("mode.set", R"({"mode":1})"), loading(30));
    // The result is only asserted after both releases. An early ASSERT would return with a
    // re-initialisation still blocked on the FIFO.
    const bool held = wait_for_count(held_line, 1);

    // Meanwhile calls are answered at once (a blocked daemon would let them time out), and a
    // change made now has its re-initialisation after the running one, not beside it.
    const std::string ubus = std::string(BUILD_DIR) + "/ubus/ubus -S -t 3 -s " +
                             sh_quote(r().dir() + "/var/run/ubus/ubus.sock") + " call ";
    const Result level = run(ubus + "mgmtd logLevel.get 2>&1");
    const Result mode = run(ubus + "system mode.get 2>&1");
    // A second change made while the first re-initialisation is held.
    const Result change = run(ubus + "system mode.set '{\"mode\":0}' 2>&1");
    // The second change's restart delay passes during this sleep, but its re-initialisation must
    // still wait for the first.
    std::this_thread::sleep_for(std::chrono::seconds(3)); // its timer fires meanwhile
    const std::string before_release = commands_since(mark);

    // Let both go on, one after the other, and see them through.
    const std::string first = release();
    const bool second_held = wait_for_count(held_line, 2);
    const std::string second = release();
    EXPECT_TRUE(wait_for_count("@ init.sh gw all", 2)) << commands_since(mark);
    std::remove(fifo.c_str());

    ASSERT_TRUE(held) << commands_since(mark);
    EXPECT_EQ(level.out, "{\"data\":{\"loglevel\":\"info\"},\"errCode\":0}\n");
    EXPECT_EQ(mode.out, "{\"data\":{\"mode\":1},\"errCode\":0}\n");
    EXPECT_EQ(change.out, loading(30) + "\n");
    // syslogd is stopped only after the held write, so it cannot appear before the release.
    EXPECT_EQ(count_of(before_release, "killall -9 syslogd 2> /dev/null"), 0u)
        << "the stops after the held one wait for it:\n" << before_release;
    // Stopping sleep is the first step of a re-initialisation; a second copy before the release
    // would mean two re-initialisations ran side by side.
    EXPECT_EQ(count_of(before_release, "killall -9 sleep 2> /dev/null"), 1u)
        << "a second re-initialisation ran beside the first:\n" << before_release;
    EXPECT_TRUE(second_held) << commands_since(mark);
    EXPECT_EQ(first, "1,1\n");
    EXPECT_EQ(second, "1,1\n");
    // One full sequence, repeated twice: both re-initialisations ran whole and one after the
    // other.
    const std::vector<std::string> one = {"killall -9 sleep 2> /dev/null", held_line,
                                          "killall -9 syslogd 2> /dev/null", "killsh.sh",
                                          "/bin/sh -c init.sh gw all"};
    std::vector<std::string> both = one;
    both.insert(both.end(), one.begin(), one.end());
    EXPECT_TRUE(in_order(commands_since(mark), both));
    // The later change, to mode 0, is what stays in the store.
    EXPECT_EQ(flash("OP_MODE"), "OP_MODE=0");
    // The workers were reaped: nothing mgmtd started is left as a zombie.
    EXPECT_EQ(r().exec("sleep 0.5; ps -o stat= --ppid $(pgrep -x mgmtd) | grep -c Z").out, "0\n");
}

TEST_F(SystemTest, VersionTextsAreReadOncePerBoot)
{
    const std::string versions =
        R"({"data":{"majorVersion":"V1.0.3","subVersion":"20240520143210","compileVersion":"1287"},"errCode":0})";
    // The first call may read the version texts; the mark is taken only after it.
    ASSERT_EQ(call("subversion.get"), versions);
    const size_t mark = command_mark();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(call("subversion.get"), versions);
    const std::string since = commands_since(mark);
    // The three later calls must not read either version file again.
    EXPECT_EQ(since.find("/proc/version"), std::string::npos) << since;
    EXPECT_EQ(since.find("/etc/version"), std::string::npos) << since;
}

TEST_F(SystemTest, ProgramsTheDaemonStartsGetOnlyTheFixedPath)
{
    // The telnet server and the NTP client (stand-ins here) see PATH alone, not the daemon's
    // environment, and still start.
    ASSERT_EQ(call("telnet.set", R"({"enable":true})"), plain(0));
    ASSERT_EQ(call("ntp.set", R"({"enable":true,"timeZoneIdx":45,"ntpSrv1":"ntp1.example.net","dst_info":{"dst_enable":false}})"),
              loading(1));
    // The programs' own "@ " lines show that both started despite the reduced environment.
    EXPECT_TRUE(wait_for_command(0, "@ telnetd -p 9235"));
    EXPECT_TRUE(wait_for_command(0, "@ ntp_inet -x ntp1.example.net"));
    for (const char *name : {"telnetd", "ntp_inet"}) {
        SCOPED_TRACE(name);
        // /proc/<pid>/environ separates entries with NUL bytes; tr turns them into lines, so the
        // output must be exactly one PATH line.
        const Result env = r().exec(std::string("sleep 0.3; tr '\\0' '\\n' < /proc/$(pgrep -x ") +
                                    name + ")/environ");
        EXPECT_EQ(env.out, "PATH=/bin:/usr/bin:/etc:/sbin:/usr/sbin\n");
    }
    // Telnet is switched off again at the end.
    EXPECT_EQ(call("telnet.set", R"({"enable":false})"), plain(0));
}
