// ubus client library: connection, framing, requests and their replies.
#include "libubus_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

using namespace ubus_internal;

namespace {

constexpr int kMsgsPerWakeup = 16;
constexpr uint32_t kReadChunk = UBUS_MSG_CHUNK_SIZE;

// A message that arrived for one of our objects while a synchronous call was waiting.
struct Queued {
    list_head list;
    ubus_msghdr hdr;
    int fd;
    std::vector<uint8_t> root;
};

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads exactly len bytes (the first call may be non-blocking). 1 = done, 0 = nothing there
// yet (only when nonblock and nothing was read), -1 = connection gone.
int recv_all(int sock, uint8_t *buf, size_t len, bool nonblock, int *fd)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = ubus_wire::recv_with_fd(sock, buf + got, len - got,
                                            nonblock && got == 0 ? MSG_DONTWAIT : MSG_WAITALL, fd);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (got == 0 && nonblock)
                return 0;
            pollfd p{sock, POLLIN, 0};
            poll(&p, 1, -1);
            continue;
        }
        if (n <= 0)
            return -1;
        got += size_t(n);
    }
    return 1;
}

void connection_lost(ubus_context *ctx)
{
    if (ctx->sock.eof)
        return;
    ctx->sock.eof = true;
    if (ctx->sock.registered)
        uloop_fd_delete(&ctx->sock);
    if (ctx->connection_lost)
        ctx->connection_lost(ctx);
    else
        uloop_end();
}

void complete(ubus_request *req, int status)
{
    if (!list_empty(&req->list))
        list_del_init(&req->list);
    req->status_msg = true;
    req->status_code = status;
    if (!req->blocked && req->complete_cb)
        req->complete_cb(req, status);
}

void notify_reply(Incoming &m, ubus_request *req)
{
    auto *nreq = container_of(req, ubus_notify_request, req);
    if (m.hdr.type == UBUS_MSG_DATA) {
        if (nreq->data_cb && m.tb[UBUS_ATTR_DATA])
            nreq->data_cb(nreq, UBUS_MSG_DATA, m.tb[UBUS_ATTR_DATA]);
        return;
    }
    int status = m.tb[UBUS_ATTR_STATUS] ? int(blob_get_u32(m.tb[UBUS_ATTR_STATUS]))
                                        : UBUS_STATUS_INVALID_ARGUMENT;
    if (m.hdr.peer == req->peer) {
        // The daemon's answer: who will be notified.
        if (status != UBUS_STATUS_OK) {
            complete(req, status);
            return;
        }
        int n = 0;
        if (blob_attr *subs = m.tb[UBUS_ATTR_SUBSCRIBERS]) {
            blob_attr *pos;
            size_t rem;
            blob_for_each_attr(pos, subs, rem)
            {
                if (n >= UBUS_MAX_NOTIFY_PEERS)
                    break;
                if (blob_id(pos) != 0 || blob_len(pos) != 4)
                    continue;
                nreq->id[n] = blob_get_u32(pos);
                nreq->pending |= 1u << n;
                n++;
            }
        }
        if (!nreq->pending)
            complete(req, UBUS_STATUS_OK);
        return;
    }
    for (int i = 0; i < UBUS_MAX_NOTIFY_PEERS; i++) {
        if (!(nreq->pending & (1u << i)) || nreq->id[i] != m.hdr.peer)
            continue;
        nreq->pending &= ~(1u << i);
        if (nreq->status_cb)
            nreq->status_cb(nreq, i, status);
        if (!nreq->pending) {
            if (nreq->complete_cb)
                nreq->complete_cb(nreq, 0, UBUS_STATUS_OK);
            complete(req, UBUS_STATUS_OK);
        }
        return;
    }
}

