// The object `taskd.debug`: the log threshold.
#pragma once

#include <libubus.h>

#include <string_view>

namespace taskd::debug
{

// The syslog priority named by a level text ("err", "error", "warn", "warning", "notice",
// "info", "debug"; exact, case-sensitive), or -1.
int level_by_name(std::string_view name) noexcept;

// "setlevel": parses the request, sets the threshold when the level is known, returns the code.
int taskd_debug_level_parse(blob_attr *msg) noexcept;

} // namespace taskd::debug
