// Shared pieces of libkit's implementation: the library's own log macros and the command
// runner.
#pragma once

#include "libkit.h"
#include "kit/fd.hpp"
#include "kit/text.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

// One log line as every program writes it: colour, "[function](line): ",
// text, reset, newline.  Level 7 (debug) lines carry no colour and no reset.
#define KIT_LOG_COLOURED(level, colour, fmt, ...)                                        \
    _uf_syslog(level, "\033[0;3" colour "m[%s](%d): " fmt "\033[0m\n", __func__,       \
               __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define KIT_ERR(fmt, ...) KIT_LOG_COLOURED(3, "1", fmt __VA_OPT__(, ) __VA_ARGS__)
#define KIT_WARN(fmt, ...) KIT_LOG_COLOURED(4, "3", fmt __VA_OPT__(, ) __VA_ARGS__)
#define KIT_NOTICE(fmt, ...) KIT_LOG_COLOURED(5, "4", fmt __VA_OPT__(, ) __VA_ARGS__)
#define KIT_INFO(fmt, ...) KIT_LOG_COLOURED(6, "2", fmt __VA_OPT__(, ) __VA_ARGS__)
#define KIT_DEBUG(fmt, ...)                                                              \
    _uf_syslog(7, "[%s](%d): " fmt "\n", __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace kit {

// The shared bounded text copy and descriptor owner.
using kit::UniqueFd;

// What to run and how.  Exactly one of shell_line and argv is set.
struct RunRequest {
    enum class Mode {
        wait,   // wait for the child; the result carries its wait status
        detach, // do not wait; the program runs as a grandchild that init reaps
    };

    const char *shell_line = nullptr;  // run through /bin/sh -c
    const char *const *argv = nullptr; // NULL-terminated; argv[0] names the program
    bool search_path = false;          // look argv[0] up in PATH when it has no '/'
    Mode mode = Mode::wait;

    bool capture_output = false; // wait mode: read standard output into capture
    std::span<char> capture{};   // (output beyond its size is not read)
    int out_fd = -1;            // descriptor that receives redirected output
    bool out_to_stdout = false; // dup out_fd onto standard output
    bool out_to_stderr = false; // dup out_fd onto standard error
    bool close_other_fds = false; // close every descriptor above 2 in the child
    unsigned long delay_us = 0; // pause of the child before it executes
    const char *const *envp = nullptr; // the program's whole environment; NULL: ours
};

struct RunResult {
    bool started = false;       // the command ran (wait mode: and was waited for)
    pid_t pid = -1;             // detach mode: the program's process id
    int status = -1;            // wait mode: wait status
    std::size_t captured = 0;   // bytes stored in RunRequest::capture
};

// The single place where the library starts processes.  Writes the command
// log line, forks, prepares the child and waits or detaches.
RunResult run_command(const RunRequest &request) noexcept;

// Writes one command line to the command log without running anything.
void log_command(const char *const argv[]);

// A shell line with every driver path in it led to where the driver files really are.
std::string map_shell_line(std::string_view line);

// Host builds answer for the drivers from a folder of fixtures; the router's build talks to
// the drivers themselves.
#ifdef KIT_ON_TARGET
inline constexpr bool kDriverMapped = false;
#else
inline constexpr bool kDriverMapped = true;
#endif
// The fixture folder ($PLAT_DRIVER_ROOT, by default /var/sim/drivers).
std::string_view fixture_root();
// Where a driver file really is (other paths stay as they are).
std::string real_path(std::string_view path);

} // namespace kit