void process_reply(ubus_context *ctx, Incoming &m)
{
    ubus_request *req = nullptr, *r;
    list_for_each_entry(r, &ctx->requests, list)
    {
        if (r->seq == m.hdr.seq && (r->notify || r->peer == m.hdr.peer)) {
            req = r;
            break;
        }
    }
    if (!req) {
        if (m.fd >= 0)
            close(m.fd);
        return;
    }
    if (req->notify) {
        if (m.fd >= 0)
            close(m.fd);
        notify_reply(m, req);
        return;
    }
    if (m.hdr.type == UBUS_MSG_DATA) {
        if (req->raw_data_cb)
            req->raw_data_cb(req, UBUS_MSG_DATA, m.root);
        if (req->data_cb && m.tb[UBUS_ATTR_DATA])
            req->data_cb(req, UBUS_MSG_DATA, m.tb[UBUS_ATTR_DATA]);
        return;
    }
    if (m.fd >= 0) {
        if (req->fd_cb)
            req->fd_cb(req, m.fd);
        else
            close(m.fd);
    }
    complete(req, m.tb[UBUS_ATTR_STATUS] ? int(blob_get_u32(m.tb[UBUS_ATTR_STATUS]))
                                         : UBUS_STATUS_INVALID_ARGUMENT);
}

void queue_object_msg(ubus_context *ctx, Incoming &m)
{
    auto *q = new Queued;
    q->hdr = m.hdr;
    q->fd = m.fd;
    auto *raw = reinterpret_cast<const uint8_t *>(m.root);
    q->root.assign(raw, raw + blob_raw_len(m.root));
    list_add_tail(&q->list, &ctx->pending);
    m.fd = -1;
}

void dispatch(ubus_context *ctx, Incoming &m)
{
    switch (m.hdr.type) {
    case UBUS_MSG_STATUS:
    case UBUS_MSG_DATA: process_reply(ctx, m); return;
    case UBUS_MSG_INVOKE:
    case UBUS_MSG_UNSUBSCRIBE:
    case UBUS_MSG_NOTIFY:
        // Keep arrival order: once something waits in the queue, later messages queue too.
        if (ctx->stack_depth > 0 || !list_empty(&ctx->pending)) {
            queue_object_msg(ctx, m);
            if (ctx->stack_depth == 0)
                uloop_timeout_set(&ctx->pending_timer, 1);
            return;
        }
        {
            // A handler may itself call out, which reuses the read buffer: give it a copy.
            auto *raw = reinterpret_cast<const uint8_t *>(m.root);
            std::vector<uint8_t> copy(raw, raw + blob_raw_len(m.root));
            m.root = reinterpret_cast<blob_attr *>(copy.data());
            ubus_wire::parse_attrs(blob_data(m.root), blob_len(m.root), m.tb);
            process_object_msg(ctx, m);
        }
        break;
    case UBUS_MSG_MONITOR:
        if (ctx->monitor_cb)
            ctx->monitor_cb(ctx, m.hdr.seq, m.root);
        break;
    default: break;
    }
    if (m.fd >= 0)
        close(m.fd);
}

// Read and dispatch one message. 1 = handled, 0 = nothing to read, -1 = connection lost.
int read_one(ubus_context *ctx, bool nonblock)
{
    uint8_t pre[ubus_wire::kPreambleSize];
    int fd = -1;
    int r = recv_all(ctx->sock.fd, pre, sizeof(pre), nonblock, &fd);
    if (r <= 0)
        return r;
    long len = ubus_wire::root_payload_len(pre);
    if (len < 0) {
        // The stream cannot be trusted after a frame we cannot read.
        if (fd >= 0)
            close(fd);
        connection_lost(ctx);
        return -1;
    }
    size_t need = size_t(len) + sizeof(blob_attr);
    if (need > ctx->msgbuf_data_len) {
        size_t cap = (need + kReadChunk - 1) / kReadChunk * kReadChunk;
        void *p = realloc(ctx->msgbuf.data, cap);
        if (!p) {
            connection_lost(ctx);
            return -1;
        }
        ctx->msgbuf.data = static_cast<blob_attr *>(p);
        ctx->msgbuf_data_len = uint32_t(cap);
    }
    auto *body = reinterpret_cast<uint8_t *>(ctx->msgbuf.data);
    memcpy(body, pre + ubus_wire::kHeaderSize, sizeof(blob_attr));
    if (len > 0 && recv_all(ctx->sock.fd, body + sizeof(blob_attr), size_t(len), false, &fd) < 0) {
        if (fd >= 0)
            close(fd);
        connection_lost(ctx);
        return -1;
    }
    Incoming m{};
    memcpy(&m.hdr, pre, sizeof(m.hdr));
    m.hdr.seq = be16_to_cpu(m.hdr.seq);
    m.hdr.peer = be32_to_cpu(m.hdr.peer);
    m.root = ctx->msgbuf.data;
    m.fd = fd;
    if (m.hdr.version != 0) {
        if (fd >= 0)
            close(fd);
        return 1;
    }
    ubus_wire::parse_attrs(blob_data(m.root), size_t(len), m.tb);
    dispatch(ctx, m);
    return 1;
}

