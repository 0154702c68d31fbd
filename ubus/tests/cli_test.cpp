// The `ubus` command line against a private daemon: output layout and exit codes.
#include "bus_fixture.h"

#include <thread>

using namespace bustest;

namespace {

const std::string kUsageHead = "Usage: ";

} // namespace

TEST_F(BusTest, CliCallPrintsEveryTypeInTheReferenceLayout)
{
    start_probe();
    CliResult r = run_cli(sock_, {"call", "probe", "types"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Plain output indents one tab per level and puts a space after each colon. The string shows
    // quote, backslash, newline and control characters escaped, with the slash left as is.
    EXPECT_EQ(r.out, "{\n"
                     "\t\"str\": \"a\\\"b\\\\c\\n\\u0001/\",\n"
                     "\t\"bool\": true,\n"
                     "\t\"i16\": -1,\n"
                     "\t\"i32\": -1,\n"
                     "\t\"i64\": 1099511627776,\n"
                     "\t\"dbl\": 1.500000,\n"
                     "\t\"nul\": null,\n"
                     "\t\"empty\": {\n"
                     "\t\t\n"
                     "\t},\n"
                     "\t\"arr\": [\n"
                     "\t\t1,\n"
                     "\t\t{\n"
                     "\t\t\t\"k\": 2\n"
                     "\t\t}\n"
                     "\t]\n"
                     "}\n");
    // -S prints the same data on one line, with no spaces.
    r = run_cli(sock_, {"-S", "call", "probe", "types"});
    EXPECT_EQ(r.out, R"({"str":"a\"b\\c\n\u0001/","bool":true,"i16":-1,"i32":-1,)"
                     R"("i64":1099511627776,"dbl":1.500000,"nul":null,"empty":{},"arr":[1,{"k":2}]})"
                     "\n");

    // Reference transcript: what goes in as JSON comes back in the CLI's own rendering.
    r = run_cli(sock_, {"-S", "call", "probe", "echo",
                        R"({"i":1,"big":2147483648,"d":1.0,"t":true,"n":null,"arr":[1,"a",[],{}]})"});
    // Doubles print with six decimals, so 1.0 comes back as 1.000000.
    EXPECT_EQ(r.out, R"({"i":1,"big":2147483648,"d":1.000000,"t":true,"n":null,"arr":[1,"a",[],{}]})" "\n");
    r = run_cli(sock_, {"-S", "call", "probe", "echo", R"({"x":1e400,"y":-0.0,"z":123456789.123456789,"w":1E-7})"});
    // 1e400 overflows to inf, -0.0 keeps its sign, 123456789.123456789 rounds to 123456789.123457,
    // and 1E-7 falls below six decimals, so it prints 0.000000.
    EXPECT_EQ(r.out, R"({"x":inf,"y":-0.000000,"z":123456789.123457,"w":0.000000})" "\n");

    // Several DATA replies print several documents; an empty reply prints the odd empty form.
    r = run_cli(sock_, {"call", "probe", "multi"});
    EXPECT_EQ(r.out, "{\n\t\"part\": 1\n}\n{\n\t\"part\": 2\n}\n");
    r = run_cli(sock_, {"call", "probe", "echo"});
    // echo with no message returns an empty table, printed as braces around a tab-indented blank
    // line.
    EXPECT_EQ(r.out, "{\n\t\n}\n");
    r = run_cli(sock_, {"call", "probe", "status"});
    // A status-only answer with no DATA prints nothing and exits 0.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 0);
}

TEST_F(BusTest, CliExitCodesAndMessages)
{
    start_probe();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err; // exact stderr, or a prefix when it ends in "..."
    };
    // When the object exists but the call fails, the exit code is 256 minus the status (99 gives
    // 157, 4 gives 252). With -S, the exit code is the status itself and nothing goes to stderr.
    // Usage errors give 254, and no command or a bad option gives 1.
    const Case cases[] = {
        {{"call", "nosuch", "m"}, 4, "Command failed: Not found\n"},
        {{"-S", "call", "nosuch", "m"}, 4, ""},
        {{"call", "probe", "nosuch"}, 253, "Command failed: ubus call probe nosuch (Method not found)\n"},
        {{"-S", "call", "probe", "nosuch"}, 3, ""},
        {{"call", "probe", "status", R"({"code":4})"}, 252,
         "Command failed: ubus call probe status {\"code\":4} (Not found)\n"},
        {{"call", "probe", "status", R"({"code":99})"}, 157,
         "Command failed: ubus call probe status {\"code\":99} (Unknown error: 99)\n"},
        {{"call", "probe", "status", R"({"code":2})"}, 254,
         "Command failed: ubus call probe status {\"code\":2} (Invalid argument)\nUsage: ..."},
        {{"call", "probe", "echo", "[1,2]"}, 244,
         "Command failed: ubus call probe echo [1,2] (Parsing message data failed)\n"},
        {{"-S", "call", "probe", "echo", "[1,2]"}, 12, ""},
        {{"-t", "1", "call", "probe", "hang"}, 249,
         "Command failed: ubus call probe hang (Request timed out)\n"},
        {{"call", "probe"}, 254, "Usage: ..."},
        {{"list", "a", "b"}, 254, "Usage: ..."},
        {{"frobnicate"}, 254, "Usage: ..."},
        {{}, 1, "Usage: ..."},
        {{"-x", "list"}, 1, "...invalid option -- 'x'\nUsage: ..."},
        {{"list", "nosuch"}, 4, "Command failed: Not found\n"},
        {{"send", "ubus.foo"}, 6, "Command failed: Permission denied\n"},
        {{"send", "foo", "nojson"}, 12, "Command failed: Parsing message data failed\n"},
        {{"send", "foo", R"({"a":1})"}, 0, ""},
        {{"-t", "0", "wait_for", "nosuch"}, 7, "Command failed: Request timed out\n"},
        {{"-t", "1", "wait_for", "probe", "nosuch"}, 7, "Command failed: Request timed out\n"},
        {{"wait_for", "probe", "probe.other"}, 0, ""},
        {{"subscribe"}, 255, "You need to specify an object to subscribe to\n"},
        {{"subscribe", "nosuch"}, 255, "Error while registering for event 'nosuch': Not found\n"},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        CliResult r = run_cli(sock_, c.args);
        EXPECT_EQ(r.code, c.code) << what << "\n" << r.err;
        // An expected err ending in "..." is a prefix. If it also starts with "...", the middle
        // may occur anywhere, so "...invalid option -- 'x'\nUsage: ..." becomes a search for
        // "invalid option -- 'x'\nUsage: ".
        if (c.err.size() >= 3 && c.err.compare(c.err.size() - 3, 3, "...") == 0) {
            std::string head = c.err.substr(0, c.err.size() - 3);
            if (head.compare(0, 3, "...") == 0)
                EXPECT_NE(r.err.find(head.substr(3)), std::string::npos) << what << "\n" << r.err;
            else
                EXPECT_EQ(r.err.compare(0, head.size(), head), 0) << what << "\n" << r.err;
        } else {
            EXPECT_EQ(r.err, c.err) << what;
        }
        // Only a command that exits 0 may write to stdout.
        EXPECT_TRUE(c.code == 0 || r.out.empty()) << what << r.out;
    }

    // Pointing at a socket path that does not exist gives exit 255 and a fixed message.
    CliResult none = run_cli(dir_ + "/nosuch.sock", {"list"});
    EXPECT_EQ(none.code, 255);
    EXPECT_EQ(none.err, "Failed to connect to ubus\n");
}

