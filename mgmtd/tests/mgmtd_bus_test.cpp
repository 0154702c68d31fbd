// mgmtd as its clients see it: the daemon runs on a private bus with a private store, and the
// tests call it through libubus.
#include "test_support.h"

#include <map>
#include <memory>
#include <regex>
#include <set>

using namespace mgmtd_test;

namespace {

// Each test gets a fresh temporary directory, its own ubusd on a socket inside it, and a newly
// spawned mgmtd whose store file and output also live there, so no state passes from one test to
// the next.
class MgmtdOnBus : public ::testing::Test {
  protected:
    // The order matters: the bus must be ready before mgmtd starts, because the daemon connects at
    // start-up; the test client connects next and then waits until the daemon's objects are
    // visible.
    void SetUp() override
    {
        // Every later path, such as the socket, the store and the log, is built from dir_, so an
        // empty path stops the test before anything is started.
        ASSERT_FALSE(dir_.path().empty());
        bus_ = std::make_unique<PrivateBus>(dir_);
        ASSERT_TRUE(bus_->ready()) << "ubusd did not start";
        // UBUS_SOCKET points the daemon at the private bus and APMIB_STORE at a store file in the
        // temporary directory; its output goes to log_path so that failures can print it.
        mgmtd_ = spawn({MGMTD_PATH},
                       {"UBUS_SOCKET=" + bus_->socket(), "APMIB_STORE=" + dir_.file("store.bin")},
                       log_path());
        ctx_ = ubus_connect(bus_->socket().c_str());
        ASSERT_NE(ctx_, nullptr);
        // `wireless` is registered last.
        uint32_t id = 0;
        // Polls at most 1000 times with 10 ms between tries, about ten seconds, and stops at the
        // first lookup that returns 0.
        for (int i = 0; i < 1000 && ubus_lookup_id(ctx_, "wireless", &id) != 0; i++) {
            int st;
            // WNOHANG makes waitpid return 0 while the child still runs. Any other value means
            // mgmtd has exited or cannot be waited for, so polling longer cannot help and the log
            // is shown at once.
            ASSERT_EQ(waitpid(mgmtd_, &st, WNOHANG), 0) << "mgmtd ended:\n" << log();
            usleep(10000);
        }
        // id is written only by a successful lookup, so if it is still 0 the loop ran out of
        // tries.
        ASSERT_NE(id, 0u) << "mgmtd did not register its objects:\n" << log();
    }

    // mgmtd_ stays -1 if SetUp failed before spawning, and ctx_ stays null if connecting failed;
    // both are checked so that teardown works after any partial setup.
    void TearDown() override
    {
        if (ctx_)
            ubus_free(ctx_);
        if (mgmtd_ > 0) {
            kill(mgmtd_, SIGTERM);
            // A clean exit also means the sanitizers found nothing to report.
            EXPECT_EQ(wait_exit(mgmtd_), 0) << log();
        }
    }

    std::string log_path() const { return dir_.file("mgmtd.out"); }
    std::string log() const { return read_file(log_path()); }

    // Also serves as a liveness probe: a status of 0 shows the daemon still answers calls.
    CallResult get_level() { return call(ctx_, "mgmtd", "logLevel.get"); }

    TempDir dir_;
    std::unique_ptr<PrivateBus> bus_;
    pid_t mgmtd_ = -1;
    ubus_context *ctx_ = nullptr;
};

// ubus_lookup calls the lambda for the matched object, with priv pointing at methods.
// describe_signature turns the published policy into texts that the tests compare with strings
// such as "logLevel.set(level:string)".
std::vector<std::string> signature_of(ubus_context *ctx, const char *object)
{
    std::vector<std::string> methods;
    int rc = ubus_lookup(
        ctx, object,
        [](ubus_context *, ubus_object_data *obj, void *priv) {
            *static_cast<std::vector<std::string> *>(priv) = describe_signature(obj->signature);
        },
        &methods);
    // A failed lookup, for example an unknown object, leaves methods empty, so the caller's count
    // check fails as well.
    EXPECT_EQ(rc, 0) << object;
    return methods;
}

} // namespace

