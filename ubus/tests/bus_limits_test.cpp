// The bus at its limits: messages around the largest size both ways through the daemon,
// connections that announce large messages and send only part of them, and bursts of connects.
#include "bus_fixture.h"

#include <cerrno>
#include <climits>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <string>

using namespace bustest;

namespace {

constexpr size_t kMax = UBUS_MAX_MSGLEN; // largest root attribute, its header and padding included

size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }

// Root length of a message whose DATA is one blobmsg string "s" with a value of `value` bytes
// (NUL included), plus `others` bytes of other attributes.
size_t root_with_string(size_t others, size_t value)
{
    size_t member = pad4(4 + 4 + value); // header, name "s", value
    return 4 + others + 4 + member;
}

// Bytes the daemon adds when it forwards a call: the caller's user and group names.
size_t forward_overhead()
{
    const passwd *pw = getpwuid(getuid());
    const group *gr = getgrgid(getgid());
    return pad4(4 + strlen(pw->pw_name) + 1) + pad4(4 + strlen(gr->gr_name) + 1);
}

// Server on our library, in a process of its own: object "big" with
//   take {"s": string}  replies {"n": length of s}
//   give {"len": n}     replies {"s": string of n - 1 characters} and returns what sending it gave
//   ping                returns 0
blob_buf g_reply;

int m_take(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *msg)
{
    static const blobmsg_policy p = {"s", BLOBMSG_TYPE_STRING};
    blob_attr *s;
    blobmsg_parse(&p, 1, &s, blob_data(msg), unsigned(blob_len(msg)));
    blob_buf_init(&g_reply, 0);
    blobmsg_add_u32(&g_reply, "n", s ? uint32_t(strlen(blobmsg_get_string(s))) : 0xffffffffu);
    return ubus_send_reply(ctx, req, g_reply.head);
}

int m_give(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *msg)
{
    static const blobmsg_policy p = {"len", BLOBMSG_TYPE_INT32};
    blob_attr *len;
    blobmsg_parse(&p, 1, &len, blob_data(msg), unsigned(blob_len(msg)));
    std::string text(len ? blobmsg_get_u32(len) - 1 : 0, 'r');
    blob_buf_init(&g_reply, 0);
    blobmsg_add_string(&g_reply, "s", text.c_str());
    return ubus_send_reply(ctx, req, g_reply.head);
}

int m_ping(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *)
{
    return 0;
}

const ubus_method big_methods[] = {UBUS_METHOD_NOARG("take", m_take),
                                   UBUS_METHOD_NOARG("give", m_give),
                                   UBUS_METHOD_NOARG("ping", m_ping)};
ubus_object_type big_type = UBUS_OBJECT_TYPE("big", big_methods);
ubus_object big_obj = {{nullptr, nullptr}, "big",       0,
                       nullptr,           &big_type,   nullptr,
                       false,             big_methods, int(ARRAY_SIZE(big_methods))};

pid_t start_big_server(const std::string &sock)
{
    pid_t pid = fork();
    if (pid == 0) {
        uloop_init();
        ubus_context *ctx = ubus_connect(sock.c_str());
        if (!ctx || ubus_add_object(ctx, &big_obj))
            _exit(1);
        ubus_add_uloop(ctx);
        uloop_run();
        _exit(0);
    }
    return pid;
}

struct Got {
    long n = -1;
    size_t s = 0;
    int replies = 0;
};

void got_cb(ubus_request *req, int, blob_attr *msg)
{
    auto *g = static_cast<Got *>(req->priv);
    g->replies++;
    static const blobmsg_policy p[] = {{"n", BLOBMSG_TYPE_INT32}, {"s", BLOBMSG_TYPE_STRING}};
    blob_attr *tb[2];
    blobmsg_parse(p, 2, tb, blob_data(msg), unsigned(blob_len(msg)));
    if (tb[0])
        g->n = long(blobmsg_get_u32(tb[0]));
    if (tb[1])
        g->s = strlen(blobmsg_get_string(tb[1]));
}

long rss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return -1;
}

class BusLimits : public BusTest {
protected:
    void TearDown() override
    {
        stop(server_);
        BusTest::TearDown();
    }

    uint32_t start_server()
    {
        server_ = start_big_server(sock_);
        ubus_context *c = connect();
        uint32_t id = 0;
        for (int i = 0; i < 500 && ubus_lookup_id(c, "big", &id) != 0; i++)
            usleep(10000);
        return id;
    }

    // The daemon again, with freed memory handed back at once (sanitizer builds hold it).
    void restart_daemon_returning_memory()
    {
        stop(ubusd_);
        std::string asan = env_or("ASAN_OPTIONS", "");
        asan += (asan.empty() ? "" : ":") + std::string("quarantine_size_mb=0");
        ubusd_ = spawn({env_or("UBUSD", UBUSD_PATH), "-s", sock_}, {"ASAN_OPTIONS=" + asan});
        for (int i = 0; i < 500 && access(sock_.c_str(), F_OK) != 0; i++)
            usleep(10000);
    }

