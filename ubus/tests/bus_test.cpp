// The bus daemon and the client library together: routing, replies, events, subscriptions,
// the wire bytes other implementations rely on, and a daemon that survives hostile clients.
#include "bus_fixture.h"

#include <libubox/blobmsg_json.h>

#include <pwd.h>
#include <random>
#include <string>

using namespace bustest;

namespace {

// Holds one JSON string per DATA reply. Callers reset it with `r = {}` before each call because
// collect only appends.
struct Replies {
    std::vector<std::string> json;
};

// Data callback for ubus_invoke. The request's priv points at a Replies, and each DATA message is
// rendered as JSON and appended, so a method that answers twice yields two entries. A rendering
// that fails is stored as "(null)", so the count still matches the number of messages.
void collect(ubus_request *req, int, blob_attr *msg)
{
    auto *r = static_cast<Replies *>(req->priv);
    char *s = blobmsg_format_json(msg, true);
    r->json.emplace_back(s ? s : "(null)");
    free(s);
}

// Resolves "probe" afresh on every call and returns the lookup error unchanged, so once the object
// is gone a call reports NOT_FOUND without invoking anything. A null json sends an empty message.
// The result is ubus_invoke's status: the handler's return value, or a timeout after `timeout`
// milliseconds.
int call(ubus_context *ctx, const char *method, const char *json, Replies *out, int timeout = 3000)
{
    uint32_t id;
    int rc = ubus_lookup_id(ctx, "probe", &id);
    if (rc)
        return rc;
    // The buffer must live until ubus_invoke has sent it, and it is freed right after, whatever rc
    // is.
    blob_buf b{};
    blob_buf_init(&b, 0);
    if (json)
        blobmsg_add_json_from_string(&b, json);
    rc = ubus_invoke(ctx, id, method, b.head, collect, out, timeout);
    blob_buf_free(&b);
    return rc;
}

// Parses whitespace-separated hex bytes. %2x reads at most two digits after skipping spaces, and
// %n advances past them, so "00 0a" gives {0x00, 0x0a}. Parsing stops at the end or at the first
// non-hex character. Adjacent literals joined without a space still parse correctly, because every
// byte is written as exactly two digits.
std::vector<uint8_t> hex(const char *text)
{
    std::vector<uint8_t> v;
    unsigned x;
    int n;
    while (sscanf(text, " %2x%n", &x, &n) == 1) {
        v.push_back(uint8_t(x));
        text += n;
    }
    return v;
}

// Stores x big-endian at byte offset off. off + 4 must not exceed v.size(), since &v[off] is not
// range-checked.
void put_be32(std::vector<uint8_t> &v, size_t off, uint32_t x) { ubox_store_be32(&v[off], x); }

} // namespace

TEST_F(BusTest, CallRepliesStatusesAndDeferredReplies)
{
    start_probe();
    ubus_context *ctx = connect();
    ASSERT_NE(ctx, nullptr);

    Replies r;
    // echo hands its argument back, so the reply must equal the sent JSON text exactly, including
    // key order and nesting.
    EXPECT_EQ(call(ctx, "echo", R"({"id":7,"msg":"hi","nested":{"a":[1,2]}})", &r), 0);
    ASSERT_EQ(r.json.size(), 1u);
    EXPECT_EQ(r.json[0], R"({"id":7,"msg":"hi","nested":{"a":[1,2]}})");

    r = {};
    EXPECT_EQ(call(ctx, "multi", nullptr, &r), 0);
    EXPECT_EQ(r.json, (std::vector<std::string>{R"({"part":1})", R"({"part":2})"}));

    r = {};
    EXPECT_EQ(call(ctx, "defer", nullptr, &r), 0);
    EXPECT_EQ(r.json, std::vector<std::string>{R"({"deferred":true})"});

    // Any integer a handler returns reaches the caller as the status.
    for (int code : {2, 8, 99}) {
        r = {};
        EXPECT_EQ(call(ctx, "status", ("{\"code\":" + std::to_string(code) + "}").c_str(), &r), code);
        // A non-zero status comes with no DATA, so nothing is collected.
        EXPECT_TRUE(r.json.empty());
    }
    // An unknown method on a known object gives METHOD_NOT_FOUND. Unknown object names and ids,
    // below, give NOT_FOUND instead.
    EXPECT_EQ(call(ctx, "nosuchmethod", nullptr, &r), UBUS_STATUS_METHOD_NOT_FOUND);

    uint32_t id;
    EXPECT_EQ(ubus_lookup_id(ctx, "nosuchobject", &id), UBUS_STATUS_NOT_FOUND);
    // An id that was never registered is rejected with NOT_FOUND, so no data callback or priv is
    // needed.
    EXPECT_EQ(ubus_invoke(ctx, 0x12345678, "x", nullptr, nullptr, nullptr, 1000), UBUS_STATUS_NOT_FOUND);
}