// Checks each object's method count, that every name ends in .get or .set and appears only once,
// and that the sampled signatures sit at exact positions, so the order in which methods are
// published matters.
TEST_F(MgmtdOnBus, ObjectsPublishTheirMethodTables)
{
    const struct {
        const char *object;
        size_t count;
    } counts[] = {{"mgmtd", 2}, {"system", 23}, {"network", 39}, {"wireless", 14}};

    // Position and full signature of a sample of methods, among them the irregular ones: list
    // setters publishing their entry policy, a getter publishing nothing although it reads an
    // argument, the long IPv6 and router-advertisement setters.
    const struct {
        const char *object;
        size_t index;
        const char *signature;
    } samples[] = {
        {"mgmtd", 0, "logLevel.get()"},
        {"mgmtd", 1, "logLevel.set(level:string)"},
        {"system", 0, "reboot.set()"},
        {"system", 3,
         "ntp.set(enable:int8, timeZoneIdx:int32, ntpSrv1:string, ntpSrv2:string, "
         "curTime:string, dst_info:table)"},
        {"system", 12,
         "timingSchedule.set(type:int32, enable:int8, repeatDay:string, startTime:string, "
         "endTime:string, neverRepeat:int8)"},
        {"system", 17,
         "repeater.set(wlanIdx:int32, channel:int32, capability:int32, stamp1:int32, "
         "stamp2:int32, wlanSsid:string, wlanMac:string, wlanPasswd:string, "
         "encryptionMethod:string, encryptionAlgorithm:string)"},
        {"system", 22, "remoteAccess.set(enable:int8, port:int32)"},
        {"network", 0, "lanConf.get()"},
        {"network", 3,
         "wanConf.set(wanPort:int32, wanType:int32, staticConf:table, pppoeConf:table, "
         "dns:table)"},
        {"network", 7,
         "portMapping.set(idx:int32, enable:int8, name:string, protocol:int32, "
         "deviceName:string, internalIp:string, internalPortStart:int32, "
         "internalPortEnd:int32, externalPortStart:int32, externalPortEnd:int32)"},
        {"network", 13,
         "deviceMgmt.set(idx:int32, deviceName:string, ip:string, mac:string, "
         "internetCtrl:int8)"},
        {"network", 20, "macFilter.get()"},
        {"network", 21,
         "macFilter.set(enable:int8, mode:int32, opt:int32, remoteIp:string, "
         "macFilterList:array)"},
        {"network", 28, "wanInfo.get()"},
        {"network", 34,
         "ipv6Wan.set(ipv6Enable:int8, originType:int32, linkType:int32, userName:string, "
         "passWord:string, pppIdleTime:int32, dhcpType:int32, dhcpv6pdEnable:int8, "
         "ipv6_6rdMode:int32, ipv6_6rd_ip:string, prefix_len_6rd:int32, wanMask:int32, "
         "ipv6_6rd_br_ip:string, dnsType:int32, wan_dns1:string, prefix_len_dns1:int32, "
         "mldproxyEnabled:int8)"},
        {"network", 38,
         "radvd.set(radvdEnable:int8, interfaceName:string, maxRtrAdvInterval:int32, "
         "minRtrAdvInterval:int32, minDelayBetweenRAs:int32, advLinkMTU:int32, "
         "advReachableTime:int32, advRetransTimer:int32, advCurHopLimit:int32, "
         "advDefaultLifetime:int32, advDefaultPreference:string, advSourceLLAddress:int32)"},
        {"wireless", 0, "wlanBasic.get(freqBandSpec:string, ssidIdxSpec:int32)"},
        {"wireless", 1, "wlanBasic.set(dbhoEnable:int8, bssInfoList:array)"},
        {"wireless", 9, "meshTopo.get()"},
        {"wireless", 13, "wpsEnable.set(enable:int8)"},
    };

    // Keeps every object's table so the sample loop below can index it without a second lookup.
    std::map<std::string, std::vector<std::string>> published;
    for (const auto &c : counts) {
        published[c.object] = signature_of(ctx_, c.object);
        const std::vector<std::string> &methods = published[c.object];
        EXPECT_EQ(methods.size(), c.count) << c.object;
        std::set<std::string> names;
        for (const std::string &m : methods) {
            // The name is everything before '('. If there is no '(', find returns npos and substr
            // keeps the whole text.
            std::string name = m.substr(0, m.find('('));
            EXPECT_TRUE(name.ends_with(".get") || name.ends_with(".set")) << c.object << " " << m;
            // insert returns false in .second when the name is already in the set, which marks a
            // duplicate.
            EXPECT_TRUE(names.insert(name).second) << c.object << " repeats " << name;
        }
    }
    for (const auto &s : samples) {
        const std::vector<std::string> &methods = published[s.object];
        // ASSERT ends the test before methods[s.index] could be read out of range.
        ASSERT_LT(s.index, methods.size()) << s.object;
        EXPECT_EQ(methods[s.index], s.signature) << s.object << " method " << s.index;
    }
}

