// The process-wide logger: system log plus a mirror on standard error.
#include "internal.h"

#include <cstdarg>
#include <cstdio>

#include <syslog.h>

namespace {

struct LoggerSettings {
    char appname[256] = {};      // syslog identity, at most 255 characters
    int threshold = LOG_INFO;    // messages above this level are dropped
    unsigned char mirror = 1;    // also print to the mirror stream
    std::FILE *stream = nullptr; // mirror stream; standard error when unset
};

constinit LoggerSettings settings;

} // namespace

extern "C" void _uf_syslog(int level, const char *format, ...) {
    if (format == nullptr || level > settings.threshold)
        return;

    std::va_list args;
    va_start(args, format);
    // Each destination consumes its own copy of the arguments.
    std::va_list mirror_args;
    va_copy(mirror_args, args);

    // openlog() keeps the pointer; settings.appname lives as long as the process.
    openlog(settings.appname, LOG_PID, LOG_USER);
    vsyslog(level & LOG_PRIMASK, format, args);

    if (settings.mirror != 0) {
        if (settings.stream == nullptr)
            settings.stream = stderr;
        std::vfprintf(settings.stream, format, mirror_args);
    }
    va_end(mirror_args);
    va_end(args);
}

extern "C" void uf_syslog_set_appname(const char *name) {
    if (name != nullptr)
        kit::copy_text(settings.appname, name);
}

extern "C" void uf_syslog_set_priority(int priority) {
    if (priority >= LOG_EMERG && priority <= LOG_DEBUG)
        settings.threshold = priority;
}

extern "C" void uf_syslog_set_std_stream(unsigned char enable, FILE *stream) {
    settings.mirror = enable;
    settings.stream = stream;
}
