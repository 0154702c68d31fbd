// Unit tests of the event loop: fd dispatch, timeouts, run/end semantics, signals, child
// processes and intervals. Timing is only used to drive the loop, never asserted tightly.
#include "libubox/uloop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <csignal>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

// Owns a close-on-exec pipe; both ends are -1 after pipe2 fails or once they are closed, so
// closing twice is harmless.
struct Pipe {
    int rd = -1;
    int wr = -1;
    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            rd = fds[0];
            wr = fds[1];
        }
    }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    // Writes one byte; ASSERT_EQ is usable here because the function returns void.
    void put(const char *s = "x") { ASSERT_EQ(write(wr, s, 1), 1); }
    void close_read()
    {
        if (rd >= 0) close(rd);
        rd = -1;
    }
    void close_write()
    {
        if (wr >= 0) close(wr);
        wr = -1;
    }
};

/* Ends a run that would otherwise hang; tests assert that it did not fire. */
struct Watchdog {
    // The callback finds its Watchdog through container_of on t, so t must stay a member and the
    // object must not move while armed.
    uloop_timeout t{};
    bool fired = false;
    explicit Watchdog(int ms = 3000)
    {
        t.cb = [](uloop_timeout *tm) {
            container_of(tm, Watchdog, t)->fired = true;
            uloop_end();
        };
        // Armed at construction; the destructor cancels it, so a finished test leaves no pending
        // timeout behind.
        uloop_timeout_set(&t, ms);
    }
    ~Watchdog() { uloop_timeout_cancel(&t); }
};

/* Single iterations until `done` holds or a generous deadline passes. */
template <class Pred> bool run_until(Pred done, int max_ms = 3000)
{
    // Checks done before each step, so a predicate that already holds runs no iteration; each step
    // waits at most 50 ms, and false is returned once max_ms have passed.
    const auto deadline = Clock::now() + std::chrono::milliseconds(max_ms);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        uloop_run_timeout(50);
    }
    return true;
}

/* Invokes `fn` from a timeout callback `ms` from now. */
struct Later {
    uloop_timeout t{};
    void (*fn)() = nullptr;
    Later(int ms, void (*f)()) : fn(f)
    {
        // Same container_of approach as Watchdog; fn is a plain function pointer, so callers pass
        // capture-free lambdas and keep their state in statics.
        t.cb = [](uloop_timeout *tm) { container_of(tm, Later, t)->fn(); };
        uloop_timeout_set(&t, ms);
    }
    ~Later() { uloop_timeout_cancel(&t); }
};

// A null new action makes sigaction only read the current disposition; the handler is returned as
// void* so it can be compared with SIG_DFL and SIG_IGN.
void *handler_of(int signo)
{
    struct sigaction sa = {};
    sigaction(signo, nullptr, &sa);
    return reinterpret_cast<void *>(sa.sa_handler);
}

/* Every test starts from default dispositions for the signals the loop takes over (a test
 * runner may have started us with SIGINT ignored) and gets the originals back afterwards. */
class SignalDefaults
{
  public:
    SignalDefaults()
    {
        for (size_t i = 0; i < std::size(signals_); ++i) {
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            // Installs SIG_DFL and keeps the previous action in saved_ at the same index, which
            // the destructor puts back.
            sigaction(signals_[i], &dfl, &saved_[i]);
        }
    }
    ~SignalDefaults()
    {
        for (size_t i = 0; i < std::size(signals_); ++i)
            sigaction(signals_[i], &saved_[i], nullptr);
    }

  private:
    // The signals whose dispositions the init test checks after uloop_init.
    static constexpr int signals_[] = {SIGINT, SIGTERM, SIGCHLD, SIGPIPE, SIGUSR1};
    struct sigaction saved_[std::size(signals_)] = {};
};

class UloopTest : public ::testing::Test
{
  protected:
    // A failed ASSERT in SetUp skips the test body.
    void SetUp() override { ASSERT_EQ(uloop_init(), 0); }
    void TearDown() override
    {
        uloop_done();
        // Resets the global that one process test turns off, since it outlives each test.
        uloop_handle_sigchld = true;
    }
    // Built with the fixture, before SetUp calls uloop_init, and destroyed after TearDown's
    // uloop_done, so the loop starts from default dispositions and the originals come back
    // afterwards.
    SignalDefaults defaults_;
};

/* ========================================================================================= */
/* File descriptors                                                                          */

class UloopFd : public UloopTest
{
};

// Records the events of each callback and the ufd flags as they stood at that moment.
struct FdProbe {
    uloop_fd ufd{};
    std::vector<unsigned> events;
    bool read_data = true;
    bool eof = false, error = false, registered = false;

    explicit FdProbe(int fd)
    {
        ufd.fd = fd;
        ufd.cb = [](uloop_fd *u, unsigned ev) {
            auto *self = container_of(u, FdProbe, ufd);
            self->events.push_back(ev);
            self->eof = u->eof;
            self->error = u->error;
            self->registered = u->registered;
            char buf[16];
            // Drains up to 16 bytes unless read_data is off; (void)! discards the unused-result
            // warning.
            if (self->read_data && (ev & ULOOP_READ)) (void)!read(u->fd, buf, sizeof(buf));
        };
    }
    // Unregisters on destruction so a probe that goes out of scope is not dispatched; deleting an
    // unregistered fd returns 0.
    ~FdProbe() { uloop_fd_delete(&ufd); }
};