void process_pending(uloop_timeout *t)
{
    auto *ctx = container_of(t, ubus_context, pending_timer);
    while (!list_empty(&ctx->pending) && ctx->stack_depth == 0) {
        auto *q = list_first_entry(&ctx->pending, Queued, list);
        list_del(&q->list);
        Incoming m{};
        m.hdr = q->hdr;
        m.fd = q->fd;
        m.root = reinterpret_cast<blob_attr *>(q->root.data());
        ubus_wire::parse_attrs(blob_data(m.root), blob_len(m.root), m.tb);
        process_object_msg(ctx, m);
        if (m.fd >= 0)
            close(m.fd);
        delete q;
    }
}

void sock_cb(uloop_fd *u, unsigned)
{
    auto *ctx = container_of(u, ubus_context, sock);
    ubus_handle_event(ctx);
}

int connect_socket(const char *path)
{
    if (!path) {
        const char *env = getenv(UBUS_SOCKET_ENV);
        path = env && *env ? env : UBUS_UNIX_SOCKET;
    }
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(sun.sun_path))
        return -1;
    strcpy(sun.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&sun), sizeof(sun)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connects and reads the daemon's greeting; returns the socket or -1.
int open_connection(const char *path, uint32_t *local_id)
{
    int fd = connect_socket(path);
    if (fd < 0)
        return -1;
    uint8_t hello[ubus_wire::kPreambleSize];
    int passed = -1;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1 || recv_all(fd, hello, sizeof(hello), false, &passed) != 1 ||
        hello[0] != 0 || hello[1] != UBUS_MSG_HELLO || ubus_wire::root_payload_len(hello) < 0) {
        if (passed >= 0)
            close(passed);
        close(fd);
        return -1;
    }
    // Skip any attributes the greeting carries.
    std::vector<uint8_t> rest(size_t(ubus_wire::root_payload_len(hello)));
    if (!rest.empty() && recv_all(fd, rest.data(), rest.size(), false, &passed) != 1) {
        close(fd);
        return -1;
    }
    uint32_t id = ubox_load_be32(hello + 4);
    if (id <= 1) {
        close(fd);
        return -1;
    }
    *local_id = id;
    return fd;
}

} // namespace

namespace ubus_internal {

ubus_wire::Builder &out()
{
    static ubus_wire::Builder b;
    return b;
}

uint16_t next_seq(ubus_context *ctx) { return ++ctx->request_seq; }

int send_out(ubus_context *ctx, int fd)
{
    if (ctx->sock.eof || ctx->sock.fd < 0)
        return UBUS_STATUS_CONNECTION_FAILED;
    if (out().payload_len() > UBUS_MAX_MSGLEN)
        return UBUS_STATUS_INVALID_ARGUMENT;
    std::vector<uint8_t> &bytes = out().finish();
    size_t done = 0;
    while (done < bytes.size()) {
        // The descriptor rides along the first bytes only.
        ssize_t n = ubus_wire::send_with_fd(ctx->sock.fd, bytes.data() + done, bytes.size() - done,
                                            done == 0 ? fd : -1, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p{ctx->sock.fd, POLLOUT, 0};
                poll(&p, 1, -1);
                continue;
            }
            return UBUS_STATUS_CONNECTION_FAILED;
        }
        done += size_t(n);
    }
    return UBUS_STATUS_OK;
}

