// Repeat-day and time texts, and the hit test of the schedules.
#include "timer/schedule.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace taskd::timer;

namespace
{

constexpr int SUN = 0, MON = 1, TUE = 2, WED = 3, THU = 4, FRI = 5, SAT = 6;

constexpr std::int32_t at(int h, int m, int s = 0)
{
    return h * 3600 + m * 60 + s;
}

TimeRule rule(const char *start, const char *end, std::uint8_t mask, bool oneshot = false)
{
    TimeRule r;
    r.enabled = true;
    taskd::copy_text(r.start_time, start);
    taskd::copy_text(r.end_time, end);
    EXPECT_EQ(time_str_to_seconds(start, r.start), 0);
    EXPECT_EQ(time_str_to_seconds(end, r.end), 0);
    r.repeat_mask = mask;
    r.oneshot_pending = oneshot;
    return r;
}

} // namespace

TEST(RepeatDays, MaskToText)
{
    const struct {
        std::uint8_t mask;
        std::size_t len;
        int rc;
        const char *text;
    } cases[] = {
        {0x2A, 16, 0, "1,3,5"},
        {0x7F, 16, 0, "0,1,2,3,4,5,6"},
        // The room test before the last day asks for i + 3 = 15 bytes, though 14 are used.
        {0x7F, 15, 0, "0,1,2,3,4,5,6"},
        {0x7F, 14, 1, nullptr},
        {0x01, 3, 0, "0"},
        {0x01, 2, 1, nullptr},
        {0x00, 16, 0, ""},
        {0xC0, 16, 0, "6"}, // bit 7 is no day
    };
    for (const auto &c : cases) {
        std::vector<char> buf(c.len, '\0');
        EXPECT_EQ(repeat_day_to_string(c.mask, buf), c.rc) << int(c.mask) << " in " << c.len;
        if (c.text != nullptr) {
            EXPECT_STREQ(buf.data(), c.text) << int(c.mask);
        }
    }
}

TEST(RepeatDays, TextToMask)
{
    const struct {
        const char *text;
        int rc;
        std::uint8_t mask;
    } cases[] = {
        {"1,3,5", 0, 0x2A},
        {"0,1,2,3,4,5,6", 0, 0x7F},
        {"", 0, 0x00},
        {"a,2", 0, 0x05}, // no number counts as Sunday
        {" 3", 0, 0x08},
        {"1,,3", 0, 0x0A},
        {"1,7", 1, 0xEE},
        {"-1", 1, 0xEE},
        // Only the first 15 characters and seven items count.
        {"0,1,2,3,4,5,6,6,9", 0, 0x7F},
        {"1,1,1,1,1,1,1,9", 0, 0x02},
    };
    for (const auto &c : cases) {
        std::uint8_t mask = 0xEE;
        EXPECT_EQ(repeat_day_string_to_bin(c.text, mask), c.rc) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
    }
}

