/* ubus client library (libubus-compatible API subset). */
#ifndef __LIBUBUS_H
#define __LIBUBUS_H

#include <libubox/avl.h>
#include <libubox/list.h>
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <stdint.h>
#include "ubusmsg.h"
#include "ubus_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the capacity of ubus_notify_request.id, which holds UBUS_MAX_NOTIFY_PEERS + 1 entries (17
   with this value). */
#define UBUS_MAX_NOTIFY_PEERS 16

struct ubus_context;
struct ubus_msg_src;
struct ubus_object;
struct ubus_request;
struct ubus_request_data;
struct ubus_object_data;
struct ubus_event_handler;
struct ubus_subscriber;
struct ubus_notify_request;
struct ubus_rx;

/* Pairs a message header with its payload attribute; each context keeps one of these as msgbuf,
   with msgbuf_data_len beside it. */
struct ubus_msghdr_buf {
    struct ubus_msghdr hdr;
    struct blob_attr *data;
};

typedef void (*ubus_lookup_handler_t)(struct ubus_context *ctx, struct ubus_object_data *obj,
                                      void *priv);
/* Signature of a method handler stored in ubus_method.handler; it gets the request data, the
   method name and the argument attribute. */
typedef int (*ubus_handler_t)(struct ubus_context *ctx, struct ubus_object *obj,
                              struct ubus_request_data *req, const char *method,
                              struct blob_attr *msg);
typedef void (*ubus_state_handler_t)(struct ubus_context *ctx, struct ubus_object *obj);
typedef void (*ubus_remove_handler_t)(struct ubus_context *ctx, struct ubus_subscriber *obj,
                                      uint32_t id);
typedef void (*ubus_event_handler_t)(struct ubus_context *ctx, struct ubus_event_handler *ev,
                                     const char *type, struct blob_attr *msg);
typedef void (*ubus_data_handler_t)(struct ubus_request *req, int type, struct blob_attr *msg);
typedef void (*ubus_fd_handler_t)(struct ubus_request *req, int fd);
typedef void (*ubus_complete_handler_t)(struct ubus_request *req, int ret);
typedef void (*ubus_notify_complete_handler_t)(struct ubus_notify_request *req, int idx, int ret);
typedef void (*ubus_notify_data_handler_t)(struct ubus_notify_request *req, int type,
                                           struct blob_attr *msg);
typedef void (*ubus_connect_handler_t)(struct ubus_context *ctx);
/* Unlike the other callbacks, this one returns a bool to its caller. */
typedef bool (*ubus_new_object_handler_t)(struct ubus_context *ctx, struct ubus_subscriber *sub,
                                          const char *path);

/* Sets id to 0 and counts methods with ARRAY_SIZE, so _methods must be an array whose size the
   compiler knows; a pointer would give a wrong n_methods. */
#define UBUS_OBJECT_TYPE(_name, _methods)                                                   \
    {                                                                                       \
        .name = _name, .id = 0, .methods = _methods, .n_methods = ARRAY_SIZE(_methods)      \
    }

/* Expands to bare designated initializers without braces or n_policy, so each wrapper below adds
   the braces and its own n_policy. */
#define __UBUS_METHOD_BASE(_name, _handler, _mask, _policy, _tags)                          \
    .name = _name, .handler = _handler, .mask = _mask, .tags = _tags, .policy = _policy

/* For methods without arguments: policy is NULL and n_policy 0, so no ARRAY_SIZE is taken. */
#define __UBUS_METHOD_NOARG(_name, _handler, _tags)                                         \
    .name = _name, .handler = _handler, .mask = 0, .tags = _tags, .policy = NULL, .n_policy = 0

/* n_policy comes from ARRAY_SIZE(_policy), so _policy must be a real array of blobmsg_policy. */
#define __UBUS_METHOD(_name, _handler, _mask, _policy, _tags)                               \
    __UBUS_METHOD_BASE(_name, _handler, _mask, _policy, _tags), .n_policy = ARRAY_SIZE(_policy)

/* Plain method with mask and tags both 0; the TAG and MASK variants set just one of those fields. */
#define UBUS_METHOD(_name, _handler, _policy) { __UBUS_METHOD(_name, _handler, 0, _policy, 0) }
#define UBUS_METHOD_TAG(_name, _handler, _policy, _tags)                                    \
    { __UBUS_METHOD(_name, _handler, 0, _policy, _tags) }
#define UBUS_METHOD_MASK(_name, _handler, _policy, _mask)                                   \
    { __UBUS_METHOD(_name, _handler, _mask, _policy, 0) }
#define UBUS_METHOD_NOARG(_name, _handler) { __UBUS_METHOD_NOARG(_name, _handler, 0) }
#define UBUS_METHOD_TAG_NOARG(_name, _handler, _tags)                                       \
    { __UBUS_METHOD_NOARG(_name, _handler, _tags) }

