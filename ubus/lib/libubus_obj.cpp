// ubus client library, object side: registering objects, answering calls, subscriptions,
// notifications and event handlers.
#include "libubus_internal.h"

#include <climits>
#include <unistd.h>

using namespace ubus_internal;

namespace {

// Target of a subscriber's catch-all method. It recovers the ubus_subscriber from its embedded
// object and forwards to cb, or returns 0 when no cb is set.
int subscriber_cb(ubus_context *ctx, ubus_object *obj, ubus_request_data *req,
                  const char *method, blob_attr *msg)
{
    auto *sub = container_of(obj, ubus_subscriber, obj);
    return sub->cb ? sub->cb(ctx, obj, req, method, msg) : 0;
}

// Same for event handlers: the method name carries the event type, and the result is always 0.
int event_cb(ubus_context *ctx, ubus_object *obj, ubus_request_data *, const char *method,
             blob_attr *msg)
{
    auto *ev = container_of(obj, ubus_event_handler, obj);
    if (ev->cb)
        ev->cb(ctx, ev, method, msg);
    return 0;
}

// Catch-all methods (no name) of subscriber and event-handler objects.
const ubus_method watch_method = {nullptr, subscriber_cb, 0, 0, nullptr, 0};
// Both entries have no name, so handle_invoke matches them for every method name. The address of
// watch_method also marks subscriber objects; process_object_msg checks it before using
// container_of.
const ubus_method event_method = {nullptr, event_cb, 0, 0, nullptr, 0};

// Status message for an INVOKE. An fd, if given, is handed to send_out with it, and the send
// result is dropped.
void send_status(ubus_context *ctx, uint16_t seq, uint32_t peer, uint32_t objid, int status,
                 int fd = -1)
{
    out().reset(UBUS_MSG_STATUS, seq, peer)
        .put_u32(UBUS_ATTR_STATUS, uint32_t(status))
        .put_u32(UBUS_ATTR_OBJID, objid);
    send_out(ctx, fd);
}

// Width of a method mask in bits, e.g. 64 where unsigned long has 64 bits.
constexpr int kMaskBits = int(sizeof(unsigned long) * CHAR_BIT);

void put_signature(const ubus_object_type *type)
{
    blob_buf b{};
    blob_buf_init(&b, 0);
    // Builds one table per method, mapping each shown argument name to its blobmsg type. The
    // tables' content is then copied into out() as the SIGNATURE attribute.
    for (int i = 0; i < type->n_methods; i++) {
        const ubus_method &m = type->methods[i];
        void *tbl = blobmsg_open_table(&b, m.name);
        // Example: a mask of 0b101 with three policy entries shows entries 0 and 2. The k >=
        // kMaskBits test keeps 1ul << k from shifting past the mask's width.
        for (int k = 0; k < m.n_policy; k++) {
            // With a mask, an entry shows only if its bit is set (entries past the mask's
            // width have none).
            if (m.mask && (k >= kMaskBits || !(m.mask & (1ul << k))))
                continue;
            // Unnamed policy entries are left out of the signature.
            if (m.policy[k].name)
                blobmsg_add_u32(&b, m.policy[k].name, m.policy[k].type);
        }
        blobmsg_close_table(&b, tbl);
    }
    out().put(UBUS_ATTR_SIGNATURE, blob_data(b.head), blob_len(b.head));
    blob_buf_free(&b);
}

// Reads the daemon's ids from the reply's top-level attributes. Without an OBJID nothing changes,
// so send_add_object then sees the id it had before. Storing the type id lets later objects of
// that type send only the id.
void add_object_cb(ubus_request *req, int, blob_attr *root)
{
    auto *obj = static_cast<ubus_object *>(req->priv);
    ubus_wire::AttrTable tb;
    ubus_wire::parse_attrs(blob_data(root), blob_len(root), tb);
    if (!tb[UBUS_ATTR_OBJID])
        return;
    obj->id = blob_get_u32(tb[UBUS_ATTR_OBJID]);
    if (tb[UBUS_ATTR_OBJTYPE] && obj->type)
        obj->type->id = blob_get_u32(tb[UBUS_ATTR_OBJTYPE]);
}

// Clears the ids only when the reply confirms with an OBJID. Otherwise obj->id stays set and
// ubus_remove_object returns NO_DATA.
void remove_object_cb(ubus_request *req, int, blob_attr *root)
{
    auto *obj = static_cast<ubus_object *>(req->priv);
    ubus_wire::AttrTable tb;
    ubus_wire::parse_attrs(blob_data(root), blob_len(root), tb);
    if (!tb[UBUS_ATTR_OBJID])
        return;
    obj->id = 0;
    if (tb[UBUS_ATTR_OBJTYPE] && obj->type)
        obj->type->id = 0;
}

// Sends the message already built in out() under seq and waits on a stack request. raw_data_cb
// receives the reply message itself, whose top-level attributes the callbacks above parse.
int raw_request(ubus_context *ctx, uint16_t seq, ubus_data_handler_t raw_cb, void *priv)
{
    ubus_request req;
    int rc = start_request(ctx, &req, seq, 0);
    if (rc)
        return rc;
    req.raw_data_cb = raw_cb;
    req.priv = priv;
    return ubus_complete_request(ctx, &req, 0);
}

void handle_invoke(ubus_context *ctx, Incoming &m)
{
    uint32_t objid = m.tb[UBUS_ATTR_OBJID] ? blob_get_u32(m.tb[UBUS_ATTR_OBJID]) : 0;
    ubus_object *obj = find_object(ctx, objid);
    // A caller that set NO_REPLY gets no status from any path of this function.
    bool no_reply = m.tb[UBUS_ATTR_NO_REPLY] && blob_get_u8(m.tb[UBUS_ATTR_NO_REPLY]);
    // An unknown object gets NOT_FOUND, and a known one without a METHOD gets INVALID_ARGUMENT.
    // Both statuses carry seq 0, peer 0 and object 0.
    if (!obj || !m.tb[UBUS_ATTR_METHOD]) {
        // Unaddressable: answered so that the daemon drops it.
        if (!no_reply)
            send_status(ctx, 0, 0, 0, obj ? UBUS_STATUS_INVALID_ARGUMENT : UBUS_STATUS_NOT_FOUND);
        return;
    }
    const char *name = blob_get_string(m.tb[UBUS_ATTR_METHOD]);
    const ubus_method *method = nullptr;
    // The first match in array order wins. A nameless entry matches any name, so one placed before
    // named methods hides them.
    for (int i = 0; i < obj->n_methods; i++) {
        if (!obj->methods[i].name || !strcmp(obj->methods[i].name, name)) {
            method = &obj->methods[i];
            break;
        }
    }

    ubus_request_data req{};
    req.object = objid;
    req.peer = m.hdr.peer;
    req.seq = m.hdr.seq;
    req.acl.user = m.tb[UBUS_ATTR_USER] ? blob_get_string(m.tb[UBUS_ATTR_USER]) : nullptr;
    req.acl.group = m.tb[UBUS_ATTR_GROUP] ? blob_get_string(m.tb[UBUS_ATTR_GROUP]) : nullptr;
    req.acl.object = obj->name;
    // req.fd starts at -1; the handler may set it to send a descriptor with the status. req_fd
    // takes over the received descriptor, and m.fd is cleared so that the caller does not close it
    // as well.
    req.fd = -1;
    req.req_fd = m.fd;
    m.fd = -1;

    // The handler's replies and the final status leave in one write.
    bool corked = cork_begin(ctx);
    int ret;
    if (!method)
        ret = UBUS_STATUS_METHOD_NOT_FOUND;
    else if (!m.tb[UBUS_ATTR_DATA])
        ret = UBUS_STATUS_INVALID_ARGUMENT;
    else
        ret = method->handler(ctx, obj, &req, name, m.tb[UBUS_ATTR_DATA]);

    // A descriptor the handler left in req_fd, rather than taking it and setting -1, is closed
    // here.
    if (req.req_fd >= 0)
        close(req.req_fd);
    // A deferred request gets its status later through ubus_complete_deferred_request. cork_end
    // still runs and writes the replies held back so far.
    if (!req.deferred && !no_reply)
        send_status(ctx, req.seq, req.peer, req.object, ret, req.fd);
    cork_end(ctx, corked);
}

// ADD_OBJECT for an object (listed in the context or not); sets its id.
int send_add_object(ubus_context *ctx, ubus_object *obj)
{
    uint16_t seq = next_seq(ctx);
    out().reset(UBUS_MSG_ADD_OBJECT, seq, 0);
    // An anonymous object (no name or no type) sends ADD_OBJECT with no path and no signature. A
    // type with a known id sends only OBJTYPE; otherwise the full signature goes out and
    // add_object_cb records the new type id.
    if (obj->name && obj->type) {
        out().put_string(UBUS_ATTR_OBJPATH, obj->name);
        if (obj->type->id)
            out().put_u32(UBUS_ATTR_OBJTYPE, obj->type->id);
        else
            put_signature(obj->type);
    }
    int rc = raw_request(ctx, seq, add_object_cb, obj);
    if (rc)
        return rc;
    // NO_DATA when the reply set no id, judged by obj->id being 0 afterwards.
    return obj->id ? UBUS_STATUS_OK : UBUS_STATUS_NO_DATA;
}

} // namespace

