// Running commands: shell lines, pipes and argument vectors, all through
// run_command(), which also keeps the command log.
#include "internal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace kit {
namespace {

constexpr const char *kShellPath = "/bin/sh";
constexpr const char *kDefaultPath = "/bin:/usr/bin:/sbin:/usr/sbin";
constexpr int kExecFailedStatus = 127; // as the shell reports a command it cannot run

// ---------------------------------------------------------------- command log

// The command as one log line: the shell line, or the words joined by blanks.
std::string command_log_line(const RunRequest &request) {
    std::string line;
    if (request.shell_line != nullptr) {
        line = request.shell_line;
    } else {
        for (const char *const *word = request.argv; *word != nullptr; ++word) {
            if (word != request.argv)
                line += ' ';
            line += *word;
        }
    }
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; },
                    ' ');
    line += '\n';
    return line;
}

bool write_all(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void append_command_log(const RunRequest &request) {
    const char *path = std::getenv("KIT_COMMAND_LOG");
    if (path == nullptr || *path == '\0')
        return;
    const std::string line = command_log_line(request);
    // O_APPEND and a single write keep lines of concurrent writers whole.
    UniqueFd fd{::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
    if (!fd.valid() || !write_all(fd.get(), line))
        KIT_WARN("Cannot write the command log %s: %s", path, std::strerror(errno));
}

// ------------------------------------------------------------ program lookup

bool is_executable_file(const char *path) noexcept {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

// The file to execute for argv[0]: the name itself when it holds a '/' (or
// no search is wanted), else the first executable file of that name in PATH.
std::optional<std::string> find_program(const char *name, bool search_path) {
    if (!search_path || std::strchr(name, '/') != nullptr) {
        if (is_executable_file(name))
            return std::string{name};
        return std::nullopt;
    }
    const char *env = std::getenv("PATH");
    std::string_view dirs = (env != nullptr && *env != '\0') ? env : kDefaultPath;
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        std::string candidate{dir.empty() ? std::string_view{"."} : dir};
        candidate += '/';
        candidate += name;
        if (is_executable_file(candidate.c_str()))
            return candidate;
        if (colon == std::string_view::npos)
            return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

// ------------------------------------------------------------------ the child

// Everything the child needs, prepared before fork(): after it, the child
// only makes async-signal-safe calls.
struct ChildPlan {
    const char *program = nullptr;
    char *const *argv = nullptr;
    int stdout_fd = -1;
    int stderr_fd = -1;
    int close_fd = -1; // a parent-side descriptor the child drops at once
    bool close_other_fds = false;
    unsigned long delay_us = 0;
    const sigset_t *signal_mask = nullptr; // the caller's mask, restored in the child
    char *const *envp = nullptr;           // NULL: the caller's environment
};

// Puts fd on target; the copy survives exec even when fd already is target.
bool place_fd(int fd, int target) noexcept {
    if (fd == target) {
        const int flags = ::fcntl(fd, F_GETFD);
        return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    }
    return ::dup2(fd, target) == target;
}

void close_descriptors_from(int first) noexcept {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0)
        return;
#endif
    long limit = ::sysconf(_SC_OPEN_MAX);
    if (limit < 0)
        limit = 1024;
    for (long fd = first; fd < limit; ++fd)
        ::close(static_cast<int>(fd));
}

void pause_us(unsigned long delay_us) noexcept {
    timespec left{static_cast<time_t>(delay_us / 1000000),
                  static_cast<long>(delay_us % 1000000) * 1000};
    while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

[[noreturn]] void become_program(const ChildPlan &plan) noexcept {
    if (plan.close_fd >= 0)
        ::close(plan.close_fd);
    ::sigprocmask(SIG_SETMASK, plan.signal_mask, nullptr);
    if (plan.stdout_fd >= 0 && !place_fd(plan.stdout_fd, STDOUT_FILENO))
        ::_exit(kExecFailedStatus);
    if (plan.stderr_fd >= 0 && !place_fd(plan.stderr_fd, STDERR_FILENO))
        ::_exit(kExecFailedStatus);
    if (plan.close_other_fds)
        close_descriptors_from(STDERR_FILENO + 1);
    if (plan.delay_us != 0)
        pause_us(plan.delay_us);
    if (plan.envp != nullptr)
        ::execve(plan.program, plan.argv, plan.envp);
    else
        ::execv(plan.program, plan.argv);
    ::_exit(kExecFailedStatus);
}

// ----------------------------------------------------------------- the parent

// Holds SIGCHLD back while the library forks and waits, so that a caller's
// SIGCHLD handler cannot reap our children before we do.
class ChildSignalBlock {
public:
    ChildSignalBlock() noexcept {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &block, &previous_);
    }
    ~ChildSignalBlock() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    ChildSignalBlock(const ChildSignalBlock &) = delete;
    ChildSignalBlock &operator=(const ChildSignalBlock &) = delete;

    [[nodiscard]] const sigset_t *previous() const noexcept { return &previous_; }

private:
    sigset_t previous_{};
};

std::optional<int> wait_for(pid_t pid) noexcept {
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done != pid)
        return std::nullopt;
    return status;
}

// Reads until end of file or until buf is full.
std::size_t read_into(int fd, std::span<char> buf) noexcept {
    std::size_t used = 0;
    while (used < buf.size()) {
        const ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    return used;
}

bool make_pipe(UniqueFd &read_end, UniqueFd &write_end) noexcept {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        KIT_ERR("pipe failed: %s", std::strerror(errno));
        return false;
    }
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

RunResult run_waited(const RunRequest &request, ChildPlan plan) noexcept {
    const bool capture = request.capture_output;
    UniqueFd read_end, write_end;
    if (capture) {
        if (!make_pipe(read_end, write_end))
            return {};
        plan.stdout_fd = write_end.get();
    }

    const pid_t pid = ::fork();
    if (pid == 0)
        become_program(plan);
    if (pid < 0) {
        KIT_ERR("fork failed: %s", std::strerror(errno));
        return {};
    }
    write_end.reset();

    RunResult result;
    result.pid = pid;
    if (capture) {
        result.captured = read_into(read_end.get(), request.capture);
        read_end.reset(); // a child still writing gets SIGPIPE, as with pclose()
    }
    const std::optional<int> status = wait_for(pid);
    if (!status) {
        KIT_ERR("waitpid(%d) failed: %s", static_cast<int>(pid), std::strerror(errno));
        return result;
    }
    result.started = true;
    result.status = *status;
    return result;
}

// Double fork: the intermediate child starts the program, reports its id and
// exits at once; we reap the intermediate, and init adopts the program.
RunResult run_detached(ChildPlan plan) noexcept {
    UniqueFd report_read, report_write;
    if (!make_pipe(report_read, report_write))
        return {};
    plan.close_fd = report_write.get();

    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t program = ::fork();
        if (program == 0)
            become_program(plan);
        const bool reported = write_all(
            report_write.get(),
            std::string_view{reinterpret_cast<const char *>(&program), sizeof program});
        ::_exit(program > 0 && reported ? 0 : 1);
    }
    report_write.reset();
    if (middle < 0) {
        KIT_ERR("fork failed: %s", std::strerror(errno));
        return {};
    }

    pid_t program = -1;
    const std::size_t got = read_into(
        report_read.get(), std::span<char>{reinterpret_cast<char *>(&program), sizeof program});
    (void)wait_for(middle);
    if (got != sizeof program || program <= 0) {
        KIT_ERR("fork failed!");
        return {};
    }
    RunResult result;
    result.started = true;
    result.pid = program;
    return result;
}

} // namespace

void log_command(const char *const argv[]) {
    RunRequest request;
    request.argv = argv;
    append_command_log(request);
}

RunResult run_command(const RunRequest &request) noexcept {
    try {
        // The log keeps the line as written; the shell gets driver paths where they really are.
        const std::string mapped_line =
            request.shell_line != nullptr ? map_shell_line(request.shell_line) : std::string{};
        const char *const shell_argv[] = {"sh", "-c", mapped_line.c_str(), nullptr};
        std::string program;
        const char *const *argv = nullptr;
        if (request.shell_line != nullptr) {
            program = kShellPath;
            argv = shell_argv;
        } else if (request.argv != nullptr && request.argv[0] != nullptr) {
            std::optional<std::string> found = find_program(request.argv[0], request.search_path);
            if (!found) {
                KIT_ERR("Cannot execute %s!", request.argv[0]);
                return {};
            }
            program = std::move(*found);
            argv = request.argv;
        } else {
            return {};
        }

        append_command_log(request);

        const ChildSignalBlock block;
        ChildPlan plan;
        plan.program = program.c_str();
        plan.argv = const_cast<char *const *>(argv); // execv() does not modify them
        if (request.out_fd >= 0) {
            plan.stdout_fd = request.out_to_stdout ? request.out_fd : -1;
            plan.stderr_fd = request.out_to_stderr ? request.out_fd : -1;
        }
        plan.close_other_fds = request.close_other_fds;
        plan.delay_us = request.delay_us;
        plan.signal_mask = block.previous();
        plan.envp = const_cast<char *const *>(request.envp); // execve() does not modify them

        if (request.mode == RunRequest::Mode::detach)
            return run_detached(plan);
        return run_waited(request, plan);
    } catch (const std::bad_alloc &) {
        KIT_ERR("out of memory!");
    } catch (...) {
        KIT_ERR("cannot run the command!");
    }
    return {};
}

} // namespace kit

