// The method requests of `taskd.led` and `taskd.debug`, and the reply every method sends.
#include "test_support.h"

#include "core/reply.h"
#include "debug/debug_obj.h"
#include "led/led.h"

#include <libkit.h>

#include <sys/stat.h>

using namespace taskd_test;
using taskd::led::Method;

namespace
{

// The LED control file leads into a private driver folder.
class LedMethods : public ::testing::Test
{
  protected:
    // The LED control file then lands at drivers_/proc/led_ctrl.
    void SetUp() override
    {
        setenv("PLAT_DRIVER_ROOT", drivers_.path().c_str(), 1);
        mkdir(drivers_.file("proc").c_str(), 0755);
    }
    void TearDown() override { unsetenv("PLAT_DRIVER_ROOT"); }

    // Returns the reply code of the request built from the JSON text.
    int call(Method method, const char *json)
    {
        Request req(json);
        return taskd::led::led_request(method, req.msg());
    }
    std::string led_ctrl() const { return read_file(drivers_.file("proc/led_ctrl")); }
    // Removed before each case, so an empty read means nothing was written at all.
    void clear() { std::remove(drivers_.file("proc/led_ctrl").c_str()); }

    TempDir drivers_;
};

const char *method_name(Method m)
{
    switch (m) {
    case Method::turnon:
        return "turnon";
    case Method::turnoff:
        return "turnoff";
    case Method::blink:
        return "blink";
    case Method::fastblink:
        return "fastblink";
    // Also covers any value outside the four named ones.
    default:
        return "slowblink";
    }
}

} // namespace

// Written lines read "gpio op times": turnon writes op 1 and turnoff op 0, all blinks op 2.
// fastblink and slowblink write their own counts of 4 and 2 whatever times says. Codes 1000, 1001
// and 99999 are parse failure, invalid parameter and failure.
TEST_F(LedMethods, RequestsAnswerAndWriteTheControlFile)
{
    const struct {
        Method method;
        const char *json;
        int code;
        const char *written; // "" = nothing written
    } cases[] = {
        // "gpio" wins over "color".
        {Method::turnon, R"({"gpio": 41, "color": "red"})", 0, "41 1 1\n"},
        {Method::turnon, R"({"gpio": 41, "color": "blue"})", 0, "41 1 1\n"},
        {Method::turnon, R"({"color": "red"})", 0, "36 1 1\n"},
        {Method::turnoff, R"({"color": "green"})", 0, "41 0 1\n"},
        // Colours are looked up exactly; an unknown one fails and writes nothing.
        {Method::turnoff, R"({"color": "blue"})", 99999, ""},
        {Method::turnon, R"({"color": "Green"})", 99999, ""},
        {Method::turnon, R"({"color": "greengreengreengreengreengreengreen"})", 99999, ""},
        // Blink counts: "blink" takes 1..5 (default 1), fast and slow have their own.
        {Method::blink, R"({"color": "green", "times": 6})", 1001, ""},
        {Method::blink, R"({"color": "green", "times": 0})", 1001, ""},
        {Method::blink, R"({"gpio": 41, "times": -1})", 1001, ""},
        {Method::blink, R"({"color": "green"})", 0, "41 2 1\n"},
        {Method::blink, R"({"gpio": 7, "times": 5})", 0, "7 2 5\n"},
        {Method::fastblink, R"({"color": "red", "times": 1})", 0, "36 2 4\n"},
        {Method::slowblink, R"({"color": "red", "times": 9})", 0, "36 2 2\n"},
        // Neither "gpio" nor "color" (a member of the wrong type counts as missing).
        {Method::turnon, R"({"other": 1})", 1001, ""},
        {Method::turnon, R"({"gpio": "41"})", 1001, ""},
        // Nothing to parse.
        {Method::turnoff, "{}", 1000, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(method_name(c.method)) + " " + c.json);
        clear();
        EXPECT_EQ(call(c.method, c.json), c.code);
        EXPECT_EQ(led_ctrl(), c.written);
    }
}