    // Whether the daemon answers a lookup within a few seconds (it has then handled what
    // was sent to it before).
    bool daemon_answers()
    {
        ubus_context *c = ubus_connect(sock_.c_str());
        if (!c)
            return false;
        uint32_t id;
        int rc = ubus_lookup_id(c, "nothing.here", &id);
        ubus_free(c);
        return rc == UBUS_STATUS_NOT_FOUND;
    }

    pid_t server_ = -1;
};

} // namespace

// Call arguments of every size around the limit: what fits reaches the server, what does not
// is refused with "Invalid argument" (by the caller's library, or by the daemon when the
// forwarded call would not fit), and neither the caller nor the server loses its connection.
TEST_F(BusLimits, CallArgumentsAroundTheLimit)
{
    uint32_t id = start_server();
    ASSERT_NE(id, 0u);
    ubus_context *ctx = connect();
    const size_t invoke_attrs = 8 + pad4(4 + sizeof("take")); // OBJID, METHOD
    const size_t fwd = forward_overhead();

    // From values whose forwarded call just fits to values whose call itself is too big.
    const size_t first = kMax - invoke_attrs - 8 - 4 - fwd - 12;
    const size_t last = kMax - invoke_attrs - 8 - 4 + 12;
    int delivered = 0, refused = 0;
    for (size_t value = first; value <= last; value++) {
        size_t root = root_with_string(invoke_attrs, value);
        blob_buf b{};
        blob_buf_init(&b, 0);
        blobmsg_add_string(&b, "s", std::string(value - 1, 'c').c_str());
        Got got;
        int rc = ubus_invoke(ctx, id, "take", b.head, got_cb, &got, 5000);
        blob_buf_free(&b);
        if (root + fwd <= kMax) {
            EXPECT_EQ(rc, 0) << "root " << root;
            EXPECT_EQ(got.n, long(value - 1)) << "root " << root;
            delivered++;
        } else {
            EXPECT_EQ(rc, UBUS_STATUS_INVALID_ARGUMENT) << "root " << root;
            EXPECT_EQ(got.replies, 0) << "root " << root;
            refused++;
        }
        ASSERT_EQ(ubus_invoke(ctx, id, "ping", nullptr, nullptr, nullptr, 5000), 0)
            << "after a call with a root of " << root << " bytes";
    }
    EXPECT_GT(delivered, 0);
    EXPECT_GT(refused, 0);
}

// Replies of every size around the limit: what fits reaches the caller, what does not is
// refused by the server's library (the handler gets "No response" from ubus_send_reply), and
// the server stays on the bus.
TEST_F(BusLimits, RepliesAroundTheLimit)
{
    uint32_t id = start_server();
    ASSERT_NE(id, 0u);
    ubus_context *ctx = connect();
    const size_t reply_attrs = 8; // OBJID
    const size_t at_limit = kMax - reply_attrs - 8 - 4;
    int delivered = 0, refused = 0;
    for (size_t value = at_limit - 12; value <= at_limit + 12; value++) {
        size_t root = root_with_string(reply_attrs, value);
        blob_buf b{};
        blob_buf_init(&b, 0);
        blobmsg_add_u32(&b, "len", uint32_t(value));
        Got got;
        int rc = ubus_invoke(ctx, id, "give", b.head, got_cb, &got, 5000);
        blob_buf_free(&b);
        if (root <= kMax) {
            EXPECT_EQ(rc, 0) << "root " << root;
            EXPECT_EQ(got.s, value - 1) << "root " << root;
            delivered++;
        } else {
            EXPECT_EQ(rc, UBUS_STATUS_NO_DATA) << "root " << root;
            EXPECT_EQ(got.replies, 0) << "root " << root;
            refused++;
        }
        ASSERT_EQ(ubus_invoke(ctx, id, "ping", nullptr, nullptr, nullptr, 5000), 0)
            << "after a reply with a root of " << root << " bytes";
    }
    EXPECT_GT(delivered, 0);
    EXPECT_GT(refused, 0);
}

// The size a message announces costs the daemon nothing until its bytes arrive.
TEST_F(BusLimits, AnnouncedSizeIsNotMadeResident)
{
    restart_daemon_returning_memory();
    ASSERT_TRUE(daemon_answers());
    long before = rss_kib(ubusd_);
    ASSERT_GT(before, 0);

    std::vector<int> conns;
    for (int i = 0; i < 400; i++) {
        int fd = raw_connect();
        ASSERT_GE(fd, 0) << i;
        // A ping announcing the largest root, then 100 bytes of it.
        std::vector<uint8_t> start(12 + 100, 0);
        start[1] = UBUS_MSG_PING;
        ubox_store_be32(&start[8], uint32_t(kMax));
        raw_write(fd, start);
        conns.push_back(fd);
    }
    ASSERT_TRUE(daemon_answers());
    usleep(200000);
    long after = rss_kib(ubusd_);
    for (int fd : conns)
        close(fd);
    EXPECT_LT(after - before, 32 * 1024)
        << "ubusd grew from " << before << " to " << after << " KiB";
    EXPECT_TRUE(daemon_answers());
}

