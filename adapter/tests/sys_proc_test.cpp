// Process control: which processes cmd_killproc ends, and whom the DHCP lease dump signals.
// cmd_killproc is pointed at a process list of this test's own children only.
#include "sys_test_support.h"

#include <chrono>
#include <thread>

namespace adapter_test {
namespace {

// A child running "sleep" under another name (argv[0]).
pid_t spawn_named(const char *argv0)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sleep", argv0, "30", static_cast<char *>(nullptr));
        std::_Exit(127);
    }
    return pid;
}

bool alive(pid_t pid)
{
    // Reaps it if it ended: an ended child is no longer "alive".
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

void end(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

class Processes : public AdapterTest {
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        proc_ = dir_ + "/proc-list";
        platadapter::files().proc = proc_;
    }
    // An entry of the process list the library reads, with the command line given.
    void list(long pid, const std::string &cmdline)
    {
        write_text(proc_ + "/" + std::to_string(pid) + "/cmdline", cmdline);
    }
    std::string proc_;
};

TEST_F(Processes, KillprocSparesProtectedDaemonsInitAndTheCaller)
{
    struct Named {
        const char *argv0;
        unsigned mask;
        bool survives;
    };
    const Named cases[] = {
        {"hostapd", 7, true},  {"boa", 0, true},       {"boa", 1, false},
        {"ahsapd", 1, true},   {"ahsapd", 2, false},   {"victim", 0, false},
        {"/bin/sh", 7, true},  {"ipc_daemon", 3, true}, {"ipc_daemon", 4, false},
    };
    for (const Named &c : cases) {
        SCOPED_TRACE(std::string(c.argv0) + " " + std::to_string(c.mask));
        std::filesystem::remove_all(proc_);
        const pid_t child = spawn_named(c.argv0);
        ASSERT_GT(child, 0);
        list(child, std::string(c.argv0) + '\0' + "30" + '\0');
        // Never the caller, init, "every process" or a process group, whatever their names.
        list(::getpid(), std::string("victim") + '\0');
        list(1, std::string("victim") + '\0');
        list(0, std::string("victim") + '\0');
        // A kernel thread has no command line.
        const pid_t thread_like = spawn_named("victim");
        list(thread_like, "");
        StdoutCapture out;
        const int killed = cmd_killproc(c.mask);
        const std::string printed = out.text();
        EXPECT_EQ(killed, c.survives ? 0 : 1) << printed;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(alive(child), c.survives);
        EXPECT_TRUE(alive(thread_like));
        if (!c.survives) {
            EXPECT_NE(printed.find("kill -9 " + std::to_string(child) + " (" + c.argv0 + ")"),
                      std::string::npos)
                << printed;
        }
        end(child);
        end(thread_like);
    }
}

TEST_F(Processes, KillprocWithoutAProcessListFails)
{
    platadapter::files().proc = dir_ + "/none";
    StdoutCapture quiet;
    EXPECT_EQ(cmd_killproc(0), -1);
}

// A stand-in DHCP server: a script named udhcpd that writes its lease file on SIGUSR1.
class Leases : public AdapterTest {
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        fixture_ = dir_ + "/leases.fixture";
        Bytes records(3 * DHCPD_LEASE_RECORD_SIZE);
        for (std::size_t i = 0; i < records.size(); ++i) records[i] = static_cast<unsigned char>(i);
        write_bytes(fixture_, records);
        std::filesystem::create_directories(dir_ + "/var/lib/misc");
        server_ = dir_ + "/udhcpd";
        write_text(server_, "#!/bin/sh\ntrap 'cp " + fixture_ + " " + platadapter::files().leases +
                                "' USR1\necho ready > " + dir_ + "/server.ready\n"
                                "while :; do sleep 0.02; done\n");
        ::chmod(server_.c_str(), 0755);
    }
    pid_t start_server()
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(server_.c_str(), server_.c_str(), static_cast<char *>(nullptr));
            std::_Exit(127);
        }
        for (int i = 0; i < 500 && !std::filesystem::exists(dir_ + "/server.ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pid;
    }
    void pid_file(const std::string &text) { write_text(platadapter::files().udhcpd_pid, text); }
    std::string fixture_, server_;
};

TEST_F(Leases, OnlyARunningServerIsAskedForItsLeases)
{
    const pid_t server = start_server();
    pid_file(std::to_string(server) + "\n");
    std::vector<dhcpd_lease_record> leases(8);
    int n = 0;
    StdoutCapture out;
    ASSERT_EQ(platapi_sys_get_dhcpd_lease_info(leases.data(), 8, &n), 0) << out.text();
    EXPECT_EQ(n, 3);
    EXPECT_EQ(leases[2].raw[0], static_cast<unsigned char>(2 * DHCPD_LEASE_RECORD_SIZE));
    EXPECT_EQ(platapi_sys_get_dhcpd_lease_info(leases.data(), 2, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(alive(server));
    end(server);
}

TEST_F(Leases, NoOtherProcessIsSignalled)
{
    // Another program under the pid file's pid: a stray SIGUSR1 (or any signal) would end it.
    const pid_t other = spawn_named("sleep");
    std::vector<dhcpd_lease_record> leases(8);
    int n = 5;
    StdoutCapture quiet;
    for (const std::string &text : {std::to_string(other) + "\n", std::string("0\n"),
                                    std::string("-1\n"), std::string("1\n"), std::string("x\n")}) {
        SCOPED_TRACE(text);
        pid_file(text);
        EXPECT_EQ(platapi_sys_get_dhcpd_lease_info(leases.data(), 8, &n), -1);
        EXPECT_EQ(n, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(alive(other));
    end(other);
}

TEST_F(Leases, ALeaseFileOfPartRecordsIsRefused)
{
    write_bytes(fixture_, Bytes(DHCPD_LEASE_RECORD_SIZE + 5, 1));
    const pid_t server = start_server();
    pid_file(std::to_string(server) + "\n");
    std::vector<dhcpd_lease_record> leases(8);
    int n = 0;
    StdoutCapture quiet;
    EXPECT_EQ(platapi_sys_get_dhcpd_lease_info(leases.data(), 8, &n), -1);
    end(server);
}

} // namespace
} // namespace adapter_test
