// mgmtd's core routines linked into the test: the logger, one-shot timers, and the dispatch
// wrapper with the reply routine on a private bus.
#include "core/dispatch.h"
#include "core/mgmtd_log.h"
#include "core/mgmtd_timer.h"
#include "core/mgmtd_ubus.h"
#include "test_support.h"

#include <apmib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>

using namespace mgmtd_test;

namespace {

// Collects what is written to standard output between construction and finish().
class StdoutCapture {
  public:
    StdoutCapture()
    {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        file_ = tmpfile();
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }

    std::string finish()
    {
        restore();
        std::string s;
        rewind(file_);
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), file_)) > 0)
            s.append(buf, n);
        return s;
    }

  private:
    void restore()
    {
        if (saved_ < 0)
            return;
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }

    int saved_ = -1;
    FILE *file_ = nullptr;
};

} // namespace

TEST(MgmtdLog, ThresholdSelectsLinesAndEachLevelHasItsColour)
{
    const std::string red = "\x1b[0;31m[mgmtd] [TestBody](N): error 3\x1b[0m\n";
    const std::string yellow = "\x1b[0;33m[mgmtd] [TestBody](N): warn x\x1b[0m\n";
    const std::string blue = "\x1b[0;34m[mgmtd] [TestBody](N): notice\x1b[0m\n";
    const std::string green = "\x1b[0;32m[mgmtd] [TestBody](N): info\x1b[0m\n";
    const std::string plain = "[mgmtd] [TestBody](N): debug\n";
    const struct {
        int32_t threshold;
        std::string lines;
        std::vector<int> results; // of the five calls below
    } cases[] = {
        {3, red, {0, 1, 1, 1, 1}},
        {4, red + yellow, {0, 0, 1, 1, 1}},
        {6, red + yellow + blue + green, {0, 0, 0, 0, 1}},
        {7, red + yellow + blue + green + plain, {0, 0, 0, 0, 0}},
    };
    const int32_t saved = mgmtd_log_level;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.threshold);
        mgmtd_log_level = c.threshold;
        StdoutCapture capture;
        std::vector<int> results = {MGMTD_ERR("error %d", 3), MGMTD_WARN("warn %s", "x"),
                                    MGMTD_NOTICE("notice"), MGMTD_INFO("info"),
                                    MGMTD_LOG(7, "debug")};
        std::string out = capture.finish();
        EXPECT_EQ(std::regex_replace(out, std::regex(R"(\(\d+\))"), "(N)"), c.lines);
        EXPECT_EQ(results, c.results);
    }
    mgmtd_log_level = saved;
}

TEST(MgmtdTimer, CallbackReceivesItsArgumentAndFreesTheBlock)
{
    // Run under LeakSanitizer: a block the callback did not free fails the test program.
    static std::vector<intptr_t> fired;
    fired.clear();
    ASSERT_EQ(uloop_init(), 0);
    mgmtd_timer_cb cpp_style = [](uloop_timeout *t) {
        mgmtd::TimerBlock block = mgmtd::adopt_timer(t);
        fired.push_back(reinterpret_cast<intptr_t>(block->arg));
    };
    mgmtd_timer_cb c_style = [](uloop_timeout *t) {
        fired.push_back(reinterpret_cast<intptr_t>(mgmtd_timer_arg(t)));
        mgmtd_timer_free(t);
    };
    EXPECT_EQ(mgmtd_set_timer(cpp_style, 0, reinterpret_cast<void *>(7)), 0);
    EXPECT_EQ(mgmtd_set_timer(c_style, 1, reinterpret_cast<void *>(8)), 0);
    for (int i = 0; i < 1000 && fired.size() < 2; i++)
        uloop_run_timeout(10);
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, (std::vector<intptr_t>{7, 8}));
    uloop_done();
}

namespace {

// Turns the loop until `done` holds (at most `rounds` of 10 ms), then a few more rounds so that
// a timer that should not be there has its chance to show.
template <typename Done>
void turn_loop(Done done, int rounds = 500)
{
    for (int i = 0; i < rounds && !done(); i++)
        uloop_run_timeout(10);
    for (int i = 0; i < 5; i++)
        uloop_run_timeout(10);
}

std::vector<intptr_t> fired_args;

void record_arg(uloop_timeout *t)
{
    mgmtd::TimerBlock block = mgmtd::adopt_timer(t);
    fired_args.push_back(reinterpret_cast<intptr_t>(block->arg));
}

void record_other(uloop_timeout *t)
{
    mgmtd::TimerBlock block = mgmtd::adopt_timer(t);
    fired_args.push_back(100 + reinterpret_cast<intptr_t>(block->arg));
}

void *arg(intptr_t n)
{
    return reinterpret_cast<void *>(n);
}

} // namespace

