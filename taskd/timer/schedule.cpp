// Repeat days, time texts and the hit test.
#include "timer/schedule.h"

#include "core/log.h"

#include <kit/schedule_text.hpp>

namespace taskd::timer
{
namespace
{

using kit::kWeekDays;

// A pending one-shot matches any weekday; otherwise weekday d needs bit d, so mask 0x20 matches
// only Friday (5).
bool day_matches(const TimeRule &rule, int wday) noexcept
{
    return rule.oneshot_pending ||
           (wday >= 0 && wday < kWeekDays && (rule.repeat_mask >> wday) & 1);
}

} // namespace

int repeat_day_to_string(std::uint8_t mask, std::span<char> buf) noexcept
{
    if (!kit::repeat_days_to_text(mask, buf)) {
        TASKD_ERR("No enough space to store the repeat day string!");
        return 1;
    }
    return 0;
}

int repeat_day_string_to_bin(std::string_view text, std::uint8_t &mask) noexcept
{
    // On failure the day that was out of range is logged and mask keeps its old value.
    const kit::RepeatDays days = kit::repeat_days_from_text(text, kit::NumberRule::Strict);
    if (!days.ok) {
        TASKD_ERR("the day(%d) out of the range [0-6]!", days.bad_day);
        return 1;
    }
    mask = days.mask;
    return 0;
}

int time_str_to_seconds(std::string_view text, std::int32_t &seconds) noexcept
{
    // Reads at most the first 31 characters of the text.
    const kit::TimeOfDay t = kit::time_of_day_from_text(text, 31, kit::NumberRule::Strict);
    if (!t.ok) return -1;
    seconds = t.seconds();
    return 0;
}

bool is_double_task(const TimeRule &rule, bool has_end_action) noexcept
{
    return has_end_action && rule.end_time[0] != '\0';
}

bool timer_task_hit_time(const TimeRule &rule, bool has_start_action, bool has_end_action,
                         HitState &state, int wday, std::int32_t now) noexcept
{
    // Without a start action or start text there is never a hit, and state is left untouched.
    if (!has_start_action || rule.start_time[0] == '\0') return false;

    if (is_double_task(rule, has_end_action)) {
        state.single = false;
        // Both ends are exclusive: 20:00 to 21:00 hits only for 72000 < now < 75600.
        if (rule.start < rule.end)
            return rule.start < now && now < rule.end && day_matches(rule, wday);
        // Across midnight the part after 00:00 checks the previous weekday; (0 + 6) % 7 turns
        // Sunday into Saturday.
        if (rule.end < rule.start)
            return (rule.start < now && day_matches(rule, wday)) ||
                   (now < rule.end && day_matches(rule, (wday + 6) % kWeekDays));
        // start == end gives no window.
        return false;
    }

    state.single = true;
    // The latch counts calls, not seconds: after a hit the next five calls return false, and the
    // fifth clears it.
    if (state.latch) {
        if (++state.latch_count >= kLatchTicks) {
            state.latch = false;
            state.latch_count = 0;
        }
        return false;
    }
    // Both bounds are inclusive, so start 10800 hits from 10800 through 10805.
    if (day_matches(rule, wday) && rule.start <= now && now <= rule.start + kSingleWindowSeconds) {
        state.latch = true;
        state.latch_count = 0;
        return true;
    }
    return false;
}

} // namespace taskd::timer