namespace ubus_internal {

// Linear scan of the context's objects, which are linked through their avl member. It returns the
// first object with that id.
ubus_object *find_object(ubus_context *ctx, uint32_t id)
{
    ubus_object *obj;
    list_for_each_entry(obj, &ctx->objects, avl)
    {
        if (obj->id == id)
            return obj;
    }
    return nullptr;
}

void process_object_msg(ubus_context *ctx, Incoming &m)
{
    switch (m.hdr.type) {
    case UBUS_MSG_INVOKE: handle_invoke(ctx, m); break;
    case UBUS_MSG_UNSUBSCRIBE: {
        if (!m.tb[UBUS_ATTR_OBJID] || !m.tb[UBUS_ATTR_TARGET])
            break;
        ubus_object *obj = find_object(ctx, blob_get_u32(m.tb[UBUS_ATTR_OBJID]));
        // Only subscriber objects, recognised by watch_method, handle UNSUBSCRIBE; remove_cb
        // receives the target id.
        if (!obj || obj->methods != &watch_method)
            break;
        auto *sub = container_of(obj, ubus_subscriber, obj);
        if (sub->remove_cb)
            sub->remove_cb(ctx, sub, blob_get_u32(m.tb[UBUS_ATTR_TARGET]));
        break;
    }
    case UBUS_MSG_NOTIFY: {
        if (!m.tb[UBUS_ATTR_OBJID] || !m.tb[UBUS_ATTR_ACTIVE])
            break;
        ubus_object *obj = find_object(ctx, blob_get_u32(m.tb[UBUS_ATTR_OBJID]));
        if (!obj)
            break;
        // has_subscribers follows the ACTIVE byte and is set before subscribe_cb runs, so the
        // callback reads the new value.
        obj->has_subscribers = blob_get_u8(m.tb[UBUS_ATTR_ACTIVE]) != 0;
        if (obj->subscribe_cb)
            obj->subscribe_cb(ctx, obj);
        break;
    }
    default: break;
    }
}

// All ids are cleared in one pass before any add. A type shared by several objects then sends its
// signature for the first object and its new id for the rest; clearing inside the second loop
// would wipe ids just learned.
int readd_objects(ubus_context *ctx)
{
    // Ids (of objects and of their types) from the old connection mean nothing now. The
    // objects stay listed whatever happens, so that a later reconnection adds them again.
    ubus_object *obj;
    list_for_each_entry(obj, &ctx->objects, avl)
    {
        obj->id = 0;
        obj->has_subscribers = false;
        if (obj->type)
            obj->type->id = 0;
    }
    list_for_each_entry(obj, &ctx->objects, avl)
    {
        int rc = send_add_object(ctx, obj);
        // Only a broken connection stops the loop. Other failures leave that object without an id,
        // and the remaining objects are still tried.
        if (rc == UBUS_STATUS_CONNECTION_FAILED)
            return rc;
    }
    return UBUS_STATUS_OK;
}

} // namespace ubus_internal

