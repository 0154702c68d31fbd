// Shared by the tests of the system and LAN-client halves: a private folder per test with its
// own store, driver fixtures and files, and a helper to run something in a child process.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apmib.h"
#include "platadapter.h"
#include "sys_internal.h"

namespace adapter_test {

using Bytes = std::vector<unsigned char>;

inline Bytes read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline void write_bytes(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Collects what the code under test prints on standard output while it lives.
class StdoutCapture {
public:
    StdoutCapture() : file_(std::tmpfile()), saved_(::dup(1))
    {
        std::fflush(stdout);
        ::dup2(::fileno(file_), 1);
    }
    ~StdoutCapture()
    {
        restore();
        std::fclose(file_);
    }
    std::string text()
    {
        restore();
        std::string out;
        std::rewind(file_);
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) out.append(chunk, n);
        return out;
    }

private:
    void restore()
    {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }
    FILE *file_;
    int saved_;
};

// Every test: its own store, driver fixture root and file paths under a fresh folder.
class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/platadapter_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        store_path_ = dir_ + "/flash/store.bin";
        ::setenv("APMIB_STORE", store_path_.c_str(), 1);
        ::setenv("APMIB_FAIL_FILE", (dir_ + "/apmib.fail").c_str(), 1);
        ::setenv("PLAT_DRIVER_ROOT", (dir_ + "/drivers").c_str(), 1);
        saved_files_ = platadapter::files();
        auto &f = platadapter::files();
        f.lannetinfo = dir_ + "/var/lannetinfo";
        f.portspeed = dir_ + "/var/lannetinfo.portspeed";
        f.route = dir_ + "/proc/net/route";
        f.netdev = dir_ + "/proc/net/dev";
        f.meminfo = dir_ + "/proc/meminfo";
        f.kallsyms = dir_ + "/proc/kallsyms";
        f.udhcpd_pid = dir_ + "/var/run/udhcpd.pid";
        f.leases = dir_ + "/var/lib/misc/udhcpd.leases";
        f.version = dir_ + "/etc/version";
        f.topology = dir_ + "/tmp/topology_json";
        std::filesystem::create_directories(dir_ + "/var/run");
        wlan_idx = 0;
        vwlan_idx = 0;
        std::fflush(stderr);
        const int saved = ::dup(2), null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2); // "no store yet" is expected here
        apmib_reinit();
        ::dup2(saved, 2);
        ::close(saved);
        ::close(null);
    }
    void TearDown() override
    {
        platadapter::files() = saved_files_;
        wlan_idx = 0;
        vwlan_idx = 0;
        std::filesystem::remove_all(dir_);
    }
    std::string driver(const std::string &path) const { return dir_ + "/drivers" + path; }

    std::string dir_;
    std::string store_path_;
    platadapter::Files saved_files_;
};

// A child process running `body`; killed and reaped when the owner goes.
class Child {
public:
    template <class Body> explicit Child(Body body)
    {
        int up[2];
        if (::pipe(up) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            out_ = up[1];
            std::_Exit(body(*this));
        }
        ::close(up[1]);
        in_ = up[0];
    }
    ~Child()
    {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // In the child: tells the parent something happened.
    void tell(char message) const
    {
        if (::write(out_, &message, 1) != 1) std::_Exit(99);
    }
    // In the parent: waits for the child's word.
    char hear() const
    {
        char message = 0;
        return ::read(in_, &message, 1) == 1 ? message : '\0';
    }
    int wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

} // namespace adapter_test
