// ustream_fd over a socketpair: reading and consuming, full read buffers, user blocking,
// write buffering and its limit, end of file, write errors, printf and text streams.
#include "libubox/ustream.h"
#include "libubox/uloop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

// Runs the uloop event loop in 20 ms slices until done() holds, and gives up after max_ms. It
// returns whether the predicate became true, so callers wrap it in ASSERT_TRUE and a stalled
// stream fails the test instead of hanging it.
template <class Pred> bool run_until(Pred done, int max_ms = 3000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(max_ms);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        // Short slices let the predicate see the changes that the stream callbacks make between
        // iterations.
        uloop_run_timeout(20);
    }
    return true;
}

class UstreamTest : public ::testing::Test
{
protected:
    // Each test gets a fresh uloop and a connected Unix socket pair. "ours" goes to the stream
    // under test, and "peer" plays the other side with plain read, write and recv calls.
    void SetUp() override
    {
        ASSERT_EQ(uloop_init(), 0);
        // The stream callbacks are captureless lambdas turned into function pointers, so they
        // reach the fixture only through this static pointer. It must be set before start()
        // installs them.
        current = this;
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = fds[0];
        peer = fds[1];
        /* Small kernel buffers make "the peer is not reading" easy to reach. */
        int size = 4096;
        setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }

    // The stream is freed before its descriptor is closed and before uloop_done, so nothing is
    // left registered when the loop goes away. peer is skipped when a test has already closed it
    // and set it to -1.
    void TearDown() override
    {
        if (started)
            ustream_free(&s.stream);
        close(ours);
        if (peer >= 0)
            close(peer);
        uloop_done();
    }

    /* Zeroed stream with the test's callbacks; settings may be changed before start(). */
    void start()
    {
        // read_calls records the byte count of each notification. With consume_on_read set, each
        // notification drains up to 8192 bytes through ustream_read into received. Otherwise the
        // data stays buffered so the test can inspect it.
        s.stream.notify_read = [](ustream *st, int bytes) {
            auto *self = current;
            self->read_calls.push_back(bytes);
            if (self->consume_on_read) {
                char buf[8192];
                const int n = ustream_read(st, buf, sizeof(buf));
                self->received.append(buf, size_t(n));
            }
        };
        s.stream.notify_write = [](ustream *, int bytes) {
            current->written += bytes;
        };
        s.stream.notify_state = [](ustream *st) {
            auto *self = current;
            // Each state change is recorded as eof, write_error and the bytes still queued for
            // writing, and tests compare these as State values.
            self->states.push_back({st->eof, st->write_error, st->w.data_bytes});
        };
        // ustream_fd_init takes over the zeroed fields and starts watching the descriptor, so
        // settings such as buffer_len must already be in s.stream.
        ustream_fd_init(&s, ours);
        started = true;
    }

    void peer_send(const std::string &data)
    {
        // A short write fails the test, so the data must fit into the peer's socket buffer at
        // once; the tests send at most 40 bytes this way.
        ASSERT_EQ(write(peer, data.data(), data.size()), ssize_t(data.size()));
    }

    /* Everything the peer can read now (non-blocking). */
    std::string peer_drain()
    {
        std::string out;
        char buf[4096];
        for (;;) {
            // With MSG_DONTWAIT, recv returns -1 once nothing is waiting and 0 at end of file;
            // either one ends the loop.
            const ssize_t n = recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
            if (n <= 0)
                break;
            out.append(buf, size_t(n));
        }
        return out;
    }

    std::string buffered()
    {
        int len = 0;
        const char *data = ustream_get_read_buf(&s.stream, &len);
        // ustream_get_read_buf yields null when nothing is buffered, which is mapped here to an
        // empty string.
        return data ? std::string(data, size_t(len)) : std::string();
    }

    struct State {
        bool eof, write_error;
        int pending;
        bool operator==(const State &) const = default;
    };

    static inline UstreamTest *current = nullptr; /* for the stream's callbacks */
    ustream_fd s{};
    bool started = false;
    int ours = -1, peer = -1;
    std::vector<int> read_calls;
    std::vector<State> states;
    std::string received;
    bool consume_on_read = false;
    int written = 0;
};

// Eleven bytes arrive in one notification. Consuming 6 leaves "world" with 5 pending, reading 3
// takes "wor", and consuming the last 2 empties the buffer, so ustream_get_read_buf returns null.
TEST_F(UstreamTest, ReadAndConsumeInParts)
{
    start();
    peer_send("hello world");
    ASSERT_TRUE(run_until([&] { return s.stream.r.data_bytes == 11; }));
    EXPECT_EQ(read_calls, std::vector<int>{11});
    EXPECT_EQ(buffered(), "hello world");
    ustream_consume(&s.stream, 6);
    EXPECT_EQ(buffered(), "world");
    EXPECT_EQ(ustream_pending_data(&s.stream, false), 5);

    char part[3];
    EXPECT_EQ(ustream_read(&s.stream, part, sizeof(part)), 3);
    EXPECT_EQ(std::string(part, 3), "wor");
    ustream_consume(&s.stream, 2);
    EXPECT_EQ(ustream_get_read_buf(&s.stream, nullptr), nullptr);
}