TEST_F(BusTest, UnansweredCallTimesOutAndConnectionStaysUsable)
{
    start_probe();
    ubus_context *ctx = connect();
    Replies r;
    // The 200 ms limit keeps the wait short. The echo that follows shows the timed-out request
    // left nothing that blocks later calls on the same context.
    EXPECT_EQ(call(ctx, "hang", nullptr, &r, 200), UBUS_STATUS_TIMEOUT);
    EXPECT_EQ(call(ctx, "echo", R"({"x":1})", &r), 0);
    EXPECT_EQ(r.json.back(), R"({"x":1})");
}

TEST_F(BusTest, CallerAnsweredAtOnceWhenOwnerGoesAwayMidCall)
{
    start_probe();
    ubus_context *ctx = connect();
    Replies r;
    // Without the daemon's answer this would wait for the full 30 s and report a timeout.
    EXPECT_EQ(call(ctx, "quit", nullptr, &r, 30000), UBUS_STATUS_NOT_FOUND);
    uint32_t id;
    // Once the owner has exited, its object is gone, so a fresh lookup fails as well.
    EXPECT_EQ(ubus_lookup_id(ctx, "probe", &id), UBUS_STATUS_NOT_FOUND);
}

TEST_F(BusTest, AsyncInvokeCompletesFromTheLoop)
{
    start_probe();
    ubus_context *ctx = connect();
    uint32_t id;
    ASSERT_EQ(ubus_lookup_id(ctx, "probe", &id), 0);
    // Static so the capture-less lambda below, which must convert to a plain function pointer, can
    // reach them. done_status starts at -1 so completion can be told apart from a status of 0.
    static Replies r;
    static int done_status = -1;
    ubus_request req;
    ASSERT_EQ(ubus_invoke_async(ctx, id, "defer", nullptr, &req), 0);
    // The callbacks are filled in after ubus_invoke_async returns and before pump runs the loop,
    // where the replies are handled.
    req.data_cb = collect;
    req.priv = &r;
    req.complete_cb = [](ubus_request *, int ret) { done_status = ret; };
    ubus_complete_request_async(ctx, &req);
    EXPECT_TRUE(pump(ctx, [] { return done_status >= 0; }));
    EXPECT_EQ(done_status, 0);
    EXPECT_EQ(r.json, std::vector<std::string>{R"({"deferred":true})"});
}

TEST_F(BusTest, LookupListsTypedObjectsInPathOrderAndByPrefix)
{
    start_probe();
    ubus_context *ctx = connect();
    // Wraps ubus_lookup with a capture-less callback that appends each matched object's path to
    // the vector passed through priv.
    auto list = [&](const char *path, std::vector<std::string> *paths) {
        return ubus_lookup(
            ctx, path,
            [](ubus_context *, ubus_object_data *o, void *p) {
                static_cast<std::vector<std::string> *>(p)->push_back(o->path);
            },
            paths);
    };
    std::vector<std::string> all, prefix, none;
    // A null path lists every object in path order. A trailing `*` matches by prefix, and
    // "probe.*" leaves out "probe" itself. No match gives NOT_FOUND and an empty pattern gives
    // INVALID_ARGUMENT.
    EXPECT_EQ(list(nullptr, &all), 0);
    EXPECT_EQ(all, (std::vector<std::string>{"probe", "probe.other"}));
    EXPECT_EQ(list("probe.*", &prefix), 0);
    EXPECT_EQ(prefix, std::vector<std::string>{"probe.other"});
    EXPECT_EQ(list("zz*", &none), UBUS_STATUS_NOT_FOUND);
    EXPECT_EQ(list("", &none), UBUS_STATUS_INVALID_ARGUMENT);
}

