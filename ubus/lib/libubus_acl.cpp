// Client side of bus ACLs: the entries the daemon reports for this client's objects, reloaded
// whenever the daemon announces a new ACL generation with the ubus.acl.sequence event.

#include "libubus.h"

#include <cstdlib>
#include <cstring>

namespace {

// Orders strings that may be null: a null sorts before any string and two nulls are equal. For
// example (nullptr, "x") gives 0 - 1 = -1, so a rule with no user sorts before one that names a
// user.
int opt_strcmp(const char *a, const char *b)
{
    if (!a || !b)
        return (a != nullptr) - (b != nullptr);
    return strcmp(a, b);
}

// Comparator for acl_objects. It orders keys by object, then user, then group, each through
// opt_strcmp; the third argument is unused.
int acl_cmp(const void *k1, const void *k2, void *)
{
    const auto *a = static_cast<const ubus_acl_key *>(k1);
    const auto *b = static_cast<const ubus_acl_key *>(k2);
    if (int ret = opt_strcmp(a->object, b->object))
        return ret;
    if (int ret = opt_strcmp(a->user, b->user))
        return ret;
    return opt_strcmp(a->group, b->group);
}

enum { ACL_SEQ, ACL_LIST, ACL_MAX };
const blobmsg_policy acl_policy[ACL_MAX] = {
    [ACL_SEQ] = {.name = "seq", .type = BLOBMSG_TYPE_INT32},
    [ACL_LIST] = {.name = "acl", .type = BLOBMSG_TYPE_ARRAY},
};

enum { ENTRY_OBJ, ENTRY_USER, ENTRY_GROUP, ENTRY_ACL, ENTRY_MAX };
const blobmsg_policy entry_policy[ENTRY_MAX] = {
    [ENTRY_OBJ] = {.name = "obj", .type = BLOBMSG_TYPE_STRING},
    [ENTRY_USER] = {.name = "user", .type = BLOBMSG_TYPE_STRING},
    [ENTRY_GROUP] = {.name = "group", .type = BLOBMSG_TYPE_STRING},
    [ENTRY_ACL] = {.name = "acl", .type = BLOBMSG_TYPE_UNSPEC},
};

// State shared by the reply, completion and event callbacks. seq stays -1 until a reply has
// carried a sequence; a reply's sequence is read as unsigned 32-bit into a long long, so it can
// never equal -1.
struct AclState {
    blob_attr *data = nullptr; /* the reply the entries point into */
    long long seq = -1;
    bool got_data = false;
    // True while the asynchronous query in req is outstanding, so that a newer query can abort it
    // first.
    bool query_active = false;
    ubus_event_handler event{};
    ubus_request req{};
};
AclState state;

// Drops every entry and then the reply buffer. Each entry's key strings and acl attribute point
// into state.data, so no entry may outlive the buffer.
void clear_entries()
{
    acl_object *o, *tmp;
    avl_remove_all_elements(&acl_objects, o, avl, tmp) free(o);
    free(state.data);
    state.data = nullptr;
}

void add_entry(blob_attr *attr)
{
    blob_attr *tb[ENTRY_MAX];
    if (blobmsg_type(attr) != BLOBMSG_TYPE_TABLE ||
        blobmsg_parse(entry_policy, ENTRY_MAX, tb, blobmsg_data(attr), blobmsg_data_len(attr)))
        return;
    /* A rule names either a user or a group. */
    if (!tb[ENTRY_OBJ] || !tb[ENTRY_ACL] || !tb[ENTRY_USER] == !tb[ENTRY_GROUP])
        return;

    // Reaching here means obj and acl are present and exactly one of user and group is. When both
    // or neither are present, !user == !group holds and the entry is skipped.
    auto *o = static_cast<acl_object *>(calloc(1, sizeof(acl_object)));
    if (!o)
        return;
    // The key strings and acl point into the copied reply rather than being copied themselves,
    // which is why clear_entries frees that buffer only together with the entries.
    o->key.object = blobmsg_get_string(tb[ENTRY_OBJ]);
    o->key.user = tb[ENTRY_USER] ? blobmsg_get_string(tb[ENTRY_USER]) : nullptr;
    o->key.group = tb[ENTRY_GROUP] ? blobmsg_get_string(tb[ENTRY_GROUP]) : nullptr;
    o->acl = tb[ENTRY_ACL];
    o->avl.key = &o->key;
    avl_insert(&acl_objects, &o->avl);
}

// Each reply replaces the whole set: old entries go first, and got_data tells on_complete that a
// body arrived. The reply is duplicated with blob_memdup so entries can keep pointing into it
// after the callback. If that copy fails, the set stays empty.
void on_reply(ubus_request *, int, blob_attr *msg)
{
    clear_entries();
    state.got_data = true;
    state.data = blob_memdup(msg);
    if (!state.data)
        return;

    blob_attr *tb[ACL_MAX];
    // The parse result is ignored. A missing seq keeps the previous number, and a missing acl list
    // leaves the set empty.
    blobmsg_parse(acl_policy, ACL_MAX, tb, blob_data(state.data), blob_len(state.data));
    if (tb[ACL_SEQ])
        state.seq = blobmsg_get_u32(tb[ACL_SEQ]);
    if (tb[ACL_LIST]) {
        blob_attr *cur;
        size_t rem;
        blobmsg_for_each_attr(cur, tb[ACL_LIST], rem) add_entry(cur);
    }
}

void on_complete(ubus_request *, int status)
{
    state.query_active = false;
    /* A daemon without ACL data answers with a bare status: nothing applies any more. */
    if (status == UBUS_STATUS_OK && !state.got_data)
        clear_entries();
}

void start_query(ubus_context *ctx)
{
    // Only one query runs at a time. A pending one is aborted so that its late reply cannot
    // overwrite the entries of the newer query.
    if (state.query_active)
        ubus_abort_request(ctx, &state.req);
    // Reset before sending, so on_complete sees whether this query, not an earlier one, delivered
    // data.
    state.got_data = false;
    // If the request cannot be sent, query_active stays false and the current entries remain until
    // the next announcement.
    if (ubus_invoke_async(ctx, UBUS_SYSTEM_OBJECT_ACL, "query", nullptr, &state.req))
        return;
    state.query_active = true;
    state.req.data_cb = on_reply;
    state.req.complete_cb = on_complete;
    ubus_complete_request_async(ctx, &state.req);
}

void on_sequence(ubus_context *ctx, ubus_event_handler *, const char *type, blob_attr *msg)
{
    if (strcmp(type, "ubus.acl.sequence") != 0)
        return;
    static const blobmsg_policy seq_policy = {.name = "sequence", .type = BLOBMSG_TYPE_INT32};
    blob_attr *seq = nullptr;
    if (msg)
        blobmsg_parse(&seq_policy, 1, &seq, blob_data(msg), blob_len(msg));
    // A reload is skipped only when the event carries a sequence and a reply has already set the
    // same one. With state.seq 7, an event with sequence 7 is ignored; 8, or an event without a
    // sequence, starts a query.
    if (seq && state.seq >= 0 && blobmsg_get_u32(seq) == state.seq)
        return; /* already current */
    start_query(ctx);
}

} // namespace

struct avl_tree acl_objects = AVL_TREE_INIT(acl_objects, acl_cmp, true, nullptr);

// The handler is registered before the first load, so an announcement sent during the load still
// triggers a reload. The load itself is synchronous, with a 5000 ms timeout, through the same
// on_reply callback.
int ubus_register_acl(struct ubus_context *ctx)
{
    state.event.cb = on_sequence;
    if (int ret = ubus_register_event_handler(ctx, &state.event, "ubus.acl.sequence"))
        return ret;

    /* The first load is waited for, so the entries are there when this returns. */
    if (state.query_active) {
        ubus_abort_request(ctx, &state.req);
        state.query_active = false;
    }
    state.got_data = false;
    const int ret = ubus_invoke(ctx, UBUS_SYSTEM_OBJECT_ACL, "query", nullptr, on_reply,
                                nullptr, 5000);
    // Same rule as on_complete: an OK answer without a body clears the entries. The function
    // returns OK once the handler is registered, whatever the load gave.
    if (ret == UBUS_STATUS_OK && !state.got_data)
        clear_entries();
    return UBUS_STATUS_OK;
}
