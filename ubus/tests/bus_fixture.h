// Runs a private bus daemon (and optionally the probe server) for one test.
#pragma once

#include <libubus.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bustest {

inline std::string env_or(const char *name, const char *fallback)
{
    const char *v = getenv(name);
    // A variable that is set but empty also falls back.
    return v && *v ? v : fallback;
}

// The child adds each "NAME=value" entry to its environment and then runs argv[0] as a path,
// without a PATH search. The putenv strings live in the child's copy of the caller's vectors until
// exec replaces the image. Exit status 127 means exec failed. The parent gets -1 if the fork
// failed.
inline pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env = {})
{
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

inline void stop(pid_t &pid)
{
    // Values of zero or below are skipped, because kill with 0 or -1 would signal a process group
    // or every process the caller may signal.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    // Reset so that a second stop, for example from TearDown after a restart, does nothing.
    pid = -1;
}

struct CliResult {
    std::string out, err;
    int code;
};

inline std::string drain(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    // Reads until EOF or a read error; a read error ends the capture silently.
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        s.append(buf, size_t(n));
    return s;
}

// Runs the command line with stdout and stderr captured (stderr is then not a terminal).
inline CliResult run_cli(const std::string &sock, const std::vector<std::string> &args)
{
    int out[2], err[2];
    if (pipe(out) || pipe(err))
        abort();
    // The socket option goes before the caller's arguments. UBUS_CLI in the environment overrides
    // the built-in path.
    std::vector<std::string> argv = {env_or("UBUS_CLI", UBUS_CLI_PATH), "-s", sock};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    // The parent must close its write ends, or drain would never see EOF after the child exits.
    close(out[1]);
    close(err[1]);
    // Both pipes are small here; read stdout fully, then stderr.
    CliResult r;
    // Reading stdout to the end before stderr assumes stderr output fits in the pipe buffer.
    // Otherwise the child blocks on stderr while stdout stays open.
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    close(out[0]);
    close(err[0]);
    int st;
    waitpid(pid, &st, 0);
    // A child killed by a signal reports -1.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/bustest.XXXXXX";
        // mkdtemp rewrites the XXXXXX in tmpl in place, so dir_ gets the real name.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        sock_ = dir_ + "/ubus.sock";
        ubusd_ = spawn({env_or("UBUSD", UBUSD_PATH), "-s", sock_});
        // Waits up to 500 × 10 ms = 5 s for the daemon to create its socket file.
        for (int i = 0; i < 500 && access(sock_.c_str(), F_OK) != 0; i++)
            usleep(10000);
        ASSERT_EQ(access(sock_.c_str(), F_OK), 0) << "ubusd did not start";
    }

    void TearDown() override
    {
        // Client contexts are freed first, then the servers are stopped. The socket is unlinked
        // before rmdir, which only removes an empty directory.
        for (ubus_context *c : ctxs_)
            ubus_free(c);
        stop(probe_);
        stop(ubusd_);
        unlink(sock_.c_str());
        rmdir(dir_.c_str());
    }

    ubus_context *connect()
    {
        ubus_context *c = ubus_connect(sock_.c_str());
        // Only successful connections are recorded for TearDown; a null result is returned to the
        // test as is.
        if (c)
            ctxs_.push_back(c);
        return c;
    }

    // Starts the probe server and waits until its objects are on the bus.
    void start_probe()
    {
        std::string probe = env_or("PROBE_SERVER", PROBE_SERVER_PATH);
        // The probe server finds the private bus through UBUS_SOCKET.
        probe_ = spawn({probe}, {"UBUS_SOCKET=" + sock_});
        ubus_context *c = ubus_connect(sock_.c_str());
        ASSERT_NE(c, nullptr);
        uint32_t id = 0;
        for (int i = 0; i < 500 && ubus_lookup_id(c, "probe", &id) != 0; i++)
            usleep(10000);
        ubus_free(c);
        // The id stays 0 if "probe" was never found within the 5 s of retries.
        ASSERT_NE(id, 0u) << "probe server did not register";
    }

    // Raw connection: returns the socket after reading the greeting.
    int raw_connect(uint32_t *client_id = nullptr)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        strcpy(sun.sun_path, sock_.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr *>(&sun), sizeof(sun)) < 0)
            return -1;
        std::vector<uint8_t> hello = raw_read(fd);
        // The greeting is exactly 12 bytes: the 8-byte message header plus an empty root attribute
        // header. The client id is read big-endian from header bytes 4 to 7.
        if (hello.size() != 12)
            return -1;
        if (client_id)
            *client_id = ubox_load_be32(&hello[4]);
        return fd;
    }

    // Reads one whole message; empty when the daemon closed the connection or after 3 s.
    static std::vector<uint8_t> raw_read(int fd, int timeout_ms = 3000)
    {
        // The first 12 bytes are the message header plus the root attribute's header. Their length
        // field, which includes the attribute header, is masked and padded to 4 to size the rest.
        // For example, a raw length of 10 gives 8 + 12 = 20 bytes in total, and a raw length of 4
        // leaves the size at 12.
        std::vector<uint8_t> msg(12);
        size_t got = 0;
        while (got < msg.size()) {
            pollfd p{fd, POLLIN, 0};
            // Each poll has its own timeout, so a message trickling in slowly can take longer than
            // timeout_ms overall.
            if (poll(&p, 1, timeout_ms) != 1)
                return {};
            ssize_t n = read(fd, msg.data() + got, msg.size() - got);
            if (n <= 0)
                return {};
            got += size_t(n);
            if (got == 12) {
                size_t raw = ubox_load_be32(&msg[8]) & BLOB_ATTR_LEN_MASK;
                msg.resize(8 + ((raw + 3) & ~size_t(3)));
            }
        }
        return msg;
    }

    static void raw_write(int fd, const std::vector<uint8_t> &bytes)
    {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Runs the event loop of `ctx` until `done` holds or `ms` pass.
    template <typename F> bool pump(ubus_context *ctx, F done, int ms = 3000)
    {
        // Runs 10 ms loop slices, ms / 10 of them (300 for the default), stopping early once done
        // holds. The context's socket is then removed from the loop again.
        uloop_init();
        ubus_add_uloop(ctx);
        for (int i = 0; i < ms / 10 && !done(); i++)
            uloop_run_timeout(10);
        uloop_fd_delete(&ctx->sock);
        return done();
    }

    std::string dir_, sock_;
    // -1 means no process, which stop treats as nothing to do.
    pid_t ubusd_ = -1, probe_ = -1;
    std::vector<ubus_context *> ctxs_;
};

} // namespace bustest