TEST_F(UloopFd, ReadCallbackAndNonBlockingUnlessBlockingFlag)
{
    const struct {
        unsigned flags;
        bool nonblocking;
    } cases[] = {{ULOOP_READ, true}, {ULOOP_READ | ULOOP_BLOCKING, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        Pipe p;
        FdProbe probe(p.rd);
        ASSERT_EQ(uloop_fd_add(&probe.ufd, c.flags), 0);
        EXPECT_TRUE(probe.ufd.registered);
        EXPECT_EQ((fcntl(p.rd, F_GETFL) & O_NONBLOCK) != 0, c.nonblocking);

        // A zero timeout runs one iteration without waiting.
        uloop_run_timeout(0);
        EXPECT_TRUE(probe.events.empty()) << "nothing to read yet";
        p.put();
        ASSERT_TRUE(run_until([&] { return !probe.events.empty(); }));
        EXPECT_EQ(probe.events[0], unsigned(ULOOP_READ));
        EXPECT_FALSE(probe.eof);
        EXPECT_FALSE(probe.error);
    }
}

TEST_F(UloopFd, OneCallbackPerIterationWithTimeoutsInBetween)
{
    // Static so the capture-free callbacks can append to it.
    static std::vector<std::string> log;
    log.clear();
    struct Reader {
        Pipe p;
        uloop_fd ufd{};
    } readers[3];
    static uloop_timeout between{};
    between = {};
    between.cb = [](uloop_timeout *) { log.push_back("timeout"); };

    for (auto &r : readers) {
        r.ufd.fd = r.p.rd;
        r.ufd.cb = [](uloop_fd *u, unsigned) {
            char c;
            (void)!read(u->fd, &c, 1);
            log.push_back("fd");
            // Arms a 0 ms timeout on the first fd callback only; it fires at the start of the next
            // iteration, before that iteration's fd.
            if (!between.pending && log.size() == 1) uloop_timeout_set(&between, 0);
        };
        ASSERT_EQ(uloop_fd_add(&r.ufd, ULOOP_READ), 0);
        r.p.put();
    }

    // All three fds are ready, yet one iteration dispatches only one of them.
    uloop_run_timeout(0);
    EXPECT_EQ(log, (std::vector<std::string>{"fd"}));
    uloop_run_timeout(0);
    uloop_run_timeout(0);
    // Second iteration: the due timeout, then the next fd; third iteration: the last fd.
    EXPECT_EQ(log, (std::vector<std::string>{"fd", "timeout", "fd", "fd"}));
    for (auto &r : readers) uloop_fd_delete(&r.ufd);
}

TEST_F(UloopFd, CallbackMayDeleteAndFreeAnotherReadyFd)
{
    struct Peer {
        uloop_fd ufd{};
        Pipe p;
        Peer **other_slot = nullptr;
        int *calls = nullptr;
    };
    int calls = 0;
    Peer *a = new Peer, *b = new Peer;
    // The slots hold the live peer pointers; the callback clears the peer's slot after freeing it,
    // so the test can tell which one survived.
    Peer *slot_a = a, *slot_b = b;
    a->other_slot = &slot_b;
    b->other_slot = &slot_a;
    for (Peer *peer : {a, b}) {
        peer->calls = &calls;
        peer->ufd.fd = peer->p.rd;
        peer->ufd.cb = [](uloop_fd *u, unsigned) {
            Peer *self = container_of(u, Peer, ufd);
            ++*self->calls;
            char c;
            (void)!read(u->fd, &c, 1);
            Peer *&other = *self->other_slot;
            if (other) {
                uloop_fd_delete(&other->ufd);
                delete other; // its event from the same epoll batch must be dropped
                other = nullptr;
            }
        };
        ASSERT_EQ(uloop_fd_add(&peer->ufd, ULOOP_READ), 0);
        peer->p.put();
    }

    // Three iterations give any leftover event for the freed peer a chance to be dispatched.
    for (int i = 0; i < 3; ++i) uloop_run_timeout(0);
    // Only the first callback ran: the freed peer's event was dropped.
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE((slot_a == nullptr) != (slot_b == nullptr));
    Peer *survivor = slot_a ? slot_a : slot_b;
    uloop_fd_delete(&survivor->ufd);
    delete survivor;
}

TEST_F(UloopFd, LevelTriggeredRepeatsEdgeTriggeredReportsOnce)
{
    const struct {
        unsigned flags;
        size_t calls_without_reading;
    } cases[] = {{ULOOP_READ, 3}, {ULOOP_READ | ULOOP_EDGE_TRIGGER, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        Pipe p;
        FdProbe probe(p.rd);
        // Data is left unread so the fd stays readable.
        probe.read_data = false;
        ASSERT_EQ(uloop_fd_add(&probe.ufd, c.flags), 0);
        p.put();
        // Level-triggered reports on each of the 3 iterations; edge-triggered reports once for the
        // one write.
        for (int i = 0; i < 3; ++i) uloop_run_timeout(0);
        EXPECT_EQ(probe.events.size(), c.calls_without_reading);
        p.put(); // new data is reported again in both modes
        uloop_run_timeout(0);
        EXPECT_EQ(probe.events.size(), c.calls_without_reading + 1);
    }
}

/* What the reference loop reports when the other end goes away. It registers readers for
 * EPOLLIN|EPOLLRDHUP and maps: EPOLLERR/EPOLLHUP -> `error` (and unregisters unless
 * ERROR_CB), EPOLLRDHUP -> `eof`, EPOLLIN -> READ. A pipe whose writer closed only ever
 * raises EPOLLHUP (plus EPOLLIN while data is left), never EPOLLRDHUP: `error` without
 * `eof`, and no READ at all once it is empty. A stream socket whose peer shut down its
 * sending side raises EPOLLIN|EPOLLRDHUP (`eof`, READ, still registered); one whose peer
 * closed adds EPOLLHUP. */
TEST_F(UloopFd, HangupReportsEofOnlyForShutDownSocketsAndErrorForHangups)
{
    enum How { PipeEmpty, PipeWithData, SocketShutdown, SocketClosed };
    const struct {
        How how;
        unsigned flags;
        unsigned events;
        bool eof, error, registered;
    } cases[] = {
        {PipeEmpty, ULOOP_READ, 0, false, true, false},
        {PipeEmpty, ULOOP_READ | ULOOP_ERROR_CB, 0, false, true, true},
        {PipeWithData, ULOOP_READ, ULOOP_READ, false, true, false},
        {SocketShutdown, ULOOP_READ, ULOOP_READ, true, false, true},
        {SocketClosed, ULOOP_READ, ULOOP_READ, true, true, false},
        {SocketClosed, ULOOP_READ | ULOOP_ERROR_CB, ULOOP_READ, true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << c.how << " flags " << c.flags);
        int rd, wr;
        Pipe p;
        // Unused socket ends stay -1 so the cleanup loop skips them.
        int sv[2] = {-1, -1};
        // The pipe cases use the Pipe's ends; the socket cases use a connected Unix stream pair.
        if (c.how == PipeEmpty || c.how == PipeWithData) {
            rd = p.rd;
            wr = p.wr;
        } else {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
            rd = sv[0];
            wr = sv[1];
        }
        FdProbe probe(rd);
        ASSERT_EQ(uloop_fd_add(&probe.ufd, c.flags), 0);
        if (c.how == PipeWithData) p.put();
        if (c.how == SocketShutdown) {
            shutdown(wr, SHUT_WR);
        } else if (c.how == SocketClosed) {
            // Marked -1 after closing so the cleanup loop does not close it again.
            close(sv[1]);
            sv[1] = -1;
        } else {
            // Both pipe cases close the writer; the Pipe destructor later skips the closed end.
            p.close_write();
        }
        ASSERT_TRUE(run_until([&] { return !probe.events.empty(); }));
        EXPECT_EQ(probe.events[0], c.events);
        EXPECT_EQ(probe.eof, c.eof);
        EXPECT_EQ(probe.error, c.error);
        // The registered flag as seen inside the callback and as it stands after the iteration
        // must agree.
        EXPECT_EQ(probe.registered, c.registered);
        EXPECT_EQ(probe.ufd.registered, c.registered);

        // Re-adding clears the flags.
        uloop_fd_delete(&probe.ufd);
        ASSERT_EQ(uloop_fd_add(&probe.ufd, c.flags), 0);
        EXPECT_FALSE(probe.ufd.eof);
        EXPECT_FALSE(probe.ufd.error);
        uloop_fd_delete(&probe.ufd);
        // Closes the socket ends still open; the pipe ends are closed by the Pipe destructor.
        for (int fd : sv)
            if (fd >= 0) close(fd);
    }
}

TEST_F(UloopFd, AddWithoutEventsDeletes)
{
    Pipe p;
    FdProbe probe(p.rd);
    ASSERT_EQ(uloop_fd_add(&probe.ufd, ULOOP_READ), 0);
    p.put();
    // EDGE_TRIGGER alone asks for neither READ nor WRITE, so the add unregisters the fd and
    // returns 0.
    EXPECT_EQ(uloop_fd_add(&probe.ufd, ULOOP_EDGE_TRIGGER), 0);
    EXPECT_FALSE(probe.ufd.registered);
    // The byte written earlier is never dispatched.
    for (int i = 0; i < 2; ++i) uloop_run_timeout(0);
    EXPECT_TRUE(probe.events.empty());
    EXPECT_EQ(uloop_fd_delete(&probe.ufd), 0) << "deleting an unregistered fd";
}

/* New data for an fd whose callback is running a nested loop: a level-triggered fd is
 * delivered re-entrantly (it would keep firing anyway), an edge-triggered one is held back
 * and delivered once the running callback has returned, so its edge is not lost. */
TEST_F(UloopFd, NestedRunReentersLevelButDefersEdgeTriggeredCallback)
{
    const struct {
        unsigned flags;
        int max_depth;
    } cases[] = {{ULOOP_READ, 2}, {ULOOP_READ | ULOOP_EDGE_TRIGGER, 1}};
    // Statics so the capture-free callbacks can reach them; reset for each case.
    static Pipe *fed;
    static int calls, depth, max_depth;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        Pipe p;
        fed = &p;
        calls = depth = max_depth = 0;
        uloop_fd ufd{};
        ufd.fd = p.rd;
        ufd.cb = [](uloop_fd *u, unsigned) {
            // depth counts the callbacks on the stack; max_depth keeps its highest value.
            max_depth = std::max(max_depth, ++depth);
            char buf[16];
            (void)!read(u->fd, buf, sizeof(buf));
            if (++calls == 1) {
                // Both timeouts live on the callback's stack: feed writes a new byte 5 ms into the
                // nested run, stop ends it at 50 ms, and both are cancelled when the callback
                // returns.
                Later feed(5, [] { fed->put(); });
                Later stop(50, [] { uloop_end(); });
                uloop_run();
                // Resets the loop's cancel flag after the nested run, so the enclosing run_until
                // iterations are not cut short.
                uloop_cancelled = false;
            }
            --depth;
        };
        ASSERT_EQ(uloop_fd_add(&ufd, c.flags), 0);
        p.put();
        // Done once the second delivery has happened and every callback has returned.
        ASSERT_TRUE(run_until([] { return calls == 2 && depth == 0; }));
        // Level-triggered re-enters the running callback (depth 2); edge-triggered waits for it to
        // return (depth 1).
        EXPECT_EQ(max_depth, c.max_depth);
        uloop_fd_delete(&ufd);
    }
}

TEST(UloopFdUninitialised, AddFailsWithoutLoop)
{
    Pipe p;
    uloop_fd ufd{};
    ufd.fd = p.rd;
    ufd.cb = [](uloop_fd *, unsigned) {};
    // No fixture here, so there is no loop and the add fails without registering.
    EXPECT_EQ(uloop_fd_add(&ufd, ULOOP_READ), -1);
    EXPECT_FALSE(ufd.registered);
}

/* ========================================================================================= */
/* Timeouts                                                                                  */

class UloopTimeout : public UloopTest
{
};

TEST_F(UloopTimeout, FireInDeadlineOrderWithTiesInArmingOrder)
{
    static std::string order;
    order.clear();
    struct Named {
        uloop_timeout t{};
        char name = 0;
    } a, b, c, d, e;
    // Appends its own name and ends the run after the fifth timeout.
    const auto cb = [](uloop_timeout *t) {
        order += container_of(t, Named, t)->name;
        if (order.size() == 5) uloop_end();
    };
    char name = 'a';
    for (Named *n : {&a, &b, &c, &d, &e}) {
        n->t.cb = cb;
        n->name = name++;
    }

    // a gets a deadline 30 ms from now; the others copy it instead of calling set, so the ties are
    // exact.
    ASSERT_EQ(uloop_timeout_set(&a.t, 30), 0);
    b.t.time = c.t.time = e.t.time = a.t.time;
    d.t.time = a.t.time;
    d.t.time.tv_usec -= 10000; // 10 ms earlier
    // Borrows a second when the microseconds go negative, e.g. 4000 us becomes -6000, then 994000
    // with one second less.
    if (d.t.time.tv_usec < 0) {
        d.t.time.tv_usec += 1000000;
        d.t.time.tv_sec -= 1;
    }
    // uloop_timeout_add takes the time already in the field as the deadline; the adds happen in
    // the order b, c, d, e.
    ASSERT_EQ(uloop_timeout_add(&b.t), 0);
    ASSERT_EQ(uloop_timeout_add(&c.t), 0);
    ASSERT_EQ(uloop_timeout_add(&d.t), 0);
    ASSERT_EQ(uloop_timeout_add(&e.t), 0);

    Watchdog wd;
    EXPECT_EQ(uloop_run(), 0);
    EXPECT_FALSE(wd.fired);
    // d is earliest; a, b, c and e share one deadline and fire in the order they were armed.
    EXPECT_EQ(order, "dabce");
}

TEST_F(UloopTimeout, CallbackRunsUnarmedAndMayRearm)
{
    static int fired;
    static bool pending_in_callback;
    fired = 0;
    pending_in_callback = true;
    uloop_timeout t{};
    t.cb = [](uloop_timeout *tm) {
        // Stays true only if pending was set in every call; the expected false means the timeout
        // is unarmed while its callback runs.
        pending_in_callback = pending_in_callback && tm->pending;
        if (++fired == 3)
            uloop_end();
        else
            EXPECT_EQ(uloop_timeout_set(tm, 0), 0);
    };
    ASSERT_EQ(uloop_timeout_set(&t, 0), 0);

    // One iteration fires the callback once; the 0 ms re-arm inside it waits for the next
    // iteration.
    uloop_run_timeout(0);
    EXPECT_EQ(fired, 1) << "re-armed timeout must wait for the next iteration";
    EXPECT_TRUE(t.pending);

    Watchdog wd;
    // The run makes the second and third calls; the third ends the run without re-arming.
    EXPECT_EQ(uloop_run(), 0);
    EXPECT_FALSE(wd.fired);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(pending_in_callback);
    EXPECT_FALSE(t.pending);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST_F(UloopTimeout, CancelRemainingAndNextTimeout)
{
    uloop_timeout t{};
    t.cb = [](uloop_timeout *) {};

    // An unarmed timeout has no remaining time and cannot be cancelled, and with nothing armed the
    // next timeout is -1.
    EXPECT_EQ(uloop_timeout_remaining64(&t), -1);
    EXPECT_EQ(uloop_timeout_remaining(&t), -1);
    EXPECT_EQ(uloop_timeout_cancel(&t), -1);
    EXPECT_EQ(uloop_get_next_timeout(), -1);

    ASSERT_EQ(uloop_timeout_set(&t, 5000), 0);
    EXPECT_TRUE(t.pending);
    // The bounds leave room for time passing since the set.
    EXPECT_GT(uloop_timeout_remaining64(&t), 4000);
    EXPECT_LE(uloop_timeout_remaining64(&t), 5000);
    EXPECT_GT(uloop_get_next_timeout(), 4000);
    EXPECT_LE(uloop_get_next_timeout(), 5000);
    // add refuses a pending timeout, while set below re-arms one.
    EXPECT_EQ(uloop_timeout_add(&t), -1) << "already pending";

    ASSERT_EQ(uloop_timeout_set(&t, 100), 0) << "set re-arms a pending timeout";
    EXPECT_LE(uloop_timeout_remaining64(&t), 100);

    EXPECT_EQ(uloop_timeout_cancel(&t), 0);
    EXPECT_FALSE(t.pending);
    EXPECT_EQ(uloop_timeout_cancel(&t), -1);
    EXPECT_EQ(uloop_timeout_remaining64(&t), -1);
    EXPECT_EQ(uloop_get_next_timeout(), -1);

    // Overdue: negative remaining time, the loop must not wait.
    ASSERT_EQ(uloop_timeout_set(&t, -2000), 0);
    EXPECT_LE(uloop_timeout_remaining64(&t), -1000);
    EXPECT_EQ(uloop_get_next_timeout(), 0);
    uloop_timeout_cancel(&t);

    // Far beyond INT_MAX milliseconds: the int variants clamp.
    ASSERT_EQ(uloop_timeout_set(&t, 0), 0);
    uloop_timeout_cancel(&t);
    // 3,000,000 s is 3e9 ms, beyond INT_MAX (about 2.147e9 ms).
    t.time.tv_sec += 3000000; // about 3e9 ms
    ASSERT_EQ(uloop_timeout_add(&t), 0);
    EXPECT_GT(uloop_timeout_remaining64(&t), int64_t(INT_MAX));
    // The int variants report INT_MAX, while remaining64 gives the full value.
    EXPECT_EQ(uloop_timeout_remaining(&t), INT_MAX);
    EXPECT_EQ(uloop_get_next_timeout(), INT_MAX);
    uloop_timeout_cancel(&t);
}
#pragma GCC diagnostic pop

/* uloop_timeout_remaining64 computes, as the reference loop does,
 *     (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_usec - now.tv_usec) / 1000
 * with C's truncation toward zero on the microsecond part, `now` being the monotonic clock
 * with its microseconds truncated. So a deadline whose microseconds are ahead of now's reads
 * the floor of the exact difference (1000.999 ms -> 1000) and one whose microseconds are
 * behind reads its ceiling (1999.999 ms -> 2000): no single rounding of the difference gives
 * both. Each deadline is built from a clock reading taken just before the call; the
 * expected values hold while less than 0.9 ms passes in between, and a slower sample is
 * simply taken again. */
TEST_F(UloopTimeout, Remaining64TruncatesTheMicrosecondDifferenceTowardZero)
{
    const struct {
        long sec_ahead;
        long usec_offset;
        int64_t expected;
    } cases[] = {
        {1, +999, 1000},   // 1000.999 ms: floor
        {2, -1, 2000},     // 1999.999 ms: ceiling
        {0, +999, 0},      // 0.999 ms
        {-1, +1, -1000},   // -999.999 ms: toward the larger magnitude
        {-2, -1, -2000},   // -2000.001 ms: toward zero
    };
    const auto now = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Reads the monotonic clock with the microseconds truncated, like the loop's own reading.
        return timeval{ts.tv_sec, suseconds_t(ts.tv_nsec / 1000)};
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sec_ahead << " s " << c.usec_offset << " us");
        bool sampled = false;
        for (int attempt = 0; attempt < 1000 && !sampled; ++attempt) {
            const timeval before = now();
            // Skips readings near a second boundary, so adding an offset of -1 to +999 us keeps
            // tv_usec in range and up to 0.9 ms more cannot carry into the next second.
            if (before.tv_usec < 1000 || before.tv_usec > 998000) continue;
            uloop_timeout t{};
            t.cb = [](uloop_timeout *) {};
            t.time.tv_sec = before.tv_sec + c.sec_ahead;
            // Worked cases: for {1, +999}, now's microseconds run 0 to 899 past before's, so the
            // difference is 100 to 999 us, truncating to 0, and 1000 remains; for {2, -1} it is -1
            // to -900 us, also 0, giving 2000.
            t.time.tv_usec = before.tv_usec + c.usec_offset;
            ASSERT_EQ(uloop_timeout_add(&t), 0);
            const int64_t remaining = uloop_timeout_remaining64(&t);
            const timeval after = now();
            uloop_timeout_cancel(&t);
            // A sample that took 900 us or more is discarded and taken again.
            if ((after.tv_sec - before.tv_sec) * 1000000 + (after.tv_usec - before.tv_usec) >= 900)
                continue;
            EXPECT_EQ(remaining, c.expected);
            sampled = true;
        }
        EXPECT_TRUE(sampled) << "no undisturbed sample";
    }
}

