// One-call socket setup: UNIX, TCP and UDP, clients and servers.

#include "libubox/usock.h"

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Only the low byte of type picks the transport: USOCK_UDP there gives a datagram socket and any
// other value a stream socket, so flag bits above that byte never change the choice.
int sock_type(int type)
{
    return (type & 0xff) == USOCK_UDP ? SOCK_DGRAM : SOCK_STREAM;
}

// SOCK_CLOEXEC is passed with the type in the socket() call itself, so the descriptor is never
// open without it unless USOCK_NOCLOEXEC is given; failure returns -1 with socket()'s errno.
int open_socket(int family, int type)
{
    int flags = sock_type(type);
    if (!(type & USOCK_NOCLOEXEC))
        flags |= SOCK_CLOEXEC;
    return socket(family, flags, 0);
}

void set_nonblocking(int fd, bool on)
{
    // If F_GETFL fails, the flags are left as they are and nothing is reported, since no caller
    // checks a result.
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, on ? fl | O_NONBLOCK : fl & ~O_NONBLOCK);
}

void close_keep_errno(int fd)
{
    // close() may overwrite errno, so the error that made the caller give up is saved and put
    // back.
    const int err = errno;
    close(fd);
    errno = err;
}

/* Binds (and listens on) a stream or datagram socket; -1 with errno on failure. */
int make_server(int fd, int type, const sockaddr *sa, socklen_t len)
{
    const int one = 1;
    // Set before bind so a server can rebind an address still held by old connections; the result
    // is ignored.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // IPV6_V6ONLY is only forced on for IPv6 addresses with USOCK_IPV6ONLY; otherwise the system
    // default applies.
    if (sa->sa_family == AF_INET6 && (type & USOCK_IPV6ONLY))
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    if (bind(fd, sa, len) < 0)
        return -1;
    // Datagram sockets are only bound, and only stream sockets listen.
    if (sock_type(type) == SOCK_STREAM && listen(fd, SOMAXCONN) < 0)
        return -1;
    return 0;
}

int usock_unix(int type, const char *path)
{
    sockaddr_un sun{};
    // strlen must be strictly below sizeof(sun_path) so strcpy also fits the NUL: with a 108-byte
    // sun_path, a 108-character path is rejected. A null path gives EINVAL, a long one
    // ENAMETOOLONG.
    if (!path || strlen(path) >= sizeof(sun.sun_path)) {
        errno = path ? ENAMETOOLONG : EINVAL;
        return -1;
    }
    sun.sun_family = AF_UNIX;
    strcpy(sun.sun_path, path);

    const int fd = open_socket(AF_UNIX, type);
    if (fd < 0)
        return -1;
    const auto *sa = reinterpret_cast<const sockaddr *>(&sun);
    int ret;
    if (type & USOCK_SERVER) {
        ret = bind(fd, sa, sizeof(sun));
        if (ret == 0 && sock_type(type) == SOCK_STREAM)
            ret = listen(fd, SOMAXCONN);
    } else {
        // The socket is still blocking here, so a UNIX client connect finishes or fails before
        // returning.
        ret = connect(fd, sa, sizeof(sun));
    }
    if (ret < 0) {
        close_keep_errno(fd);
        return -1;
    }
    // O_NONBLOCK is only set once bind/listen or connect has succeeded.
    if (type & USOCK_NONBLOCK)
        set_nonblocking(fd, true);
    return fd;
}

// Milliseconds on the monotonic clock (the C library's, not the C++ runtime's).
long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: tv_sec 5 and tv_nsec 250000000 give 5250.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

// Returns a static buffer that each call overwrites. The port is masked to 16 bits, so 70000
// becomes "4464"; eight bytes hold "65535" with its NUL.
const char *usock_port(int port)
{
    static char buf[8];
    snprintf(buf, sizeof(buf), "%u", unsigned(port) & 0xffff);
    return buf;
}

// Waits for writability, then reads the socket's pending error. It returns 0 or the SO_ERROR value
// on completion, a positive errno if poll or getsockopt fails, and -ETIMEDOUT on timeout. An EINTR
// retry restarts the full msecs wait, and -1 waits without limit.
int usock_wait_ready(int fd, int msecs)
{
    pollfd pfd{};
    pfd.fd = fd;
    pfd.events = POLLOUT;

    int res;
    do
        res = poll(&pfd, 1, msecs);
    while (res < 0 && errno == EINTR);
    if (res < 0)
        return errno;
    if (res == 0)
        return -ETIMEDOUT;

    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        return errno;
    return err;
}

