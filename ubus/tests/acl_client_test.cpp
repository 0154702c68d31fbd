// Client-side ACL entries (ubus_register_acl): a scripted bus daemon in a child process
// answers the ACL queries and announces new ACL generations; the test checks what the
// library keeps in acl_objects and what acl_for_each visits.
#include <libubus.h>

#include "../wire/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr uint32_t kClientId = 0x12345678;
constexpr uint32_t kEventObject = 0x1000;
constexpr uint32_t kTriggerObject = 999;

// One built message: its header, then its root attribute.
bool write_all(int fd, const ubus_wire::Frame &msg)
{
    // Sends the header and then the root attribute, each with one write call and no retry, so a
    // short write of either part returns false; a frame whose root_len is 0 sends only the header.
    const ssize_t root = ssize_t(msg.root_len);
    return write(fd, msg.hdr, ubus_wire::kHeaderSize) == ssize_t(ubus_wire::kHeaderSize) &&
           (root == 0 || write(fd, msg.root, msg.root_len) == root);
}

// Unlike write_all, this loops until len bytes have arrived and returns false on EOF or error,
// which is how serve notices that the client has hung up.
bool read_all(int fd, uint8_t *buf, size_t len)
{
    while (len) {
        const ssize_t n = read(fd, buf, len);
        if (n <= 0)
            return false;
        buf += n;
        len -= size_t(n);
    }
    return true;
}

// One rule row for acl_payload; a null user or group leaves that key out of the row, and a row
// with both set is one the library must skip.
struct Entry {
    const char *obj, *user, *group;
    int value;
};

/* The DATA payload of a query answer: {"seq": seq, "acl": [{obj, user|group, acl}...]}. */
std::vector<uint8_t> acl_payload(int seq, const std::vector<Entry> &entries)
{
    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_u32(&b, "seq", uint32_t(seq));
    void *list = blobmsg_open_array(&b, "acl");
    for (const Entry &e : entries) {
        void *t = blobmsg_open_table(&b, nullptr);
        blobmsg_add_string(&b, "obj", e.obj);
        if (e.user)
            blobmsg_add_string(&b, "user", e.user);
        if (e.group)
            blobmsg_add_string(&b, "group", e.group);
        void *acl = blobmsg_open_table(&b, "acl");
        blobmsg_add_u32(&b, "value", uint32_t(e.value));
        blobmsg_close_table(&b, acl);
        blobmsg_close_table(&b, t);
    }
    blobmsg_close_array(&b, list);
    // Copies only the payload under the buffer's head attribute, not the head's own header, so the
    // bytes can be put as the body of a DATA attribute.
    const auto *data = static_cast<const uint8_t *>(blob_data(b.head));
    std::vector<uint8_t> out(data, data + blob_len(b.head));
    // The vector already holds its own copy, so the blob buffer can be freed before returning.
    blob_buf_free(&b);
    return out;
}

/*
 * The daemon's script: query 1 answers generation 1 and is followed by the events
 * "sequence 1" (already known: must not cause a query) and "sequence 2"; query 2 answers
 * generation 2; a call to object 999 is followed by "sequence 3", whose query gets a bare
 * status (a daemon without ACL data).
 */