TEST_F(UloopTimeout, CancelFromAnotherCallbackInSameBatch)
{
    // Statics so the capture-free callbacks can name them; reset on each run.
    static uloop_timeout first{}, second{};
    static int second_fired;
    first = second = {};
    second_fired = 0;
    // second is still pending when first runs, so cancel returns 0.
    first.cb = [](uloop_timeout *) { EXPECT_EQ(uloop_timeout_cancel(&second), 0); };
    second.cb = [](uloop_timeout *) { ++second_fired; };
    // first's deadline is earlier, so it fires first within the same iteration.
    ASSERT_EQ(uloop_timeout_set(&first, -10), 0);
    ASSERT_EQ(uloop_timeout_set(&second, -5), 0); // both already expired
    uloop_run_timeout(0);
    // A second iteration would show any late firing of second.
    uloop_run_timeout(0);
    EXPECT_FALSE(first.pending);
    EXPECT_FALSE(second.pending);
    EXPECT_EQ(second_fired, 0);
}

TEST_F(UloopTimeout, DoneCancelsPendingTimeouts)
{
    uloop_timeout t{};
    t.cb = [](uloop_timeout *) {};
    ASSERT_EQ(uloop_timeout_set(&t, 1000), 0);
    // uloop_done unarms pending timeouts.
    uloop_done();
    EXPECT_FALSE(t.pending);
    EXPECT_EQ(uloop_get_next_timeout(), -1);
    // A fresh loop for TearDown's uloop_done to take down.
    ASSERT_EQ(uloop_init(), 0);
}