TEST_F(BusTest, ObjectsAddRemoveAndDuplicatePaths)
{
    // Two separate connections, so ownership of an object can be checked across clients.
    ubus_context *a = connect();
    ubus_context *b = connect();
    // Static so the method table and type outlive every call in this body that refers to them.
    static const ubus_method methods[] = {{"m", nullptr, 0, 0, nullptr, 0}};
    static ubus_object_type type = UBUS_OBJECT_TYPE("t", methods);
    ubus_object o1{}, o2{};
    // Both objects share one name and one type, so the second add is a duplicate path.
    o1.name = o2.name = "dup";
    o1.type = o2.type = &type;
    o1.methods = o2.methods = methods;
    o1.n_methods = o2.n_methods = 1;
    ASSERT_EQ(ubus_add_object(a, &o1), 0);
    EXPECT_NE(o1.id, 0u);
    EXPECT_NE(type.id, 0u);
    EXPECT_EQ(ubus_add_object(b, &o2), UBUS_STATUS_INVALID_ARGUMENT);
    // Only the connection that added an object may remove it.
    EXPECT_EQ(ubus_remove_object(b, &o1), UBUS_STATUS_PERMISSION_DENIED);
    EXPECT_EQ(ubus_remove_object(a, &o1), 0);
    // Removal resets o1.id, and type.id drops to 0 once no object uses the type. After that, b can
    // register the same path.
    EXPECT_EQ(o1.id, 0u);
    EXPECT_EQ(type.id, 0u) << "last user of the type went away";
    EXPECT_EQ(ubus_add_object(b, &o2), 0);
}

TEST_F(BusTest, EventsReachMatchingListenersButNotTheSender)
{
    start_probe();
    ubus_context *listener = connect();
    ubus_context *sender = connect();
    // Static because the callback is a capture-less lambda. It is cleared first so nothing from an
    // earlier run remains.
    static std::vector<std::string> got;
    got.clear();
    static ubus_event_handler ev;
    // The handler is zeroed so that only cb is set when it is registered.
    memset(&ev, 0, sizeof(ev));
    ev.cb = [](ubus_context *, ubus_event_handler *, const char *type, blob_attr *msg) {
        char *s = blobmsg_format_json(msg, true);
        got.push_back(std::string(type) + " " + s);
        free(s);
    };
    // One handler is registered under three patterns, and each matching event calls cb once with
    // its type.
    ASSERT_EQ(ubus_register_event_handler(listener, &ev, "foo.*"), 0);
    ASSERT_EQ(ubus_register_event_handler(listener, &ev, "exact"), 0);
    ASSERT_EQ(ubus_register_event_handler(listener, &ev, "ubus.object.*"), 0);

    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_json_from_string(&b, R"({"a":1,"b":[true,"s"]})");
    EXPECT_EQ(ubus_send_event(sender, "foo.x", b.head), 0);
    // An exact pattern does not match a longer name. Names starting with "ubus." are reserved, so
    // a client sending one gets PERMISSION_DENIED.
    EXPECT_EQ(ubus_send_event(sender, "exactly", b.head), 0); // no match
    // A null message reaches the listener as an empty table, which prints as "exact {}".
    EXPECT_EQ(ubus_send_event(sender, "exact", nullptr), 0);
    EXPECT_EQ(ubus_send_event(sender, "ubus.fake", b.head), UBUS_STATUS_PERMISSION_DENIED);
    EXPECT_EQ(ubus_send_event(listener, "foo.self", b.head), 0); // own events are not echoed
    blob_buf_free(&b);

    // Removing an object announces it.
    Replies r;
    // The return value is ignored. What matters is that the probe exits and its objects go away.
    call(sender, "quit", nullptr, &r, 3000);

    // Waits for four entries, but only got[0] to got[2] are examined.
    EXPECT_TRUE(pump(listener, [] { return got.size() >= 4; }));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], R"(foo.x {"a":1,"b":[true,"s"]})");
    EXPECT_EQ(got[1], "exact {}");
    // rfind with position 0 is a prefix test: it returns 0 only when got[2] starts with that text.
    EXPECT_EQ(got[2].rfind("ubus.object.remove {\"id\":", 0), 0u) << got[2];
    EXPECT_NE(got[2].find("\"path\":\"probe"), std::string::npos);
}