extern "C" {

// The object is listed only after the daemon gave it an id, so a failed add leaves the context's
// list unchanged.
int ubus_add_object(ubus_context *ctx, ubus_object *obj)
{
    int rc = send_add_object(ctx, obj);
    if (rc)
        return rc;
    list_add_tail(&obj->avl, &ctx->objects);
    return UBUS_STATUS_OK;
}

// An object without an id gets NOT_FOUND and no message is sent.
int ubus_remove_object(ubus_context *ctx, ubus_object *obj)
{
    if (!obj->id)
        return UBUS_STATUS_NOT_FOUND;
    uint16_t seq = next_seq(ctx);
    out().reset(UBUS_MSG_REMOVE_OBJECT, seq, 0).put_u32(UBUS_ATTR_OBJID, obj->id);
    int rc = raw_request(ctx, seq, remove_object_cb, obj);
    if (rc)
        return rc;
    // The reply lacked OBJID: the object keeps its id and stays listed.
    if (obj->id)
        return UBUS_STATUS_NO_DATA;
    list_del_init(&obj->avl);
    return UBUS_STATUS_OK;
}

// A null msg sends an empty DATA attribute. Any send failure is reported as NO_DATA.
int ubus_send_reply(ubus_context *ctx, ubus_request_data *req, blob_attr *msg)
{
    out().reset(UBUS_MSG_DATA, req->seq, req->peer)
        .put_u32(UBUS_ATTR_OBJID, req->object)
        .put(UBUS_ATTR_DATA, msg ? blob_data(msg) : nullptr, msg ? blob_len(msg) : 0);
    return send_out(ctx) ? UBUS_STATUS_NO_DATA : UBUS_STATUS_OK;
}

// Sends the status held back by a deferred handler together with req->fd. The fd is then closed
// and set to -1 so that it is not closed twice.
void ubus_complete_deferred_request(ubus_context *ctx, ubus_request_data *req, int ret)
{
    send_status(ctx, req->seq, req->peer, req->object, ret, req->fd);
    if (req->fd >= 0)
        close(req->fd);
    req->fd = -1;
}

// Subscribers get the catch-all watch_method, so every call to their object reaches subscriber_cb.
int ubus_register_subscriber(ubus_context *ctx, ubus_subscriber *sub)
{
    INIT_LIST_HEAD(&sub->list);
    sub->obj.methods = &watch_method;
    sub->obj.n_methods = 1;
    return ubus_add_object(ctx, &sub->obj);
}

// SUBSCRIBE and UNSUBSCRIBE share one shape: this subscriber's object id plus the target object
// id. The call is waited for without a data callback.
static int subscription(ubus_context *ctx, int type, ubus_subscriber *sub, uint32_t id)
{
    uint16_t seq = next_seq(ctx);
    out().reset(uint8_t(type), seq, 0)
        .put_u32(UBUS_ATTR_OBJID, sub->obj.id)
        .put_u32(UBUS_ATTR_TARGET, id);
    return sync_request(ctx, seq, 0, nullptr, nullptr, 0);
}

int ubus_subscribe(ubus_context *ctx, ubus_subscriber *sub, uint32_t id)
{
    return subscription(ctx, UBUS_MSG_SUBSCRIBE, sub, id);
}

int ubus_unsubscribe(ubus_context *ctx, ubus_subscriber *sub, uint32_t id)
{
    return subscription(ctx, UBUS_MSG_UNSUBSCRIBE, sub, id);
}

static int notify_start(ubus_context *ctx, ubus_object *obj, const char *type, blob_attr *msg,
                        ubus_notify_request *nreq)
{
    uint16_t seq = next_seq(ctx);
    // The header's peer is the notifying object's own id.
    out().reset(UBUS_MSG_NOTIFY, seq, obj->id)
        .put_u32(UBUS_ATTR_OBJID, obj->id)
        .put_string(UBUS_ATTR_METHOD, type);
    // Without a request, NO_REPLY asks for no answer and the message is only sent; the send_out
    // result is returned.
    if (!nreq)
        out().put_u8(UBUS_ATTR_NO_REPLY, 1);
    if (msg)
        out().put(UBUS_ATTR_DATA, blob_data(msg), blob_len(msg));
    if (!nreq)
        return send_out(ctx);
    int rc = start_request(ctx, &nreq->req, seq, obj->id);
    // Marks the request as a notification, starting with no pending replies and no recorded ids.
    nreq->req.notify = true;
    nreq->pending = 0;
    memset(nreq->id, 0, sizeof(nreq->id));
    return rc;
}

int ubus_notify_async(ubus_context *ctx, ubus_object *obj, const char *type, blob_attr *msg,
                      ubus_notify_request *req)
{
    return notify_start(ctx, obj, type, msg, req);
}

int ubus_notify(ubus_context *ctx, ubus_object *obj, const char *type, blob_attr *msg,
                int timeout)
{
    // A negative timeout sends without waiting for any reply. Otherwise the notification is
    // tracked on a stack request and completed with the timeout.
    if (timeout < 0)
        return notify_start(ctx, obj, type, msg, nullptr);
    ubus_notify_request nreq{};
    int rc = notify_start(ctx, obj, type, msg, &nreq);
    if (rc)
        return rc;
    return ubus_complete_request(ctx, &nreq.req, timeout);
}

int ubus_register_event_handler(ubus_context *ctx, ubus_event_handler *ev, const char *pattern)
{
    // The handler's object is added only on its first registration. Later calls register one more
    // pattern for the same object.
    if (!ev->obj.id) {
        ev->obj.methods = &event_method;
        ev->obj.n_methods = 1;
        int rc = ubus_add_object(ctx, &ev->obj);
        if (rc)
            return rc;
    }
    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_u32(&b, "object", ev->obj.id);
    blobmsg_add_string(&b, "pattern", pattern);
    // The object id and pattern go to the "register" method of the system event object.
    int rc = ubus_invoke(ctx, UBUS_SYSTEM_OBJECT_EVENT, "register", b.head, nullptr, nullptr, 0);
    blob_buf_free(&b);
    return rc;
}

} // extern "C"
