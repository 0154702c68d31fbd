// Sockets of the bus daemon: accepting clients, reading framed messages with an optional
// passed descriptor, and queued non-blocking writes.
#include "ubusd.h"

#include <cerrno>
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

constexpr size_t kMaxQueued = 1048576;
constexpr int kMaxMsgsPerWakeup = 64;
Bus *g_bus;

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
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
    if (rc < 0 || ::listen(fd, 128) < 0 || rename(bound.c_str(), path.c_str()) < 0) {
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
    return cp;
}

void Bus::on_readable(Client *c)
{
    for (int budget = kMaxMsgsPerWakeup; budget > 0 && !c->dead; budget--) {
        if (c->pre_got < sizeof(c->pre)) {
            ssize_t n = ubus_wire::recv_with_fd(c->ufd.fd, c->pre + c->pre_got,
                                                sizeof(c->pre) - c->pre_got, 0, &c->rx_fd);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                kill(c);
                return;
            }
            if (n < 0)
                return;
            c->pre_got += size_t(n);
            if (c->pre_got < sizeof(c->pre))
                continue;
            long len = ubus_wire::root_payload_len(c->pre);
            if (len < 0) {
                kill(c);
                return;
            }
            c->body.resize(size_t(len) + sizeof(blob_attr));
            memcpy(c->body.data(), c->pre + ubus_wire::kHeaderSize, sizeof(blob_attr));
            c->body_got = sizeof(blob_attr);
        }
        if (c->body_got < c->body.size()) {
            ssize_t n = ubus_wire::recv_with_fd(c->ufd.fd, c->body.data() + c->body_got,
                                                c->body.size() - c->body_got, 0, &c->rx_fd);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                kill(c);
                return;
            }
            if (n < 0)
                return;
            c->body_got += size_t(n);
            if (c->body_got < c->body.size())
                continue;
        }

        Msg m{};
        memcpy(&m.hdr, c->pre, sizeof(m.hdr));
        m.hdr.seq = be16_to_cpu(m.hdr.seq);
        m.hdr.peer = be32_to_cpu(m.hdr.peer);
        m.root = reinterpret_cast<blob_attr *>(c->body.data());
        m.len = c->body.size() - sizeof(blob_attr);
        ubus_wire::parse_attrs(blob_data(m.root), m.len, m.tb);
        int fd = c->rx_fd;
        c->rx_fd = -1;
        c->pre_got = 0;
        c->body_got = 0;
        if (monitors_)
            monitor_copy(c, false, c->pre, m.root);
        dispatch(c, m, fd);
    }
}

void Bus::on_writable(Client *c)
{
    while (!c->queue.empty()) {
        OutMsg &o = c->queue.front();
        ssize_t n = ubus_wire::send_with_fd(c->ufd.fd, o.bytes.data() + c->head_off,
                                            o.bytes.size() - c->head_off, c->head_off ? -1 : o.fd,
                                            MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return;
            kill(c);
            return;
        }
        if (c->head_off == 0)
            close_fd(o.fd);
        c->head_off += size_t(n);
        if (c->head_off < o.bytes.size())
            return;
        c->queued -= o.bytes.size();
        c->head_off = 0;
        c->queue.pop_front();
    }
    uloop_fd_add(&c->ufd, ULOOP_READ);
}

void Bus::send(Client *c, std::vector<uint8_t> &bytes, int fd)
{
    if (!c || c->dead) {
        if (fd >= 0)
            close(fd);
        return;
    }
    if (monitors_ && bytes[1] != UBUS_MSG_MONITOR)
        monitor_copy(c, true, bytes.data(),
                     reinterpret_cast<const blob_attr *>(bytes.data() + ubus_wire::kHeaderSize));
    if (c->queue.empty()) {
        ssize_t n = ubus_wire::send_with_fd(c->ufd.fd, bytes.data(), bytes.size(), fd, MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            if (fd >= 0)
                close(fd);
            kill(c);
            return;
        }
        if (n > 0 && fd >= 0) {
            close(fd);
            fd = -1;
        }
        if (n == ssize_t(bytes.size()))
            return;
        size_t done = n > 0 ? size_t(n) : 0;
        c->queue.push_back({std::vector<uint8_t>(bytes.begin() + long(done), bytes.end()), fd});
        c->queued += bytes.size() - done;
        uloop_fd_add(&c->ufd, ULOOP_READ | ULOOP_WRITE);
        return;
    }
    // A client that stops reading loses what does not fit its queue.
    if (c->queued + bytes.size() > kMaxQueued) {
        if (fd >= 0)
            close(fd);
        return;
    }
    c->queue.push_back({bytes, fd});
    c->queued += bytes.size();
}

void Bus::kill(Client *c)
{
    if (c->dead)
        return;
    c->dead = true;
    doomed_.push_back(c);
}

} // namespace ubusd
