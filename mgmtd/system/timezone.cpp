// The time-zone table and the rule of an index.
#include "system/timezone.h"

#include "core/mgmtd_log.h"
#include "core/text.h"

#include <apmib.h>

#include <array>
#include <cstring>
#include <string_view>

namespace {

// Consecutive rows sharing one rule form a run.
struct Run {
    // Both bounds are inclusive, so a run of one row has first equal to last.
    int first;
    int last;
    int group;
    const char *tz;
    const char *display;
};

// clang-format off
constexpr Run runs[] = {
    {0, 0, 39, "GMT+12", "GMT-12:00"},
    {1, 1, 38, "GMT+11", "GMT-11:00"},
    {2, 3, 37, "GMT+10", "GMT-10:00"},
    {4, 4, 36, "GMT+9:30", "GMT-09:30"},
    {5, 6, 35, "GMT+9", "GMT-09:00"},
    {7, 9, 34, "GMT+8", "GMT-08:00"},
    {10, 13, 33, "GMT+7", "GMT-07:00"},
    {14, 18, 32, "GMT+6", "GMT-06:00"},
    {19, 24, 31, "GMT+5", "GMT-05:00"},
    {25, 31, 30, "GMT+4", "GMT-04:00"},
    {32, 32, 29, "GMT+3:30", "GMT-03:30"},
    {33, 41, 28, "GMT+3", "GMT-03:00"},
    {42, 42, 27, "GMT+2", "GMT-02:00"},
    {43, 44, 26, "GMT+1", "GMT-01:00"},
    {45, 49, 0, "GMT0", "GMT+00:00"},
    {50, 55, 1, "GMT-1", "GMT+01:00"},
    {56, 70, 2, "GMT-2", "GMT+02:00"},
    {71, 76, 3, "GMT-3", "GMT+03:00"},
    {77, 77, 4, "GMT-3:30", "GMT+03:30"},
    {78, 85, 5, "GMT-4", "GMT+04:00"},
    {86, 86, 6, "GMT-4:30", "GMT+04:30"},
    {87, 90, 7, "GMT-5", "GMT+05:00"},
    {91, 92, 8, "GMT-5:30", "GMT+05:30"},
    {93, 93, 9, "GMT-5:45", "GMT+05:45"},
    {94, 96, 10, "GMT-6", "GMT+06:00"},
    {97, 97, 11, "GMT-6:30", "GMT+06:30"},
    {98, 103, 12, "GMT-7", "GMT+07:00"},
    {104, 109, 13, "GMT-8", "GMT+08:00"},
    {110, 110, 14, "GMT-8:30", "GMT+08:30"},
    {111, 111, 15, "GMT-8:45", "GMT+08:45"},
    {112, 115, 16, "GMT-9", "GMT+09:00"},
    {116, 117, 17, "GMT-9:30", "GMT+09:30"},
    {118, 122, 18, "GMT-10", "GMT+10:00"},
    {123, 123, 19, "GMT-10:30", "GMT+10:30"},
    {124, 129, 20, "GMT-11", "GMT+11:00"},
    {130, 133, 21, "GMT-12", "GMT+12:00"},
    {134, 134, 22, "GMT-12:45", "GMT+12:45"},
    {135, 137, 23, "GMT-13", "GMT+13:00"},
    {138, 138, 24, "GMT-14", "GMT+14:00"},
};
// clang-format on

constexpr bool runs_cover_the_table()
{
    // This is checked at compile time. Runs must start at row 0, each must begin right after the
    // previous one ends with no gap or overlap, and the last must end at row 138, so each row gets
    // exactly one rule.
    int next = 0;
    for (const Run &r : runs) {
        if (r.first != next || r.last < r.first)
            return false;
        next = r.last + 1;
    }
    return next == TIMEZONE_ROWS;
}
static_assert(runs_cover_the_table());

// Each run is expanded into its rows. For example, the run {104, 109, 13, "GMT-8", "GMT+08:00"}
// gives rows 104 to 109, each with its own index, group 13 and that run's two strings.
constexpr std::array<timezone_row, TIMEZONE_ROWS> make_rows()
{
    std::array<timezone_row, TIMEZONE_ROWS> rows{};
    for (const Run &r : runs)
        for (int i = r.first; i <= r.last; i++)
            rows[static_cast<std::size_t>(i)] = {i, r.group, r.tz, r.display};
    return rows;
}

constexpr std::array<timezone_row, TIMEZONE_ROWS> rows = make_rows();

} // namespace

extern "C" {

const timezone_row *timezone_row_of(int index)
{
    // Negative indexes are rejected as well as those past 138, so callers get NULL rather than a
    // row outside the array.
    if (index < 0 || index >= TIMEZONE_ROWS)
        return nullptr;
    return &rows[static_cast<std::size_t>(index)];
}

const char *get_timezone_string(int index)
{
    const timezone_row *row = timezone_row_of(index);
    if (row == nullptr) {
        // Negative indexes as well: never before the table.
        MGMTD_WARN("timezoneidx:%d is big sys_tz_db:%d,set it default 13", index, TIMEZONE_ROWS);
        row = timezone_row_of(TIMEZONE_DEFAULT_ROW);
    }
    const std::string_view tz = row->tz;
    // The offset starts at the first sign or digit: "GMT-5:30" gives "-5:30" and "GMT0" gives "0".
    // A rule with neither would store an empty text.
    const std::size_t from = tz.find_first_of("+-0123456789");
    char offset[APMIB_SIZEOF_MIB_NTP_TIMEZONE] = {};
    mgmtd::copy_text(offset, from == std::string_view::npos ? std::string_view{} : tz.substr(from), 8);
    // Written only when it changes: an unchanged value is no write waiting for a commit.
    char stored[APMIB_SIZEOF_MIB_NTP_TIMEZONE] = {};
    // A failed read counts as a change, so the offset is written in that case.
    const bool same = apmib_get(MIB_NTP_TIMEZONE, stored) &&
                      mgmtd::text_of(stored) == mgmtd::text_of(offset);
    if (!same && !apmib_set(MIB_NTP_TIMEZONE, offset))
        MGMTD_ERR("Failed to set DEF timezone");
    // The rule is returned even when storing the offset fails; that failure is only logged.
    return row->tz;
}

} // extern "C"