TEST(TimeText, ToSecondsSinceMidnight)
{
    const struct {
        const char *text;
        int rc;
        std::int32_t seconds;
    } cases[] = {
        {"7:5", 0, 7 * 3600 + 5 * 60},
        {"23:59:59", 0, 86399},
        {"00:00", 0, 0},
        {"12", 0, 43200},
        {"", 0, 0},
        {"ab:10", 0, 600},
        {"24:00", -1, -7},
        {"12:60", -1, -7},
        {"00:00:60", -1, -7},
        {"-1:00", -1, -7},
        {"23:-5", -1, -7},
    };
    for (const auto &c : cases) {
        std::int32_t seconds = -7;
        EXPECT_EQ(time_str_to_seconds(c.text, seconds), c.rc) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
}

TEST(HitTest, DoubleTaskWindows)
{
    const TimeRule friday_night = rule("23:00", "07:00", 1 << FRI);
    const TimeRule monday_evening = rule("20:00", "21:00", 1 << MON);
    const TimeRule oneshot = rule("20:00", "21:00", 0, true);
    const TimeRule spent_oneshot = rule("20:00", "21:00", 0, false);
    const TimeRule empty_window = rule("08:00", "08:00", 0x7F);
    const TimeRule no_start = rule("", "07:00", 0x7F);
    const struct {
        const TimeRule *rule;
        int wday;
        std::int32_t now;
        bool hit;
    } cases[] = {
        // Across midnight: the part after midnight belongs to the day before.
        {&friday_night, FRI, at(23, 0, 0), false},
        {&friday_night, FRI, at(23, 0, 1), true},
        {&friday_night, SAT, at(0, 0, 0), true},
        {&friday_night, SAT, at(6, 59, 59), true},
        {&friday_night, SAT, at(7, 0, 0), false},
        {&friday_night, SAT, at(23, 30), false},
        {&friday_night, THU, at(23, 30), false},
        {&friday_night, FRI, at(6, 0), false},
        // Within a day, strict at both ends.
        {&monday_evening, MON, at(20, 0, 0), false},
        {&monday_evening, MON, at(20, 0, 1), true},
        {&monday_evening, MON, at(20, 59, 59), true},
        {&monday_evening, MON, at(21, 0, 0), false},
        {&monday_evening, TUE, at(20, 30), false},
        {&monday_evening, SUN, at(20, 30), false},
        // A pending one-shot matches any day; once spent (mask 0) none.
        {&oneshot, WED, at(20, 30), true},
        {&oneshot, SUN, at(20, 30), true},
        {&spent_oneshot, WED, at(20, 30), false},
        {&empty_window, MON, at(8, 0), false},
        {&no_start, MON, at(3, 0), false},
    };
    for (const auto &c : cases) {
        HitState state;
        EXPECT_EQ(timer_task_hit_time(*c.rule, true, true, state, c.wday, c.now), c.hit)
            << c.rule->start_time << "-" << c.rule->end_time << " day " << c.wday << " at "
            << c.now;
        EXPECT_FALSE(state.single);
    }
    // A kind without a start action never hits.
    HitState state;
    EXPECT_FALSE(timer_task_hit_time(monday_evening, false, true, state, MON, at(20, 30)));
}

TEST(HitTest, SingleTaskSixSecondWindowAndLatch)
{
    // An end text makes no double task of a kind without an end action, and no end text makes
    // a single task of any kind.
    const TimeRule with_end = rule("03:00", "04:00", 0x7F);
    const TimeRule without_end = rule("03:00", "", 0x7F);
    const struct {
        const TimeRule *rule;
        bool has_end_action;
        std::vector<std::int32_t> ticks;
        std::vector<std::int32_t> hits;
    } cases[] = {
        {&with_end, false, {at(2, 59, 59), at(3, 0, 0), at(3, 0, 1)}, {at(3, 0, 0)}},
        {&without_end, true, {at(3, 0, 5), at(3, 0, 6)}, {at(3, 0, 5)}},
        {&without_end, true, {at(3, 0, 6), at(3, 0, 7)}, {}},
        // The latch swallows five ticks, the window is over by then.
        {&without_end,
         false,
         {at(3, 0, 0), at(3, 0, 1), at(3, 0, 2), at(3, 0, 3), at(3, 0, 4), at(3, 0, 5),
          at(3, 0, 6)},
         {at(3, 0, 0)}},
        // A late first tick still catches the start.
        {&without_end, false, {at(3, 0, 4), at(3, 0, 5), at(3, 0, 6)}, {at(3, 0, 4)}},
        // Ticks that come back (a clock set back) fire again only after the latch let go.
        {&without_end,
         false,
         {at(3, 0, 0), at(3, 0, 0), at(3, 0, 0), at(3, 0, 0), at(3, 0, 0), at(3, 0, 0),
          at(3, 0, 0)},
         {at(3, 0, 0), at(3, 0, 0)}},
    };
    for (const auto &c : cases) {
        HitState state;
        std::vector<std::int32_t> hits;
        for (std::int32_t now : c.ticks) {
            if (timer_task_hit_time(*c.rule, true, c.has_end_action, state, WED, now))
                hits.push_back(now);
            EXPECT_TRUE(state.single);
        }
        EXPECT_EQ(hits, c.hits) << c.rule->end_time << " first tick " << c.ticks.front();
    }
    HitState state;
    EXPECT_FALSE(
        timer_task_hit_time(rule("03:00", "", 1 << MON), true, false, state, TUE, at(3, 0, 0)));
}