void serve(int listener)
{
    // Serves exactly one client connection; if accept fails the child ends at once with status 1.
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
        _exit(1);
    ubus_wire::Builder out;
    // Numbers the INVOKE messages the daemon starts on its own, counting 1, 2, 3 in send order.
    uint16_t event_seq = 1;
    // Counts the ACL queries received so far; which payload gets sent back depends on this count
    // alone.
    int queries = 0;

    auto send_event = [&](int sequence) {
        blob_buf b{};
        blob_buf_init(&b, 0);
        blobmsg_add_u32(&b, "sequence", uint32_t(sequence));
        // The event is an INVOKE of "ubus.acl.sequence" on kEventObject, the id this daemon gave
        // the client's ADD_OBJECT, with the body {"sequence": n}.
        out.reset(UBUS_MSG_INVOKE, event_seq++, 0)
            .put_u32(UBUS_ATTR_OBJID, kEventObject)
            .put_string(UBUS_ATTR_METHOD, "ubus.acl.sequence")
            .put(UBUS_ATTR_DATA, blob_data(b.head), blob_len(b.head));
        blob_buf_free(&b);
        write_all(fd, out.finish());
    };

    // HELLO is sent before anything is read, so the client gets kClientId as soon as it connects.
    write_all(fd, out.reset(UBUS_MSG_HELLO, 0, kClientId).finish());
    for (;;) {
        uint8_t pre[ubus_wire::kPreambleSize];
        if (!read_all(fd, pre, sizeof(pre)))
            break;
        // A negative length from root_payload_len ends the loop just as a read failure does.
        const long len = ubus_wire::root_payload_len(pre);
        if (len < 0)
            break;
        std::vector<uint8_t> payload(static_cast<size_t>(len));
        // A frame with an empty root skips the read, because payload.data() may be null for a
        // zero-sized vector.
        if (len && !read_all(fd, payload.data(), payload.size()))
            break;
        ubus_wire::AttrTable tb;
        ubus_wire::parse_attrs(payload.data(), payload.size(), tb);
        // In the preamble, byte 1 is the message type, bytes 2 and 3 hold the big-endian sequence
        // number, and bytes 4 to 7 hold the peer id.
        const uint8_t type = pre[1];
        const uint16_t seq = ubox_load_be16(pre + 2);
        const uint32_t peer = ubox_load_be32(pre + 4);
        // Every reply repeats the request's seq and peer so the client can match it to its pending
        // request.
        auto status = [&](uint32_t code) {
            write_all(fd, out.reset(UBUS_MSG_STATUS, seq, peer).put_u32(UBUS_ATTR_STATUS, code).finish());
        };

        // For object registration the reply is a DATA frame carrying the new object id, then
        // status 0, which gives the client's event object the id kEventObject.
        if (type == UBUS_MSG_ADD_OBJECT) {
            write_all(fd, out.reset(UBUS_MSG_DATA, seq, peer).put_u32(UBUS_ATTR_OBJID, kEventObject).finish());
            status(0);
        } else if (type == UBUS_MSG_INVOKE && tb[UBUS_ATTR_OBJID] && tb[UBUS_ATTR_METHOD]) {
            const uint32_t obj = ubus_wire::attr_u32(tb[UBUS_ATTR_OBJID]);
            const std::string method = ubus_wire::attr_str(tb[UBUS_ATTR_METHOD]);
            if (obj == UBUS_SYSTEM_OBJECT_ACL && method == "query") {
                ++queries;
                std::vector<uint8_t> data;
                // The third query gets no payload and so only a status, which is the "daemon
                // without ACL data" step; any query after the third gets a marker entry that would
                // make acl_objects.count non-zero in the test.
                if (queries == 1)
                    data = acl_payload(1, {{"net", "alice", nullptr, 1},
                                           {"net", nullptr, "staff", 2},
                                           {"net", "both", "set", 3}, /* invalid: skipped */
                                           {"other", "alice", nullptr, 4}});
                else if (queries == 2)
                    data = acl_payload(2, {{"net", "bob", nullptr, 5}});
                else if (queries > 3)
                    data = acl_payload(99, {{"unexpected", "query", nullptr, 0}});
                if (!data.empty())
                    write_all(fd, out.reset(UBUS_MSG_DATA, seq, peer)
                                      .put_u32(UBUS_ATTR_OBJID, obj)
                                      .put(UBUS_ATTR_DATA, data.data(), data.size())
                                      .finish());
                status(0);
                // The two events are sent only after the status of query 1, so the client already
                // holds generation 1 when "sequence 1" arrives; only "sequence 2" should bring on
                // query 2.
                if (queries == 1) {
                    send_event(1);
                    send_event(2);
                }
            } else if (obj == kTriggerObject) {
                status(0);
                // The status goes out before the event, so ubus_invoke in the test returns before
                // "sequence 3" is handled.
                send_event(3);
            } else {
                status(0); /* event registration */
            }
        }
        /* STATUS answers to delivered events are dropped, as the daemon does. */
    }
    close(fd);
    // _exit ends the child without running the test framework's or the process's exit handlers.
    _exit(0);
}

using Clock = std::chrono::steady_clock;