TEST_F(LedMethods, ControlFileWriterRefusesBadOperationsAndReportsWriteFailures)
{
    // The writer accepts op 3 directly, though no method here sends it.
    EXPECT_EQ(taskd::led::gpio_led_ctrl(41, 3, 5), 0);
    EXPECT_EQ(led_ctrl(), "41 3 5\n");
    // Rejected: ops 4 and -1 lie outside the accepted ops, and times 0 and 6 lie outside 1 to 5.
    // None writes anything.
    for (auto [op, times] : {std::pair{4, 1}, {-1, 1}, {1, 0}, {2, 6}}) {
        clear();
        EXPECT_EQ(taskd::led::gpio_led_ctrl(41, op, times), -1) << op << " " << times;
        EXPECT_EQ(led_ctrl(), "");
    }
    // A driver file that cannot be written is a failure, not "Ok".
    setenv("PLAT_DRIVER_ROOT", drivers_.file("missing").c_str(), 1);
    // With the folder missing, the write fails and the method answers 99999.
    EXPECT_EQ(call(Method::turnon, R"({"gpio": 41})"), 99999);
}

TEST(Reply, CarriesCodeThenMessage)
{
    const struct {
        int code;
        const char *message;
    } cases[] = {
        {0, "Ok"},
        {1000, "Parse parameter fail"},
        {1001, "Invalid parameter"},
        {2000, "Timer task reload fail"},
        {99999, "Fail"},
        {5, "Unkown msg"},
    };
    for (const auto &c : cases) {
        blob_buf buf{};
        // The reply has exactly two fields, code first and then message. An unlisted code such as
        // 5 gets "Unkown msg", spelled as the code spells it.
        taskd::build_reply(buf, c.code);
        std::vector<std::string> fields;
        blob_attr *pos;
        size_t rem;
        blobmsg_for_each_attr(pos, buf.head, rem)
        {
            // Codes are read as signed 32-bit numbers, messages as strings.
            if (blobmsg_type(pos) == BLOBMSG_TYPE_INT32)
                fields.push_back(std::string(blobmsg_name(pos)) + "=" +
                                 std::to_string(int32_t(blobmsg_get_u32(pos))));
            else
                fields.push_back(std::string(blobmsg_name(pos)) + "=\"" + blobmsg_get_string(pos) +
                                 "\"");
        }
        EXPECT_EQ(fields, (std::vector<std::string>{"code=" + std::to_string(c.code),
                                                    std::string("message=\"") + c.message + "\""}));
        blob_buf_free(&buf);
    }
}

namespace
{

// The logger's threshold, seen by which levels reach the mirror stream.
int log_threshold()
{
    // Each of levels 3 to 7 logs its own number into a temporary mirror file. Only levels up to
    // the threshold reach it.
    std::FILE *f = std::tmpfile();
    uf_syslog_set_std_stream(1, f);
    for (int level = 3; level <= 7; level++) _uf_syslog(level, "%d\n", level);
    uf_syslog_set_std_stream(1, nullptr);
    std::rewind(f);
    int highest = 0, level = 0;
    while (std::fscanf(f, "%d", &level) == 1) highest = level;
    std::fclose(f);
    return highest;
}

} // namespace

TEST(DebugSetLevel, KnownNamesSetTheThresholdOthersLeaveIt)
{
    // The starting threshold is 6.
    ASSERT_EQ(log_threshold(), 6);
    // The steps run in order and each one starts from the level the step before left. Unknown
    // names such as "verbose", "WARN" or "errorerrorerror" still answer 0 but leave the level. The
    // last step restores 6 for later tests.
    const struct {
        const char *json;
        int code;
        int threshold;
    } steps[] = {
        {R"({"level": "warning"})", 0, 4},
        {R"({"level": "verbose"})", 0, 4},
        {R"({"level": "WARN"})", 0, 4},
        {R"({"level": "debug"})", 0, 7},
        {R"({"level": "err"})", 0, 3},
        {R"({"level": "errorerrorerror"})", 0, 3},
        {R"({"level": "notice"})", 0, 5},
        {R"({"other": "info"})", 1001, 5},
        {"{}", 1000, 5},
        {R"({"level": "info"})", 0, 6},
    };
    for (const auto &s : steps) {
        Request req(s.json);
        EXPECT_EQ(taskd::debug::taskd_debug_level_parse(req.msg()), s.code) << s.json;
        EXPECT_EQ(log_threshold(), s.threshold) << s.json;
    }
}