// Many connections sending most of a large message and stopping there: the daemon holds at
// most its cap for them (dropping the ones that stalled longest), and a whole large message
// still goes through.
TEST_F(BusLimits, PartlyReceivedMessagesStayUnderTheCap)
{
    restart_daemon_returning_memory();
    ASSERT_TRUE(daemon_answers());
    long before = rss_kib(ubusd_);

    constexpr int kConns = 24;
    const size_t body = kMax - 4096; // of the announced root
    struct Conn {
        int fd;
        std::vector<uint8_t> bytes;
        size_t sent = 0;
        bool dropped = false;
    };
    std::vector<Conn> conns(kConns);
    for (Conn &c : conns) {
        c.fd = raw_connect();
        ASSERT_GE(c.fd, 0);
        c.bytes.assign(12 + body, 0x55);
        std::fill(c.bytes.begin(), c.bytes.begin() + 12, 0);
        c.bytes[1] = UBUS_MSG_PING;
        ubox_store_be32(&c.bytes[8], uint32_t(kMax));
    }
    long peak = 0;
    for (int round = 0; round < 2000; round++) {
        bool busy = false;
        for (Conn &c : conns) {
            if (c.dropped || c.sent == c.bytes.size())
                continue;
            busy = true;
            ssize_t n = send(c.fd, c.bytes.data() + c.sent, c.bytes.size() - c.sent,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                c.sent += size_t(n);
            else if (n < 0 && errno != EAGAIN)
                c.dropped = true;
        }
        peak = std::max(peak, rss_kib(ubusd_));
        if (!busy)
            break;
        usleep(1000);
    }
    ASSERT_TRUE(daemon_answers());
    peak = std::max(peak, rss_kib(ubusd_));
    int dropped = 0;
    for (Conn &c : conns) {
        char x;
        pollfd p{c.fd, POLLIN, 0};
        if (c.dropped || (poll(&p, 1, 0) == 1 && recv(c.fd, &x, 1, MSG_DONTWAIT) == 0))
            dropped++;
    }
    // The cap is 8 MiB; the rest is slack for the daemon's own growth and read buffers.
    EXPECT_LT(peak - before, 14 * 1024) << "ubusd grew from " << before << " to " << peak << " KiB";
    EXPECT_GT(dropped, 0);

    // A whole message of the largest size is still answered.
    int fd = raw_connect();
    std::vector<uint8_t> ping(8 + kMax, 0);
    ping[1] = UBUS_MSG_PING;
    ubox_store_be32(&ping[8], uint32_t(kMax));
    size_t off = 0;
    while (off < ping.size()) {
        ssize_t n = write(fd, ping.data() + off, ping.size() - off);
        ASSERT_GT(n, 0);
        off += size_t(n);
    }
    EXPECT_EQ(raw_read(fd, 5000).size(), ping.size());
    close(fd);
    for (Conn &c : conns)
        close(c.fd);
}

// A burst of connections while the daemon is busy is queued by the kernel, not refused: the
// daemon listens with the system's largest backlog.
TEST_F(BusLimits, ConnectBurstIsQueued)
{
    int somaxconn = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
    const int burst = std::min(somaxconn, 512);
    if (burst <= 200)
        GTEST_SKIP() << "the system allows only " << somaxconn << " pending connections";
    ASSERT_TRUE(daemon_answers());

    std::vector<int> fds;
    int refused = 0;
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    strcpy(sun.sun_path, sock_.c_str());
    // The daemon accepts nothing while it is stopped (and goes on whatever happens here).
    kill(ubusd_, SIGSTOP);
    for (int i = 0; i < burst; i++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            ADD_FAILURE() << "socket: " << strerror(errno);
            break;
        }
        if (::connect(fd, reinterpret_cast<sockaddr *>(&sun), sizeof(sun)) < 0) {
            refused++;
            close(fd);
            continue;
        }
        fds.push_back(fd);
    }
    kill(ubusd_, SIGCONT);
    EXPECT_EQ(refused, 0) << "of " << burst;
    // Every queued connection is greeted.
    int greeted = 0;
    for (int fd : fds) {
        int fl = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        greeted += raw_read(fd, 5000).size() == 12;
        close(fd);
    }
    EXPECT_EQ(greeted, int(fds.size()));
}
