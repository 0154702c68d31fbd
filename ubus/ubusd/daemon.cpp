// Message handling of the bus daemon.
#include "ubusd.h"

#include <libubox/blobmsg.h>

#include <algorithm>
#include <sys/random.h>
#include <unistd.h>

namespace ubusd {

namespace {

// Calls awaiting an answer are remembered so that a caller learns at once when the object's
// owner goes away. A caller flooding an owner that never answers only loses the oldest.
constexpr size_t kMaxPendingCalls = 65536;

// The daemon answers a call whose object vanished before replying with this status.
constexpr int kStatusObjectGone = UBUS_STATUS_NOT_FOUND;

// A trailing '*' makes a prefix: "foo.*" matches "foo.bar" and "foo.", and a lone "*" matches
// every name. Without it the name must be equal.
bool pattern_matches(const std::string &pattern, std::string_view name)
{
    if (!pattern.empty() && pattern.back() == '*')
        return name.substr(0, pattern.size() - 1) == std::string_view(pattern).substr(0, pattern.size() - 1);
    return name == pattern;
}

// Removes only the first equal element.
template <typename T> void erase_one(std::vector<T> &v, const T &x)
{
    auto it = std::find(v.begin(), v.end(), x);
    if (it != v.end())
        v.erase(it);
}

} // namespace

// Draws random 32-bit ids and retries on a short getrandom read, on ids below
// UBUS_SYSTEM_OBJECT_MAX (kept for the system objects), and on ids already used in the chosen
// space: 0 for clients, 1 for objects, 2 for types. It loops until an id is free.
uint32_t Bus::new_id(int space)
{
    for (;;) {
        uint32_t id;
        if (getrandom(&id, sizeof(id), 0) != sizeof(id))
            continue;
        if (id < UBUS_SYSTEM_OBJECT_MAX)
            continue;
        bool used = space == 0   ? clients_.count(id)
                    : space == 1 ? objects_.count(id)
                                 : types_.count(id);
        if (!used)
            return id;
    }
}

Object *Bus::object(uint32_t id)
{
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second.get();
}

Client *Bus::client(uint32_t id)
{
    auto it = clients_.find(id);
    // Clients marked dead count as absent, so callers treat them like unknown ids.
    return it == clients_.end() || it->second->dead ? nullptr : it->second.get();
}

// Handlers return the status to send back, or a negative value when they answered themselves or no
// status is wanted. INVOKE and reply handlers take the descriptor over, passing it on or closing
// it, so fd is cleared; for every other type an attached descriptor is closed here.
void Bus::dispatch(Client *c, Msg &m, int fd)
{
    int status;
    switch (m.hdr.type) {
    case UBUS_MSG_PING: status = do_ping(c, m); break;
    case UBUS_MSG_LOOKUP: status = do_lookup(c, m); break;
    case UBUS_MSG_ADD_OBJECT: status = do_add_object(c, m); break;
    case UBUS_MSG_REMOVE_OBJECT: status = do_remove_object(c, m); break;
    case UBUS_MSG_INVOKE:
        status = do_invoke(c, m, fd);
        fd = -1;
        break;
    case UBUS_MSG_STATUS:
    case UBUS_MSG_DATA:
        status = do_reply(c, m, fd);
        fd = -1;
        break;
    case UBUS_MSG_SUBSCRIBE: status = do_subscribe(c, m); break;
    case UBUS_MSG_UNSUBSCRIBE: status = do_unsubscribe(c, m); break;
    case UBUS_MSG_NOTIFY: status = do_notify(c, m); break;
    default: status = UBUS_STATUS_INVALID_COMMAND; break;
    }
    if (fd >= 0)
        close(fd);
    if (status >= 0)
        send_status(c, m, status);
}

void Bus::send_status(Client *c, const Msg &m, int status)
{
    out_.reset(UBUS_MSG_STATUS, m.hdr.seq, m.hdr.peer).put_u32(UBUS_ATTR_STATUS, uint32_t(status));
    send(c, out_.finish());
}

// Echoes the request as a DATA message: the header is copied with its type byte at offset 1
// changed, and the body goes back unchanged.
int Bus::do_ping(Client *c, Msg &m)
{
    uint8_t hdr[ubus_wire::kHeaderSize];
    memcpy(hdr, m.raw_hdr, sizeof(hdr));
    hdr[1] = UBUS_MSG_DATA;
    send(c, {hdr, reinterpret_cast<const uint8_t *>(m.root), blob_raw_len(m.root)});
    return UBUS_STATUS_OK;
}

void Bus::lookup_reply(Client *c, const Msg &m, Object *o)
{
    out_.reset(UBUS_MSG_DATA, m.hdr.seq, m.hdr.peer)
        .put_string(UBUS_ATTR_OBJPATH, o->path)
        .put_u32(UBUS_ATTR_OBJID, o->id)
        .put_u32(UBUS_ATTR_OBJTYPE, o->type->id);
    // A caller sees only the methods it may call, and no object where that leaves none.
    if (!put_visible_signature(c, o))
        return;
    send(c, out_.finish());
}

int Bus::do_lookup(Client *c, Msg &m)
{
    const blob_attr *pa = m.tb[UBUS_ATTR_OBJPATH];
    if (!pa) {
        // Without a path, every object with a type is listed; objects without a type are never
        // listed.
        for (auto &[path, o] : paths_)
            if (o->type)
                lookup_reply(c, m, o);
        return UBUS_STATUS_OK;
    }
    std::string_view path = ubus_wire::attr_str(pa);
    if (path.empty())
        return UBUS_STATUS_INVALID_ARGUMENT;
    // A trailing '*' walks the sorted map from the prefix's lower bound while keys start with the
    // prefix, so "net*" covers "net" and "network". Untyped matches still count as found.
    if (path.back() == '*') {
        std::string prefix(path.substr(0, path.size() - 1));
        bool found = false;
        for (auto it = paths_.lower_bound(prefix);
             it != paths_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
            found = true;
            if (it->second->type)
                lookup_reply(c, m, it->second);
        }
        return found ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND;
    }
    auto it = paths_.find(std::string(path));
    if (it == paths_.end())
        return UBUS_STATUS_NOT_FOUND;
    if (it->second->type)
        lookup_reply(c, m, it->second);
    return UBUS_STATUS_OK;
}

int Bus::do_add_object(Client *c, Msg &m)
{
    std::string path;
    if (m.tb[UBUS_ATTR_OBJPATH]) {
        path = ubus_wire::attr_str(m.tb[UBUS_ATTR_OBJPATH]);
        // Publishing needs a free path and the Publish right; a path already taken or a denied
        // right gives the same error.
        if (paths_.count(path) || !may(c, path, AclRight::Publish))
            return UBUS_STATUS_INVALID_ARGUMENT;
    }

    ObjType *type = nullptr;
    bool new_type = false;
    if (const blob_attr *sig = m.tb[UBUS_ATTR_SIGNATURE]) {
        bool valid = true;
        blob_attr *pos;
        size_t rem = blob_len(sig);
        // Each signature entry must be a well-formed blobmsg attribute with a name. An invalid
        // signature leaves the object without a type instead of failing the call.
        __blob_for_each_attr(pos, blob_data(sig), rem)
        {
            if (!blobmsg_check_attr_len(pos, true, rem)) {
                valid = false;
                break;
            }
        }
        if (valid) {
            auto owned = std::make_unique<ObjType>();
            type = owned.get();
            type->id = new_id(2);
            auto *raw = reinterpret_cast<const uint8_t *>(sig);
            type->signature.assign(raw, raw + blob_raw_len(sig));
            types_.emplace(type->id, std::move(owned));
            new_type = true;
        }
    } else if (const blob_attr *t = m.tb[UBUS_ATTR_OBJTYPE]) {
        // An unknown type id also leaves the object without a type.
        auto it = types_.find(ubus_wire::attr_u32(t));
        if (it != types_.end())
            type = it->second.get();
    }

    auto obj = std::make_unique<Object>();
    Object *o = obj.get();
    o->id = new_id(1);
    o->owner = c;
    o->path = path;
    o->type = type;
    if (type)
        type->refs++;
    objects_.emplace(o->id, std::move(obj));
    c->objects.push_back(o);
    // Only objects with a path enter paths_ and produce add events.
    if (!path.empty()) {
        paths_.emplace(path, o);
        object_event("ubus.object.add", o);
    }

    out_.reset(UBUS_MSG_DATA, m.hdr.seq, m.hdr.peer).put_u32(UBUS_ATTR_OBJID, o->id);
    // The type id is returned only when this call created the type.
    if (new_type)
        out_.put_u32(UBUS_ATTR_OBJTYPE, type->id);
    send(c, out_.finish());
    return UBUS_STATUS_OK;
}

int Bus::do_remove_object(Client *c, Msg &m)
{
    if (!m.tb[UBUS_ATTR_OBJID])
        return UBUS_STATUS_INVALID_ARGUMENT;
    uint32_t id = ubus_wire::attr_u32(m.tb[UBUS_ATTR_OBJID]);
    Object *o = object(id);
    if (!o)
        return id > 0 && id <= UBUS_SYSTEM_OBJECT_MONITOR ? UBUS_STATUS_PERMISSION_DENIED
                                                          : UBUS_STATUS_NOT_FOUND;
    if (o->owner != c)
        return UBUS_STATUS_PERMISSION_DENIED;

    // The type goes with its last object.
    bool last_of_type = o->type && o->type->refs == 1;
    uint32_t type_id = o->type ? o->type->id : 0;
    remove_object(o);
    out_.reset(UBUS_MSG_DATA, m.hdr.seq, m.hdr.peer).put_u32(UBUS_ATTR_OBJID, id);
    if (last_of_type)
        out_.put_u32(UBUS_ATTR_OBJTYPE, type_id);
    send(c, out_.finish());
    return UBUS_STATUS_OK;
}

// The remove event goes out while the path is still set, since it carries the path. The subscriber
// list is swapped out before the UNSUBSCRIBE messages go out, and calls still awaiting this object
// are failed. objects_.erase comes last because it destroys o.
void Bus::remove_object(Object *o)
{
    if (!o->path.empty()) {
        object_event("ubus.object.remove", o);
        paths_.erase(o->path);
    }
    // Its subscribers learn that the target is gone.
    std::vector<Object *> subs;
    subs.swap(o->subscribers);
    for (Object *s : subs) {
        erase_one(s->targets, o);
        out_.reset(UBUS_MSG_UNSUBSCRIBE, ++s->seq, 0)
            .put_u32(UBUS_ATTR_OBJID, s->id)
            .put_u32(UBUS_ATTR_TARGET, o->id);
        send(s->owner, out_.finish());
    }
    // Its own subscriptions end.
    while (!o->targets.empty())
        unsubscribe_one(o, o->targets.back());
    if (!o->patterns.empty())
        erase_one(listeners_, o);
    fail_calls_to(o->id);

    if (o->type && --o->type->refs == 0)
        types_.erase(o->type->id);
    erase_one(o->owner->objects, o);
    objects_.erase(o->id);
}

// When the last subscriber leaves, the target's owner is told the object is no longer active.
void Bus::unsubscribe_one(Object *sub, Object *target)
{
    erase_one(sub->targets, target);
    erase_one(target->subscribers, sub);
    if (target->subscribers.empty())
        notify_active(target, false);
}

void Bus::notify_active(Object *target, bool active)
{
    // Each notice uses the target's next sequence number.
    out_.reset(UBUS_MSG_NOTIFY, ++target->seq, 0)
        .put_u32(UBUS_ATTR_OBJID, target->id)
        .put_u8(UBUS_ATTR_ACTIVE, active ? 1 : 0);
    send(target->owner, out_.finish());
}

void Bus::remember_call(uint32_t caller, uint16_t seq, uint32_t object)
{
    // Once 65536 calls are pending, the oldest is forgotten and its caller gets no early failure.
    if (calls_.size() >= kMaxPendingCalls)
        calls_.pop_front();
    calls_.push_back({caller, seq, object});
}

void Bus::fail_calls_to(uint32_t object_id)
{
    std::vector<PendingCall> failed;
    // Matching calls are collected first and answered after the erase. Each caller gets
    // kStatusObjectGone with the object id in the peer field.
    std::erase_if(calls_, [&](const PendingCall &p) {
        if (p.object != object_id)
            return false;
        failed.push_back(p);
        return true;
    });
    for (const PendingCall &p : failed) {
        out_.reset(UBUS_MSG_STATUS, p.seq, p.object)
            .put_u32(UBUS_ATTR_STATUS, kStatusObjectGone)
            .put_u32(UBUS_ATTR_OBJID, p.object);
        send(client(p.caller), out_.finish());
    }
}

int Bus::do_invoke(Client *c, Msg &m, int fd)
{
    if (!m.tb[UBUS_ATTR_OBJID] || !m.tb[UBUS_ATTR_METHOD]) {
        if (fd >= 0)
            close(fd);
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    uint32_t id = ubus_wire::attr_u32(m.tb[UBUS_ATTR_OBJID]);
    // Ids below UBUS_SYSTEM_OBJECT_MAX go to the built-in handlers. These take no descriptor, so
    // it is closed here.
    Object *o = id >= UBUS_SYSTEM_OBJECT_MAX ? object(id) : nullptr;
    if (!o) {
        if (fd >= 0)
            close(fd);
        switch (id) {
        case UBUS_SYSTEM_OBJECT_EVENT: return do_event(c, m);
        case UBUS_SYSTEM_OBJECT_MONITOR: return do_monitor(c, m);
        case UBUS_SYSTEM_OBJECT_ACL: return do_acl(c, m);
        default: return UBUS_STATUS_NOT_FOUND;
        }
    }
    // The ACL check covers only objects with a path.
    if (!o->path.empty() &&
        !may(c, o->path, AclRight::Access, ubus_wire::attr_str(m.tb[UBUS_ATTR_METHOD]))) {
        if (fd >= 0)
            close(fd);
        return UBUS_STATUS_PERMISSION_DENIED;
    }

    // The forwarded message carries the caller's id as peer, along with its user and group for the
    // owner's own checks. Every early return closes fd, because dispatch no longer does.
    out_.reset(UBUS_MSG_INVOKE, m.hdr.seq, c->id)
        .put_u32(UBUS_ATTR_OBJID, id)
        .put_raw(m.tb[UBUS_ATTR_METHOD])
        .put_string(UBUS_ATTR_USER, c->user)
        .put_string(UBUS_ATTR_GROUP, c->group);
    if (m.tb[UBUS_ATTR_DATA])
        out_.put_raw(m.tb[UBUS_ATTR_DATA]);
    if (!out_.fits()) {
        // The owner could not receive it; tell the caller now rather than let it time out.
        if (fd >= 0)
            close(fd);
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    remember_call(c->id, m.hdr.seq, id);
    send(o->owner, out_.finish(), fd);
    // The answer comes from the owner, or from fail_calls_to, so dispatch sends nothing.
    return -1;
}

// Forwards an owner's reply to the caller named in the header's peer field. That field (bytes 4 to
// 7) is rewritten to the object id. Only a STATUS ends the pending call, and only a STATUS passes
// the descriptor on. Malformed or foreign replies are dropped without an answer.
int Bus::do_reply(Client *c, Msg &m, int fd)
{
    auto drop = [fd] {
        if (fd >= 0)
            close(fd);
        return -1;
    };
    bool is_status = m.hdr.type == UBUS_MSG_STATUS;
    if (!m.tb[UBUS_ATTR_OBJID] || (is_status && !m.tb[UBUS_ATTR_STATUS]) ||
        (!is_status && !m.tb[UBUS_ATTR_DATA]))
        return drop();
    uint32_t id = ubus_wire::attr_u32(m.tb[UBUS_ATTR_OBJID]);
    Object *o = object(id);
    Client *caller = client(m.hdr.peer);
    if (!o || o->owner != c || !caller)
        return drop();

    if (is_status) {
        auto it = std::find_if(calls_.begin(), calls_.end(), [&](const PendingCall &p) {
            return p.caller == caller->id && p.seq == m.hdr.seq && p.object == id;
        });
        if (it != calls_.end())
            calls_.erase(it);
    }
    uint8_t hdr[ubus_wire::kHeaderSize];
    memcpy(hdr, m.raw_hdr, sizeof(hdr));
    ubox_store_be32(&hdr[4], id);
    send(caller, {hdr, reinterpret_cast<const uint8_t *>(m.root), blob_raw_len(m.root)},
         is_status ? fd : -1);
    if (!is_status && fd >= 0)
        close(fd);
    return -1;
}

// The subscriber object of a SUBSCRIBE/UNSUBSCRIBE: it must exist and be the sender's.
int Bus::subscriber_of(Client *c, const Msg &m, Object **sub)
{
    if (!m.tb[UBUS_ATTR_OBJID] || !m.tb[UBUS_ATTR_TARGET])
        return UBUS_STATUS_INVALID_ARGUMENT;
    *sub = object(ubus_wire::attr_u32(m.tb[UBUS_ATTR_OBJID]));
    if (!*sub)
        return UBUS_STATUS_NOT_FOUND;
    return (*sub)->owner == c ? UBUS_STATUS_OK : UBUS_STATUS_INVALID_ARGUMENT;
}

int Bus::do_subscribe(Client *c, Msg &m)
{
    Object *sub;
    // A nonzero status from subscriber_of ends the request with that status.
    if (int rc = subscriber_of(c, m, &sub))
        return rc;
    Object *target = object(ubus_wire::attr_u32(m.tb[UBUS_ATTR_TARGET]));
    if (!target)
        return UBUS_STATUS_NOT_FOUND;
    if (target->owner == c)
        return UBUS_STATUS_INVALID_ARGUMENT;
    // A target without a path is open only to clients that share its owner's uid or gid. Failures,
    // including an ACL denial, read as NOT_FOUND, like a missing object.
    if (target->path.empty() && target->owner->uid != c->uid && target->owner->gid != c->gid)
        return UBUS_STATUS_NOT_FOUND;
    if (!target->path.empty() && !may(c, target->path, AclRight::Subscribe))
        return UBUS_STATUS_NOT_FOUND;

    bool first = target->subscribers.empty();
    target->subscribers.push_back(sub);
    sub->targets.push_back(target);
    // The first subscriber makes the owner learn that the object is active.
    if (first)
        notify_active(target, true);
    return UBUS_STATUS_OK;
}

int Bus::do_unsubscribe(Client *c, Msg &m)
{
    Object *sub;
    if (int rc = subscriber_of(c, m, &sub))
        return rc;
    uint32_t tid = ubus_wire::attr_u32(m.tb[UBUS_ATTR_TARGET]);
    auto it = std::find_if(sub->targets.begin(), sub->targets.end(),
                           [tid](Object *t) { return t->id == tid; });
    if (it == sub->targets.end())
        return UBUS_STATUS_NOT_FOUND;
    unsubscribe_one(sub, *it);
    return UBUS_STATUS_OK;
}

// Only the owner may notify. Subscribers are visited newest first. Unless no_reply is set, the
// notifier first gets a STATUS listing their ids, and each forwarded INVOKE is remembered as a
// pending call. Messages too large to forward are skipped.
int Bus::do_notify(Client *c, Msg &m)
{
    if (!m.tb[UBUS_ATTR_OBJID] || !m.tb[UBUS_ATTR_METHOD])
        return UBUS_STATUS_INVALID_ARGUMENT;
    uint32_t id = ubus_wire::attr_u32(m.tb[UBUS_ATTR_OBJID]);
    Object *o = object(id);
    if (!o)
        return UBUS_STATUS_NOT_FOUND;
    if (o->owner != c)
        return UBUS_STATUS_PERMISSION_DENIED;
    bool no_reply = m.tb[UBUS_ATTR_NO_REPLY] && blob_get_u8(m.tb[UBUS_ATTR_NO_REPLY]);

    std::vector<Object *> subs(o->subscribers.rbegin(), o->subscribers.rend());
    if (!no_reply) {
        out_.reset(UBUS_MSG_STATUS, m.hdr.seq, m.hdr.peer).put_u32(UBUS_ATTR_OBJID, id);
        size_t nest = out_.begin_nest(UBUS_ATTR_SUBSCRIBERS);
        for (Object *s : subs)
            out_.put_u32(UBUS_ATTR_UNSPEC, s->id);
        out_.end_nest(nest);
        out_.put_u32(UBUS_ATTR_STATUS, UBUS_STATUS_OK);
        send(c, out_.finish());
    }
    for (Object *s : subs) {
        out_.reset(UBUS_MSG_INVOKE, m.hdr.seq, c->id);
        if (no_reply)
            out_.put_u8(UBUS_ATTR_NO_REPLY, 1);
        out_.put_u32(UBUS_ATTR_OBJID, s->id)
            .put_raw(m.tb[UBUS_ATTR_METHOD])
            .put_string(UBUS_ATTR_USER, c->user)
            .put_string(UBUS_ATTR_GROUP, c->group);
        if (m.tb[UBUS_ATTR_DATA])
            out_.put_raw(m.tb[UBUS_ATTR_DATA]);
        if (!out_.fits())
            continue;
        if (!no_reply)
            remember_call(c->id, m.hdr.seq, s->id);
        send(s->owner, out_.finish());
    }
    return -1;
}

int Bus::do_event(Client *c, Msg &m)
{
    const char *method = ubus_wire::attr_str(m.tb[UBUS_ATTR_METHOD]);
    const blob_attr *data = m.tb[UBUS_ATTR_DATA];

    if (strcmp(method, "register") == 0) {
        enum { OBJECT, PATTERN, N };
        static const blobmsg_policy policy[N] = {{"object", BLOBMSG_TYPE_INT32},
                                                 {"pattern", BLOBMSG_TYPE_STRING}};
        blob_attr *tb[N];
        if (!data || blobmsg_parse(policy, N, tb, blob_data(data), unsigned(blob_len(data))) < 0 ||
            !tb[OBJECT] || !tb[PATTERN])
            return UBUS_STATUS_INVALID_ARGUMENT;
        // Only a non-system object owned by the caller can listen. An empty pattern or a missing
        // Listen right is denied.
        uint32_t id = blobmsg_get_u32(tb[OBJECT]);
        if (id < UBUS_SYSTEM_OBJECT_MAX)
            return UBUS_STATUS_PERMISSION_DENIED;
        Object *o = object(id);
        if (!o)
            return UBUS_STATUS_NOT_FOUND;
        if (o->owner != c)
            return UBUS_STATUS_PERMISSION_DENIED;
        const char *pattern = blobmsg_get_string(tb[PATTERN]);
        if (!*pattern || !may(c, pattern, AclRight::Listen))
            return UBUS_STATUS_PERMISSION_DENIED;
        // An object enters listeners_ with its first pattern only.
        if (o->patterns.empty())
            listeners_.push_back(o);
        o->patterns.emplace_back(pattern);
        return UBUS_STATUS_OK;
    }
    if (strcmp(method, "send") == 0) {
        enum { ID, DATA, N };
        static const blobmsg_policy policy[N] = {{"id", BLOBMSG_TYPE_STRING},
                                                 {"data", BLOBMSG_TYPE_TABLE}};
        blob_attr *tb[N];
        if (!data || blobmsg_parse(policy, N, tb, blob_data(data), unsigned(blob_len(data))) < 0 ||
            !tb[ID] || !tb[DATA])
            return UBUS_STATUS_INVALID_ARGUMENT;
        std::string_view name = blobmsg_get_string(tb[ID]);
        // Names starting with "ubus." are kept for the daemon's own events, such as the object add
        // and remove events and the ACL sequence.
        if (name.substr(0, 5) == "ubus." || !may(c, name, AclRight::Send))
            return UBUS_STATUS_PERMISSION_DENIED;
        deliver_event(c, name, blobmsg_data(tb[DATA]), blobmsg_data_len(tb[DATA]));
        return UBUS_STATUS_OK;
    }
    return UBUS_STATUS_INVALID_COMMAND;
}

// The sender's own objects are skipped. Each delivery takes the next event_seq_ and has no peer.
// Deliveries too large to fit are dropped.
void Bus::deliver_event(Client *sender, std::string_view name, const void *data, size_t len)
{
    for (Object *o : listeners_) {
        if (sender && o->owner == sender)
            continue;
        bool match = std::any_of(o->patterns.begin(), o->patterns.end(),
                                 [&](const std::string &p) { return pattern_matches(p, name); });
        if (!match)
            continue;
        out_.reset(UBUS_MSG_INVOKE, ++event_seq_, 0)
            .put_u32(UBUS_ATTR_OBJID, o->id)
            .put_string(UBUS_ATTR_METHOD, name)
            .put(UBUS_ATTR_DATA, data, len);
        if (out_.fits())
            send(o->owner, out_.finish());
    }
}

void Bus::object_event(const char *name, Object *o)
{
    // Without listeners, the payload is not built at all.
    if (listeners_.empty())
        return;
    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_u32(&b, "id", o->id);
    blobmsg_add_string(&b, "path", o->path.c_str());
    deliver_event(nullptr, name, blob_data(b.head), blob_len(b.head));
    blob_buf_free(&b);
}

int Bus::do_monitor(Client *c, Msg &m)
{
    const char *method = ubus_wire::attr_str(m.tb[UBUS_ATTR_METHOD]);
    if (strcmp(method, "add") == 0) {
        // Only a client with uid 0 and gid 0 may monitor. monitors_ changes only when the flag
        // actually flips, so a repeated add or remove keeps the count right.
        if (c->uid != 0 || c->gid != 0)
            return UBUS_STATUS_PERMISSION_DENIED;
        if (!c->monitor)
            monitors_++;
        c->monitor = true;
        return UBUS_STATUS_OK;
    }
    if (strcmp(method, "remove") == 0) {
        if (c->monitor)
            monitors_--;
        c->monitor = false;
        return UBUS_STATUS_OK;
    }
    return UBUS_STATUS_METHOD_NOT_FOUND;
}

// Wraps one message in a MONITOR message for each live monitoring client: the client id, the peer
// (header bytes 4 to 7), the sequence (bytes 2 and 3), the type (byte 1), the direction and the
// body. It builds in mon_out_, kept apart from out_.
void Bus::monitor_copy(Client *c, bool sent, const uint8_t *hdr, const blob_attr *root)
{
    enum { CLIENT, PEER, SEND, SEQ, TYPE, DATA };
    ubus_wire::Builder &b = mon_out_;
    for (auto &[id, mc] : clients_) {
        if (!mc->monitor || mc->dead)
            continue;
        b.reset(UBUS_MSG_MONITOR, ++mc->monitor_seq, 0)
            .put_u32(CLIENT, c->id)
            .put_u32(PEER, ubox_load_be32(hdr + 4))
            .put_u32(SEQ, ubox_load_be16(hdr + 2))
            .put_u32(TYPE, hdr[1])
            .put_u8(SEND, sent ? 1 : 0)
            .put(DATA, blob_data(root), blob_len(root));
        if (b.fits())
            send(mc.get(), b.finish());
    }
}

// The first pass removes every doomed client's objects and pending calls, which can send to other
// clients. Only the second pass releases I/O and erases clients, so no client is freed while
// another's teardown may still reach it. The indexed loop stays valid if doomed_ grows meanwhile.
void Bus::reap_doomed()
{
    for (size_t i = 0; i < doomed_.size(); i++) {
        Client *c = doomed_[i];
        while (!c->objects.empty())
            remove_object(c->objects.back());
        uint32_t cid = c->id;
        std::erase_if(calls_, [cid](const PendingCall &p) { return p.caller == cid; });
        if (c->monitor)
            monitors_--;
        c->monitor = false;
    }
    for (Client *c : doomed_) {
        release_io(c);
        clients_.erase(c->id);
    }
    doomed_.clear();
}

} // namespace ubusd
