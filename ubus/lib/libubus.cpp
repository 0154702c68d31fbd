// ubus client library: connection, framing, requests and their replies.
//
// Reading: each read takes what the socket holds into the context's read-ahead buffer, and
// messages are handled from there in place. A handler that runs while its message lies in the
// buffer holds a reference to it; reads made meanwhile (a call from inside the handler) move
// on to a new buffer instead of overwriting it. A passed descriptor belongs to the message
// that reaches the end of the read it came with: the kernel ends a read right after the bytes
// sent together with a descriptor, and a sender passes one with a message written on its own.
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
using ubox::detail::GrowBuf;

namespace {

constexpr size_t kReadChunk = UBUS_MSG_CHUNK_SIZE; // the read-ahead buffer grows in these steps
constexpr size_t kMinRead = 4096;                  // room a read gets at least
constexpr int kReadsPerWakeup = 16;
constexpr size_t kCorkMax = 65536; // held-back replies written at once beyond this
constexpr int kMaxPendingFds = 4;

// A read-ahead buffer, shared by the context and the handlers running on messages in it.
struct RxBuf {
    int refs;
    size_t cap;
    uint8_t *data() { return reinterpret_cast<uint8_t *>(this + 1); }
};

RxBuf *rxbuf_new(size_t cap)
{
    auto *b = static_cast<RxBuf *>(malloc(sizeof(RxBuf) + cap));
    if (b) {
        b->refs = 1;
        b->cap = cap;
    }
    return b;
}

void rxbuf_unref(RxBuf *b)
{
    if (b && --b->refs == 0)
        free(b);
}

} // namespace

// Read-ahead state of a connection.
struct ubus_rx {
    RxBuf *buf;
    size_t start, end; // bytes not handled yet
    uint64_t pos;      // stream offset of `start`
    struct {
        uint64_t at; // stream offset where the read that brought it ended
        int fd;
    } fds[kMaxPendingFds];
    int nfds;
    bool lost; // the connection is gone and this was reported
};