TEST_F(BusTest, SubscribeNotifyAndTargetRemoval)
{
    start_probe();
    ubus_context *ctx = connect();
    // Static for the capture-less callbacks. removed_target stays 0 until a removal is reported.
    static std::vector<std::string> notes;
    static uint32_t removed_target;
    notes.clear();
    removed_target = 0;
    static ubus_subscriber sub;
    memset(&sub, 0, sizeof(sub));
    sub.cb = [](ubus_context *, ubus_object *, ubus_request_data *, const char *method,
                blob_attr *msg) {
        char *s = blobmsg_format_json(msg, true);
        notes.push_back(std::string(method) + " " + s);
        free(s);
        return 0;
    };
    // Records the id of the subscribed object that went away.
    sub.remove_cb = [](ubus_context *, ubus_subscriber *, uint32_t id) { removed_target = id; };
    ASSERT_EQ(ubus_register_subscriber(ctx, &sub), 0);
    uint32_t probe;
    ASSERT_EQ(ubus_lookup_id(ctx, "probe", &probe), 0);
    ASSERT_EQ(ubus_subscribe(ctx, &sub, probe), 0);
    // Subscribing to an id nobody registered fails with NOT_FOUND.
    EXPECT_EQ(ubus_subscribe(ctx, &sub, 0x7777777), UBUS_STATUS_NOT_FOUND);

    // The probe notifies while we are blocked in the call; our answer comes after the call
    // returns, so the notifier sees a timeout for us but the notification still arrives.
    ubus_context *caller = connect();
    Replies r;
    // The call comes from a second connection, so ctx only handles the notification later, when
    // pump runs its loop.
    ASSERT_EQ(call(caller, "notify", nullptr, &r, 5000), 0);
    ASSERT_EQ(r.json.size(), 1u);
    EXPECT_NE(r.json[0].find("\"active\":true"), std::string::npos) << r.json[0];
    EXPECT_TRUE(pump(ctx, [] { return !notes.empty(); }));
    EXPECT_EQ(notes, std::vector<std::string>{R"(tick {"n":1})"});

    EXPECT_EQ(ubus_unsubscribe(ctx, &sub, probe), 0);
    // A second unsubscribe of the same target fails with NOT_FOUND.
    EXPECT_EQ(ubus_unsubscribe(ctx, &sub, probe), UBUS_STATUS_NOT_FOUND);
    // Resubscribing before quit lets remove_cb fire with the probe's id when its owner exits.
    ASSERT_EQ(ubus_subscribe(ctx, &sub, probe), 0);
    call(caller, "quit", nullptr, &r, 3000);
    EXPECT_TRUE(pump(ctx, [] { return removed_target != 0; }));
    EXPECT_EQ(removed_target, probe);
}

