// Schedules: the repeat-day text, the time-of-day text, a task's time rule and the test whether
// the clock is inside the rule's window.
//
// Repeat-day text: the days of a mask (bit d = weekday d, 0 = Sunday .. 6 = Saturday) as
// digits in ascending order separated by commas ("1,3,5"; a full week "0,1,2,3,4,5,6").
// Time-of-day text: "H", "H:M" or "H:M:S", read as H * 3600 + M * 60 + S seconds since
// midnight; missing fields count as 0.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace taskd::timer
{

// Writes the text of mask into buf. An empty mask writes nothing (callers pass a zeroed buffer).
// 0, or 1 with a log line when buf is too small (a day needs two more bytes plus one spare
// before it is written).
int repeat_day_to_string(std::uint8_t mask, std::span<char> buf) noexcept;

// The mask of a repeat-day text (at most its first 15 characters; empty items are skipped, an
// item that is no number counts as day 0, items after the seventh are ignored). 0, or 1 with a
// log line (mask untouched) for a day outside 0..6.
int repeat_day_string_to_bin(std::string_view text, std::uint8_t &mask) noexcept;

// Seconds since midnight of a time text (at most its first 31 characters; empty fields are
// skipped, a field that is no number counts as 0). 0, or -1 when a field is out of range
// (hour 0..23, minute and second 0..59).
int time_str_to_seconds(std::string_view text, std::int32_t &seconds) noexcept;

// What a task loads from its store entry and derives from it.
struct TimeRule {
    bool enabled = false;
    bool never_repeat = false;
    char name[32] = {};
    char repeat_day[16] = {};
    char start_time[32] = {};
    char end_time[32] = {};
    // Derived at load.
    bool oneshot_pending = false; // a never-repeat rule that has not fired yet
    std::uint8_t repeat_mask = 0;
    std::int32_t start = 0; // seconds since midnight
    std::int32_t end = 0;
};

// Hit-test state a task keeps between ticks.
struct HitState {
    bool single = false; // the rule was last tested as a single task
    bool latch = false;  // a single task fired and is inside its window
    int latch_count = 0; // ticks since it fired
};

// Length of a single task's window after its start, in seconds (so the window is six seconds
// long), and the ticks the latch holds.
inline constexpr int kSingleWindowSeconds = 5;
inline constexpr int kLatchTicks = 5;

// A rule is a double task when its kind has an end action and its end text is not empty.
bool is_double_task(const TimeRule &rule, bool has_end_action) noexcept;

// True when the clock (weekday wday, 0 = Sunday, and now seconds since midnight) is inside the
// rule's window. Double tasks: strictly between start and end on a matching day, or across
// midnight when end < start (the part after midnight belongs to the previous day); never when
// start == end. Single tasks: within [start, start + 5] on a matching day, once: a hit sets the
// latch, which swallows the next five ticks. A day matches when its bit is in the mask or a
// one-shot rule is pending.
bool timer_task_hit_time(const TimeRule &rule, bool has_start_action, bool has_end_action,
                         HitState &state, int wday, std::int32_t now) noexcept;

} // namespace taskd::timer