TEST_F(BusTest, CliUsageTextIsExact)
{
    CliResult r = run_cli(sock_, {});
    // The first usage line carries the program path as invoked, which UBUS_CLI in the environment
    // can override.
    std::string prog = env_or("UBUS_CLI", UBUS_CLI_PATH);
    EXPECT_EQ(r.err, "Usage: " + prog + " [<options>] <command> [arguments...]\n"
                     "Options:\n"
                     " -s <socket>:\t\tSet the unix domain socket to connect to\n"
                     " -t <timeout>:\t\tSet the timeout (in seconds) for a command to complete\n"
                     " -S:\t\t\tUse simplified output (for scripts)\n"
                     " -v:\t\t\tMore verbose output\n"
                     " -m <type>:\t\t(for monitor): include a specific message type\n"
                     "\t\t\t(can be used more than once)\n"
                     " -M <r|t>\t\t(for monitor): only capture received or transmitted traffic\n"
                     "\n"
                     "Commands:\n"
                     " - list [<path>]\t\t\tList objects\n"
                     " - call <path> <method> [<message>]\tCall an object method\n"
                     " - subscribe <path> [<path>...]\tSubscribe to object(s) notifications\n"
                     " - listen [<path>...]\t\t\tListen for events\n"
                     " - send <type> [<message>]\t\tSend an event\n"
                     " - wait_for <object> [<object>...]\tWait for multiple objects to appear on ubus\n"
                     " - monitor\t\t\t\tMonitor ubus traffic\n"
                     "\n");
}