TEST(MgmtdTimer, ARequestWhilePendingMovesTheTimerInsteadOfArmingAnother)
{
    ASSERT_EQ(uloop_init(), 0);
    fired_args.clear();
    // A burst of one kind runs once; a kind is a callback with its argument.
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(mgmtd_set_timer(record_arg, 0, arg(1)), 0);
    EXPECT_EQ(mgmtd_set_timer(record_arg, 0, arg(2)), 0);
    EXPECT_EQ(mgmtd_set_timer(record_other, 0, arg(1)), 0);
    turn_loop([] { return fired_args.size() >= 3; });
    std::sort(fired_args.begin(), fired_args.end());
    EXPECT_EQ(fired_args, (std::vector<intptr_t>{1, 2, 101}));

    // Moved to the new delay: due at once, then asked for again a minute later, it waits.
    fired_args.clear();
    ASSERT_EQ(mgmtd_set_timer(record_arg, 0, arg(3)), 0);
    ASSERT_EQ(mgmtd_set_timer(record_arg, 60000, arg(3)), 0);
    turn_loop([] { return false; }, 20);
    EXPECT_TRUE(fired_args.empty());
    ASSERT_EQ(mgmtd_set_timer(record_arg, 0, arg(3)), 0);
    turn_loop([] { return !fired_args.empty(); });
    EXPECT_EQ(fired_args, std::vector<intptr_t>{3});
    uloop_done();
}

TEST(MgmtdTimer, ARestartAskedForFromItsOwnCallbackIsANewTimer)
{
    // The running callback's block is on its way out: it must not be armed again (under
    // AddressSanitizer that would be a use after free).
    static int runs;
    runs = 0;
    ASSERT_EQ(uloop_init(), 0);
    mgmtd_timer_cb again = [](uloop_timeout *t) {
        mgmtd::TimerBlock block = mgmtd::adopt_timer(t);
        if (++runs == 1)
            mgmtd_set_timer(block->timeout.cb, 0, nullptr);
    };
    ASSERT_EQ(mgmtd_set_timer(again, 0, nullptr), 0);
    turn_loop([] { return runs >= 2; });
    EXPECT_EQ(runs, 2);
    uloop_done();
}