TEST_F(BusTest, WireBytesMatchTheReferenceExchange)
{
    start_probe();
    uint32_t client_id;
    int fd = raw_connect(&client_id);
    ASSERT_GE(fd, 0);
    EXPECT_GT(client_id, 1u);

    // Lookup of "probe", seq 1: DATA with the object, then STATUS 0.
    raw_write(fd, hex("00 04 00 01 00 00 00 00 00 00 00 10 02 00 00 0a 70 72 6f 62 65 00 00 00"));
    // The DATA reply is parsed rather than matched byte for byte, because it carries ids assigned
    // at run time. Only its type byte at index 1 is checked directly.
    std::vector<uint8_t> data = raw_read(fd);
    ASSERT_GE(data.size(), 12u);
    EXPECT_EQ(data[1], UBUS_MSG_DATA);
    EXPECT_EQ(raw_read(fd), hex("00 01 00 01 00 00 00 00 00 00 00 0c 01 00 00 08 00 00 00 00"));
    blob_attr *tb[UBUS_ATTR_MAX];
    static const blob_attr_info info[UBUS_ATTR_MAX] = {};
    // Attributes begin at offset 8, after the fixed message header. blob_parse files each one in
    // tb by its id.
    blob_parse(reinterpret_cast<blob_attr *>(&data[8]), tb, info, UBUS_ATTR_MAX);
    ASSERT_TRUE(tb[UBUS_ATTR_OBJID] && tb[UBUS_ATTR_OBJPATH] && tb[UBUS_ATTR_SIGNATURE] && tb[UBUS_ATTR_OBJTYPE]);
    EXPECT_STREQ(blob_get_string(tb[UBUS_ATTR_OBJPATH]), "probe");

    // PING echoes the body as DATA, then STATUS.
    std::vector<uint8_t> ping = hex("00 03 00 02 00 00 00 00 00 00 00 0c 03 00 00 08 00 00 00 2a");
    raw_write(fd, ping);
    // The echo must equal the request, with only the type byte at index 1 changed to DATA.
    std::vector<uint8_t> echo = ping;
    echo[1] = UBUS_MSG_DATA;
    EXPECT_EQ(raw_read(fd), echo);
    EXPECT_EQ(raw_read(fd)[1], UBUS_MSG_STATUS);

    // Our own object: add "raw" with method "m"; a call to it arrives as the reference bytes.
    // Signature: method "m" without arguments (an empty table).
    std::vector<uint8_t> add = hex("00 06 00 03 00 00 00 00 00 00 00 18 02 00 00 08 72 61 77 00"
                                   "06 00 00 0c 82 00 00 08 00 01 6d 00");
    raw_write(fd, add);
    std::vector<uint8_t> added = raw_read(fd);
    ASSERT_EQ(added[1], UBUS_MSG_DATA);
    blob_parse(reinterpret_cast<blob_attr *>(&added[8]), tb, info, UBUS_ATTR_MAX);
    ASSERT_TRUE(tb[UBUS_ATTR_OBJID] && tb[UBUS_ATTR_OBJTYPE]);
    // The id the daemon gave the new object. It is written into the expected bytes below.
    uint32_t raw_obj = blob_get_u32(tb[UBUS_ATTR_OBJID]);
    EXPECT_EQ(raw_read(fd)[1], UBUS_MSG_STATUS);

    ubus_context *caller = connect();
    ubus_request req;
    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_u32(&b, "x", 42);
    for (int i = 0; i < 3; i++)
        caller->request_seq++; // the reference capture used seq 4
    ASSERT_EQ(ubus_invoke_async(caller, raw_obj, "m", b.head, &req), 0);
    blob_buf_free(&b);

    // The exact byte comparison is made only when running as the root user. Under any other user,
    // only the frame size is checked.
    std::string user = getpwuid(getuid())->pw_name;
    std::vector<uint8_t> expect =
        hex("00 05 00 04 71 65 57 33 00 00 00 3c 03 00 00 08 d4 29 30 4c 04 00 00 06 6d 00 00 00"
            "0c 00 00 09 72 6f 6f 74 00 00 00 00 0d 00 00 09 72 6f 6f 74 00 00 00 00"
            "07 00 00 10 85 00 00 0c 00 01 78 00 00 00 00 2a");
    // Offsets 4 and 16 hold values assigned at run time (the caller's local id and the raw
    // object's id), so they are written into the expected bytes before comparing.
    put_be32(expect, 4, caller->local_id);
    put_be32(expect, 16, raw_obj);
    std::vector<uint8_t> fwd = raw_read(fd);
    if (user == "root") {
        EXPECT_EQ(fwd, expect);
    }
    ASSERT_GE(fwd.size(), 12u);

    // Our STATUS reply is relayed with peer = object id and the body unchanged.
    std::vector<uint8_t> status = hex("00 01 00 04 00 00 00 00 00 00 00 14 01 00 00 08 00 00 00 05"
                                      "03 00 00 08 00 00 00 00");
    // Offsets 4 and 24 are patched with the caller's local id and the object id, so the daemon can
    // match this reply to the pending request.
    put_be32(status, 4, caller->local_id);
    put_be32(status, 24, raw_obj);
    raw_write(fd, status);
    // The status carried in the written reply is what ubus_complete_request returns to the caller.
    EXPECT_EQ(ubus_complete_request(caller, &req, 3000), 5);

    // Event delivery bytes.
    std::vector<uint8_t> reg;
    {
        blob_buf rb{};
        blob_buf_init(&rb, 0);
        blobmsg_add_u32(&rb, "object", raw_obj);
        blobmsg_add_string(&rb, "pattern", "raw.ev");
        {
            std::vector<uint8_t> msg = hex("00 05 00 05 00 00 00 01 00 00 00 00");
            // Appends one attribute: a big-endian header holding the id in the top byte and the
            // length including the 4-byte header, then the payload zero-padded to a multiple of 4.
            // "register" with its terminator is 9 bytes, so the header says 13 and 16 bytes are
            // appended.
            auto put = [&](int id, const void *p, size_t len) {
                size_t off = msg.size();
                msg.resize(off + ((len + 4 + 3) & ~size_t(3)), 0);
                put_be32(msg, off, uint32_t(id << 24) | uint32_t(len + 4));
                memcpy(&msg[off + 4], p, len);
            };
            uint8_t one[4];
            ubox_store_be32(one, 1);
            put(UBUS_ATTR_OBJID, one, 4);
            put(UBUS_ATTR_METHOD, "register", 9);
            put(UBUS_ATTR_DATA, blob_data(rb.head), blob_len(rb.head));
            // Patches the length at offset 8 to the count of bytes from offset 8 to the end, so
            // the root covers all three attributes.
            put_be32(msg, 8, uint32_t(msg.size() - 8));
            reg = msg;
        }
        blob_buf_free(&rb);
    }
    raw_write(fd, reg);
    EXPECT_EQ(raw_read(fd), hex("00 01 00 05 00 00 00 01 00 00 00 0c 01 00 00 08 00 00 00 00"));
    blob_buf eb{};
    blob_buf_init(&eb, 0);
    blobmsg_add_string(&eb, "k", "v");
    ASSERT_EQ(ubus_send_event(caller, "raw.ev", eb.head), 0);
    blob_buf_free(&eb);
    std::vector<uint8_t> ev = raw_read(fd);
    std::vector<uint8_t> ev_expect =
        hex("00 05 00 0e 00 00 00 00 00 00 00 28 03 00 00 08 00 00 00 00 04 00 00 0b"
            "72 61 77 2e 65 76 00 00 07 00 00 10 83 00 00 0a 00 01 6b 00 76 00 00 00");
    put_be32(ev_expect, 16, raw_obj);
    // Sizes are asserted first so the two byte stores below cannot write past ev's end.
    ASSERT_EQ(ev.size(), ev_expect.size());
    ev[2] = ev_expect[2]; // the event counter depends on earlier deliveries
    ev[3] = ev_expect[3];
    EXPECT_EQ(ev, ev_expect);
    close(fd);
}