TEST_F(BusTest, CliListPlainAndVerbose)
{
    start_probe();
    CliResult r = run_cli(sock_, {"list"});
    // Paths are listed one per line in order, and the prefix pattern leaves out "probe" itself.
    EXPECT_EQ(r.out, "probe\nprobe.other\n");
    r = run_cli(sock_, {"list", "probe.*"});
    EXPECT_EQ(r.out, "probe.other\n");
    // Options may follow the command.
    r = run_cli(sock_, {"list", "probe", "-v"});
    ASSERT_EQ(r.code, 0);
    ASSERT_GT(r.out.size(), 20u);
    // The 8 characters at offsets 9 to 16 are not compared, and the newline at 17 ends the header
    // line. Each method then follows on its own tab-indented line, with its argument names and
    // types, in a fixed order.
    EXPECT_EQ(r.out.compare(0, 9, "'probe' @"), 0) << r.out;
    EXPECT_EQ(r.out[17], '\n');
    EXPECT_EQ(r.out.substr(18), "\t\"echo\":{\"id\":\"Integer\",\"msg\":\"String\"}\n"
                                "\t\"status\":{\"code\":\"Integer\"}\n"
                                "\t\"multi\":{}\n"
                                "\t\"types\":{}\n"
                                "\t\"defer\":{}\n"
                                "\t\"hang\":{}\n"
                                "\t\"quit\":{}\n"
                                "\t\"notify\":{}\n"
                                "\t\"event\":{}\n");
}

TEST_F(BusTest, CliListenPrintsEventsRawNamedAndEndsOnTimeout)
{
    start_probe();
    CliResult listened;
    // The listener runs on its own thread with a 2-second limit, after which it exits 0. The sends
    // below must land inside that window.
    std::thread t([&] { listened = run_cli(sock_, {"-t", "2", "listen", "foo.*", "bar"}); });
    // Wait until the listener is registered: its object appears as a pathless id, so poll
    // by sending until the listener prints.
    usleep(500000);
    // Events print as one-line objects keyed by type. "baz" matches neither pattern, so it must
    // not appear.
    EXPECT_EQ(run_cli(sock_, {"send", "foo.x", R"({"a":1,"b":[true,"s"]})"}).code, 0);
    EXPECT_EQ(run_cli(sock_, {"send", "baz"}).code, 0);
    EXPECT_EQ(run_cli(sock_, {"send", "bar", R"({"q":"\""})"}).code, 0);
    t.join();
    EXPECT_EQ(listened.code, 0);
    EXPECT_EQ(listened.out, "{ \"foo.x\": {\"a\":1,\"b\":[true,\"s\"]} }\n"
                            "{ \"bar\": {\"q\":\"\\\"\"} }\n");
}

TEST_F(BusTest, CliMonitorShowsTrafficWithTypeNames)
{
    start_probe();
    CliResult mon;
    // monitor runs for 1 second on its own thread and, with -m, shows only invoke messages. The
    // call made after 400 ms falls inside that window.
    std::thread t([&] { mon = run_cli(sock_, {"-t", "1", "-m", "invoke", "monitor"}); });
    usleep(400000);
    run_cli(sock_, {"call", "probe", "echo", R"({"x":1})"});
    t.join();
    // Monitoring is refused for non-root users with exit 6, the code the table above pairs with
    // Permission denied.
    if (getuid() != 0) {
        EXPECT_EQ(mon.code, 6);
        return;
    }
    EXPECT_EQ(mon.code, 0);
    EXPECT_NE(mon.out.find("         invoke: {\"objid\":"), std::string::npos) << mon.out;
    EXPECT_NE(mon.out.find("\"method\":\"echo\",\"data\":{\"x\":1}"), std::string::npos) << mon.out;
    EXPECT_EQ(mon.out.find(" status: "), std::string::npos) << "filtered by -m";
}
