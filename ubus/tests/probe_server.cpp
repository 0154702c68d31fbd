// Test server: object "probe" with methods that exercise every reply path of the bus.
#include <libubus.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// Set by main; finish_deferred uses it because its timer callback gets no context argument.
ubus_context *g_ctx;
// Shared reply buffer: each handler re-initialises it before building a reply, and main frees it
// after the loop.
blob_buf g_b;

// Timer and request state in one struct so the timer callback can reach the request through
// container_of.
struct Deferred {
    uloop_timeout timer;
    ubus_request_data req;
};
// A single slot, so one deferred reply can be pending at a time.
Deferred g_deferred;

// Replies with the received arguments unchanged.
int m_echo(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *msg)
{
    ubus_send_reply(ctx, req, msg);
    return 0;
}

// Returns the "code" argument as the method's status, or 0 when it is missing or not an int32.
int m_status(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *msg)
{
    static const blobmsg_policy p = {"code", BLOBMSG_TYPE_INT32};
    blob_attr *code;
    // code is left null when the field is absent or of another type.
    blobmsg_parse(&p, 1, &code, blob_data(msg), unsigned(blob_len(msg)));
    return code ? int(blobmsg_get_u32(code)) : 0;
}

// Sends two replies to the one request, {"part": 1} then {"part": 2}, before returning status 0.
int m_multi(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *)
{
    for (int i = 1; i <= 2; i++) {
        blob_buf_init(&g_b, 0);
        blobmsg_add_u32(&g_b, "part", uint32_t(i));
        ubus_send_reply(ctx, req, g_b.head);
    }
    return 0;
}

// One reply covering each blobmsg type: a string with quote, backslash, newline and control
// characters, the largest u16 and u32, 2^40 as u64, a double, an empty table and an array holding
// an int and a table.
int m_types(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *)
{
    blob_buf_init(&g_b, 0);
    blobmsg_add_string(&g_b, "str", "a\"b\\c\n\x01/");
    blobmsg_add_u8(&g_b, "bool", 1);
    blobmsg_add_u16(&g_b, "i16", 65535);
    blobmsg_add_u32(&g_b, "i32", 0xffffffffu);
    blobmsg_add_u64(&g_b, "i64", 1ull << 40);
    blobmsg_add_double(&g_b, "dbl", 1.5);
    // An unspec attribute named "nul" with no payload.
    blobmsg_add_field(&g_b, BLOBMSG_TYPE_UNSPEC, "nul", nullptr, 0);
    void *t = blobmsg_open_table(&g_b, "empty");
    blobmsg_close_table(&g_b, t);
    void *a = blobmsg_open_array(&g_b, "arr");
    blobmsg_add_u32(&g_b, nullptr, 1);
    t = blobmsg_open_table(&g_b, nullptr);
    blobmsg_add_u32(&g_b, "k", 2);
    blobmsg_close_table(&g_b, t);
    blobmsg_close_array(&g_b, a);
    ubus_send_reply(ctx, req, g_b.head);
    return 0;
}

// Sends the data reply first and then completes the request with status 0, so the caller gets the
// reply before the end.
void finish_deferred(uloop_timeout *t)
{
    auto *d = container_of(t, Deferred, timer);
    blob_buf_init(&g_b, 0);
    blobmsg_add_u8(&g_b, "deferred", 1);
    ubus_send_reply(g_ctx, &d->req, g_b.head);
    ubus_complete_deferred_request(g_ctx, &d->req, 0);
}

// Takes the request over into g_deferred and answers 100 ms later from finish_deferred instead of
// replying now.
int m_defer(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *)
{
    ubus_defer_request(ctx, req, &g_deferred.req);
    g_deferred.timer.cb = finish_deferred;
    uloop_timeout_set(&g_deferred.timer, 100);
    return 0;
}

// Defers into a slot that nothing ever completes, so the caller waits until its timeout or a lost
// connection ends the request.
int m_hang(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *)
{
    static ubus_request_data never;
    ubus_defer_request(ctx, req, &never);
    return 0;
}

// Ends the process at once from inside the handler; the cleanup after uloop_run in main is
// skipped.
int m_quit(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *)
{
    _exit(0);
}

ubus_object g_probe_obj;

// Sends a "tick" notification waiting up to 300 ms, then replies with ubus_notify's return code
// and whether the object has subscribers.
int m_notify(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *)
{
    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_u32(&b, "n", 1);
    int rc = ubus_notify(ctx, &g_probe_obj, "tick", b.head, 300);
    blob_buf_free(&b);
    blob_buf_init(&g_b, 0);
    blobmsg_add_u32(&g_b, "rc", uint32_t(rc));
    blobmsg_add_u8(&g_b, "active", g_probe_obj.has_subscribers);
    ubus_send_reply(ctx, req, g_b.head);
    return 0;
}

// Forwards the arguments as event "probe.event"; ubus_send_event's result becomes the method
// status.
int m_event(ubus_context *ctx, ubus_object *, ubus_request_data *, const char *, blob_attr *msg)
{
    return ubus_send_event(ctx, "probe.event", msg);
}

const blobmsg_policy echo_policy[] = {{"id", BLOBMSG_TYPE_INT32}, {"msg", BLOBMSG_TYPE_STRING}};
const blobmsg_policy status_policy[] = {{"code", BLOBMSG_TYPE_INT32}};

const ubus_method probe_methods[] = {
    UBUS_METHOD("echo", m_echo, echo_policy),  UBUS_METHOD("status", m_status, status_policy),
    UBUS_METHOD_NOARG("multi", m_multi),       UBUS_METHOD_NOARG("types", m_types),
    UBUS_METHOD_NOARG("defer", m_defer),       UBUS_METHOD_NOARG("hang", m_hang),
    UBUS_METHOD_NOARG("quit", m_quit),         UBUS_METHOD_NOARG("notify", m_notify),
    UBUS_METHOD_NOARG("event", m_event),
};
ubus_object_type probe_type = UBUS_OBJECT_TYPE("probe", probe_methods);

// A second object whose only method, "noop", reuses m_status, so it returns 0 unless a "code"
// int32 is passed.
const ubus_method other_methods[] = {UBUS_METHOD_NOARG("noop", m_status)};
ubus_object_type other_type = UBUS_OBJECT_TYPE("probe.other", other_methods);
ubus_object g_other_obj;

} // namespace

// Connects to the default socket, registers both objects and serves until "quit" ends the process.
int main()
{
    uloop_init();
    g_ctx = ubus_connect(nullptr);
    if (!g_ctx)
        return 1;
    ubus_add_uloop(g_ctx);
    g_probe_obj.name = "probe";
    g_probe_obj.type = &probe_type;
    g_probe_obj.methods = probe_methods;
    g_probe_obj.n_methods = ARRAY_SIZE(probe_methods);
    g_other_obj.name = "probe.other";
    g_other_obj.type = &other_type;
    g_other_obj.methods = other_methods;
    g_other_obj.n_methods = ARRAY_SIZE(other_methods);
    // probe.other is added first; if that fails the || skips adding probe and the server exits
    // with 1.
    if (ubus_add_object(g_ctx, &g_other_obj) || ubus_add_object(g_ctx, &g_probe_obj))
        return 1;
    uloop_run();
    ubus_free(g_ctx);
    blob_buf_free(&g_b);
    uloop_done();
    return 0;
}
