// Lines that mgmtd sends through libkit's logger (system log and standard error) rather than
// its own console logger: same colours, the prefix "[function](line): ", no "[mgmtd] " tag.
#pragma once

#include "core/mgmtd_log.h"

#include <libkit.h>

#define MGMTD_KIT_LOG(level, fmt, ...)                                                             \
    _uf_syslog(level, MGMTD_COLOUR_##level "[%s](%d): " fmt MGMTD_RESET_##level "\n", __func__,    \
               __LINE__ __VA_OPT__(, ) __VA_ARGS__)