/* ========================================================================================= */
/* Running and ending                                                                        */

class UloopRun : public UloopTest
{
};

TEST_F(UloopRun, EndFromCallbackEndsRunAndEndBeforeRunIsIgnored)
{
    static bool cancelling_before, cancelling_after, late_fired;
    cancelling_before = cancelling_after = late_fired = false;
    // Due far beyond the run's end; its destructor cancels it afterwards.
    Later late(2000, [] { late_fired = true; });
    Later stop(20, [] {
        // False before uloop_end and true right after it, inside the running callback.
        cancelling_before = uloop_cancelling();
        uloop_end();
        cancelling_after = uloop_cancelling();
    });

    uloop_end(); // cleared when the run starts
    EXPECT_FALSE(uloop_cancelling()) << "not running";
    EXPECT_EQ(uloop_run(), 0);
    // Not pending means the stopping timeout did fire.
    EXPECT_FALSE(stop.t.pending) << "run must not return before the stopping timeout";
    EXPECT_FALSE(cancelling_before);
    EXPECT_TRUE(cancelling_after);
    // The 2000 ms timeout never fired because the run ended at about 20 ms.
    EXPECT_FALSE(late_fired);
    // The flag no longer reads true once the run has returned.
    EXPECT_FALSE(uloop_cancelling());
}

