// mgmtd's console logger.
#include "core/mgmtd_log.h"

#include <cstdarg>
#include <cstdio>

extern "C" {

int32_t mgmtd_log_level = 6;

int mgmtd_log(int level, const char *format, ...)
{
    // A level above the threshold returns 1 without printing: at 6, a level 7 line is dropped.
    if (level > mgmtd_log_level)
        return 1;
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    return 0;
}

} // extern "C"
