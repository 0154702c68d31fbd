// imgflash's log lines: colour by level, "[function](line): ", the text, reset.
#pragma once

#include "libkit.h"

#define IMG_LOG(level, colour, fmt, ...)                                                   \
    _uf_syslog(level, "\033[0;3" colour "m[%s](%d): " fmt "\033[0m\n", __func__,         \
               __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define IMG_ERR(fmt, ...) IMG_LOG(3, "1", fmt __VA_OPT__(, ) __VA_ARGS__)
#define IMG_NOTICE(fmt, ...) IMG_LOG(5, "4", fmt __VA_OPT__(, ) __VA_ARGS__)