// The steps depend on one another: the first one sets warn, every refused step must leave warn in
// place, and only the later successful sets move the level on.
TEST_F(MgmtdOnBus, LogLevelSetAnswersCodesAndKeepsTheLevelOnFailure)
{
    // Each step sets, then reads the level back.
    const struct {
        const char *args;
        int err_code;
        const char *level_after;
    } steps[] = {
        {R"({"level":"warn"})", 0, "warn"},
        {R"({"level":"WARN"})", 201, "warn"},  // names are case-sensitive
        {R"({"level":"debug"})", 201, "warn"}, // only the four names exist
        {R"({"level":""})", 201, "warn"},
        {R"({"lvl":"error"})", 202, "warn"}, // no `level`
        {R"({"level":3})", 202, "warn"},     // a `level` of the wrong type counts as absent
        {R"({})", 206, "warn"},              // an empty message does not parse
        {R"({"level":"error"})", 0, "error"},
        {R"({"level":"notice"})", 0, "notice"},
        {R"({"level":"info"})", 0, "info"},
    };

    CallResult r = get_level();
    EXPECT_EQ(r.status, 0);
    // The daemon starts at info, before any set has been made.
    EXPECT_EQ(r.replies, std::vector<std::string>{R"({data={loglevel="info"}, errCode=i32:0})"});

    for (const auto &s : steps) {
        // Tags every failure inside the loop with the arguments of that step.
        SCOPED_TRACE(s.args);
        r = call(ctx_, "mgmtd", "logLevel.set", s.args);
        EXPECT_EQ(r.status, 0);
        // Plain shape: errCode first, then data holding only loadingTime 0.
        EXPECT_EQ(r.replies, std::vector<std::string>{"{errCode=i32:" + std::to_string(s.err_code) +
                                                      ", data={loadingTime=i32:0}}"});
        // Reading back after every step, the refused ones included, is what shows that a refusal
        // leaves the level unchanged.
        r = get_level();
        EXPECT_EQ(r.status, 0);
        // Built shape: data first, errCode last.
        EXPECT_EQ(r.replies, std::vector<std::string>{std::string(R"({data={loglevel=")") +
                                                      s.level_after + R"("}, errCode=i32:0})"});
    }

    // One red error line per refusal, with the tag, the function name and the line number.
    const std::string out = log();
    for (const char *text :
         {"Invalid para: loglevel=WARN", "Invalid para: loglevel=debug",
          "Invalid para: loglevel=", "Not found para: loglevel", "Blob parse failed!"}) {
        // The pattern needs the start of the output or a newline, the red escape ESC[0;31m, the
        // tag, the function name in brackets and a line number in parentheses, then the text and
        // the reset ESC[0m followed by a newline. regex_replace puts a backslash before . ! ( ) [
        // ] ($& is the match), so "Blob parse failed!" is matched literally. Because the reset
        // must follow directly, "Invalid para: loglevel=" does not also match the WARN line.
        std::regex line("(^|\n)\x1b\\[0;31m\\[mgmtd\\] \\[mgmtd_dbg_loglevel_set\\]\\([0-9]+\\): " +
                        std::regex_replace(text, std::regex(R"([.!()\[\]])"), R"(\$&)") +
                        "\x1b\\[0m\n");
        EXPECT_TRUE(std::regex_search(out, line)) << text << "\n" << out;
    }
}

