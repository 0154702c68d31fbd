// `ubus monitor`: each message's attributes printed in attribute order (as the public command
// line prints them), whatever order they came in, once each.
#include "bus_fixture.h"

#include <grp.h>
#include <pwd.h>
#include <thread>

using namespace bustest;

namespace {

std::vector<uint8_t> attr(int id, const void *data, size_t len)
{
    std::vector<uint8_t> a((len + 4 + 3) & ~size_t(3), 0);
    ubox_store_be32(a.data(), uint32_t(id) << 24 | uint32_t(len + 4));
    memcpy(a.data() + 4, data, len);
    return a;
}

std::vector<uint8_t> attr_u32(int id, uint32_t v)
{
    uint8_t b[4];
    ubox_store_be32(b, v);
    return attr(id, b, 4);
}

std::string hex8(uint32_t v)
{
    char s[16];
    snprintf(s, sizeof(s), "%08x", v);
    return s;
}

// Runs `ubus monitor` with `args` for a second while `traffic` runs; its output.
template <typename F>
std::string monitor(const std::string &sock, std::vector<std::string> args, F traffic)
{
    CliResult mon;
    args.insert(args.begin(), {"-t", "1"});
    args.push_back("monitor");
    std::thread t([&] { mon = run_cli(sock, args); });
    usleep(400000);
    traffic();
    t.join();
    return mon.out;
}

} // namespace

TEST_F(BusTest, CliMonitorPrintsAttributesInAttributeOrder)
{
    if (getuid() != 0 || getgid() != 0)
        GTEST_SKIP() << "monitoring needs root";
    start_probe();
    const std::string user = getpwuid(getuid())->pw_name, grp = getgrgid(getgid())->gr_name;

    // The call as the daemon forwards it carries OBJID, METHOD, USER, GROUP, DATA.
    uint32_t probe_id = 0;
    std::string out = monitor(sock_, {"-m", "invoke", "-M", "t"}, [&] {
        ubus_context *ctx = connect();
        ubus_lookup_id(ctx, "probe", &probe_id);
        run_cli(sock_, {"call", "probe", "echo", R"({"x":1})"});
    });
    std::string line = "         invoke: {\"objid\":" + std::to_string(int32_t(probe_id)) +
                       ",\"method\":\"echo\",\"data\":{\"x\":1},\"user\":\"" + user +
                       "\",\"group\":\"" + grp + "\"}\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;

    // A message with its attributes out of order, one twice and one of the wrong size.
    uint32_t client = 0;
    int fd = raw_connect(&client);
    ASSERT_GE(fd, 0);
    out = monitor(sock_, {"-m", "ping", "-M", "r"}, [&] {
        blob_buf b{};
        blob_buf_init(&b, 0);
        blobmsg_add_string(&b, "k", "v");
        std::vector<uint8_t> body;
        for (const auto &a : {attr(UBUS_ATTR_DATA, blob_data(b.head), blob_len(b.head)),
                              attr(UBUS_ATTR_USER, "u", 2), attr(UBUS_ATTR_METHOD, "m", 2),
                              attr_u32(UBUS_ATTR_OBJID, 7), attr(UBUS_ATTR_STATUS, "abc", 3),
                              attr(UBUS_ATTR_ACTIVE, "\5", 1),
                              attr_u32(UBUS_ATTR_OBJID, 0x80000001u)})
            body.insert(body.end(), a.begin(), a.end());
        blob_buf_free(&b);
        std::vector<uint8_t> msg = {0, UBUS_MSG_PING, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0};
        ubox_store_be32(&msg[8], uint32_t(body.size() + 4));
        msg.insert(msg.end(), body.begin(), body.end());
        raw_write(fd, msg);
        raw_read(fd);
    });
    close(fd);
    EXPECT_EQ(out, "<- " + hex8(client) + " #00000000           ping: "
                   "{\"objid\":-2147483647,\"method\":\"m\",\"data\":{\"k\":\"v\"},\"active\":true,"
                   "\"user\":\"u\"}\n");
}
