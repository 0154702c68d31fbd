// Sockets of the bus daemon: accepting clients, reading framed messages with an optional
// passed descriptor, and queued non-blocking writes.
//
// Reading: a read takes as much as the socket holds (up to kReadChunk) into one buffer shared
// by all clients, and every whole message in it is handled in place. Only a message cut off
// at the end of a read is copied to its client, which then reads the rest of it directly
// behind; that copy grows with the bytes that arrive, and all of them together stay under
// kMaxPartialBytes.
//
// Passed descriptors: the kernel ends a read right after the bytes sent together with a
// descriptor, and a sender passes a descriptor with the first bytes of a message written on
// its own. So a descriptor belongs to the message that reaches the end of the read it came
// with.
//
// Writing: messages for a client are appended to its output and written at the end of the
// round of events (one write for all of them), a message with a descriptor on its own.
#include "ubusd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ubusd {

namespace {

constexpr size_t kMaxQueued = 1048576;   // unsent bytes per client before messages are dropped
constexpr size_t kReadChunk = 65536;     // one read of whole messages
constexpr size_t kWriteSoon = 65536;     // unsent bytes that are written without waiting
constexpr size_t kKeepBuffer = 65536;    // larger per-client buffers are freed once empty
constexpr size_t kMinGrow = 4096;        // a partly received message grows at least this much
constexpr int kMaxReadsPerWakeup = 16;
// Memory for partly received messages, all clients together; past it the clients whose
// messages waited longest for their next bytes are dropped.
constexpr size_t kMaxPartialBytes = 8u << 20;
Bus *g_bus;

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// The system's limit for pending connections (the kernel caps any larger backlog to it).
int listen_backlog()
{
    int backlog = SOMAXCONN;
    if (FILE *f = fopen("/proc/sys/net/core/somaxconn", "re")) {
        int v;
        if (fscanf(f, "%d", &v) == 1 && v > backlog)
            backlog = v;
        fclose(f);
    }
    return backlog;
}

} // namespace

void listen_cb(uloop_fd *, unsigned) { g_bus->accept_clients(); }

void client_cb(uloop_fd *u, unsigned events)
{
    Client *c = container_of(u, Client, ufd);
    if (events & ULOOP_WRITE)
        g_bus->on_writable(c);
    if (!c->dead && (events & ULOOP_READ))
        g_bus->on_readable(c);
    if (!c->dead && (u->eof || u->error))
        g_bus->kill(c);
    g_bus->reap();
}

Bus::Bus() { g_bus = this; }

int Bus::listen_on(const std::string &path)
{
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    if (path.size() >= sizeof(sun.sun_path))
        return -1;
    // The socket is bound and listening under a temporary name first and then renamed into
    // place, so whoever sees `path` appear can connect at once (a client that waits for the
    // file would otherwise race listen()). Without room for the longer name, bound in place.
    const std::string tmp = path + ".new";
    const std::string &bound = tmp.size() < sizeof(sun.sun_path) ? tmp : path;
    memcpy(sun.sun_path, bound.c_str(), bound.size() + 1);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    unlink(bound.c_str());
    mode_t old = umask(0111);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&sun), sizeof(sun));
    umask(old);
    if (rc < 0 || ::listen(fd, listen_backlog()) < 0 || rename(bound.c_str(), path.c_str()) < 0) {
        if (rc == 0)
            unlink(bound.c_str());
        close(fd);
        return -1;
    }
    sock_path_ = path;
    listener_.fd = fd;
    listener_.cb = listen_cb;
    uloop_fd_add(&listener_, ULOOP_READ | ULOOP_EDGE_TRIGGER);
    return 0;
}

void Bus::close_listener()
{
    if (listener_.fd <= 0)
        return;
    uloop_fd_delete(&listener_);
    close(listener_.fd);
    listener_.fd = -1;
    unlink(sock_path_.c_str());
}

void Bus::accept_clients()
{
    for (;;) {
        int fd = accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        ucred cred{};
        socklen_t clen = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) < 0) {
            close(fd);
            continue;
        }
        // A peer without a user and group name cannot be named in calls: refuse it.
        passwd *pw = getpwuid(cred.uid);
        std::string user = pw ? pw->pw_name : "";
        group *gr = getgrgid(cred.gid);
        std::string grp = gr ? gr->gr_name : "";
        if (user.empty() || grp.empty()) {
            close(fd);
            continue;
        }

        adopt(fd, cred.uid, cred.gid, std::move(user), std::move(grp));
        reap();
    }
}

Client *Bus::adopt(int fd, uid_t uid, gid_t gid, std::string user, std::string grp)
{
    auto c = std::make_unique<Client>();
    c->id = new_id(0);
    c->user = std::move(user);
    c->group = std::move(grp);
    c->uid = uid;
    c->gid = gid;
    c->ufd.fd = fd;
    c->ufd.cb = client_cb;
    Client *cp = c.get();
    clients_.emplace(c->id, std::move(c));
    uloop_fd_add(&cp->ufd, ULOOP_READ);

    out_.reset(UBUS_MSG_HELLO, 0, cp->id);
    send(cp, out_.finish());
    flush(cp);
    return cp;
}