using kit::RunRequest;
using kit::RunResult;

namespace {

constexpr std::size_t kShellLineSize = 1024; // ufc_do_system: at most 1023 characters
constexpr int kMaxParams = 62;               // argv of 64: path, parameters, NULL
constexpr std::size_t kDisplaySize = 1024;   // "run cmd: ..." text

} // namespace

extern "C" int ufc_do_system(const char *format, ...) {
    if (format == nullptr)
        return -1;
    char line[kShellLineSize];
    std::va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) {
        KIT_ERR("Bad command format: %s", format);
        return -1;
    }
    // A cut command line could do something else than asked: refuse it.
    if (static_cast<std::size_t>(length) >= sizeof line) {
        KIT_ERR("Command too long (%d characters), not run: %.80s...", length, line);
        return -1;
    }
    RunRequest request;
    request.shell_line = line;
    const RunResult result = kit::run_command(request);
    return result.started ? result.status : -1;
}

extern "C" int ufc_popen(const char *command, char *buf, int len) {
    if (command == nullptr || buf == nullptr || len <= 0)
        return -1;
    RunRequest request;
    request.shell_line = command;
    request.capture_output = true;
    request.capture = std::span<char>{buf, static_cast<std::size_t>(len) - 1};
    const RunResult result = kit::run_command(request);
    buf[result.captured] = '\0';
    if (result.captured > 0 && buf[result.captured - 1] == '\n')
        buf[result.captured - 1] = '\0';
    return result.started ? 0 : -1;
}