int start_request(ubus_context *ctx, ubus_request *req, uint16_t seq, uint32_t peer, int fd)
{
    memset(req, 0, sizeof(*req));
    INIT_LIST_HEAD(&req->list);
    INIT_LIST_HEAD(&req->pending);
    req->seq = seq;
    req->peer = peer;
    req->ctx = ctx;
    req->fd = -1;
    int rc = send_out(ctx, fd);
    if (rc)
        return rc;
    list_add(&req->list, &ctx->requests);
    return UBUS_STATUS_OK;
}

int sync_request(ubus_context *ctx, uint16_t seq, uint32_t peer, ubus_data_handler_t cb,
                 void *priv, int timeout_ms, int fd)
{
    ubus_request req;
    int rc = start_request(ctx, &req, seq, peer, fd);
    if (rc)
        return rc;
    req.data_cb = cb;
    req.priv = priv;
    return ubus_complete_request(ctx, &req, timeout_ms);
}

} // namespace ubus_internal

extern "C" {

const char *ubus_strerror(int error)
{
    static const char *const texts[] = {
        "Success",           "Invalid command",   "Invalid argument",
        "Method not found",  "Not found",         "No response",
        "Permission denied", "Request timed out", "Operation not supported",
        "Unknown error",     "Connection failed", "Out of memory",
        "Parsing message data failed", "System error",
    };
    static char buf[32];
    if (error >= 0 && error < int(ARRAY_SIZE(texts)))
        return texts[error];
    snprintf(buf, sizeof(buf), "Unknown error: %d", error);
    return buf;
}

void ubus_handle_event(ubus_context *ctx)
{
    for (int i = 0; i < kMsgsPerWakeup && !ctx->sock.eof; i++) {
        int r = read_one(ctx, true);
        if (r < 0) {
            connection_lost(ctx);
            return;
        }
        if (r == 0)
            return;
    }
}

int ubus_connect_ctx(ubus_context *ctx, const char *path)
{
    memset(ctx, 0, sizeof(*ctx));
    INIT_LIST_HEAD(&ctx->requests);
    INIT_LIST_HEAD(&ctx->objects);
    INIT_LIST_HEAD(&ctx->pending);
    ctx->sock.fd = -1;
    ctx->sock.cb = sock_cb;
    ctx->pending_timer.cb = process_pending;
    int fd = open_connection(path, &ctx->local_id);
    if (fd < 0)
        return -1;
    ctx->sock.fd = fd;
    return 0;
}

ubus_context *ubus_connect(const char *path)
{
    auto *ctx = static_cast<ubus_context *>(calloc(1, sizeof(ubus_context)));
    if (!ctx)
        return nullptr;
    if (ubus_connect_ctx(ctx, path) < 0) {
        free(ctx);
        return nullptr;
    }
    return ctx;
}

int ubus_reconnect(ubus_context *ctx, const char *path)
{
    uint32_t id;
    int fd = open_connection(path, &id);
    if (fd < 0)
        return UBUS_STATUS_CONNECTION_FAILED;
    bool was_registered = ctx->sock.registered;
    if (ctx->sock.registered)
        uloop_fd_delete(&ctx->sock);
    if (ctx->sock.fd >= 0)
        close(ctx->sock.fd);
    ctx->sock.fd = fd;
    ctx->sock.eof = false;
    ctx->sock.error = false;
    ctx->local_id = id;
    if (was_registered)
        ubus_add_uloop(ctx);
    readd_objects(ctx);
    return UBUS_STATUS_OK;
}

void ubus_shutdown(ubus_context *ctx)
{
    if (!ctx)
        return;
    if (ctx->sock.registered)
        uloop_fd_delete(&ctx->sock);
    if (ctx->sock.fd >= 0)
        close(ctx->sock.fd);
    ctx->sock.fd = -1;
    uloop_timeout_cancel(&ctx->pending_timer);
    while (ctx->pending.next && !list_empty(&ctx->pending)) {
        auto *q = list_first_entry(&ctx->pending, Queued, list);
        list_del(&q->list);
        if (q->fd >= 0)
            close(q->fd);
        delete q;
    }
    free(ctx->msgbuf.data);
    ctx->msgbuf.data = nullptr;
    ctx->msgbuf_data_len = 0;
}

void ubus_free(ubus_context *ctx)
{
    ubus_shutdown(ctx);
    free(ctx);
}

static void auto_reconnect_cb(uloop_timeout *t)
{
    auto *conn = container_of(t, ubus_auto_conn, timer);
    ubus_context *ctx = &conn->ctx;
    bool fresh = ctx->sock.fd < 0 && list_empty(&ctx->objects);
    int rc = fresh ? ubus_connect_ctx(ctx, conn->path) : ubus_reconnect(ctx, conn->path);
    if (rc) {
        uloop_timeout_set(t, 1000);
        return;
    }
    ctx->connection_lost = [](ubus_context *c) {
        auto *cn = container_of(c, ubus_auto_conn, ctx);
        uloop_timeout_set(&cn->timer, 1000);
    };
    ubus_add_uloop(ctx);
    if (fresh && conn->cb)
        conn->cb(ctx);
}

void ubus_auto_connect(ubus_auto_conn *conn)
{
    memset(&conn->ctx, 0, sizeof(conn->ctx));
    INIT_LIST_HEAD(&conn->ctx.requests);
    INIT_LIST_HEAD(&conn->ctx.objects);
    INIT_LIST_HEAD(&conn->ctx.pending);
    conn->ctx.sock.fd = -1;
    conn->timer.cb = auto_reconnect_cb;
    auto_reconnect_cb(&conn->timer);
}

int ubus_complete_request(ubus_context *ctx, ubus_request *req, int timeout)
{
    if (!req->status_msg) {
        int64_t deadline = timeout > 0 ? now_ms() + timeout : 0;
        req->blocked = true;
        ctx->stack_depth++;
        while (!req->status_msg) {
            if (ctx->sock.eof) {
                req->status_code = UBUS_STATUS_CONNECTION_FAILED;
                break;
            }
            int wait = -1;
            if (timeout > 0) {
                int64_t left = deadline - now_ms();
                if (left <= 0) {
                    req->status_code = UBUS_STATUS_TIMEOUT;
                    break;
                }
                wait = int(left);
            }
            pollfd p{ctx->sock.fd, POLLIN, 0};
            int r = poll(&p, 1, wait);
            if (r < 0 && errno != EINTR) {
                req->status_code = UBUS_STATUS_CONNECTION_FAILED;
                break;
            }
            if (r <= 0)
                continue;
            if (read_one(ctx, true) < 0) {
                req->status_code = UBUS_STATUS_CONNECTION_FAILED;
                break;
            }
        }
        ctx->stack_depth--;
        req->blocked = false;
        if (!req->status_msg)
            ubus_abort_request(ctx, req);
        if (ctx->stack_depth == 0 && !list_empty(&ctx->pending))
            uloop_timeout_set(&ctx->pending_timer, 1);
    }
    int status = req->status_code;
    if (req->complete_cb)
        req->complete_cb(req, status);
    return status;
}

void ubus_complete_request_async(ubus_context *, ubus_request *req)
{
    // Completion runs from the event loop when the final status arrives.
    req->blocked = false;
}

void ubus_abort_request(ubus_context *, ubus_request *req)
{
    if (req->list.next && !list_empty(&req->list))
        list_del_init(&req->list);
    req->cancelled = true;
}

int ubus_invoke_async_fd(ubus_context *ctx, uint32_t obj, const char *method,
                         blob_attr *msg, ubus_request *req, int fd)
{
    uint16_t seq = next_seq(ctx);
    out().reset(UBUS_MSG_INVOKE, seq, obj).put_u32(UBUS_ATTR_OBJID, obj).put_string(UBUS_ATTR_METHOD, method);
    out().put(UBUS_ATTR_DATA, msg ? blob_data(msg) : nullptr, msg ? blob_len(msg) : 0);
    return start_request(ctx, req, seq, obj, fd);
}

int ubus_invoke_fd(ubus_context *ctx, uint32_t obj, const char *method, blob_attr *msg,
                   ubus_data_handler_t cb, void *priv, int timeout, int fd)
{
    uint16_t seq = next_seq(ctx);
    out().reset(UBUS_MSG_INVOKE, seq, obj).put_u32(UBUS_ATTR_OBJID, obj).put_string(UBUS_ATTR_METHOD, method);
    out().put(UBUS_ATTR_DATA, msg ? blob_data(msg) : nullptr, msg ? blob_len(msg) : 0);
    return sync_request(ctx, seq, obj, cb, priv, timeout, fd);
}

struct LookupCtx {
    ubus_lookup_handler_t cb;
    void *priv;
    uint32_t *id;
};

static void lookup_raw_cb(ubus_request *req, int, blob_attr *root)
{
    auto *lc = static_cast<LookupCtx *>(req->priv);
    ubus_wire::AttrTable tb;
    ubus_wire::parse_attrs(blob_data(root), blob_len(root), tb);
    if (!tb[UBUS_ATTR_OBJID])
        return;
    if (lc->id) {
        *lc->id = blob_get_u32(tb[UBUS_ATTR_OBJID]);
        return;
    }
    if (!tb[UBUS_ATTR_OBJPATH] || !lc->cb)
        return;
    ubus_object_data od{};
    od.id = blob_get_u32(tb[UBUS_ATTR_OBJID]);
    od.type_id = tb[UBUS_ATTR_OBJTYPE] ? blob_get_u32(tb[UBUS_ATTR_OBJTYPE]) : 0;
    od.path = blob_get_string(tb[UBUS_ATTR_OBJPATH]);
    od.signature = tb[UBUS_ATTR_SIGNATURE];
    lc->cb(req->ctx, &od, lc->priv);
}

static int do_lookup(ubus_context *ctx, const char *path, LookupCtx *lc)
{
    uint16_t seq = next_seq(ctx);
    out().reset(UBUS_MSG_LOOKUP, seq, 0);
    if (path)
        out().put_string(UBUS_ATTR_OBJPATH, path);
    ubus_request req;
    int rc = start_request(ctx, &req, seq, 0);
    if (rc)
        return rc;
    req.raw_data_cb = lookup_raw_cb;
    req.priv = lc;
    return ubus_complete_request(ctx, &req, 0);
}

int ubus_lookup(ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv)
{
    LookupCtx lc{cb, priv, nullptr};
    return do_lookup(ctx, path, &lc);
}

int ubus_lookup_id(ubus_context *ctx, const char *path, uint32_t *id)
{
    LookupCtx lc{nullptr, nullptr, id};
    return do_lookup(ctx, path, &lc);
}

int ubus_send_event(ubus_context *ctx, const char *id, blob_attr *data)
{
    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "id", id);
    blobmsg_add_field(&b, BLOBMSG_TYPE_TABLE, "data", data ? blob_data(data) : nullptr,
                      data ? unsigned(blob_len(data)) : 0);
    int rc = ubus_invoke(ctx, UBUS_SYSTEM_OBJECT_EVENT, "send", b.head, nullptr, nullptr, 0);
    blob_buf_free(&b);
    return rc;
}

int ubus_monitor_start(ubus_context *ctx)
{
    return ubus_invoke(ctx, UBUS_SYSTEM_OBJECT_MONITOR, "add", nullptr, nullptr, nullptr, 0);
}

int ubus_monitor_stop(ubus_context *ctx)
{
    return ubus_invoke(ctx, UBUS_SYSTEM_OBJECT_MONITOR, "remove", nullptr, nullptr, nullptr, 0);
}

} // extern "C"