namespace {

ubus_rx *rx_open()
{
    return static_cast<ubus_rx *>(calloc(1, sizeof(ubus_rx)));
}

void rx_close(ubus_rx *rx)
{
    if (!rx)
        return;
    rxbuf_unref(rx->buf);
    for (int i = 0; i < rx->nfds; i++)
        close(rx->fds[i].fd);
    free(rx);
}

bool connected(const ubus_context *ctx)
{
    return ctx->rx && !ctx->rx->lost && ctx->sock.fd >= 0;
}

// The descriptor of the message at stream offsets [from, to), if one came with it.
int take_fd(ubus_rx *rx, uint64_t from, uint64_t to)
{
    int fd = -1;
    for (int i = 0; i < rx->nfds;) {
        if (rx->fds[i].at > to) {
            i++;
            continue;
        }
        if (rx->fds[i].at > from && fd < 0)
            fd = rx->fds[i].fd;
        else
            close(rx->fds[i].fd); // one per message
        rx->fds[i] = rx->fds[--rx->nfds];
    }
    return fd;
}

// Room for `total` bytes from `start` on, without touching bytes a handler still uses.
bool rx_room(ubus_rx *rx, size_t total)
{
    RxBuf *b = rx->buf;
    size_t avail = rx->end - rx->start;
    if (b && b->refs == 1 && avail == 0) {
        rx->start = rx->end = 0;
        // Back to the usual size after a large message.
        if (b->cap > kReadChunk && total <= kReadChunk) {
            if (auto *shrunk = static_cast<RxBuf *>(realloc(b, sizeof(RxBuf) + kReadChunk))) {
                shrunk->cap = kReadChunk;
                rx->buf = b = shrunk;
            }
        }
    }
    if (b && b->cap - rx->start >= total)
        return true;
    if (b && b->refs == 1 && b->cap >= total) {
        memmove(b->data(), b->data() + rx->start, avail);
        rx->start = 0;
        rx->end = avail;
        return true;
    }
    size_t cap = (total + kReadChunk - 1) / kReadChunk * kReadChunk;
    if (b && b->refs == 1) {
        memmove(b->data(), b->data() + rx->start, avail);
        rx->start = 0;
        rx->end = avail;
        auto *grown = static_cast<RxBuf *>(realloc(b, sizeof(RxBuf) + cap));
        if (!grown)
            return false;
        grown->cap = cap;
        rx->buf = grown;
        return true;
    }
    RxBuf *fresh = rxbuf_new(cap);
    if (!fresh)
        return false;
    if (avail)
        memcpy(fresh->data(), b->data() + rx->start, avail);
    rxbuf_unref(b);
    rx->buf = fresh;
    rx->start = 0;
    rx->end = avail;
    return true;
}

// One read into the read-ahead buffer. >0 bytes read, 0 nothing there now, -1 connection gone.
// *drained tells whether the socket had no more to give.
int read_more(ubus_context *ctx, bool *drained)
{
    ubus_rx *rx = ctx->rx;
    size_t avail = rx->end - rx->start;
    size_t want = ubus_wire::kPreambleSize;
    if (avail >= ubus_wire::kPreambleSize) {
        const uint8_t *p = rx->buf->data() + rx->start;
        if (ubus_wire::root_payload_len(p) >= 0)
            want = ubus_wire::message_len(p);
    }
    if (want < avail + kMinRead)
        want = avail + kMinRead;
    if (!rx_room(rx, want))
        return -1;
    RxBuf *b = rx->buf;
    size_t room = b->cap - rx->end;
    int fd = -1;
    ssize_t n = ubus_wire::recv_with_fd(ctx->sock.fd, b->data() + rx->end, room, MSG_DONTWAIT, &fd);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        *drained = errno != EINTR;
        return 0;
    }
    if (n <= 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    rx->end += size_t(n);
    if (fd >= 0) {
        if (rx->nfds < kMaxPendingFds)
            rx->fds[rx->nfds++] = {rx->pos + (rx->end - rx->start), fd};
        else
            close(fd);
    }
    *drained = size_t(n) < room;
    return int(n > INT32_MAX ? INT32_MAX : n);
}

// A message that arrived for one of our objects while a synchronous call was waiting.
struct Queued {
    list_head list;
    ubus_msghdr hdr;
    int fd;
    blob_attr *root() { return reinterpret_cast<blob_attr *>(this + 1); }
};

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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

// Requests of a connection that went away get no answer: they end now.
void fail_requests(ubus_context *ctx)
{
    ubus_request *req, *tmp;
    list_for_each_entry_safe(req, tmp, &ctx->requests, list)
    {
        if (!req->blocked)
            complete(req, UBUS_STATUS_CONNECTION_FAILED);
    }
}

void drop_pending(ubus_context *ctx)
{
    while (ctx->pending.next && !list_empty(&ctx->pending)) {
        auto *q = list_first_entry(&ctx->pending, Queued, list);
        list_del(&q->list);
        if (q->fd >= 0)
            close(q->fd);
        free(q);
    }
}

void connection_lost(ubus_context *ctx)
{
    ubus_rx *rx = ctx->rx;
    if (!rx || rx->lost)
        return;
    rx->lost = true;
    ctx->sock.eof = true;
    if (ctx->sock.registered)
        uloop_fd_delete(&ctx->sock);
    fail_requests(ctx);
    if (ctx->connection_lost)
        ctx->connection_lost(ctx);
    else
        uloop_end();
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
    if (!req)
        return;
    if (req->notify) {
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
    if (m.fd >= 0 && req->fd_cb) {
        req->fd_cb(req, m.fd);
        m.fd = -1;
    }
    complete(req, m.tb[UBUS_ATTR_STATUS] ? int(blob_get_u32(m.tb[UBUS_ATTR_STATUS]))
                                         : UBUS_STATUS_INVALID_ARGUMENT);
}

bool queue_object_msg(ubus_context *ctx, Incoming &m)
{
    size_t len = blob_raw_len(m.root);
    auto *q = static_cast<Queued *>(malloc(sizeof(Queued) + len));
    if (!q)
        return false;
    q->hdr = m.hdr;
    q->fd = m.fd;
    memcpy(q->root(), m.root, len);
    list_add_tail(&q->list, &ctx->pending);
    m.fd = -1;
    return true;
}

void dispatch(ubus_context *ctx, Incoming &m)
{
    switch (m.hdr.type) {
    case UBUS_MSG_STATUS:
    case UBUS_MSG_DATA: process_reply(ctx, m); break;
    case UBUS_MSG_INVOKE:
    case UBUS_MSG_UNSUBSCRIBE:
    case UBUS_MSG_NOTIFY:
        // Keep arrival order: once something waits in the queue, later messages queue too.
        if (ctx->stack_depth > 0 || !list_empty(&ctx->pending)) {
            if (queue_object_msg(ctx, m) && ctx->stack_depth == 0)
                uloop_timeout_set(&ctx->pending_timer, 1);
            break;
        }
        process_object_msg(ctx, m);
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

// Handles the next message read ahead, if it is there whole. 1 = handled, 0 = none whole yet,
// -1 = a frame no receiver accepts (the stream cannot be trusted after it).
int handle_buffered(ubus_context *ctx)
{
    ubus_rx *rx = ctx->rx;
    size_t avail = rx->end - rx->start;
    if (avail < ubus_wire::kPreambleSize)
        return 0;
    RxBuf *b = rx->buf;
    uint8_t *p = b->data() + rx->start;
    if (ubus_wire::root_payload_len(p) < 0)
        return -1;
    size_t len = ubus_wire::message_len(p);
    if (avail < len)
        return 0;
    Incoming m{};
    memcpy(&m.hdr, p, sizeof(m.hdr));
    m.hdr.seq = be16_to_cpu(m.hdr.seq);
    m.hdr.peer = be32_to_cpu(m.hdr.peer);
    m.root = reinterpret_cast<blob_attr *>(p + ubus_wire::kHeaderSize);
    m.fd = take_fd(rx, rx->pos, rx->pos + len);
    rx->start += len;
    rx->pos += len;
    if (m.hdr.version != 0) {
        if (m.fd >= 0)
            close(m.fd);
        return 1;
    }
    ubus_wire::parse_attrs(blob_data(m.root), blob_len(m.root), m.tb);
    b->refs++; // the message stays where it is while its handlers run
    dispatch(ctx, m);
    rxbuf_unref(b);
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
        m.root = q->root();
        ubus_wire::parse_attrs(blob_data(m.root), blob_len(m.root), m.tb);
        process_object_msg(ctx, m);
        if (m.fd >= 0)
            close(m.fd);
        free(q);
    }
    // Messages read ahead while a synchronous call waited, after its answer: the socket may
    // have nothing more to say, so no readable event would bring them.
    while (ctx->stack_depth == 0 && ctx->rx != nullptr) {
        const int r = handle_buffered(ctx);
        if (r < 0)
            connection_lost(ctx);
        if (r <= 0)
            break;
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

// Reads exactly len bytes from a blocking socket within the deadline; false otherwise.
bool recv_exact(int fd, uint8_t *buf, size_t len, int64_t deadline)
{
    size_t got = 0;
    while (got < len) {
        int64_t left = deadline - now_ms();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) != 1)
            return false;
        int passed = -1;
        ssize_t n = ubus_wire::recv_with_fd(fd, buf + got, len - got, MSG_DONTWAIT, &passed);
        if (passed >= 0)
            close(passed);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

// Connects and reads the daemon's greeting; returns the socket or -1.
int open_connection(const char *path, uint32_t *local_id)
{
    int fd = connect_socket(path);
    if (fd < 0)
        return -1;
    int64_t deadline = now_ms() + 10000;
    uint8_t hello[ubus_wire::kPreambleSize];
    if (!recv_exact(fd, hello, sizeof(hello), deadline) || hello[0] != 0 ||
        hello[1] != UBUS_MSG_HELLO || ubus_wire::root_payload_len(hello) < 0) {
        close(fd);
        return -1;
    }
    // Skip any attributes the greeting carries.
    uint8_t skip[256];
    for (size_t rest = size_t(ubus_wire::root_payload_len(hello)); rest;) {
        size_t n = rest < sizeof(skip) ? rest : sizeof(skip);
        if (!recv_exact(fd, skip, n, deadline)) {
            close(fd);
            return -1;
        }
        rest -= n;
    }
    uint32_t id = ubox_load_be32(hello + 4);
    if (id <= 1) {
        close(fd);
        return -1;
    }
    *local_id = id;
    return fd;
}

// Writes all of it (the socket may be blocking or not). 0 or CONNECTION_FAILED.
int write_all(int sock, const uint8_t *p, size_t len, int fd)
{
    size_t done = 0;
    while (done < len) {
        // The descriptor rides along the first bytes only.
        ssize_t n = ubus_wire::send_with_fd(sock, p + done, len - done, done == 0 ? fd : -1, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd pf{sock, POLLOUT, 0};
                poll(&pf, 1, -1);
                continue;
            }
            return UBUS_STATUS_CONNECTION_FAILED;
        }
        done += size_t(n);
    }
    return UBUS_STATUS_OK;
}

// Replies held back while one of our handlers runs (see cork_begin).
struct Cork {
    ubus_context *ctx = nullptr;
    GrowBuf<uint8_t> bytes;
};
constinit Cork g_cork;
constinit ubus_wire::Builder g_out;

int flush_cork()
{
    if (g_cork.bytes.empty())
        return UBUS_STATUS_OK;
    ubus_context *ctx = g_cork.ctx;
    int rc = connected(ctx) ? write_all(ctx->sock.fd, g_cork.bytes.data(), g_cork.bytes.size(), -1)
                            : UBUS_STATUS_CONNECTION_FAILED;
    g_cork.bytes.clear();
    if (g_cork.bytes.capacity() > kCorkMax * 2)
        g_cork.bytes.release();
    return rc;
}

} // namespace

namespace ubus_internal {

ubus_wire::Builder &out() { return g_out; }

uint16_t next_seq(ubus_context *ctx) { return ++ctx->request_seq; }

bool cork_begin(ubus_context *ctx)
{
    if (g_cork.ctx)
        return false;
    static bool at_exit;
    if (!at_exit) {
        // A handler may end the process after replying.
        at_exit = atexit([] { flush_cork(); }) == 0;
    }
    g_cork.ctx = ctx;
    return true;
}

void cork_end(ubus_context *ctx, bool started)
{
    if (g_cork.ctx != ctx)
        return;
    flush_cork();
    if (started)
        g_cork.ctx = nullptr;
}

int send_out(ubus_context *ctx, int fd)
{
    if (!connected(ctx))
        return UBUS_STATUS_CONNECTION_FAILED;
    ubus_wire::Builder &b = out();
    if (!b.fits())
        return b.out_of_memory() ? UBUS_STATUS_NO_MEMORY : UBUS_STATUS_INVALID_ARGUMENT;
    ubus_wire::Frame f = b.finish();
    if (g_cork.ctx == ctx) {
        if (fd < 0 && g_cork.bytes.append(f.hdr, f.size())) {
            bool reply = f.hdr[1] == UBUS_MSG_DATA || f.hdr[1] == UBUS_MSG_STATUS;
            if (reply && g_cork.bytes.size() < kCorkMax)
                return UBUS_STATUS_OK;
            return flush_cork(); // anything else goes out now, with what was held back
        }
        // A descriptor goes with a message written on its own.
        if (int rc = flush_cork())
            return rc;
    }
    return write_all(ctx->sock.fd, f.hdr, f.size(), fd);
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
    // Everything already read is handled; the socket is read until it has no more to give
    // (the loop calls again when more arrives). After a hangup the loop does not call again:
    // what is left is read up to the end of the stream.
    bool hangup = ctx->sock.eof || ctx->sock.error;
    bool drained = false;
    for (int reads = 0; connected(ctx);) {
        int r = handle_buffered(ctx);
        if (r > 0)
            continue;
        if (r < 0) {
            connection_lost(ctx);
            return;
        }
        if (!hangup && (drained || reads++ == kReadsPerWakeup))
            return;
        int n = read_more(ctx, &drained);
        if (n < 0 || (n == 0 && hangup)) {
            connection_lost(ctx);
            return;
        }
        if (n == 0)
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
    ubus_rx *rx = rx_open();
    if (!rx)
        return -1;
    int fd = open_connection(path, &ctx->local_id);
    if (fd < 0) {
        rx_close(rx);
        return -1;
    }
    ctx->rx = rx;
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
    ubus_rx *rx = rx_open();
    if (!rx)
        return UBUS_STATUS_NO_MEMORY;
    int fd = open_connection(path, &id);
    if (fd < 0) {
        rx_close(rx);
        return UBUS_STATUS_CONNECTION_FAILED;
    }
    bool was_registered = ctx->sock.registered;
    if (ctx->sock.registered)
        uloop_fd_delete(&ctx->sock);
    if (ctx->sock.fd >= 0)
        close(ctx->sock.fd);
    // Nothing of the old connection carries over: answers to its requests will not come, and
    // calls queued for our objects name ids the new daemon never gave out.
    fail_requests(ctx);
    drop_pending(ctx);
    if (g_cork.ctx == ctx)
        g_cork.bytes.clear();
    rx_close(ctx->rx);
    ctx->rx = rx;
    ctx->sock.fd = fd;
    ctx->sock.eof = false;
    ctx->sock.error = false;
    ctx->local_id = id;
    if (was_registered)
        ubus_add_uloop(ctx);
    return readd_objects(ctx);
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
    drop_pending(ctx);
    if (g_cork.ctx == ctx) {
        g_cork.bytes.clear();
        g_cork.ctx = nullptr;
    }
    rx_close(ctx->rx);
    ctx->rx = nullptr;
}

void ubus_free(ubus_context *ctx)
{
    ubus_shutdown(ctx);
    free(ctx);
}

static void auto_connection_lost(ubus_context *ctx)
{
    auto *conn = container_of(ctx, ubus_auto_conn, ctx);
    uloop_timeout_set(&conn->timer, 1000);
}

static void auto_reconnect_cb(uloop_timeout *t)
{
    auto *conn = container_of(t, ubus_auto_conn, timer);
    ubus_context *ctx = &conn->ctx;
    // Connected once already: the same context again, with its objects.
    bool first = ctx->rx == nullptr;
    int rc = first ? ubus_connect_ctx(ctx, conn->path) : ubus_reconnect(ctx, conn->path);
    if (rc) {
        uloop_timeout_set(t, 1000);
        return;
    }
    ctx->connection_lost = auto_connection_lost;
    if (first && conn->cb)
        conn->cb(ctx);
    ubus_add_uloop(ctx);
}

void ubus_auto_connect(ubus_auto_conn *conn)
{
    memset(&conn->ctx, 0, sizeof(conn->ctx));
    INIT_LIST_HEAD(&conn->ctx.requests);
    INIT_LIST_HEAD(&conn->ctx.objects);
    INIT_LIST_HEAD(&conn->ctx.pending);
    conn->ctx.sock.fd = -1;
    conn->ctx.sock.cb = sock_cb;
    conn->ctx.pending_timer.cb = process_pending;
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
            if (!connected(ctx)) {
                req->status_code = UBUS_STATUS_CONNECTION_FAILED;
                break;
            }
            int r = handle_buffered(ctx);
            if (r > 0)
                continue;
            if (r < 0) {
                connection_lost(ctx);
                continue;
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
            int pr = poll(&p, 1, wait);
            if (pr < 0 && errno != EINTR) {
                req->status_code = UBUS_STATUS_CONNECTION_FAILED;
                break;
            }
            if (pr <= 0)
                continue;
            bool drained;
            if (read_more(ctx, &drained) < 0)
                connection_lost(ctx);
        }
        ctx->stack_depth--;
        req->blocked = false;
        if (!req->status_msg)
            ubus_abort_request(ctx, req);
        if (ctx->stack_depth == 0 &&
            (!list_empty(&ctx->pending) || (ctx->rx != nullptr && ctx->rx->end > ctx->rx->start)))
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