void Bus::on_readable(Client *c)
{
    for (int reads = 0; reads < kMaxReadsPerWakeup && !c->dead; reads++) {
        bool drained = c->rx.empty() ? read_chunk(c) : read_partial(c);
        if (drained)
            return;
    }
}

// One read into the shared buffer; handles every whole message in it and keeps a cut-off one.
// True when the socket had no more to give (or the client is gone).
bool Bus::read_chunk(Client *c)
{
    if (!rbuf_.reserve(kReadChunk)) {
        kill(c);
        return true;
    }
    uint8_t *buf = rbuf_.data();
    int fd = -1;
    ssize_t n = ubus_wire::recv_with_fd(c->ufd.fd, buf, kReadChunk, 0, &fd);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        close_fd(fd);
        kill(c);
        return true;
    }
    if (n < 0)
        return errno == EAGAIN;

    size_t pos = 0, end = size_t(n);
    while (!c->dead && end - pos >= ubus_wire::kPreambleSize) {
        if (ubus_wire::root_payload_len(buf + pos) < 0)
            break;
        size_t len = ubus_wire::message_len(buf + pos);
        if (len > end - pos)
            break;
        int mfd = -1;
        if (pos + len == end)
            std::swap(mfd, fd);
        handle_message(c, buf + pos, mfd);
        pos += len;
    }
    if (!c->dead && pos < end) {
        if (end - pos >= ubus_wire::kPreambleSize && ubus_wire::root_payload_len(buf + pos) < 0) {
            kill(c); // a frame no receiver takes: the stream cannot be trusted after it
        } else if (grow_partial(c, end - pos)) {
            c->rx.append(buf + pos, end - pos);
            std::swap(c->rx_fd, fd);
        }
    }
    close_fd(fd);
    return c->dead || end < kReadChunk;
}

// Reads the rest of a message cut off earlier, growing its buffer with what arrives.
bool Bus::read_partial(Client *c)
{
    size_t have = c->rx.size();
    size_t want = have < ubus_wire::kPreambleSize ? ubus_wire::kPreambleSize
                                                  : ubus_wire::message_len(c->rx.data());
    // The buffer at most doubles per read: it follows the bytes that come, not the size the
    // header announced.
    size_t step = have < kMinGrow ? kMinGrow : have < kReadChunk ? have : kReadChunk;
    size_t room = want - have < step ? want - have : step;
    if (c->rx.capacity() < have + room && !grow_partial(c, have + room))
        return true;
    int fd = -1;
    ssize_t n = ubus_wire::recv_with_fd(c->ufd.fd, c->rx.data() + have, room, 0, &fd);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        close_fd(fd);
        kill(c);
        return true;
    }
    if (n < 0)
        return errno == EAGAIN;
    if (c->rx_fd < 0)
        std::swap(c->rx_fd, fd);
    close_fd(fd);
    c->rx.extend(size_t(n));
    c->rx_tick = ++rx_ticks_;
    have += size_t(n);

    if (have == ubus_wire::kPreambleSize && want == ubus_wire::kPreambleSize) {
        if (ubus_wire::root_payload_len(c->rx.data()) < 0) {
            kill(c);
            return true;
        }
        want = ubus_wire::message_len(c->rx.data());
    }
    if (have == want) {
        // Handled from its own buffer, which is released afterwards (handlers never read).
        ubox::detail::GrowBuf<uint8_t> msg = std::move(c->rx);
        int mfd = c->rx_fd;
        c->rx_fd = -1;
        partial_bytes_ -= msg.capacity();
        handle_message(c, msg.data(), mfd);
        return false;
    }
    return size_t(n) < room;
}

// Makes room for `cap` bytes of a partly received message, within the daemon-wide cap: the
// clients whose messages stalled longest are dropped to make room. False if `c` itself went.
bool Bus::grow_partial(Client *c, size_t cap)
{
    size_t had = c->rx.capacity();
    if (cap <= had)
        return true;
    while (partial_bytes_ + (cap - had) > kMaxPartialBytes) {
        Client *stalest = nullptr;
        for (auto &[id, other] : clients_) {
            if (other.get() != c && !other->dead && other->rx.capacity() &&
                (!stalest || other->rx_tick < stalest->rx_tick))
                stalest = other.get();
        }
        if (!stalest)
            break;
        kill(stalest);
    }
    if (!c->rx.set_capacity(cap)) {
        kill(c);
        return false;
    }
    partial_bytes_ += c->rx.capacity() - had;
    c->rx_tick = ++rx_ticks_;
    return true;
}

void Bus::drop_partial(Client *c)
{
    partial_bytes_ -= c->rx.capacity();
    c->rx.release();
    close_fd(c->rx_fd);
}

