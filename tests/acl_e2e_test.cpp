// The router's bus access lists: the web interface's back end (group webui) and the app agent
// (group appagent) reach the settings objects and nothing else, other users nothing at all.
// Calls go through the router's own ubus command line under the caller's ids.
#include "sim_fixture.h"

using namespace e2e;

namespace {

// Each test runs ubus inside the simulated router under a given user id and checks both the exit
// status and the reply text, so a changed rule shows up as a wrong status or a wrong message.
class AclRouterTest : public RouterSuite {
protected:
    // `ubus ARGS` inside the router as `user` (its group and supplementary groups from the
    // router's group database), stderr folded into the output.
    static Result ubus_as(const std::string &user, const std::string &args)
    {
        std::string cmd = "exec ";
        // Root calls ubus as itself; every other user goes through setpriv with a group named like
        // the user, except nobody, whose group is nogroup, and --init-groups adds the
        // supplementary groups the access rules can match on.
        if (user != "root")
            cmd += "setpriv --reuid=" + user + " --regid=" + (user == "nobody" ? "nogroup" : user) +
                   " --init-groups ";
        // exec makes ubus's exit status the status of the whole command, and the redirection is
        // added after wrapping, so error text such as (Not found) lands in res.out.
        return run(r().sim(cmd + "ubus " + args) + " 2>&1");
    }

    static std::string call_args(const char *object, const char *method, const char *json)
    {
        std::string args = std::string("call ") + object + " " + method;
        // An empty json means no message argument at all; sh_quote keeps the JSON a single shell
        // word.
        if (*json)
            args += " " + sh_quote(json);
        return args;
    }
};

TEST_F(AclRouterTest, EachUserReachesExactlyTheMethodsItsRulesGrant)
{
    // Objects or methods outside a user's rules answer as not found with status 256 - 4, while a
    // method of a reachable object that the rules withhold is refused with 256 - 6, as appagent's
    // upload.set and telnet.set show.
    const std::string refused = "(Permission denied)", hidden = "(Not found)";
    const struct {
        const char *user, *object, *method, *json;
        int code;              // exit status of the command line
        std::string expected;  // part of its output
    } cases[] = {
        {"root", "mgmtd", "logLevel.get", "", 0, "\"loglevel\""},
        {"webui", "system", "ledSwitch.get", "", 0, "\"errCode\": 0"},
        {"webui", "system", "upload.set", R"({"type":1,"name":"fw.bin"})", 0, "\"errCode\""},
        {"webui", "mgmtd", "logLevel.get", "", 256 - 4, hidden},
        {"webui", "mgmtd", "logLevel.set", R"({"level":7})", 256 - 4, hidden},
        {"webui", "taskd.led", "turnon", "", 256 - 4, hidden},
        {"appagent", "system", "ledSwitch.get", "", 0, "\"errCode\": 0"},
        {"appagent", "system", "subversion.get", "", 0, "\"errCode\""},
        {"appagent", "system", "upload.set", R"({"type":1,"name":"fw.bin"})", 256 - 6, refused},
        {"appagent", "system", "telnet.set", R"({"enable":false})", 256 - 6, refused},
        {"appagent", "mgmtd", "logLevel.get", "", 256 - 4, hidden},
        {"nobody", "system", "ledSwitch.get", "", 256 - 4, hidden},
        {"nobody", "mgmtd", "logLevel.get", "", 256 - 4, hidden},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.user) + ": " + c.object + " " + c.method);
        Result res = ubus_as(c.user, call_args(c.object, c.method, c.json));
        EXPECT_EQ(res.code, c.code) << res.out;
        EXPECT_NE(res.out.find(c.expected), std::string::npos) << res.out;
    }
}

TEST_F(AclRouterTest, ListingsShowEachUserOnlyWhatItMayCall)
{
    Result all = ubus_as("root", "list");
    EXPECT_NE(all.out.find("mgmtd\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("taskd.led\n"), std::string::npos) << all.out;

    for (const char *user : {"webui", "appagent"}) {
        SCOPED_TRACE(user);
        Result list = ubus_as(user, "list");
        EXPECT_EQ(list.code, 0);
        // The whole listing must match: both groups see exactly these three objects and none of
        // the daemons' own.
        EXPECT_EQ(list.out, "network\nsystem\nwireless\n");
    }
    Result none = ubus_as("nobody", "list");
    EXPECT_EQ(none.code, 0);
    // No rule grants nobody anything: the listing still succeeds but is empty.
    EXPECT_EQ(none.out, "");

    // Verbose listings leave out the methods the app agent may not call.
    Result web = ubus_as("webui", "-v list system");
    Result app = ubus_as("appagent", "-v list system");
    for (const char *m : {"\"ledSwitch.get\"", "\"reboot.set\"", "\"remoteAccess.set\""}) {
        EXPECT_NE(web.out.find(m), std::string::npos) << web.out;
        EXPECT_NE(app.out.find(m), std::string::npos) << app.out;
    }
    for (const char *m : {"\"upload.set\"", "\"telnet.set\""}) {
        EXPECT_NE(web.out.find(m), std::string::npos) << web.out;
        EXPECT_EQ(app.out.find(m), std::string::npos) << app.out;
    }
}

// The command log shows whether a handler ran: a refused call must leave it unchanged, an allowed
// one must append a killall telnetd.
TEST_F(AclRouterTest, RefusedCallRunsNothingAllowedOneDoes)
{
    const std::string before = r().commands();
    Result app = ubus_as("appagent", call_args("system", "telnet.set", R"({"enable":false})"));
    EXPECT_NE(app.out.find("(Permission denied)"), std::string::npos) << app.out;
    EXPECT_EQ(r().commands(), before);

    Result web = ubus_as("webui", call_args("system", "telnet.set", R"({"enable":false})"));
    EXPECT_EQ(web.code, 0) << web.out;
    const std::string after = r().commands();
    // Guards the substr below, which would throw if the log had not grown.
    ASSERT_GT(after.size(), before.size());
    EXPECT_NE(after.substr(before.size()).find("killall telnetd"), std::string::npos) << after;
}

TEST_F(AclRouterTest, UsersCannotListenOrSend)
{
    for (const char *user : {"webui", "appagent", "nobody"}) {
        SCOPED_TRACE(user);
        Result send = ubus_as(user, "send probe.ev '{}'");
        EXPECT_EQ(send.code, 6);
        EXPECT_NE(send.out.find("Permission denied"), std::string::npos) << send.out;
        // -t 1 ends the listen after one second, so a subscription that was let through cannot
        // hang the test.
        Result listen = ubus_as(user, "-t 1 listen probe.ev");
        EXPECT_EQ(listen.code, 255);
        EXPECT_NE(listen.out.find("Permission denied"), std::string::npos) << listen.out;
    }
}

} // namespace