TEST_F(UloopRun, TerminationSignalEndsRunWithItsNumber)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // Static so the capture-free lambda can read which signal to send.
        static int to_raise;
        to_raise = sig;
        Later raise_it(10, [] { kill(getpid(), to_raise); });
        Watchdog wd;
        // The run returns the number of the terminating signal.
        EXPECT_EQ(uloop_run(), sig);
        EXPECT_FALSE(wd.fired);

        // The next run starts fresh.
        Later stop(10, [] { uloop_end(); });
        // A later run returns 0, so the earlier signal does not linger.
        EXPECT_EQ(uloop_run(), 0);
    }
}

TEST_F(UloopRun, SignalBeforeSingleIterationIsReported)
{
    kill(getpid(), SIGTERM);
    // A signal already pending is reported by the single iteration.
    EXPECT_EQ(uloop_run_timeout(1000), SIGTERM);
}

TEST_F(UloopRun, NestedRunDispatchesAndOuterContinues)
{
    static std::vector<std::string> log;
    // Statics so the capture-free callbacks can name one another; reset on each run.
    static uloop_timeout outer{}, inner{}, last{};
    log.clear();
    outer = inner = last = {};
    inner.cb = [](uloop_timeout *) {
        log.push_back("inner");
        uloop_end();
    };
    last.cb = [](uloop_timeout *) {
        log.push_back("last");
        uloop_end();
    };
    outer.cb = [](uloop_timeout *) {
        log.push_back("outer");
        uloop_timeout_set(&inner, 10);
        // A nested run inside a timeout callback; it dispatches inner and returns 0 when inner
        // ends it.
        EXPECT_EQ(uloop_run(), 0);
        log.push_back("nested returned");
        uloop_cancelled = false; // as a synchronous helper restores the caller's state
        // Armed on the outer run, which must still be going for it to fire.
        uloop_timeout_set(&last, 10);
    };
    ASSERT_EQ(uloop_timeout_set(&outer, 0), 0);

    Watchdog wd;
    EXPECT_EQ(uloop_run(), 0);
    EXPECT_FALSE(wd.fired);
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner", "nested returned", "last"}));
}