int usock_inet_timeout(int type, const char *host, const char *service, void *addr, int timeout)
{
    const bool server = type & USOCK_SERVER;
    addrinfo hints{};
    // USOCK_IPV4ONLY wins if both family flags are set.
    hints.ai_family = (type & USOCK_IPV4ONLY)   ? AF_INET
                      : (type & USOCK_IPV6ONLY) ? AF_INET6
                                                : AF_UNSPEC;
    hints.ai_socktype = sock_type(type);
    // AI_PASSIVE makes a null host mean the wildcard address for servers; USOCK_NUMERIC turns off
    // name lookup.
    hints.ai_flags = (server ? AI_PASSIVE : 0) | ((type & USOCK_NUMERIC) ? AI_NUMERICHOST : 0);

    addrinfo *result = nullptr;
    const int gai = getaddrinfo(host, service, &hints, &result);
    if (gai != 0) {
        // EAI_SYSTEM leaves getaddrinfo's errno in place; EAI_NONAME maps to ENOENT and any other
        // failure to EADDRNOTAVAIL.
        if (gai != EAI_SYSTEM)
            errno = gai == EAI_NONAME ? ENOENT : EADDRNOTAVAIL;
        return -1;
    }

    // A negative timeout gives a deadline of now, but the deadline is only read when timeout >= 0.
    const long long deadline = now_ms() + (timeout < 0 ? 0 : timeout);
    int fd = -1;
    int err = EADDRNOTAVAIL;
    // Addresses are tried in getaddrinfo order and the first success wins; err keeps the latest
    // failure to report if none succeeds.
    for (addrinfo *ai = result; ai; ai = ai->ai_next) {
        fd = open_socket(ai->ai_family, type);
        if (fd < 0) {
            err = errno;
            continue;
        }

        bool ok;
        if (server) {
            ok = make_server(fd, type, ai->ai_addr, ai->ai_addrlen) == 0;
            if (!ok)
                err = errno;
        } else {
            // Clients always connect non-blocking so a timeout can be enforced; blocking mode is
            // put back at 184 unless USOCK_NONBLOCK was asked for.
            set_nonblocking(fd, true);
            ok = connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
            if (!ok && errno == EINPROGRESS) {
                // With USOCK_NONBLOCK and no timeout, the socket is returned while the connect is
                // still in progress.
                if ((type & USOCK_NONBLOCK) && timeout < 0) {
                    ok = true; /* the caller waits for it (usock_wait_ready) */
                } else {
                    // Example: timeout 3000 with 1200 ms spent on earlier addresses waits 1800 ms;
                    // a passed deadline gives 0, so poll only checks once.
                    int wait_ms = -1;
                    if (timeout >= 0) {
                        const long long left = deadline - now_ms();
                        wait_ms = left > 0 ? int(left) : 0;
                    }
                    const int res = usock_wait_ready(fd, wait_ms);
                    ok = res == 0;
                    // Folds usock_wait_ready's -ETIMEDOUT into a positive errno value.
                    err = res < 0 ? -res : res;
                }
            } else if (!ok) {
                err = errno;
            }
            if (ok && !(type & USOCK_NONBLOCK))
                set_nonblocking(fd, false);
        }

        if (ok) {
            // Server sockets stay blocking through bind and listen and only switch here.
            if (server && (type & USOCK_NONBLOCK))
                set_nonblocking(fd, true);
            if (addr)
                memcpy(addr, ai->ai_addr, ai->ai_addrlen);
            break;
        }
        close(fd);
        fd = -1;
        // Once the deadline has passed, no further address is tried and ETIMEDOUT is reported.
        if (!server && timeout >= 0 && now_ms() >= deadline) {
            err = ETIMEDOUT;
            break;
        }
    }
    freeaddrinfo(result);
    if (fd < 0)
        errno = err;
    return fd;
}

int usock(int type, const char *host, const char *service)
{
    // For UNIX sockets host is the socket path and service is ignored; inet sockets get no
    // timeout.
    if (type & USOCK_UNIX)
        return usock_unix(type, host);
    return usock_inet_timeout(type, host, service, nullptr, -1);
}
