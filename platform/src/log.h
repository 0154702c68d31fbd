// One line on standard error per message.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace apmib {

[[gnu::format(printf, 1, 2)]] inline void log_line(const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "apmib: %s\n", line);
}

} // namespace apmib