TEST_F(UloopRun, TerminationSignalInNestedRunUnwindsEveryLevel)
{
    static int nested_status;
    static bool outer_kept_running;
    nested_status = -1;
    outer_kept_running = false;
    Later outer(0, [] {
        Later raise_it(10, [] { kill(getpid(), SIGTERM); });
        // The SIGTERM raised 10 ms into the nested run ends it with that number.
        nested_status = uloop_run();
        uloop_cancelled = false; // even if the nesting helper clears the flag
        // Static so it stays valid after the callback returns; reset on each run.
        static uloop_timeout after;
        after = {};
        after.cb = [](uloop_timeout *) { outer_kept_running = true; };
        // A 0 ms timeout that the outer run would fire if it kept going.
        uloop_timeout_set(&after, 0);
    });
    Watchdog wd;
    // The outer run also ends with SIGTERM, even though its caller cleared uloop_cancelled.
    EXPECT_EQ(uloop_run(), SIGTERM);
    EXPECT_FALSE(wd.fired);
    EXPECT_EQ(nested_status, SIGTERM);
    // So the outer run stopped without firing after.
    EXPECT_FALSE(outer_kept_running);
}

TEST_F(UloopRun, SingleIterationWaitsAtMostItsTimeout)
{
    // Armed far beyond the iteration's 30 ms limit.
    Later far(10000, [] { ADD_FAILURE() << "must not fire"; });
    const auto start = Clock::now();
    EXPECT_EQ(uloop_run_timeout(30), 0);
    // A loose bound: it only checks that the iteration did not wait for far.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // The iteration returned without firing far.
    EXPECT_TRUE(far.t.pending);
}

/* ========================================================================================= */
/* Child processes                                                                           */

class UloopProcess : public UloopTest
{
};

pid_t spawn(void (*child)())
{
    // In the child, the function runs and _exit(127) follows if it returns; _exit skips the atexit
    // handlers and stdio buffers that fork copied. The parent gets the pid, or -1 if fork failed.
    const pid_t pid = fork();
    if (pid == 0) {
        child();
        _exit(127);
    }
    return pid;
}

TEST_F(UloopProcess, WatcherReceivesWaitStatus)
{
    struct Watch {
        uloop_process p{};
        int status = -1;
        bool pending_in_cb = true;
    } exited, killed;
    static int done;
    done = 0;
    // Keeps the wait status and the pending flag seen in the callback, and ends the run after both
    // children.
    const auto cb = [](uloop_process *p, int status) {
        Watch *w = container_of(p, Watch, p);
        w->status = status;
        w->pending_in_cb = p->pending;
        if (++done == 2) uloop_end();
    };
    exited.p.cb = killed.p.cb = cb;
    exited.p.pid = spawn([] { _exit(7); });
    // The child kills itself with SIGKILL, so its status reports that signal.
    killed.p.pid = spawn([] { raise(SIGKILL); });
    ASSERT_GT(exited.p.pid, 0);
    ASSERT_GT(killed.p.pid, 0);
    ASSERT_EQ(uloop_process_add(&exited.p), 0);
    ASSERT_EQ(uloop_process_add(&killed.p), 0);
    // A process already watched cannot be added again.
    EXPECT_EQ(uloop_process_add(&killed.p), -1) << "already watched";

    Watchdog wd;
    EXPECT_EQ(uloop_run(), 0);
    EXPECT_FALSE(wd.fired);
    ASSERT_TRUE(WIFEXITED(exited.status));
    EXPECT_EQ(WEXITSTATUS(exited.status), 7);
    ASSERT_TRUE(WIFSIGNALED(killed.status));
    EXPECT_EQ(WTERMSIG(killed.status), SIGKILL);
    // The watcher is no longer pending by the time its callback runs.
    EXPECT_FALSE(exited.pending_in_cb);
    // Hence deleting it after the callback returns -1.
    EXPECT_EQ(uloop_process_delete(&exited.p), -1) << "no longer watched";
}