extern "C" pid_t ufc_run_cmd(const char *path, int delay_us, const char *out_path,
                             unsigned char redirect, int nparams, ...) {
    if (path == nullptr || nparams < 0 || nparams > kMaxParams) {
        KIT_ERR("Invalid cmd: %s with %d paramters!", path != nullptr ? path : "(null)",
                nparams);
        return -1;
    }
    std::array<const char *, kMaxParams + 2> argv{};
    argv[0] = path;
    std::va_list args;
    va_start(args, nparams);
    for (int i = 1; i <= nparams; ++i)
        argv[i] = va_arg(args, const char *);
    va_end(args);
    // A NULL parameter would silently cut the vector short.
    if (std::find(argv.begin() + 1, argv.begin() + 1 + nparams, nullptr) !=
        argv.begin() + 1 + nparams) {
        KIT_ERR("Invalid cmd: %s with %d paramters!", path, nparams);
        return -1;
    }

    // "path p1 p2 ... " (each word followed by one blank), cut to the buffer.
    char display[kDisplaySize] = "";
    std::size_t used = 0;
    for (int i = 0; i <= nparams; ++i) {
        used += kit::copy_text(std::span<char>{display}.subspan(used), argv[i]);
        used += kit::copy_text(std::span<char>{display}.subspan(used), " ");
    }
    KIT_INFO("run cmd: %s", display);

    kit::UniqueFd out;
    if (out_path != nullptr) {
        // Opened here rather than in the child, so that a failure reaches the caller.
        out.reset(::open(out_path, O_RDWR | O_CREAT | O_CLOEXEC, 0666));
        if (!out.valid()) {
            KIT_ERR("open %s failed!", out_path);
            return -1;
        }
    }

    RunRequest request;
    request.argv = argv.data();
    request.mode = RunRequest::Mode::detach;
    request.out_fd = out.get();
    request.out_to_stdout = (redirect & UFC_REDIRECT_STDOUT) != 0;
    request.out_to_stderr = (redirect & UFC_REDIRECT_STDERR) != 0;
    request.close_other_fds = true;
    request.delay_us = delay_us > 0 ? static_cast<unsigned long>(delay_us) : 0;
    const RunResult result = kit::run_command(request);
    return result.started ? result.pid : -1;
}

namespace {

int run_argv(const char *const argv[], const char *const envp[], int wait) {
    if (argv == nullptr || argv[0] == nullptr) {
        KIT_ERR("Invalid argument vector!");
        return -1;
    }
    RunRequest request;
    request.argv = argv;
    request.search_path = envp == nullptr; // our PATH says nothing about another environment
    request.envp = envp;
    request.mode = wait != 0 ? RunRequest::Mode::wait : RunRequest::Mode::detach;
    request.close_other_fds = true;
    const RunResult result = kit::run_command(request);
    if (!result.started)
        return -1;
    return wait != 0 ? result.status : result.pid;
}

} // namespace

extern "C" int ufc_run_argv(const char *const argv[], int wait) {
    return run_argv(argv, nullptr, wait);
}

extern "C" int ufc_run_argv_env(const char *const argv[], const char *const envp[], int wait) {
    if (envp == nullptr) {
        KIT_ERR("Invalid environment!");
        return -1;
    }
    return run_argv(argv, envp, wait);
}

extern "C" void ufc_close_descriptors_from(int first) {
    kit::close_descriptors_from(first);
}