/* Tag values are separate bits, so several can be combined with | in a method's tags field. */
#define UBUS_TAG_STATUS (1ul << 0)
#define UBUS_TAG_ADMIN (1ul << 1)
#define UBUS_TAG_PRIVATE (1ul << 2)

/* policy points to n_policy blobmsg_policy entries that describe the method's arguments. */
struct ubus_method {
    const char *name;
    ubus_handler_t handler;
    unsigned long mask;
    unsigned long tags;
    const struct blobmsg_policy *policy;
    int n_policy;
};

struct ubus_object_type {
    const char *name;
    uint32_t id;
    const struct ubus_method *methods;
    int n_methods;
};

/* An object carries its own methods array and count next to the type pointer, so both describe the
   same method table. */
struct ubus_object {
    struct list_head avl; /* library-internal link into the context's objects */
    const char *name;
    uint32_t id;
    const char *path;
    struct ubus_object_type *type;
    ubus_state_handler_t subscribe_cb;
    bool has_subscribers;
    const struct ubus_method *methods;
    int n_methods;
};

/* The subscriber embeds a full ubus_object, which is why unregistering simply removes &obj->obj. */
struct ubus_subscriber {
    struct list_head list;
    struct ubus_object obj;
    ubus_handler_t cb;
    ubus_remove_handler_t remove_cb;
    ubus_new_object_handler_t new_obj_cb;
};

/* Embeds an object in the same way, so unregistering an event handler is an object removal too. */
struct ubus_event_handler {
    struct ubus_object obj;
    ubus_event_handler_t cb;
};

/* request_seq is 16 bits wide, like the seq fields of ubus_request and ubus_request_data. */
struct ubus_context {
    struct list_head requests;
    struct list_head objects;
    struct list_head pending;
    struct uloop_fd sock;
    struct uloop_timeout pending_timer;
    uint32_t local_id;
    uint16_t request_seq;
    bool cancel_poll;
    int stack_depth;
    void (*connection_lost)(struct ubus_context *ctx);
    void (*monitor_cb)(struct ubus_context *ctx, uint32_t seq, struct blob_attr *data);
    struct ubus_msghdr_buf msgbuf;
    uint32_t msgbuf_data_len;
    int msgbuf_reduction_counter;
    /* library-internal: messages read ahead of their handling */
    struct ubus_rx *rx;
};

struct ubus_object_data {
    uint32_t id;
    uint32_t type_id;
    const char *path;
    struct blob_attr *signature;
};

struct ubus_acl_key {
    const char *user;
    const char *group;
    const char *object;
};

struct ubus_request_data {
    uint32_t object;
    uint32_t peer;
    uint16_t seq;
    struct ubus_acl_key acl;
    /* internal */
    bool deferred;
    int fd;
    int req_fd;
};

struct ubus_request {
    struct list_head list;
    struct list_head pending;
    int status_code;
    bool status_msg;
    bool blocked;
    bool cancelled;
    bool notify;
    uint32_t peer;
    uint16_t seq;
    ubus_data_handler_t raw_data_cb;
    ubus_data_handler_t data_cb;
    ubus_fd_handler_t fd_cb;
    ubus_complete_handler_t complete_cb;
    int fd;
    struct ubus_context *ctx;
    void *priv;
};

struct ubus_notify_request {
    struct ubus_request req;
    ubus_notify_complete_handler_t status_cb;
    ubus_notify_complete_handler_t complete_cb;
    ubus_notify_data_handler_t data_cb;
    uint32_t pending;
    uint32_t id[UBUS_MAX_NOTIFY_PEERS + 1];
};

/* Embeds the context by value, so &conn->ctx is what the other ubus_* calls take. */
struct ubus_auto_conn {
    struct ubus_context ctx;
    struct uloop_timeout timer;
    const char *path;
    ubus_connect_handler_t cb;
};

struct ubus_context *ubus_connect(const char *path);
int ubus_connect_ctx(struct ubus_context *ctx, const char *path);
void ubus_auto_connect(struct ubus_auto_conn *conn);
int ubus_reconnect(struct ubus_context *ctx, const char *path);
void ubus_free(struct ubus_context *ctx);
void ubus_shutdown(struct ubus_context *ctx);

/* Cancels the reconnect timer first, then shuts down the embedded context. */
static inline void ubus_auto_shutdown(struct ubus_auto_conn *conn)
{
    uloop_timeout_cancel(&conn->timer);
    ubus_shutdown(&conn->ctx);
}

const char *ubus_strerror(int error);

/* Registers the context socket with uloop for read readiness; a context that is never added here
   must be driven with ubus_handle_event instead. */
static inline void ubus_add_uloop(struct ubus_context *ctx)
{
    uloop_fd_add(&ctx->sock, ULOOP_BLOCKING | ULOOP_READ);
}

/* Dispatch what has arrived on the socket; for contexts driven without uloop. */
void ubus_handle_event(struct ubus_context *ctx);

int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv);
int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id);

int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj);
int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj);

