// Losing the bus: a server connected with ubus_auto_connect comes back with all its objects
// when the daemon restarts or drops it, and requests of a lost connection end.
#include "bus_fixture.h"

#include <fstream>
#include <sstream>

using namespace bustest;

namespace {

// Server in a process of its own: objects "auto.a" and "auto.b" of one type, registered by the
// connect callback of an auto-connected context.
//   count   replies {"connects": times the connect callback ran}
//   garble  writes a frame the daemon refuses, which makes it drop the connection
ubus_auto_conn g_conn;
int g_connects;
blob_buf g_b;

int m_count(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *)
{
    blob_buf_init(&g_b, 0);
    blobmsg_add_u32(&g_b, "connects", uint32_t(g_connects));
    ubus_send_reply(ctx, req, g_b.head);
    return 0;
}

int m_garble(ubus_context *ctx, ubus_object *, ubus_request_data *, const char *, blob_attr *)
{
    static const uint8_t bad[12] = {0, UBUS_MSG_PING, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2};
    (void)!write(ctx->sock.fd, bad, sizeof(bad));
    return 0;
}

const ubus_method auto_methods[] = {UBUS_METHOD_NOARG("count", m_count),
                                    UBUS_METHOD_NOARG("garble", m_garble)};
ubus_object_type auto_type = UBUS_OBJECT_TYPE("auto", auto_methods);
ubus_object auto_a = {{nullptr, nullptr}, "auto.a", 0, nullptr, &auto_type, nullptr, false,
                      auto_methods, int(ARRAY_SIZE(auto_methods))};
ubus_object auto_b = {{nullptr, nullptr}, "auto.b", 0, nullptr, &auto_type, nullptr, false,
                      auto_methods, int(ARRAY_SIZE(auto_methods))};

void on_connect(ubus_context *ctx)
{
    g_connects++;
    ubus_add_object(ctx, &auto_a);
    ubus_add_object(ctx, &auto_b);
}

pid_t start_auto_server(const std::string &sock)
{
    pid_t pid = fork();
    if (pid == 0) {
        static std::string path = sock;
        uloop_init();
        g_conn.path = path.c_str();
        g_conn.cb = on_connect;
        ubus_auto_connect(&g_conn);
        uloop_run();
        _exit(0);
    }
    return pid;
}

void connects_cb(ubus_request *req, int, blob_attr *msg)
{
    static const blobmsg_policy p = {"connects", BLOBMSG_TYPE_INT32};
    blob_attr *tb;
    blobmsg_parse(&p, 1, &tb, blob_data(msg), unsigned(blob_len(msg)));
    if (tb)
        *static_cast<int *>(req->priv) = int(blobmsg_get_u32(tb));
}

// CPU time (user and system, in clock ticks) a process has used.
long cpu_ticks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> f; i++) {
        if (i == 14)
            utime = atol(f.c_str());
        if (i == 15) {
            stime = atol(f.c_str());
            break;
        }
    }
    return utime + stime;
}

class Reconnect : public BusTest {
protected:
    void TearDown() override
    {
        stop(server_);
        BusTest::TearDown();
    }

    void restart_daemon()
    {
        stop(ubusd_);
        ubusd_ = spawn({env_or("UBUSD", UBUSD_PATH), "-s", sock_});
    }

    // Polls until both objects answer "count" on a fresh connection; the callback count seen.
    int wait_for_objects(int ms = 10000)
    {
        for (int waited = 0; waited < ms; waited += 50) {
            ubus_context *c = ubus_connect(sock_.c_str());
            int a = -1, b = -1;
            if (c) {
                uint32_t ida, idb;
                if (!ubus_lookup_id(c, "auto.a", &ida) && !ubus_lookup_id(c, "auto.b", &idb)) {
                    ubus_invoke(c, ida, "count", nullptr, connects_cb, &a, 1000);
                    ubus_invoke(c, idb, "count", nullptr, connects_cb, &b, 1000);
                }
                ubus_free(c);
            }
            if (a > 0 && a == b)
                return a;
            usleep(50000);
        }
        return -1;
    }

    bool server_alive()
    {
        int st;
        return waitpid(server_, &st, WNOHANG) == 0;
    }

    pid_t server_ = -1;
};

} // namespace

TEST_F(Reconnect, AutoConnectedServerComesBackAfterTheDaemonRestarts)
{
    server_ = start_auto_server(sock_);
    ASSERT_EQ(wait_for_objects(), 1);

    // While the daemon is away the server waits quietly (it retries once a second).
    stop(ubusd_);
    long cpu_before = cpu_ticks(server_);
    usleep(1500000);
    EXPECT_LT(cpu_ticks(server_) - cpu_before, 30) << "the server kept busy without its bus";
    restart_daemon();

    // Both objects again, added by the library: the connect callback ran only once.
    EXPECT_EQ(wait_for_objects(), 1);
    EXPECT_TRUE(server_alive());

    // And once more.
    restart_daemon();
    EXPECT_EQ(wait_for_objects(), 1);
    EXPECT_TRUE(server_alive());
}

TEST_F(Reconnect, AutoConnectedServerComesBackAfterTheDaemonDropsIt)
{
    server_ = start_auto_server(sock_);
    ASSERT_EQ(wait_for_objects(), 1);
    ubus_context *ctx = connect();
    uint32_t id;
    ASSERT_EQ(ubus_lookup_id(ctx, "auto.a", &id), 0);
    // The daemon refuses the frame and closes the server's connection.
    ubus_invoke(ctx, id, "garble", nullptr, nullptr, nullptr, 1000);
    EXPECT_EQ(wait_for_objects(), 1);
    EXPECT_TRUE(server_alive());
}

// A request waiting when the connection goes ends with "Connection failed", and the
// connection-lost callback runs once.
TEST_F(Reconnect, PendingRequestsEndWhenTheConnectionIsLost)
{
    start_probe();
    ubus_context *ctx = connect();
    uint32_t id;
    ASSERT_EQ(ubus_lookup_id(ctx, "probe", &id), 0);
    static int status, lost;
    status = -1;
    lost = 0;
    ctx->connection_lost = [](ubus_context *) { lost++; };
    ubus_request req;
    ASSERT_EQ(ubus_invoke_async(ctx, id, "hang", nullptr, &req), 0);
    req.complete_cb = [](ubus_request *, int ret) { status = ret; };
    ubus_complete_request_async(ctx, &req);

    stop(ubusd_);
    EXPECT_TRUE(pump(ctx, [] { return status >= 0; }));
    EXPECT_EQ(status, UBUS_STATUS_CONNECTION_FAILED);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(ubus_invoke(ctx, id, "echo", nullptr, nullptr, nullptr, 1000),
              UBUS_STATUS_CONNECTION_FAILED);
}
