// The router's wall clock, its time zone and its reboot: one seam each. On the router they are
// the system's own; in a host build the clock is the host's plus an offset kept in a file of
// the router's state folder (so setting the router's time never touches the host's), and a
// reboot is a request to the router's init, which ends the asking program with all the others
// and starts the router's programs again.
#include "internal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#ifdef KIT_ON_TARGET
#include <sys/reboot.h>
#endif

namespace kit {
namespace {

const char *tz_file()
{
    const char *path = std::getenv("PLAT_TZ_FILE"); // unit tests only
    return path != nullptr && *path != '\0' ? path : "/etc/TZ";
}

#ifndef KIT_ON_TARGET
std::string offset_file()
{
    const char *path = std::getenv("PLAT_CLOCK_FILE");
    return path != nullptr && *path != '\0' ? path : "/var/sim/clock.offset";
}

// Microseconds the router's clock runs ahead of the host's.
long long clock_offset_us()
{
    FILE *f = std::fopen(offset_file().c_str(), "r");
    if (f == nullptr)
        return 0;
    long long off = 0;
    if (std::fscanf(f, "%lld", &off) != 1)
        off = 0;
    std::fclose(f);
    return off;
}

bool write_offset(long long off)
{
    const std::string path = offset_file();
    const std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr)
        return false;
    const bool ok = std::fprintf(f, "%lld\n", off) > 0 && std::fclose(f) == 0;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}
#endif

// Keeps TZ in step with /etc/TZ, as the router's C library does: the file is read again
// whenever it changes. A rewrite in place can be caught half-way (emptied, not yet written)
// within one tick of the file times: such a read is used but not remembered, so the next one
// looks again.
void follow_tz_file()
{
    struct Seen {
        ino_t ino;
        struct timespec mtime;
        off_t size;
    };
    static Seen seen{};
    static bool have = false;
    struct stat st {};
    if (::stat(tz_file(), &st) != 0) {
        if (have) {
            ::unsetenv("TZ");
            ::tzset();
            have = false;
        }
        return;
    }
    if (have && st.st_ino == seen.ino && st.st_mtim.tv_sec == seen.mtime.tv_sec &&
        st.st_mtim.tv_nsec == seen.mtime.tv_nsec && st.st_size == seen.size)
        return;
    char rule[128] = {};
    FILE *f = std::fopen(tz_file(), "r");
    if (f == nullptr)
        return;
    if (std::fgets(rule, sizeof rule, f) == nullptr)
        rule[0] = '\0';
    std::fclose(f);
    rule[std::strcspn(rule, "\r\n")] = '\0';
    if (rule[0] == '\0') {
        have = false;
        return;
    }
    ::setenv("TZ", rule, 1);
    ::tzset();
    seen = {st.st_ino, st.st_mtim, st.st_size};
    have = true;
}

} // namespace
} // namespace kit

extern "C" {

KIT_API int plat_gettimeofday(struct timeval *tv)
{
    if (tv == nullptr)
        return -1;
    if (::gettimeofday(tv, nullptr) != 0)
        return -1;
#ifndef KIT_ON_TARGET
    long long us = static_cast<long long>(tv->tv_sec) * 1000000 + tv->tv_usec + kit::clock_offset_us();
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
    if (tv->tv_usec < 0) {
        tv->tv_usec += 1000000;
        tv->tv_sec -= 1;
    }
#endif
    return 0;
}

KIT_API time_t plat_time(time_t *out)
{
    struct timeval tv {};
    if (plat_gettimeofday(&tv) != 0)
        return static_cast<time_t>(-1);
    if (out != nullptr)
        *out = tv.tv_sec;
    return tv.tv_sec;
}

KIT_API int plat_settimeofday(const struct timeval *tv)
{
    if (tv == nullptr)
        return -1;
#ifdef KIT_ON_TARGET
    return ::settimeofday(tv, nullptr);
#else
    struct timeval host {};
    ::gettimeofday(&host, nullptr);
    const long long want = static_cast<long long>(tv->tv_sec) * 1000000 + tv->tv_usec;
    const long long now = static_cast<long long>(host.tv_sec) * 1000000 + host.tv_usec;
    return kit::write_offset(want - now) ? 0 : -1;
#endif
}

KIT_API struct tm *plat_localtime(const time_t *t, struct tm *out)
{
    if (t == nullptr || out == nullptr)
        return nullptr;
    kit::follow_tz_file();
    return ::localtime_r(t, out);
}

KIT_API time_t plat_mktime(struct tm *tm)
{
    if (tm == nullptr)
        return static_cast<time_t>(-1);
    kit::follow_tz_file();
    return ::mktime(tm);
}

KIT_API int plat_set_kernel_tz(int minutes_west)
{
#ifdef KIT_ON_TARGET
    struct timezone tz {};
    tz.tz_minuteswest = minutes_west;
    return ::settimeofday(nullptr, &tz);
#else
    (void)minutes_west; // the host's kernel time zone is not the router's to change
    return 0;
#endif
}

KIT_API int plat_reboot(void)
{
#ifdef KIT_ON_TARGET
    ::sync();
    return ::reboot(RB_AUTOBOOT);
#else
    // A host build never reboots the machine it runs on: it asks the simulated router's init,
    // which ends every program of the router and starts them again. As after reboot(2), the
    // asking program goes no further: it waits here until the init ends it. The request names
    // the program (one pid a line), for whoever answers it. Where there is no router to ask, it
    // fails and returns.
    const char *env = std::getenv("PLAT_REBOOT_FILE");
    const std::string request = env != nullptr && *env != '\0' ? env : "/var/sim/reboot.request";
    const char *const argv[] = {"reboot", nullptr};
    kit::log_command(argv);

    // Nothing this program does on a signal may run from here on: signals wait until the
    // request is out, then end the program as the kernel would.
    sigset_t all, before;
    ::sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    FILE *f = std::fopen(request.c_str(), "a");
    const bool asked = f != nullptr && std::fprintf(f, "%ld\n", static_cast<long>(::getpid())) > 0;
    if (f == nullptr || std::fclose(f) != 0 || !asked) {
        const int err = errno;
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        KIT_ERR("No simulated router to reboot (%s): %s", request.c_str(), std::strerror(err));
        return -1;
    }
    for (int sig = 1; sig < NSIG; sig++)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::signal(sig, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    for (;;)
        ::sigsuspend(&none);
#endif
}

} // extern "C"