int ubus_register_subscriber(struct ubus_context *ctx, struct ubus_subscriber *obj);
/* Unregistering is an object removal on the embedded object; there is no separate subscriber path. */
static inline int ubus_unregister_subscriber(struct ubus_context *ctx, struct ubus_subscriber *obj)
{
    return ubus_remove_object(ctx, &obj->obj);
}
int ubus_subscribe(struct ubus_context *ctx, struct ubus_subscriber *obj, uint32_t id);
int ubus_unsubscribe(struct ubus_context *ctx, struct ubus_subscriber *obj, uint32_t id);

/* Wait for a request started with one of the *_async calls. */
int ubus_complete_request(struct ubus_context *ctx, struct ubus_request *req, int timeout);
void ubus_complete_request_async(struct ubus_context *ctx, struct ubus_request *req);
void ubus_abort_request(struct ubus_context *ctx, struct ubus_request *req);

int ubus_invoke_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                   struct blob_attr *msg, ubus_data_handler_t cb, void *priv, int timeout, int fd);
/* Passes -1 as fd, which is the value these wrappers use for sending no descriptor. */
static inline int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method,
                              struct blob_attr *msg, ubus_data_handler_t cb, void *priv,
                              int timeout)
{
    return ubus_invoke_fd(ctx, obj, method, msg, cb, priv, timeout, -1);
}

int ubus_invoke_async_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                         struct blob_attr *msg, struct ubus_request *req, int fd);
/* Asynchronous variant without a descriptor; the caller-owned req then has to be completed or
   aborted with the calls above. */
static inline int ubus_invoke_async(struct ubus_context *ctx, uint32_t obj, const char *method,
                                    struct blob_attr *msg, struct ubus_request *req)
{
    return ubus_invoke_async_fd(ctx, obj, method, msg, req, -1);
}

int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_attr *msg);

/* Copies the whole request, then marks only the original as deferred; the copy keeps the old
   deferred value and is what later goes to ubus_complete_deferred_request. */
static inline void ubus_defer_request(struct ubus_context *ctx, struct ubus_request_data *req,
                                      struct ubus_request_data *new_req)
{
    (void)ctx;
    memcpy(new_req, req, sizeof(*req));
    req->deferred = true;
}

/* Only stores the descriptor in req->fd; nothing is sent here. */
static inline void ubus_request_set_fd(struct ubus_context *ctx, struct ubus_request_data *req,
                                       int fd)
{
    (void)ctx;
    req->fd = fd;
}

/* Hands over the caller's descriptor once: req_fd is reset to -1, so a second call returns -1 and
   the caller now owns the descriptor. */
static inline int ubus_request_get_caller_fd(struct ubus_request_data *req)
{
    int fd = req->req_fd;
    req->req_fd = -1;
    return fd;
}

void ubus_complete_deferred_request(struct ubus_context *ctx, struct ubus_request_data *req,
                                    int ret);

int ubus_notify(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
                struct blob_attr *msg, int timeout);
int ubus_notify_async(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
                      struct blob_attr *msg, struct ubus_notify_request *req);

int ubus_send_event(struct ubus_context *ctx, const char *id, struct blob_attr *data);
int ubus_register_event_handler(struct ubus_context *ctx, struct ubus_event_handler *ev,
                                const char *pattern);
static inline int ubus_unregister_event_handler(struct ubus_context *ctx,
                                                struct ubus_event_handler *ev)
{
    return ubus_remove_object(ctx, &ev->obj);
}

int ubus_monitor_start(struct ubus_context *ctx);
int ubus_monitor_stop(struct ubus_context *ctx);

/* ACL data the daemon holds for this client's objects: one entry per rule that names a
 * user or a group, with the rule's "acl" block. Kept current by ubus_register_acl(). */
struct acl_object {
    struct ubus_acl_key key;
    struct avl_node avl;
    struct blob_attr *acl;
};

/* One tree shared by the whole process, not one per context. */
extern struct avl_tree acl_objects;

/* Loads the ACL entries and reloads them whenever the daemon announces new ACLs. */
int ubus_register_acl(struct ubus_context *ctx);

/* The object must match exactly, and a NULL user or group in the entry matches any request value;
   e.g. entry {NULL, "g1", "obj"} matches request {"u1", "g1", "obj"}. entry->object must not be
   NULL, because strcmp is called on it. */
static inline bool __ubus_acl_match(const struct ubus_acl_key *entry,
                                    const struct ubus_acl_key *req)
{
    return !strcmp(entry->object, req->object) &&
           (!entry->user || !strcmp(entry->user, req->user)) &&
           (!entry->group || !strcmp(entry->group, req->group));
}

/* Visits the entries that apply to a request: `m` is the request's acl key (user, group
 * and object must be set), `o` a struct acl_object pointer. */
#define acl_for_each(o, m)                                                                      \
    avl_for_each_element(&acl_objects, o, avl)                                                  \
        if ((m)->object && (m)->user && (m)->group && __ubus_acl_match(&(o)->key, m))

#ifdef __cplusplus
}
#endif

#endif