TEST_F(UstreamTest, FullReadBufferPausesReadingUntilConsumed)
{
    // A 16-byte read buffer receives 40 bytes. The stream fills to 16 and stops with
    // READ_BLOCKED_FULL, a flag apart from the user block that ustream_read_blocked reports.
    s.stream.r.buffer_len = 16;
    start();
    std::string data;
    for (int i = 0; i < 40; ++i) data.push_back(char('a' + i % 26));
    peer_send(data);

    ASSERT_TRUE(run_until([&] { return ustream_read_buf_full(&s.stream); }));
    EXPECT_TRUE(s.stream.read_blocked & READ_BLOCKED_FULL);
    EXPECT_FALSE(ustream_read_blocked(&s.stream)) << "not blocked by the user";
    EXPECT_EQ(s.stream.r.data_bytes, 16);

    /* Consuming part of it makes room (the rest moves to the front). */
    std::string got;
    // Each pass takes at most 10 bytes from the front and consumes them. The room this frees lets
    // the stream read the rest of the 40 bytes on later passes, and the final comparison shows
    // nothing was lost or reordered.
    ASSERT_TRUE(run_until([&] {
        const std::string now = buffered();
        const std::size_t n = std::min<std::size_t>(10, now.size());
        got += now.substr(0, n);
        ustream_consume(&s.stream, int(n));
        return got.size() == data.size();
    }));
    EXPECT_EQ(got, data);
}

TEST_F(UstreamTest, PartialLineIsKeptContiguous)
{
    s.stream.r.buffer_len = 16;
    start();
    peer_send("0123456789abcdef");
    ASSERT_TRUE(run_until([&] { return s.stream.r.data_bytes == 16; }));
    // After 16 bytes fill the buffer and 10 are consumed, the 6 that remain ("abcdef") and the
    // next 4 ("ghij") must read back as one contiguous 10-byte region.
    ustream_consume(&s.stream, 10);
    peer_send("ghij");
    ASSERT_TRUE(run_until([&] { return s.stream.r.data_bytes == 10; }));
    EXPECT_EQ(buffered(), "abcdefghij");
}

TEST_F(UstreamTest, UserBlockStopsReading)
{
    start();
    // While the user block is set, five 10 ms loop runs read nothing. Clearing the block lets the
    // 4 waiting bytes in.
    ustream_set_read_blocked(&s.stream, true);
    EXPECT_TRUE(ustream_read_blocked(&s.stream));
    peer_send("data");
    for (int i = 0; i < 5; ++i) uloop_run_timeout(10);
    EXPECT_EQ(s.stream.r.data_bytes, 0);
    ustream_set_read_blocked(&s.stream, false);
    ASSERT_TRUE(run_until([&] { return s.stream.r.data_bytes == 4; }));
}

TEST_F(UstreamTest, WritesAreBufferedWhileThePeerIsSlow)
{
    consume_on_read = true;
    start();
    std::string big;
    // 300000 bytes exceed the small socket buffers, so ustream_write accepts them all but queues
    // most of them. queued keeps that amount, which the notify_write counts must later add up to
    // exactly.
    for (int i = 0; i < 300000; ++i) big.push_back(char('0' + i % 10));
    EXPECT_EQ(ustream_write(&s.stream, big.data(), int(big.size()), false), int(big.size()));
    EXPECT_GT(ustream_pending_data(&s.stream, true), 0);
    const int queued = s.stream.w.data_bytes;

    std::string got;
    ASSERT_TRUE(run_until([&] {
        got += peer_drain();
        return got.size() == big.size();
    }));
    ASSERT_TRUE(run_until([&] { return s.stream.w.data_bytes == 0; }));
    EXPECT_EQ(got, big);
    EXPECT_EQ(written, queued) << "notify_write reports the buffered bytes sent";
    EXPECT_LE(s.stream.w.buffers, s.stream.w.min_buffers) << "spare buffers are released";

    /* Order is kept when writing while older data is still queued. */
    ASSERT_GT(ustream_write(&s.stream, big.data(), int(big.size()), false), 0);
    // "[tail 7]" is 8 bytes, hence big.size() + 8 below. It must arrive after all of big, even
    // though big was still queued when it was written.
    ustream_printf(&s.stream, "[tail %d]", 7);
    got.clear();
    ASSERT_TRUE(run_until([&] {
        got += peer_drain();
        return got.size() == big.size() + 8;
    }));
    EXPECT_EQ(got, big + "[tail 7]");
}