bool is_zombie(pid_t pid)
{
    // WNOWAIT peeks without reaping, and with WNOHANG waitid returns 0 and leaves si_pid at 0 when
    // the child has not exited, so si_pid is checked too; info starts zeroed for that reason.
    siginfo_t info{};
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

TEST_F(UloopProcess, UnwatchedChildrenReapedOnlyWhenLoopHandlesSigchld)
{
    for (bool handle : {true, false}) {
        SCOPED_TRACE(handle);
        // When handle is true the loop is expected to reap every exited child; when false, only
        // the ones it watches.
        uloop_handle_sigchld = handle;

        const pid_t unwatched = spawn([] { _exit(0); });
        ASSERT_GT(unwatched, 0);
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        while (!is_zombie(unwatched) && Clock::now() < deadline) usleep(1000);
        ASSERT_TRUE(is_zombie(unwatched));

        // A watched child's exit proves that the loop has handled SIGCHLD.
        static bool watched_done;
        watched_done = false;
        uloop_process watched{};
        watched.cb = [](uloop_process *, int) { watched_done = true; };
        watched.pid = spawn([] { _exit(0); });
        ASSERT_GT(watched.pid, 0);
        ASSERT_EQ(uloop_process_add(&watched), 0);
        ASSERT_TRUE(run_until([] { return watched_done; }));

        // The unwatched child is still a zombie only when the loop does not handle SIGCHLD.
        EXPECT_EQ(is_zombie(unwatched), !handle);
        // Reaps it here when the loop did not.
        if (!handle) waitpid(unwatched, nullptr, 0);
    }
}

/* ========================================================================================= */
/* Intervals                                                                                 */

class UloopInterval : public UloopTest
{
};

TEST_F(UloopInterval, FiresRepeatedlyUntilCancelled)
{
    static int fired;
    static int64_t remaining_in_cb;
    fired = 0;
    remaining_in_cb = -2;
    uloop_interval timer{};
    timer.cb = [](uloop_interval *t) {
        // Records the remaining time seen inside the callback.
        remaining_in_cb = uloop_interval_remaining(t);
        if (++fired == 3) {
            // Cancelling from inside the callback stops further firings.
            EXPECT_EQ(uloop_interval_cancel(t), 0);
            uloop_end();
        }
    };
    // A zero interval is refused, and an unarmed interval has no remaining time.
    EXPECT_EQ(uloop_interval_set(&timer, 0), -1);
    EXPECT_EQ(uloop_interval_remaining(&timer), -1);
    ASSERT_EQ(uloop_interval_set(&timer, 10), 0);
    const int64_t remaining = uloop_interval_remaining(&timer);
    EXPECT_GE(remaining, 0);
    EXPECT_LE(remaining, 10);

    Watchdog wd;
    EXPECT_EQ(uloop_run(), 0);
    EXPECT_FALSE(wd.fired);
    EXPECT_EQ(fired, 3);
    // The expiration counter covers at least the three firings.
    EXPECT_GE(timer.expirations, 3u);
    EXPECT_GE(remaining_in_cb, 0);
    EXPECT_LE(remaining_in_cb, 10);
    // After the cancel, remaining and a second cancel both report -1.
    EXPECT_EQ(uloop_interval_remaining(&timer), -1);
    EXPECT_EQ(uloop_interval_cancel(&timer), -1);

    // Three 20 ms iterations give a cancelled timer the chance to fire again.
    for (int i = 0; i < 3; ++i) uloop_run_timeout(20);
    EXPECT_EQ(fired, 3) << "no callbacks after cancel";
}

/* ========================================================================================= */
/* Signal watchers                                                                           */

class UloopSignal : public UloopTest
{
};

TEST_F(UloopSignal, WatchersReceiveSignalAndLastDeleteRestoresDisposition)
{
    static int calls;
    calls = 0;
    uloop_signal first{}, second{};
    first.signo = second.signo = SIGUSR1;
    // Both watchers share one callback, and the run ends once both have been called.
    first.cb = second.cb = [](uloop_signal *) {
        if (++calls == 2) uloop_end();
    };
    // The disposition before any watcher; the loop installs its own handler while a SIGUSR1
    // watcher exists.
    void *const before = handler_of(SIGUSR1);
    ASSERT_EQ(uloop_signal_add(&first), 0);
    ASSERT_EQ(uloop_signal_add(&second), 0);
    EXPECT_NE(handler_of(SIGUSR1), before);

    Later raise_it(10, [] { kill(getpid(), SIGUSR1); });
    Watchdog wd;
    EXPECT_EQ(uloop_run(), 0);
    EXPECT_FALSE(wd.fired);
    // One SIGUSR1 reaches both watchers.
    EXPECT_EQ(calls, 2);

    EXPECT_EQ(uloop_signal_delete(&first), 0);
    EXPECT_NE(handler_of(SIGUSR1), before) << "still watched";
    EXPECT_EQ(uloop_signal_delete(&second), 0);
    // Deleting the last watcher restores the earlier disposition.
    EXPECT_EQ(handler_of(SIGUSR1), before);
    // Deleting a watcher twice returns -1.
    EXPECT_EQ(uloop_signal_delete(&second), -1);
}

TEST_F(UloopSignal, WatcherTakesTerminationSignalFromLoopUntilDeleted)
{
    static int calls;
    calls = 0;
    uloop_signal term{};
    term.signo = SIGTERM;
    term.cb = [](uloop_signal *) {
        ++calls;
        uloop_end();
    };
    // While the watcher exists, SIGTERM goes to it instead of ending the run.
    ASSERT_EQ(uloop_signal_add(&term), 0);
    {
        // The enclosing block destroys these timeouts before the second run.
        Later raise_it(10, [] { kill(getpid(), SIGTERM); });
        Watchdog wd;
        EXPECT_EQ(uloop_run(), 0) << "handled by the watcher, not a termination";
        EXPECT_FALSE(wd.fired);
        EXPECT_EQ(calls, 1);
    }
    ASSERT_EQ(uloop_signal_delete(&term), 0);
    Later raise_it(10, [] { kill(getpid(), SIGTERM); });
    Watchdog wd;
    // With the watcher gone, SIGTERM again ends the run with its number.
    EXPECT_EQ(uloop_run(), SIGTERM);
    // The deleted watcher was not called again.
    EXPECT_EQ(calls, 1);
}

/* A signal raised before the run is not handled first: each iteration fires the due
 * timeouts, then dispatches one ready descriptor, and signals reach their watchers through
 * the loop's wake pipe, which took its place in the ready list when the signal came. */
TEST_F(UloopSignal, RaisedBeforeRunIsHandledAfterDueTimeoutsAndEarlierDescriptors)
{
    static std::vector<std::string> log;
    log.clear();
    uloop_signal usr1{};
    usr1.signo = SIGUSR1;
    usr1.cb = [](uloop_signal *) { log.push_back("signal"); };
    ASSERT_EQ(uloop_signal_add(&usr1), 0);
    uloop_timeout due{};
    due.cb = [](uloop_timeout *) { log.push_back("timeout"); };
    ASSERT_EQ(uloop_timeout_set(&due, 0), 0);
    Pipe p;
    uloop_fd reader{};
    reader.fd = p.rd;
    reader.cb = [](uloop_fd *u, unsigned) {
        char c;
        (void)!read(u->fd, &c, 1);
        log.push_back("fd");
    };
    // The byte is written before the fd is added, so the fd is ready from the first iteration.
    p.put();
    ASSERT_EQ(uloop_fd_add(&reader, ULOOP_READ), 0);
    // Raised only after the reader was added.
    kill(getpid(), SIGUSR1);

    // Due timeouts come before descriptors, and the wake pipe became ready after the reader, so
    // the signal is logged last.
    for (int i = 0; i < 3; ++i) uloop_run_timeout(0);
    EXPECT_EQ(log, (std::vector<std::string>{"timeout", "fd", "signal"}));
    uloop_fd_delete(&reader);
    uloop_signal_delete(&usr1);
}

TEST_F(UloopProcess, ChildThatExitedBeforeRunIsReapedAfterDueTimeouts)
{
    static std::vector<std::string> log;
    log.clear();
    uloop_process proc{};
    proc.cb = [](uloop_process *, int) { log.push_back("process"); };
    proc.pid = spawn([] { _exit(0); });
    siginfo_t info{};
    // Blocks until the child has exited, but WNOWAIT leaves it unreaped, so the loop still finds
    // it.
    ASSERT_EQ(waitid(P_PID, id_t(proc.pid), &info, WEXITED | WNOWAIT), 0);
    uloop_timeout due{};
    due.cb = [](uloop_timeout *) { log.push_back("timeout"); };
    ASSERT_EQ(uloop_timeout_set(&due, 0), 0);
    // Added after the child exited; the first iteration must still report it.
    ASSERT_EQ(uloop_process_add(&proc), 0);

    uloop_run_timeout(0);
    // The due timeout runs before the exited child is reported, both in one iteration.
    EXPECT_EQ(log, (std::vector<std::string>{"timeout", "process"}));
    // The watcher is already gone after its callback; the return value is not checked.
    uloop_process_delete(&proc);
}

/* ========================================================================================= */
/* Init and done                                                                             */

TEST(UloopInit, TakesOnlyDefaultDispositionsAndDoneRestoresThem)
{
    // Its own SignalDefaults, since this test has no fixture.
    SignalDefaults defaults;
    signal(SIGINT, SIG_IGN); // as a shell does for background jobs

    ASSERT_EQ(uloop_init(), 0);
    ASSERT_EQ(uloop_init(), 0) << "repeated init is harmless";
    // An ignored SIGINT is left as it is; SIGTERM and SIGCHLD get the loop's handlers, and SIGPIPE
    // is ignored.
    EXPECT_EQ(handler_of(SIGINT), reinterpret_cast<void *>(SIG_IGN));
    EXPECT_NE(handler_of(SIGTERM), reinterpret_cast<void *>(SIG_DFL));
    EXPECT_NE(handler_of(SIGCHLD), reinterpret_cast<void *>(SIG_DFL));
    EXPECT_EQ(handler_of(SIGPIPE), reinterpret_cast<void *>(SIG_IGN));

    kill(getpid(), SIGINT); // stays ignored: no effect on the loop
    // The iteration returns 0, not SIGINT.
    EXPECT_EQ(uloop_run_timeout(20), 0);

    uloop_done();
    // uloop_done puts back what it found: SIGINT still ignored, the rest at the defaults
    // SignalDefaults set.
    EXPECT_EQ(handler_of(SIGINT), reinterpret_cast<void *>(SIG_IGN));
    EXPECT_EQ(handler_of(SIGTERM), reinterpret_cast<void *>(SIG_DFL));
    EXPECT_EQ(handler_of(SIGCHLD), reinterpret_cast<void *>(SIG_DFL));
    EXPECT_EQ(handler_of(SIGPIPE), reinterpret_cast<void *>(SIG_DFL));
}

} // namespace