namespace {

// A method that writes MIB_OP_MODE = `value` (committing it when `commit` is set), then
// returns `status` when non-zero, returns 0 without a reply when `silent` is set, and else
// replies `code` in the shape chosen by `keep` (keep 1: a handler-built data { loadingTime 30 }).
enum { P_VALUE, P_COMMIT, P_STATUS, P_SILENT, P_CODE, P_KEEP, __P_MAX };
const blobmsg_policy probe_policy[__P_MAX] = {
    {"value", BLOBMSG_TYPE_INT32}, {"commit", BLOBMSG_TYPE_BOOL}, {"status", BLOBMSG_TYPE_INT32},
    {"silent", BLOBMSG_TYPE_BOOL}, {"code", BLOBMSG_TYPE_INT32},  {"keep", BLOBMSG_TYPE_INT32},
};

int u32_or_0(blob_attr *a)
{
    return a ? int(blobmsg_get_u32(a)) : 0;
}

int probe_write(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
                blob_attr *msg)
{
    blob_attr *tb[__P_MAX];
    if (blobmsg_parse(probe_policy, __P_MAX, tb, blob_data(msg), blob_len(msg)) != 0)
        return UBUS_STATUS_INVALID_ARGUMENT;
    int value = u32_or_0(tb[P_VALUE]);
    if (!apmib_set(MIB_OP_MODE, &value))
        return UBUS_STATUS_SYSTEM_ERROR;
    if (tb[P_COMMIT] && blobmsg_get_bool(tb[P_COMMIT]) && !apmib_update(4))
        return UBUS_STATUS_SYSTEM_ERROR;
    if (int status = u32_or_0(tb[P_STATUS]))
        return status;
    if (tb[P_SILENT] && blobmsg_get_bool(tb[P_SILENT]))
        return 0;
    int keep = u32_or_0(tb[P_KEEP]);
    if (keep == 1) {
        blob_buf_init(&reply_buf, 0);
        void *data = blobmsg_open_table(&reply_buf, "data");
        blobmsg_add_u32(&reply_buf, "loadingTime", 30);
        blobmsg_close_table(&reply_buf, data);
    }
    return mgmtd_ubus_reply(ctx, req, &reply_buf, u32_or_0(tb[P_CODE]), keep);
}

const ubus_method probe_methods[] = {
    UBUS_METHOD("write", mgmtd::guarded<probe_write>, probe_policy),
};

// The probe object is served from this process; calls go out through a second connection and
// both are driven by this process's loop.
class DispatchOnBus : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        setenv("APMIB_STORE", dir_.file("store.bin").c_str(), 1);
        ASSERT_TRUE(apmib_init());
        bus_ = std::make_unique<PrivateBus>(dir_);
        ASSERT_TRUE(bus_->ready());
        server_ = ubus_connect(bus_->socket().c_str());
        client_ = ubus_connect(bus_->socket().c_str());
        ASSERT_TRUE(server_ && client_);
        object_.name = "mgmtd_probe";
        object_.type = &type_;
        object_.methods = probe_methods;
        object_.n_methods = ARRAY_SIZE(probe_methods);
        ASSERT_EQ(ubus_add_object(server_, &object_), 0);
        ASSERT_EQ(ubus_lookup_id(client_, "mgmtd_probe", &id_), 0);
        ASSERT_EQ(uloop_init(), 0);
        ubus_add_uloop(server_);
        ubus_add_uloop(client_);
    }

    void TearDown() override
    {
        for (ubus_context *c : {client_, server_}) {
            if (c) {
                uloop_fd_delete(&c->sock);
                ubus_free(c);
            }
        }
        uloop_done();
        apmib_discard();
        unsetenv("APMIB_STORE");
    }

    CallResult call_probe(const char *json)
    {
        CallResult r;
        blob_buf b{};
        blob_buf_init(&b, 0);
        blobmsg_add_json_from_string(&b, json);
        ubus_request req{};
        bool done = false;
        if (ubus_invoke_async(client_, id_, "write", b.head, &req) == 0) {
            req.data_cb = collect_reply;
            req.priv = &r;
            req.complete_cb = [](ubus_request *q, int ret) {
                auto *res = static_cast<CallResult *>(q->priv);
                res->status = ret;
            };
            ubus_complete_request_async(client_, &req);
            for (int i = 0; i < 1000 && !done; i++) {
                uloop_run_timeout(10);
                done = r.status != -1;
            }
        }
        blob_buf_free(&b);
        EXPECT_TRUE(done) << json;
        return r;
    }

    static int op_mode()
    {
        int v = -1;
        EXPECT_TRUE(apmib_get(MIB_OP_MODE, &v));
        return v;
    }

    TempDir dir_;
    std::unique_ptr<PrivateBus> bus_;
    ubus_context *server_ = nullptr, *client_ = nullptr;
    // Per test: registering a type stores the bus daemon's id for it in the type.
    ubus_object_type type_ = UBUS_OBJECT_TYPE("mgmtd_probe", probe_methods);
    ubus_object object_{};
    uint32_t id_ = 0;
};

} // namespace

TEST_F(DispatchOnBus, FailedRequestsLeaveNoUncommittedWritesBehind)
{
    // Run in order: each step starts from the store the step before left.
    const struct {
        const char *args;
        int status;
        const char *reply; // empty: no reply body
        int op_mode_after;
    } steps[] = {
        // Success after commit.
        {R"({"value":1,"commit":true})", 0, "{errCode=i32:0, data={loadingTime=i32:0}}", 1},
        // Plain failure reply: the write is dropped.
        {R"({"value":2,"code":204})", 0, "{errCode=i32:204, data={loadingTime=i32:0}}", 1},
        // Handler-built failure reply: dropped too.
        {R"({"value":3,"code":204,"keep":1})", 0, "{data={loadingTime=i32:30}, errCode=i32:204}",
         1},
        // Success without a reply body right after a failure reply: the write stays (the
        // failure's errCode does not carry over).
        {R"({"value":4,"silent":true})", 0, "", 4},
        // Failure status without a reply body: dropped.
        {R"({"value":5,"status":9})", UBUS_STATUS_UNKNOWN_ERROR, "", 1},
        // Success replies without commit: the write stays; keep values other than 1 give the
        // plain shape.
        {R"({"value":6,"keep":2})", 0, "{errCode=i32:0, data={loadingTime=i32:0}}", 6},
        {R"({"value":7,"keep":1})", 0, "{data={loadingTime=i32:30}, errCode=i32:0}", 7},
        // A failure drops every uncommitted write of the process, not only its own.
        {R"({"value":8,"code":201})", 0, "{errCode=i32:201, data={loadingTime=i32:0}}", 1},
    };
    ASSERT_EQ(op_mode(), 0);
    for (const auto &s : steps) {
        SCOPED_TRACE(s.args);
        CallResult r = call_probe(s.args);
        EXPECT_EQ(r.status, s.status);
        std::vector<std::string> expected;
        if (*s.reply)
            expected.push_back(s.reply);
        EXPECT_EQ(r.replies, expected);
        EXPECT_EQ(op_mode(), s.op_mode_after);
    }
}