TEST_F(BusTest, DaemonSurvivesHostileClients)
{
    start_probe();
    // Writes bytes on a fresh connection and drains replies until raw_read yields an empty
    // message. It then reports whether the next read hits end of file, which means the daemon
    // closed the socket. A failed connect counts as not closed.
    auto closed = [&](const std::vector<uint8_t> &bytes) {
        int fd = raw_connect();
        if (fd < 0)
            return false;
        raw_write(fd, bytes);
        // Either the daemon answers something or closes; we only need it to close.
        for (;;) {
            std::vector<uint8_t> m = raw_read(fd, 2000);
            if (m.empty())
                break;
        }
        char c;
        bool eof = read(fd, &c, 1) == 0;
        close(fd);
        return eof;
    };
    // Root shorter than its own header, and longer than the bus allows, end the connection.
    EXPECT_TRUE(closed(hex("00 03 00 01 00 00 00 00 00 00 00 02")));
    EXPECT_TRUE(closed(hex("00 03 00 01 00 00 00 00 00 10 00 05")));

    // Exactly 1 MiB of root payload is still a message.
    {
        int fd = raw_connect();
        // Eight header bytes plus a root whose length at offset 8 is exactly 1048576. Every other
        // byte stays zero.
        std::vector<uint8_t> big(8 + 1048576, 0);
        big[1] = UBUS_MSG_PING;
        put_be32(big, 8, 1048576);
        size_t off = 0;
        // write may send less than asked on a socket, so the loop continues until every byte is
        // out. A failing write stops the test.
        while (off < big.size()) {
            ssize_t n = write(fd, big.data() + off, big.size() - off);
            ASSERT_GT(n, 0);
            off += size_t(n);
        }
        std::vector<uint8_t> reply = raw_read(fd);
        // The PING echo carries the same body back, so the reply has the full request size.
        EXPECT_EQ(reply.size(), big.size());
        close(fd);
    }

    // Random garbage, attributes with bad lengths, unknown types: the daemon lives on.
    std::mt19937 rng(1234);
    // The fixed seed makes all 200 rounds produce the same bytes on every run.
    for (int round = 0; round < 200; round++) {
        int fd = raw_connect();
        ASSERT_GE(fd, 0) << "round " << round;
        // Between 12 and 211 bytes, so there is always at least a header's worth.
        std::vector<uint8_t> junk(12 + rng() % 200);
        for (auto &x : junk)
            x = uint8_t(rng());
        // Odd rounds get a zero first byte, a type below 14 and a length at offset 8 that agrees
        // with the buffer. The frame then looks consistent, and the junk lies in its attributes.
        // The write result is ignored, since a short write is just more junk.
        if (round % 2) { // plausible frame with junk attributes
            junk[0] = 0;
            junk[1] = uint8_t(rng() % 14);
            put_be32(junk, 8, uint32_t(junk.size() - 8));
        }
        (void)!write(fd, junk.data(), junk.size());
        close(fd);
    }
    // A normal client connecting and getting its echo back afterwards shows the daemon outlived
    // every round.
    ubus_context *ctx = connect();
    ASSERT_NE(ctx, nullptr);
    Replies r;
    EXPECT_EQ(call(ctx, "echo", R"({"alive":true})", &r), 0);
    EXPECT_EQ(r.json.back(), R"({"alive":true})");
}