void Bus::handle_message(Client *c, uint8_t *bytes, int fd)
{
    Msg m{};
    memcpy(&m.hdr, bytes, sizeof(m.hdr));
    m.hdr.seq = be16_to_cpu(m.hdr.seq);
    m.hdr.peer = be32_to_cpu(m.hdr.peer);
    m.raw_hdr = bytes;
    m.root = reinterpret_cast<blob_attr *>(bytes + ubus_wire::kHeaderSize);
    m.len = blob_raw_len(m.root) - sizeof(blob_attr);
    ubus_wire::parse_attrs(blob_data(m.root), m.len, m.tb);
    if (monitors_)
        monitor_copy(c, false, bytes, m.root);
    dispatch(c, m, fd);
}

void Bus::flush(Client *c)
{
    c->tx_dirty = false;
    while (!c->dead && c->tx_off < c->tx.size()) {
        size_t end = c->tx.size();
        int fd = -1;
        if (!c->tx_fds.empty()) {
            FdMark &mark = c->tx_fds[0];
            if (mark.start > c->tx_off) {
                end = mark.start;
            } else {
                end = mark.end;
                fd = mark.fd;
            }
        }
        ssize_t n = ubus_wire::send_with_fd(c->ufd.fd, c->tx.data() + c->tx_off, end - c->tx_off,
                                            fd, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                kill(c);
                return;
            }
            if (!c->tx_blocked) {
                c->tx_blocked = true;
                uloop_fd_add(&c->ufd, ULOOP_READ | ULOOP_WRITE);
            }
            return;
        }
        if (fd >= 0)
            close_fd(c->tx_fds[0].fd);
        c->tx_off += size_t(n);
        if (!c->tx_fds.empty() && c->tx_off >= c->tx_fds[0].end)
            c->tx_fds.erase(0);
    }
    if (c->dead)
        return;
    c->tx.clear();
    c->tx_off = 0;
    if (c->tx.capacity() > kKeepBuffer)
        c->tx.release();
    if (c->tx_blocked) {
        c->tx_blocked = false;
        uloop_fd_add(&c->ufd, ULOOP_READ);
    }
}

void Bus::send(Client *c, ubus_wire::Frame f, int fd)
{
    if (!c || c->dead || !f.hdr || f.root_len > ubus_wire::kMaxRootLen) {
        // Nobody to take it, or more than any receiver accepts.
        if (fd >= 0)
            close(fd);
        return;
    }
    if (monitors_ && f.hdr[1] != UBUS_MSG_MONITOR)
        monitor_copy(c, true, f.hdr, reinterpret_cast<const blob_attr *>(f.root));

    size_t len = f.size();
    if (c->tx.size() - c->tx_off + len > kWriteSoon)
        flush(c);
    size_t pending = c->tx.size() - c->tx_off;
    // A client that stops reading loses what does not fit its queue.
    if (c->dead || (pending && pending + len > kMaxQueued)) {
        if (fd >= 0)
            close(fd);
        return;
    }
    if (pending == 0) {
        c->tx.clear();
        c->tx_off = 0;
    } else if (c->tx_off >= kKeepBuffer && c->tx_off * 2 >= c->tx.size()) {
        // Move what is left to the front, now and then, so a client that always lags a little
        // does not make its buffer grow without end.
        c->tx.erase(0, c->tx_off);
        for (FdMark &m : c->tx_fds)
            m.start -= c->tx_off, m.end -= c->tx_off;
        c->tx_off = 0;
    }
    size_t start = c->tx.size();
    uint8_t *p = c->tx.extend(len);
    if (!p || (fd >= 0 && !c->tx_fds.push_back(FdMark{start, start + len, fd}))) {
        if (p)
            c->tx.resize_down(start);
        if (fd >= 0)
            close(fd);
        return;
    }
    memcpy(p, f.hdr, ubus_wire::kHeaderSize);
    memcpy(p + ubus_wire::kHeaderSize, f.root, f.root_len);
    if (!c->tx_dirty && !c->tx_blocked) {
        c->tx_dirty = true;
        if (!dirty_.push_back(c))
            flush(c);
    }
}

void Bus::reap()
{
    for (flush_all(); !doomed_.empty(); flush_all())
        reap_doomed();
}

void Bus::flush_all()
{
    for (size_t i = 0; i < dirty_.size(); i++) {
        Client *c = dirty_[i];
        if (!c->dead && c->tx_dirty)
            flush(c);
    }
    dirty_.clear();
}

// Closes the socket of a client that went away and everything still queued for it.
void Bus::release_io(Client *c)
{
    uloop_fd_delete(&c->ufd);
    close(c->ufd.fd);
    drop_partial(c);
    for (FdMark &m : c->tx_fds)
        close_fd(m.fd);
    for (size_t i = dirty_.size(); i-- > 0;)
        if (dirty_[i] == c)
            dirty_.erase(i);
}

void Bus::kill(Client *c)
{
    if (c->dead)
        return;
    c->dead = true;
    drop_partial(c);
    doomed_.push_back(c);
}

} // namespace ubusd
