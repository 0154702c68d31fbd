// Running commands: shell lines, pipes, argument vectors, detached programs
// and the command log.
#include "libkit.h"
#include "test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using kit_test::exact_buffer;
using kit_test::read_file;
using kit_test::read_lines;
using kit_test::TempDir;
using kit_test::write_file;

namespace {

class Commands : public testing::Test {
protected:
    void SetUp() override {
        log_ = dir_.file("commands.log");
        // Points the command log at a fresh file for each test, so tests can count and compare the
        // lines the library appends for the commands it runs.
        setenv("KIT_COMMAND_LOG", log_.c_str(), 1);
    }
    void TearDown() override { unsetenv("KIT_COMMAND_LOG"); }

    // A FIFO the test reads to learn that a detached program got somewhere;
    // opened read-write so that neither side blocks on open.
    int make_fifo(const std::string &path) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        // O_CLOEXEC keeps the descriptor out of programs the library starts, so only the test
        // holds the FIFO's read side.
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        // Ownership moves into fifos_, which closes the descriptor when the fixture is destroyed.
        fifos_.emplace_back(fd);
        return fd;
    }

    // Blocks until one line arrives on the FIFO.
    static std::string read_line(int fd) {
        std::string line;
        char c;
        // Reads one byte at a time so nothing past the newline is consumed. Because the test's own
        // descriptor also holds the write side, EOF never arrives and the loop waits for data.
        while (read(fd, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    static bool has_children() {
        int status;
        // waitpid fails with ECHILD only when the process has no children at all. A zombie found
        // here is reaped as a side effect, but the call still reports that a child existed.
        return !(waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD);
    }

    TempDir dir_;
    std::string log_;

private:
    struct Fd {
        explicit Fd(int fd) : fd(fd) {}
        // Leaves -1 behind on a move, so when the vector reallocates only one object closes each
        // descriptor.
        Fd(Fd &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
        ~Fd() {
            if (fd >= 0)
                close(fd);
        }
        int fd;
    };
    std::vector<Fd> fifos_;
};

} // namespace

TEST_F(Commands, ShellLineReturnsWaitStatus) {
    const std::string file = dir_.file("out");
    // The format is printf-style, so %% passes a literal % to the shell's printf. The result is
    // the raw wait status, which is why exit 3 is read back with WEXITSTATUS.
    int status = ufc_do_system("printf '%%s' '%s' > %s; exit %d", "hello", file.c_str(), 3);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(read_file(file), "hello");
    EXPECT_EQ(ufc_do_system("true"), 0);
    EXPECT_EQ(ufc_do_system(nullptr), -1);
}

TEST_F(Commands, OverlongShellLineIsRefusedNotCut) {
    const std::string mark = dir_.file("ran");
    // 1023 characters still run.
    std::string line = "touch " + mark + "; :";
    // Pads with x's to exactly 1023 characters. The leading ':' makes the shell ignore the
    // padding.
    line += " " + std::string(1023 - line.size() - 1, 'x');
    ASSERT_EQ(line.size(), 1023U);
    EXPECT_EQ(ufc_do_system("%s", line.c_str()), 0);
    EXPECT_EQ(ufc_is_file_exist(mark.c_str()), 1);
    std::remove(mark.c_str());

    testing::internal::CaptureStderr();
    // One more character makes 1024, which is refused. The mark file staying absent shows that no
    // cut prefix of the line ran.
    EXPECT_EQ(ufc_do_system("%s", (line + "x").c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Command too long"), std::string::npos);
    EXPECT_EQ(ufc_is_file_exist(mark.c_str()), 0);
    // Only the accepted 1023-character line reached the log.
    EXPECT_EQ(read_lines(log_).size(), 1U) << "a refused line is not logged";
}

TEST_F(Commands, PipeCapturesOutput) {
    struct Case {
        const char *command;
        int len;
        const char *output;
    };
    // The output holds at most len - 1 characters plus the terminator: len 4 on abcdef gives
    // "abc", and len 1 gives "". exact_buffer lets the sanitizer catch any write past len.
    const Case cases[] = {
        {"printf 'a\\nb\\n'", 64, "a\nb"}, // one trailing newline removed
        {"printf 'x\\n\\n'", 64, "x\n"},   // only one
        {"printf abcdef", 4, "abc"},       // len - 1 characters
        {"printf abcdef", 1, ""},
        {"true", 8, ""},
        {"echo partial; exit 9", 32, "partial"}, // the exit status does not matter
        {"yes", 16, "y\ny\ny\ny\ny\ny\ny\ny"},   // endless output is cut, not waited for
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const auto buf = exact_buffer(static_cast<std::size_t>(c.len));
        EXPECT_EQ(ufc_popen(c.command, buf.get(), c.len), 0);
        EXPECT_STREQ(buf.get(), c.output);
    }
    char buf[8];
    // A zero length, a null command or a null buffer gives -1.
    EXPECT_EQ(ufc_popen("true", buf, 0), -1);
    EXPECT_EQ(ufc_popen(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(ufc_popen("true", nullptr, 8), -1);
}

TEST_F(Commands, ChildrenGetTheCallersSignalMask) {
    // The library holds SIGCHLD back while it forks and waits; neither the
    // caller nor the child may keep that.
    std::string mine;
    {
        // Takes this process's blocked-signal line from /proc. The child's grep prints its own
        // line, and the popen output drops the trailing newline so the two can compare equal.
        std::ifstream status{"/proc/self/status"};
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0)
                mine = line;
    }
    ASSERT_FALSE(mine.empty());
    char child[64];
    ASSERT_EQ(ufc_popen("grep SigBlk /proc/self/status", child, sizeof child), 0);
    EXPECT_EQ(child, mine);

    sigset_t now;
    // A null new set only queries the mask. SIGCHLD must not stay blocked in the caller once the
    // call returns.
    sigprocmask(SIG_BLOCK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGCHLD), 0);
}

TEST_F(Commands, ArgumentVectorBypassesTheShell) {
    // The name contains a space, a semicolon, $( ) and backticks. It arrives as a single file name
    // only if no shell parses it.
    const std::string odd = dir_.file("a b;$(touch x)`y`");
    const char *const touch[] = {"touch", odd.c_str(), nullptr}; // found through PATH
    EXPECT_EQ(ufc_run_argv(touch, 1), 0);
    EXPECT_EQ(ufc_is_file_exist(odd.c_str()), 1);

    const char *const exit5[] = {"/bin/sh", "-c", "exit 5", nullptr};
    // Passing 1 waits and returns the wait status. The detached test below shows 0 returning a pid
    // without waiting.
    const int status = ufc_run_argv(exit5, 1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);

    const char *const missing[] = {"kit-no-such-program", nullptr};
    // A program that cannot be started gives -1 in both modes, so even a detached caller learns
    // that the exec failed.
    EXPECT_EQ(ufc_run_argv(missing, 1), -1);
    EXPECT_EQ(ufc_run_argv(missing, 0), -1);
    const char *const empty[] = {nullptr};
    // An empty vector and a null vector are both refused.
    EXPECT_EQ(ufc_run_argv(empty, 1), -1);
    EXPECT_EQ(ufc_run_argv(nullptr, 1), -1);
}

TEST_F(Commands, GivenEnvironmentIsThePrograms) {
    // The shell's own environment block, as it received it.
    const std::string out = dir_.file("environ");
    // $$ is the shell's own pid, so /proc/$$/environ is the block it received: NUL-separated
    // entries, 26 bytes for the two given.
    const std::string script = "cat /proc/$$/environ > " + out;
    const char *const argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    const char *const envp[] = {"PATH=/bin:/usr/bin", "LANG=C", nullptr};
    // Set only around the call; its absence from the output shows the caller's environment is not
    // merged in.
    setenv("KIT_TEST_CALLERS_OWN", "1", 1);
    const int status = ufc_run_argv_env(argv, envp, 1);
    unsetenv("KIT_TEST_CALLERS_OWN");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(out), std::string("PATH=/bin:/usr/bin\0LANG=C\0", 26));
    // The log line is the argument vector joined by spaces.
    EXPECT_EQ(read_lines(log_), std::vector<std::string>{"/bin/sh -c " + script});

    // Not looked up in our PATH; no environment at all is refused.
    const char *const bare[] = {"sh", "-c", "exit 0", nullptr};
    // With an explicit environment, a name without a slash is not searched for and fails.
    EXPECT_EQ(ufc_run_argv_env(bare, envp, 1), -1);
    EXPECT_EQ(ufc_run_argv_env(argv, nullptr, 1), -1);
}

TEST_F(Commands, DetachedProgramsAreNotLeftAsZombies) {
    const std::string fifo = dir_.file("fifo");
    const int fd = make_fifo(fifo);

    const std::string script = "echo $$ > " + fifo;
    const char *const argv[] = {"sh", "-c", script.c_str(), nullptr};
    // Detached mode returns a pid above 1 without waiting and must leave no child for the caller
    // to reap. The script echoes its own $$, so the returned id is checked against the program's
    // real pid.
    const int pid = ufc_run_argv(argv, 0);
    ASSERT_GT(pid, 1);
    EXPECT_FALSE(has_children()) << "the caller is left with a child to reap";
    EXPECT_EQ(read_line(fd), std::to_string(pid)) << "the id is the program's own";

    // The same holds for ufc_run_cmd: no child is left behind, and the returned id is the script's
    // own pid.
    const pid_t cmd_pid = ufc_run_cmd("/bin/sh", 1000, nullptr, 0, 2, "-c", script.c_str());
    ASSERT_GT(cmd_pid, 1);
    EXPECT_FALSE(has_children());
    EXPECT_EQ(read_line(fd), std::to_string(cmd_pid));
}

TEST_F(Commands, RunCmdRedirectsIntoTheOutputFile) {
    const std::string fifo = dir_.file("fifo");
    const int fd = make_fifo(fifo);
    const std::string script = "echo out; echo err >&2; echo done > " + fifo;
    struct Case {
        unsigned char redirect;
        const char *before; // the file's older content
        const char *after;
    };
    const Case cases[] = {
        {UFC_REDIRECT_STDOUT, "", "out\n"},
        {UFC_REDIRECT_STDERR, "", "err\n"},
        {UFC_REDIRECT_STDOUT | UFC_REDIRECT_STDERR, "", "out\nerr\n"},
        // Not truncated: a longer older content keeps its tail.
        {UFC_REDIRECT_STDOUT, "0123456789\n", "out\n456789\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        const std::string out = dir_.file("out" + std::to_string(n++));
        // Only a nonempty older content is written first; in the other cases the file does not
        // exist yet.
        if (*c.before != '\0')
            write_file(out, c.before);
        // A pid comes back instead of a status, so the test waits for "done" on the FIFO before
        // reading the file.
        ASSERT_GT(ufc_run_cmd("/bin/sh", 0, out.c_str(), c.redirect, 2, "-c", script.c_str()), 1);
        EXPECT_EQ(read_line(fd), "done");
        // In the last case "out\n" overwrites the first four bytes of "0123456789\n", leaving
        // "456789\n" after it.
        EXPECT_EQ(read_file(out), c.after);
    }
}

TEST_F(Commands, RunCmdClosesInheritedDescriptors) {
    const std::string fifo = dir_.file("fifo");
    const int fd = make_fifo(fifo);
    // A plain open without O_CLOEXEC would survive exec. The script checks /proc/self/fd for that
    // number, so "closed" means ufc_run_cmd closed it before starting the program.
    const int leaked = open("/dev/null", O_RDONLY); // no close-on-exec
    ASSERT_GT(leaked, 2);
    const std::string script = "if [ -e /proc/self/fd/" + std::to_string(leaked) +
                               " ]; then r=open; else r=closed; fi; echo $r > " + fifo;
    ASSERT_GT(ufc_run_cmd("/bin/sh", 0, nullptr, 0, 2, "-c", script.c_str()), 1);
    EXPECT_EQ(read_line(fd), "closed");
    close(leaked);
}

TEST_F(Commands, RunCmdRefusesWhatCannotStart) {
// Each KIT_A10 is ten "a" arguments: six of them plus two makes 62, and six plus three makes 63.
#define KIT_A10 "a", "a", "a", "a", "a", "a", "a", "a", "a", "a"
    // 62 parameters is the most the vector holds.
    EXPECT_GT(ufc_run_cmd("/bin/true", 0, nullptr, 0, 62, KIT_A10, KIT_A10, KIT_A10, KIT_A10,
                          KIT_A10, KIT_A10, "a", "a"),
              1);
    testing::internal::CaptureStderr();
    // 63 parameters are refused before anything starts, and a message is logged.
    EXPECT_EQ(ufc_run_cmd("/bin/true", 0, nullptr, 0, 63, KIT_A10, KIT_A10, KIT_A10, KIT_A10,
                          KIT_A10, KIT_A10, "a", "a", "a"),
              -1);
#undef KIT_A10
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Invalid cmd: /bin/true with 63 paramters!"),
              std::string::npos);

    // A negative count, a null parameter, a null program, a missing path and a directory each give
    // -1.
    EXPECT_EQ(ufc_run_cmd("/bin/true", 0, nullptr, 0, -1), -1);
    EXPECT_EQ(ufc_run_cmd("/bin/true", 0, nullptr, 0, 2, "a", nullptr), -1);
    EXPECT_EQ(ufc_run_cmd(nullptr, 0, nullptr, 0, 0), -1);
    EXPECT_EQ(ufc_run_cmd("/nonexistent/kit", 0, nullptr, 0, 0), -1);
    EXPECT_EQ(ufc_run_cmd("/tmp", 0, nullptr, 0, 0), -1); // a directory

    testing::internal::CaptureStderr();
    // An output path inside a missing directory makes the call fail with a message naming the
    // path.
    EXPECT_EQ(ufc_run_cmd("/bin/true", 0, "/nonexistent/dir/out", 1, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("open /nonexistent/dir/out failed!"),
              std::string::npos);

    // Only the one that started reached the command log.
    ASSERT_EQ(read_lines(log_).size(), 1U);
    // The logged line is the 62-parameter run, and it begins with the program and its parameters.
    EXPECT_EQ(read_lines(log_)[0].rfind("/bin/true a a", 0), 0U);
    // No call in this test, successful or failed, leaves a child for the caller to reap.
    EXPECT_FALSE(has_children());
}

TEST_F(Commands, RunCmdDisplayTextIsBounded) {
    const std::string big(3000, 'p');
    testing::internal::CaptureStderr();
    ASSERT_GT(ufc_run_cmd("/bin/true", 0, nullptr, 0, 1, big.c_str()), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string::size_type start = log.find("run cmd: ");
    const std::string::size_type end = log.find("\033[0m", start);
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // The 3000-character parameter appears in the "run cmd:" text cut to exactly 1023 characters,
    // yet the command still starts.
    EXPECT_EQ(end - start - std::strlen("run cmd: "), 1023U);
}

TEST_F(Commands, CommandLogGetsOneLinePerCommand) {
    ufc_do_system("echo %s > /dev/null", "one");
    const char *const argv[] = {"true", "two", "words", nullptr};
    ufc_run_argv(argv, 1);
    ufc_run_argv(argv, 0);
    ufc_run_cmd("/bin/true", 0, nullptr, 0, 2, "three", "x");
    char out[16];
    ufc_popen("echo four", out, sizeof out);
    ufc_do_system(": five\n: six");

    // Each way of running writes one line. The waited and detached argument-vector runs are both
    // logged, and the newline inside the last shell line becomes a space so the entry stays on one
    // line.
    EXPECT_EQ(read_lines(log_), (std::vector<std::string>{
                                    "echo one > /dev/null",
                                    "true two words",
                                    "true two words",
                                    "/bin/true three x",
                                    "echo four",
                                    ": five : six",
                                }));
}

TEST_F(Commands, CommandLogIsOffWhenUnsetAndNeverBlocksACommand) {
    unsetenv("KIT_COMMAND_LOG");
    // With the variable unset nothing is logged and no log file appears.
    EXPECT_EQ(ufc_do_system("true"), 0);
    EXPECT_EQ(ufc_is_file_exist(log_.c_str()), 0);

    // An empty value is also treated as no log, and the command still returns 0.
    setenv("KIT_COMMAND_LOG", "", 1);
    EXPECT_EQ(ufc_do_system("true"), 0);

    setenv("KIT_COMMAND_LOG", "/nonexistent/dir/commands.log", 1);
    testing::internal::CaptureStderr();
    // A log path that cannot be opened is reported on standard error, but the command still runs
    // and returns 0.
    EXPECT_EQ(ufc_do_system("true"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("command log"), std::string::npos);
}
