// Repeat days, time texts and the hit test.
#include "timer/schedule.h"

#include "core/log.h"
#include "core/text.h"

#include <libkit.h>

namespace taskd::timer
{
namespace
{

constexpr int kWeekDays = 7;

// Calls fn for each non-empty item of text between separators.
template <typename Fn> void for_each_item(std::string_view text, char separator, Fn fn)
{
    while (!text.empty()) {
        const std::size_t cut = text.find(separator);
        const std::string_view item = text.substr(0, cut);
        if (!item.empty() && !fn(item)) return;
        if (cut == std::string_view::npos) return;
        text.remove_prefix(cut + 1);
    }
}

// ufc_atoi of an item; 0 when it holds no number.
int item_number(std::string_view item) noexcept
{
    char buf[32];
    copy_text(buf, item);
    int value = 0;
    (void)ufc_atoi(buf, &value);
    return value;
}

bool day_matches(const TimeRule &rule, int wday) noexcept
{
    return rule.oneshot_pending ||
           (wday >= 0 && wday < kWeekDays && (rule.repeat_mask >> wday) & 1);
}

} // namespace

int repeat_day_to_string(std::uint8_t mask, std::span<char> buf) noexcept
{
    std::size_t i = 0;
    for (int d = 0; d < kWeekDays; d++) {
        if (((mask >> d) & 1) == 0) continue;
        if (buf.size() < i + 3) {
            TASKD_ERR("No enough space to store the repeat day string!");
            return 1;
        }
        buf[i++] = static_cast<char>('0' + d);
        buf[i++] = ',';
    }
    if (i > 0) buf[i - 1] = '\0';
    return 0;
}

int repeat_day_string_to_bin(std::string_view text, std::uint8_t &mask) noexcept
{
    text = text.substr(0, 15);
    std::uint8_t bits = 0;
    int items = 0;
    bool bad = false;
    int bad_day = 0;
    for_each_item(text, ',', [&](std::string_view item) {
        const int day = item_number(item);
        if (day < 0 || day >= kWeekDays) {
            bad = true;
            bad_day = day;
            return false;
        }
        bits = static_cast<std::uint8_t>(bits | (1u << day));
        return ++items < kWeekDays;
    });
    if (bad) {
        TASKD_ERR("the day(%d) out of the range [0-6]!", bad_day);
        return 1;
    }
    mask = bits;
    return 0;
}

int time_str_to_seconds(std::string_view text, std::int32_t &seconds) noexcept
{
    text = text.substr(0, 31);
    int fields[3] = {0, 0, 0};
    int n = 0;
    for_each_item(text, ':', [&](std::string_view item) {
        fields[n++] = item_number(item);
        return n < 3;
    });
    const int hour = fields[0], minute = fields[1], second = fields[2];
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return -1;
    seconds = hour * 3600 + minute * 60 + second;
    return 0;
}

bool is_double_task(const TimeRule &rule, bool has_end_action) noexcept
{
    return has_end_action && rule.end_time[0] != '\0';
}

bool timer_task_hit_time(const TimeRule &rule, bool has_start_action, bool has_end_action,
                         HitState &state, int wday, std::int32_t now) noexcept
{
    if (!has_start_action || rule.start_time[0] == '\0') return false;

    if (is_double_task(rule, has_end_action)) {
        state.single = false;
        if (rule.start < rule.end)
            return rule.start < now && now < rule.end && day_matches(rule, wday);
        if (rule.end < rule.start)
            return (rule.start < now && day_matches(rule, wday)) ||
                   (now < rule.end && day_matches(rule, (wday + 6) % kWeekDays));
        return false;
    }

    state.single = true;
    if (state.latch) {
        if (++state.latch_count >= kLatchTicks) {
            state.latch = false;
            state.latch_count = 0;
        }
        return false;
    }
    if (day_matches(rule, wday) && rule.start <= now && now <= rule.start + kSingleWindowSeconds) {
        state.latch = true;
        state.latch_count = 0;
        return true;
    }
    return false;
}

} // namespace taskd::timer