// Several of these methods appear in the published tables above. Whatever arguments they are
// given, they answer UBUS_STATUS_NOT_SUPPORTED with no reply message.
TEST_F(MgmtdOnBus, MethodsNotBuiltAnswerNotSupportedWithoutBody)
{
    const struct {
        const char *object, *method, *args;
    } calls[] = {
        {"system", "scanStart.set", "{}"},
        {"system", "repeater.set", R"({"wlanIdx":0,"channel":36})"},
        {"network", "macFilter.get", R"({"remoteIp":"192.168.0.10"})"},
        {"network", "radvd.set", R"({"radvdEnable":false})"},
        {"wireless", "chans.get", "{}"},
        {"wireless", "wpsEnable.set", R"({"enable":1})"},
    };
    for (const auto &c : calls) {
        CallResult r = call(ctx_, c.object, c.method, c.args);
        EXPECT_EQ(r.status, UBUS_STATUS_NOT_SUPPORTED) << c.object << " " << c.method;
        EXPECT_TRUE(r.replies.empty()) << c.object << " " << c.method;
    }
    // The daemon goes on serving.
    EXPECT_EQ(get_level().status, 0);
}

// Start-up failures end the daemon with status -1 after their log line.
TEST(MgmtdStartup, FailsWithoutABusOrWhenAnObjectNameIsTaken)
{
    const struct {
        const char *name;
        bool bus_present;
        const char *taken_object; // registered by someone else first
        std::vector<const char *> lines;
    } cases[] = {
        {"no bus", false, nullptr, {"Connect to ubus failed!"}},
        {"system taken",
         true,
         "system",
         {"Failed to add object: system", "Add object list failed!"}},
    };
    // Each case builds its own directory and its own bus, if it has one, so the second case is not
    // affected by the first.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::unique_ptr<PrivateBus> bus;
        // This must be the path PrivateBus listens on, because holder connects to it. In the
        // no-bus case nothing listens there, and mgmtd is pointed at it anyway.
        std::string sock = dir.file("ubus.sock");
        ubus_context *holder = nullptr;
        // Static, so the method array that taken points to stays valid while holder has the object
        // registered; the handler does nothing and returns 0.
        static const ubus_method dummy_methods[] = {
            UBUS_METHOD_NOARG("x.get", [](ubus_context *, ubus_object *, ubus_request_data *,
                                          const char *, blob_attr *) { return 0; }),
        };
        ubus_object_type dummy_type = UBUS_OBJECT_TYPE("dummy", dummy_methods);
        // Zero-initialised, so every field not set below is 0 when ubus_add_object reads it.
        ubus_object taken{};
        if (c.bus_present) {
            bus = std::make_unique<PrivateBus>(dir);
            ASSERT_TRUE(bus->ready());
            holder = ubus_connect(sock.c_str());
            ASSERT_NE(holder, nullptr);
            taken.name = c.taken_object;
            taken.type = &dummy_type;
            taken.methods = dummy_methods;
            taken.n_methods = 1;
            // Registering the name first is what makes mgmtd's own registration of the same name
            // fail.
            ASSERT_EQ(ubus_add_object(holder, &taken), 0);
        }
        std::string out_path = dir.file("mgmtd.out");
        pid_t pid = spawn({MGMTD_PATH}, {"UBUS_SOCKET=" + sock, "APMIB_STORE=" + dir.file("store")},
                          out_path);
        // An exit status of -1 reaches the parent as 255, since only the low 8 bits of an exit
        // status are kept.
        EXPECT_EQ(wait_exit(pid), 255);
        std::string out = read_file(out_path);
        size_t at = 0;
        for (const char *text : c.lines) {
            // Each search starts at the previous match, so the lines must appear in the listed
            // order, each one ending in the colour reset and a newline.
            size_t found = out.find(std::string("): ") + text + "\x1b[0m\n", at);
            EXPECT_NE(found, std::string::npos) << text << " (in order)\n" << out;
            // After a miss, at keeps the last good position, so the remaining lines are still
            // looked for.
            at = found == std::string::npos ? at : found;
        }
        // The holder is freed only after mgmtd has exited, so the name stays taken for the whole
        // run.
        if (holder)
            ubus_free(holder);
    }
}
