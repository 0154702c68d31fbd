// The daylight-saving rule: the time-zone and DST settings of the store turned into one POSIX TZ
// rule, written to /etc/TZ at start-up and on "reload" of `taskd.dst`.
//
// With DST off the rule is the zone alone ("GMT-8"). With DST on it is
//     <zone>DST<sign><hours>:<minutes>,M<month>.<week>.<weekday>/<hh:mm:ss>,M.../<hh:mm:ss>
// where the daylight offset is the standard one moved by the shift, and the start and end are
// the entered dates as "the week-th weekday of the month" (so the rule repeats every year).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace taskd::dst
{

struct DstConf {
    bool enabled = false;
    int shift = 60;      // minutes; a stored 0 means 60
    char zone[32] = {};  // "GMT" and the stored offset text, e.g. "GMT+8", "GMT-5:30"
    char start[32] = {}; // "%Y-%m-%dT%H:%M:%S"
    char end[32] = {};
};

// Reads the five store entries. 0, or 1 when one cannot be read.
int plat_load_dst_conf(DstConf &conf) noexcept;

// The date-time text as calendar fields with the weekday set (the text's own date; no time
// zone is applied). Empty when the text does not parse.
std::optional<struct tm> parse_dst_time(const char *text) noexcept;

// The rule with daylight-saving time; empty when the zone text has no sign or digit.
std::optional<std::string> compose_dst_rule(std::string_view zone, const struct tm &start,
                                            const struct tm &end, int shift);

// Writes the rule of the settings to tz_path. 0, or 1 when the settings cannot be read, a date
// does not parse, the zone has no offset, or the file was not written.
int apply_dst_settings(const char *tz_path);

// Start-up and "reload": apply_dst_settings("/etc/TZ").
int taskd_dst_init();

} // namespace taskd::dst
