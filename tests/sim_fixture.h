// End-to-end tests: a simulated router per test suite, driven through sim/router.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e {

struct Result {
    std::string out;
    int code;
};

// Quotes one word for /bin/sh.
inline std::string sh_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs a command line, returning its standard output and exit code.
inline Result run(const std::string &cmd)
{
    Result r{"", -1};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    int st = pclose(p);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One router for the whole suite (start-up costs a second or so); tests that need a fresh
// one call restart_fresh().
class Router {
public:
    Router()
    {
        char tmpl[] = "/tmp/e2e-router.XXXXXX";
        if (mkdtemp(tmpl))
            dir_ = tmpl;
    }
    ~Router()
    {
        down();
        run("rm -rf " + sh_quote(dir_));
    }

    std::string sim(const std::string &args) const
    {
        return std::string(SIM_ROUTER) + " --dir " + sh_quote(dir_) + " --build " +
               router_build() + " " + args;
    }
    // The programs the router runs: this build's, or those of the build for the router that
    // E2E_TARGET_BUILD names, under qemu (sim/router --target). The tests' own tools stay
    // this build's.
    static std::string router_build()
    {
        const char *target = std::getenv("E2E_TARGET_BUILD");
        if (target != nullptr && *target != '\0')
            return sh_quote(target) + " --target";
        return sh_quote(BUILD_DIR);
    }
    bool up() { return run(sim("up") + " >/dev/null 2>&1").code == 0; }
    void down() { run(sim("down") + " >/dev/null 2>&1"); }
    bool reboot() { return run(sim("reboot") + " >/dev/null 2>&1").code == 0; }

    // ubus call through the router's command line: output and exit code.
    Result call(const std::string &object, const std::string &method, const std::string &json = "")
    {
        std::string cmd = sim("call " + sh_quote(object) + " " + sh_quote(method));
        if (!json.empty())
            cmd += " " + sh_quote(json);
        return run(cmd + " 2>/dev/null");
    }
    Result call_simple(const std::string &object, const std::string &method,
                       const std::string &json = "")
    {
        std::string cmd = std::string(BUILD_DIR) + "/ubus/ubus -S -s " +
                          sh_quote(dir_ + "/var/run/ubus/ubus.sock") + " call " +
                          sh_quote(object) + " " + sh_quote(method);
        if (!json.empty())
            cmd += " " + sh_quote(json);
        return run(cmd + " 2>/dev/null");
    }
    // The router's own ubus command line (stderr folded into the output).
    Result run_in_router_ubus(const std::string &args)
    {
        return run(sim("exec ubus " + args) + " 2>&1");
    }
    Result exec(const std::string &cmdline) { return run(sim("exec bash -c " + sh_quote(cmdline)) + " 2>&1"); }
    std::string commands() { return run(sim("commands")).out; }
    std::string logs() { return run(sim("logs")).out; }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
};

inline bool can_run_router()
{
    return geteuid() == 0;
}

// A simulated router for a test suite: started before its first test, stopped after its
// last (ctest runs every test in a process of its own, so each test gets a fresh router).
class RouterSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!can_run_router())
            return;
        router_ = new Router;
        up_ = router_->up();
    }
    static void TearDownTestSuite()
    {
        if (router_ != nullptr && up_) {
            // The daemons end with the router; the sanitizers report into their logs as they
            // exit, so a daemon's fault fails the suite that ran it.
            router_->down();
            const std::string logs = router_->logs();
            EXPECT_EQ(logs.find("Sanitizer"), std::string::npos) << logs;
            EXPECT_EQ(logs.find("runtime error"), std::string::npos) << logs;
        }
        delete router_;
        router_ = nullptr;
        up_ = false;
    }
    void SetUp() override
    {
        if (!can_run_router())
            GTEST_SKIP() << "the simulated router needs root";
        ASSERT_TRUE(up_) << "router did not start:\n" << read_file(router_->dir() + "/sim.log");
    }
    static Router &r() { return *router_; }

    static inline Router *router_ = nullptr;
    static inline bool up_ = false;
};

} // namespace e2e