// Checks the predicate before each 20 ms slice of the event loop, so a condition that already
// holds returns true without running the loop; it returns false once max_ms has passed.
template <class Pred> bool run_until(Pred done, int max_ms = 3000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(max_ms);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        uloop_run_timeout(20);
    }
    return true;
}

/* Values of the "acl" blocks acl_for_each visits for a request. */
std::vector<int> matching(const char *user, const char *group, const char *object)
{
    // The field order is user, group, object; a null user makes the key incomplete, and the test
    // expects no matches for such a key.
    ubus_acl_key key = {user, group, object};
    std::vector<int> out;
    acl_object *o;
    acl_for_each(o, &key)
    {
        // o->acl is the entry's "acl" table, whose first and only child is the "value" u32 written
        // by acl_payload.
        blob_attr *value = static_cast<blob_attr *>(blobmsg_data(o->acl));
        out.push_back(int(blobmsg_get_u32(value)));
    }
    // Sorted so the checks don't depend on the order acl_for_each visits entries.
    std::sort(out.begin(), out.end());
    return out;
}

class AclClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/acltest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        sock = dir + "/ubus.sock";
        // The listener is created and bound before fork, so the child accepts on it and the parent
        // only closes its own copy.
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        snprintf(sun.sun_path, sizeof(sun.sun_path), "%s", sock.c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&sun), sizeof(sun)), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        daemon = fork();
        // serve never returns; it ends the child with _exit.
        if (daemon == 0)
            serve(listener);
        close(listener);
        // The event loop is set up only in the parent, after fork.
        ASSERT_EQ(uloop_init(), 0);
    }

    void TearDown() override
    {
        // The context is freed before uloop_done; the daemon is then killed with SIGKILL and
        // reaped, whatever state its script has reached.
        if (ctx)
            ubus_free(ctx);
        uloop_done();
        if (daemon > 0) {
            kill(daemon, SIGKILL);
            waitpid(daemon, nullptr, 0);
        }
        unlink(sock.c_str());
        rmdir(dir.c_str());
    }

    std::string dir, sock;
    pid_t daemon = -1;
    ubus_context *ctx = nullptr;
};

TEST_F(AclClientTest, EntriesFollowTheDaemonsGenerations)
{
    ctx = ubus_connect(sock.c_str());
    ASSERT_NE(ctx, nullptr);
    ubus_add_uloop(ctx);

    ASSERT_EQ(ubus_register_acl(ctx), 0);
    /* Generation 1 is there when the call returns; the rule naming both is left out. */
    EXPECT_EQ(acl_objects.count, 3u);
    // alice in staff matches the user rule (1) and the group rule (2) on "net", but not the
    // "other" rule (4).
    EXPECT_EQ(matching("alice", "staff", "net"), (std::vector<int>{1, 2}));
    EXPECT_EQ(matching("carol", "staff", "net"), (std::vector<int>{2}));
    EXPECT_EQ(matching("alice", "wheel", "other"), (std::vector<int>{4}));
    EXPECT_EQ(matching("alice", "wheel", "missing"), (std::vector<int>{}));
    EXPECT_EQ(matching(nullptr, "staff", "net"), (std::vector<int>{})) << "incomplete key";

    /* "sequence 1" is the generation already loaded; "sequence 2" reloads. */
    ASSERT_TRUE(run_until([] { return matching("bob", "x", "net") == std::vector<int>{5}; }));
    // The new generation replaces the whole set: only bob's entry is left, and alice's rules from
    // generation 1 are gone.
    EXPECT_EQ(acl_objects.count, 1u);
    EXPECT_EQ(matching("alice", "staff", "net"), (std::vector<int>{}));

    /* A generation without ACL data leaves nothing. */
    EXPECT_EQ(ubus_invoke(ctx, kTriggerObject, "next", nullptr, nullptr, nullptr, 2000), 0);
    ASSERT_TRUE(run_until([] { return acl_objects.count == 0; }));
    // Runs the loop a few more times so that an unexpected fourth query could land; its marker
    // entry would make the count 1.
    for (int i = 0; i < 5; ++i) uloop_run_timeout(10);
    EXPECT_EQ(acl_objects.count, 0u);
}

} // namespace
