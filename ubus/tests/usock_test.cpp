// usock against local listeners: TCP and UDP on the loopback, UNIX sockets, flags, refused
// connections and non-blocking connects.
#include "libubox/usock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// Reads back the port the kernel chose when binding to port 0, converting it from network byte
// order. It returns -1 if getsockname fails, and reads any non-IPv4 address as IPv6.
int bound_port(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) < 0)
        return -1;
    if (ss.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
}

bool has_flag(int fd, int flag)
{
    // Reads the file status flags (F_GETFL), which is where O_NONBLOCK lives. It is true when any
    // bit of flag is set.
    return fcntl(fd, F_GETFL) & flag;
}

bool cloexec(int fd)
{
    // Close-on-exec is a descriptor flag, so it is read with F_GETFD rather than F_GETFL.
    return fcntl(fd, F_GETFD) & FD_CLOEXEC;
}

/* Sends a byte from `from`, accepts on `server` if it is a listener, and reads it back. */
void expect_connected(int server, int client)
{
    // For TCP the connection is already in the listener's backlog, so accept returns without
    // waiting for the client's byte.
    const int conn = accept(server, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    ASSERT_EQ(write(client, "x", 1), 1);
    char c = 0;
    ASSERT_EQ(read(conn, &c, 1), 1);
    EXPECT_EQ(c, 'x');
    close(conn);
}

TEST(Usock, PortText)
{
    // usock_port gives the decimal text of the number, as the getaddrinfo-style service argument
    // needs.
    EXPECT_STREQ(usock_port(80), "80");
    EXPECT_STREQ(usock_port(65535), "65535");
}

TEST(Usock, TcpServerAndClient)
{
    // Port "0" makes the kernel pick a free port, so runs never collide; bound_port then recovers
    // it.
    const int server =
        usock(USOCK_TCP | USOCK_SERVER | USOCK_IPV4ONLY | USOCK_NUMERIC, "127.0.0.1", "0");
    ASSERT_GE(server, 0) << strerror(errno);
    EXPECT_TRUE(cloexec(server));
    const int port = bound_port(server);
    ASSERT_GT(port, 0);

    sockaddr_in addr{};
    // usock_inet also fills addr with the address it connected to, so its family and port must
    // match the listener's.
    const int client = usock_inet(USOCK_TCP | USOCK_NUMERIC, "127.0.0.1", usock_port(port), &addr);
    ASSERT_GE(client, 0) << strerror(errno);
    EXPECT_FALSE(has_flag(client, O_NONBLOCK));
    EXPECT_EQ(addr.sin_family, AF_INET);
    EXPECT_EQ(ntohs(addr.sin_port), port);
    expect_connected(server, client);
    close(client);

    /* By name, with a timeout. */
    const int named = usock_inet_timeout(USOCK_TCP | USOCK_IPV4ONLY, "localhost",
                                         usock_port(port), nullptr, 2000);
    ASSERT_GE(named, 0) << strerror(errno);
    // The same listener accepts this second connection, so one server serves both clients.
    expect_connected(server, named);
    close(named);
    close(server);
}

TEST(Usock, FlagsOnTheDescriptor)
{
    const int server = usock(USOCK_TCP | USOCK_SERVER | USOCK_NOCLOEXEC | USOCK_NONBLOCK |
                                 USOCK_IPV4ONLY,
                             "127.0.0.1", "0");
    ASSERT_GE(server, 0);
    EXPECT_FALSE(cloexec(server));
    EXPECT_TRUE(has_flag(server, O_NONBLOCK));
    // With no pending connection, a non-blocking listener fails at once with EAGAIN instead of
    // blocking.
    EXPECT_EQ(accept(server, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);

    const int client =
        usock(USOCK_TCP | USOCK_NONBLOCK | USOCK_NUMERIC, "127.0.0.1", usock_port(bound_port(server)));
    ASSERT_GE(client, 0);
    EXPECT_TRUE(has_flag(client, O_NONBLOCK));
    // usock_wait_ready returns 0 once the non-blocking connect has completed within 2000 ms.
    EXPECT_EQ(usock_wait_ready(client, 2000), 0);
    close(client);
    close(server);
}

/* The code SO_ERROR gives for a refused connect here: ECONNREFUSED, except under a user-mode
 * emulator that passes the host's value through untranslated. */
int refused_code(const std::string &port)
{
    // Non-blocking, so connect may return EINPROGRESS. The final result then comes from SO_ERROR
    // after polling for writability for up to 2000 ms.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // The text port is parsed and put in network order, e.g. "8080" becomes 8080 and is then
    // passed through htons.
    sin.sin_port = htons(uint16_t(atoi(port.c_str())));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int err = 0;
    if (connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) < 0) {
        err = errno;
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 2000);
            socklen_t len = sizeof(err);
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
    }
    close(fd);
    return err;
}