TEST_F(UstreamTest, WriteBufferLimit)
{
    // Two write buffers of 256 bytes cap the queue at 512 bytes, so only part of a 200000-byte
    // write is accepted.
    s.stream.w.max_buffers = 2;
    s.stream.w.buffer_len = 256;
    start();
    std::string big(200000, 'x');
    const int accepted = ustream_write(&s.stream, big.data(), int(big.size()), false);
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, int(big.size()));
    EXPECT_LE(s.stream.w.data_bytes, 512);
}

TEST_F(UstreamTest, EofIsReportedAgainOnceRepliesAreOut)
{
    start();
    std::string big(200000, 'r');
    ASSERT_EQ(ustream_write(&s.stream, big.data(), int(big.size()), false), int(big.size()));
    ASSERT_GT(s.stream.w.data_bytes, 0);
    // shutdown(SHUT_WR) gives the stream end of file while most of the data is still queued. The
    // first state report shows eof with data pending. A second one follows with nothing pending
    // once the peer has drained everything, and by then eof_write_done is set.
    shutdown(peer, SHUT_WR);
    ASSERT_TRUE(run_until([&] { return !states.empty(); }));
    EXPECT_TRUE(states[0].eof);
    EXPECT_FALSE(states[0].write_error);
    EXPECT_GT(states[0].pending, 0);

    std::string got;
    ASSERT_TRUE(run_until([&] {
        // Draining on every pass is what lets the queued write finish and the second state report
        // come.
        got += peer_drain();
        return states.size() >= 2;
    }));
    EXPECT_EQ(states[1], (State{true, false, 0}));
    EXPECT_TRUE(s.stream.eof_write_done);
}

TEST_F(UstreamTest, WriteErrorAfterPeerCloses)
{
    start();
    // Setting peer to -1 keeps TearDown from closing it twice. The full close reads as end of
    // file; the next write fails and is reported as write_error. After that, writes are accepted
    // for 0 bytes and nothing stays pending.
    close(peer);
    peer = -1;
    ASSERT_TRUE(run_until([&] { return !states.empty(); }));
    /* The close is seen as end of file; writing then fails. */
    EXPECT_TRUE(s.stream.eof);
    ustream_write(&s.stream, "x", 1, false);
    ASSERT_TRUE(run_until([&] { return s.stream.write_error && states.back().write_error; }));
    EXPECT_EQ(ustream_write(&s.stream, "more", 4, false), 0);
    EXPECT_EQ(ustream_pending_data(&s.stream, true), 0);
}

TEST_F(UstreamTest, PrintfShortAndLong)
{
    start();
    // "a=1;" is 4 bytes and "<" plus 1000 L plus ">" is 1002, so 1006 bytes must reach the peer in
    // this order.
    EXPECT_EQ(ustream_printf(&s.stream, "%s=%d;", "a", 1), 4);
    std::string long_arg(1000, 'L');
    EXPECT_EQ(ustream_printf(&s.stream, "<%s>", long_arg.c_str()), 1002);
    std::string got;
    ASSERT_TRUE(run_until([&] {
        got += peer_drain();
        return got.size() == 1006;
    }));
    EXPECT_EQ(got, "a=1;<" + long_arg + ">");
}

TEST_F(UstreamTest, TextStreamsStayTerminated)
{
    // With string_data and an 8-byte buffer, one byte is held back for the terminating NUL. Only 7
    // of the 10 bytes fit and the buffer reads as a C string. Consuming 3 lets the last 3 in,
    // giving "defghij".
    s.stream.string_data = true;
    s.stream.r.buffer_len = 8;
    start();
    peer_send("abcdefghij");
    ASSERT_TRUE(run_until([&] { return ustream_read_buf_full(&s.stream); }));
    /* One byte of the buffer is kept for the NUL. */
    int len = 0;
    char *data = ustream_get_read_buf(&s.stream, &len);
    ASSERT_EQ(len, 7);
    EXPECT_STREQ(data, "abcdefg");
    ustream_consume(&s.stream, 3);
    ASSERT_TRUE(run_until([&] { return s.stream.r.data_bytes == 7; }));
    data = ustream_get_read_buf(&s.stream, &len);
    EXPECT_STREQ(data, "defghij");
}

TEST_F(UstreamTest, FreeStopsTheStream)
{
    start();
    peer_send("abc");
    ASSERT_TRUE(run_until([&] { return s.stream.r.data_bytes == 3; }));
    // started is cleared so TearDown does not free the stream twice. After the free, the
    // descriptor is unregistered and the read buffers are gone. Data sent later causes no further
    // notification, and the descriptor stays open for TearDown to close.
    ustream_free(&s.stream);
    started = false;
    EXPECT_FALSE(s.fd.registered);
    EXPECT_EQ(s.stream.r.buffers, 0);
    peer_send("def");
    for (int i = 0; i < 3; ++i) uloop_run_timeout(10);
    EXPECT_EQ(read_calls.size(), 1u);
    EXPECT_GE(fcntl(ours, F_GETFD), 0) << "the descriptor stays open";
}

} // namespace
