// taskd's log lines: libkit's logger with the common line layout (colour by level, "[function]
// (line): ", the text, the reset code, a newline). Level 7 lines carry no colour and no reset.
// The threshold starts at 6 (info) and changes only through "setlevel" of `taskd.debug`.
#pragma once

#include <libkit.h>

#define TASKD_COLOURED(level, digit, fmt, ...)                                                     \
    _uf_syslog(level, "\033[0;3" digit "m[%s](%d): " fmt "\033[0m\n", __func__,                    \
               __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define TASKD_ERR(fmt, ...) TASKD_COLOURED(3, "1", fmt __VA_OPT__(, ) __VA_ARGS__)
#define TASKD_WARN(fmt, ...) TASKD_COLOURED(4, "3", fmt __VA_OPT__(, ) __VA_ARGS__)
#define TASKD_NOTICE(fmt, ...) TASKD_COLOURED(5, "4", fmt __VA_OPT__(, ) __VA_ARGS__)
#define TASKD_INFO(fmt, ...) TASKD_COLOURED(6, "2", fmt __VA_OPT__(, ) __VA_ARGS__)
#define TASKD_DEBUG(fmt, ...)                                                                      \
    _uf_syslog(7, "[%s](%d): " fmt "\n", __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