TEST(Usock, RefusedConnection)
{
    /* A port that was just free: bind, note it, close. */
    const int tmp = usock(USOCK_TCP | USOCK_SERVER | USOCK_IPV4ONLY, "127.0.0.1", "0");
    ASSERT_GE(tmp, 0);
    const std::string port = usock_port(bound_port(tmp));
    close(tmp);
    const int refused = refused_code(port);
    ASSERT_NE(refused, 0);

    // Clearing errno keeps a stale value from satisfying the check below.
    errno = 0;
    EXPECT_EQ(usock(USOCK_TCP | USOCK_NUMERIC, "127.0.0.1", port.c_str()), -1);
    EXPECT_TRUE(errno == ECONNREFUSED || errno == refused) << errno;

    const int nb = usock(USOCK_TCP | USOCK_NUMERIC | USOCK_NONBLOCK, "127.0.0.1", port.c_str());
    if (nb >= 0) { /* the refusal may come later: usock_wait_ready reports it */
        const int res = usock_wait_ready(nb, 2000);
        EXPECT_TRUE(res == ECONNREFUSED || res == refused) << res;
        close(nb);
    } else {
        // A non-blocking usock that returns -1 learned of the refusal immediately, so errno holds
        // it.
        EXPECT_EQ(errno, ECONNREFUSED);
    }

    // With USOCK_NUMERIC the host must be a numeric address, so this text cannot resolve and usock
    // fails.
    EXPECT_EQ(usock(USOCK_TCP | USOCK_NUMERIC, "not-an-address", "1"), -1);
}

TEST(Usock, Udp)
{
    const int server = usock(USOCK_UDP | USOCK_SERVER | USOCK_IPV4ONLY, "127.0.0.1", "0");
    ASSERT_GE(server, 0);
    int type = 0;
    socklen_t len = sizeof(type);
    // SO_TYPE confirms that USOCK_UDP produced a datagram socket.
    getsockopt(server, SOL_SOCKET, SO_TYPE, &type, &len);
    EXPECT_EQ(type, SOCK_DGRAM);

    const int client = usock(USOCK_UDP | USOCK_NUMERIC, "127.0.0.1", usock_port(bound_port(server)));
    ASSERT_GE(client, 0);
    ASSERT_EQ(send(client, "ping", 4, 0), 4);
    // Zero-filled and larger than the 4-byte datagram, so the received text stays NUL-terminated
    // for EXPECT_STREQ.
    char buf[8] = {};
    ASSERT_EQ(recv(server, buf, sizeof(buf), 0), 4);
    EXPECT_STREQ(buf, "ping");
    close(client);
    close(server);
}

TEST(Usock, UnixServerAndClient)
{
    char dir[] = "/tmp/usocktest.XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, which is why dir is a writable array and not a string
    // literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/sock";

    // For USOCK_UNIX the host argument is the socket path and the service is unused.
    const int server = usock(USOCK_UNIX | USOCK_SERVER, path.c_str(), nullptr);
    ASSERT_GE(server, 0) << strerror(errno);
    const int client = usock(USOCK_UNIX | USOCK_NONBLOCK, path.c_str(), nullptr);
    ASSERT_GE(client, 0) << strerror(errno);
    EXPECT_TRUE(has_flag(client, O_NONBLOCK));
    expect_connected(server, client);
    close(client);
    close(server);

    errno = 0;
    EXPECT_EQ(usock(USOCK_UNIX, (std::string(dir) + "/missing").c_str(), nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    // A 200-character path is longer than sockaddr_un's sun_path can hold, so usock must fail.
    EXPECT_EQ(usock(USOCK_UNIX, std::string(200, 'p').c_str(), nullptr), -1);

    unlink(path.c_str());
    // rmdir only succeeds on an empty directory, so the socket file is unlinked first.
    rmdir(dir);
}

} // namespace
