// Logging channels: kernel log (one write per record), syslog and stderr.

#include "libubox/ulog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Stays -1 until ulog_open or the first logged message picks channels.
int channels = -1; /* -1: not chosen yet */
int facility = -1;
// Messages whose priority value exceeds this are dropped; LOG_DEBUG lets every level through.
int threshold = LOG_DEBUG;
bool syslog_open = false;
char ident[64];

/* The program name, for messages that need one when none was given. */
void default_ident()
{
    if (ident[0])
        return;
    // At most 63 bytes are read; if the read fails, ident stays empty.
    const int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t n = read(fd, ident, sizeof(ident) - 1);
    close(fd);
    ident[n > 0 ? n : 0] = '\0';
    if (char *nl = strchr(ident, '\n'))
        *nl = '\0';
}

void choose_defaults()
{
    if (channels < 0) {
        // PID 1 logs to the kernel log, a terminal on stderr gets stdio, and anything else gets
        // syslog.
        if (getpid() == 1)
            channels = ULOG_KMSG;
        else if (isatty(STDERR_FILENO))
            channels = ULOG_STDIO;
        else
            channels = ULOG_SYSLOG;
    }
    if (facility < 0)
        facility = getpid() == 1 ? LOG_DAEMON : LOG_USER;
    if (channels & (ULOG_KMSG | ULOG_SYSLOG))
        default_ident();
    if ((channels & ULOG_SYSLOG) && !syslog_open) {
        // An empty ident passes null, so syslog picks its own.
        openlog(ident[0] ? ident : nullptr, 0, facility);
        syslog_open = true;
    }
}

void log_kmsg(int priority, const char *fmt, va_list ap)
{
    char buf[512];
    int len = ident[0] ? snprintf(buf, sizeof(buf), "<%d>%s: ", priority, ident)
                       : snprintf(buf, sizeof(buf), "<%d>", priority);
    if (len < 0 || size_t(len) >= sizeof(buf))
        return;
    const int n = vsnprintf(buf + len, sizeof(buf) - size_t(len), fmt, ap);
    if (n < 0)
        return;
    // vsnprintf returns the untruncated length: with a 10-byte prefix and a 600-byte message, len
    // becomes 511, the bytes really held in buf.
    len = size_t(len + n) < sizeof(buf) ? len + n : int(sizeof(buf)) - 1;

    const int fd = open("/dev/kmsg", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t wr = write(fd, buf, size_t(len));
    close(fd);
}

} // namespace

void ulog_open(int _channels, int _facility, const char *_ident)
{
    // Closing syslog makes the next message reopen it with the new ident and facility.
    ulog_close();
    channels = _channels;
    facility = _facility;
    ident[0] = '\0';
    if (_ident)
        snprintf(ident, sizeof(ident), "%s", _ident);
}

void ulog_close(void)
{
    if (syslog_open) {
        closelog();
        syslog_open = false;
    }
}

void ulog_threshold(int _threshold)
{
    threshold = _threshold;
}

void ulog(int priority, const char *fmt, ...)
{
    // LOG_PRI strips any facility bits before comparing.
    if (LOG_PRI(priority) > threshold)
        return;
    choose_defaults();

    va_list ap;
    if (channels & ULOG_KMSG) {
        // Each channel gets its own va_start because a va_list that has been consumed cannot be
        // read again.
        va_start(ap, fmt);
        log_kmsg(priority, fmt, ap);
        va_end(ap);
    }
    if (channels & ULOG_STDIO) {
        va_start(ap, fmt);
        vfprintf(stderr, fmt, ap);
        va_end(ap);
    }
    if (channels & ULOG_SYSLOG) {
        va_start(ap, fmt);
        vsyslog(priority, fmt, ap);
        va_end(ap);
    }
}
