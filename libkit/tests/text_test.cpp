// The shared bounded texts and schedule texts.
#include <kit/schedule_text.hpp>
#include <kit/text.hpp>

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// Each case copies src into the first dst_size bytes of an 8-byte array filled with '#', so the
// byte at dst_size staying '#' shows nothing was written past the span.
TEST(BoundedText, CopyCutsTerminatesAndStopsAtTheFirstNul)
{
    struct Case {
        std::string src;
        std::size_t dst_size;
        std::size_t max_chars;
        std::string expect;
        bool whole;
    };
    // "abcd" into 4 bytes keeps "abc" and the terminator and reports false; the case with an
    // embedded NUL copies "ab" and still counts as whole, because copying stops at the first NUL.
    const Case cases[] = {
        {"abc", 4, kit::kNoLimit, "abc", true},
        {"abcd", 4, kit::kNoLimit, "abc", false},
        {"abcdef", 8, 2, "ab", false},
        {std::string("ab\0cd", 5), 8, kit::kNoLimit, "ab", true},
        {"", 1, kit::kNoLimit, "", true},
    };
    for (const Case &c : cases) {
        std::array<char, 8> buf;
        buf.fill('#');
        const std::span<char> dst(buf.data(), c.dst_size);
        EXPECT_EQ(kit::copy_whole_text(dst, c.src, c.max_chars), c.whole) << c.src;
        EXPECT_EQ(std::string(buf.data()), c.expect) << c.src;
        EXPECT_EQ(buf[c.expect.size()], '\0');
        if (c.dst_size < buf.size()) {
            EXPECT_EQ(buf[c.dst_size], '#') << "wrote past the buffer for " << c.src;
        }
    }
    std::array<char, 1> none{'#'};
    // A zero-length span takes nothing, not even a terminator, so the byte stays '#'.
    EXPECT_EQ(kit::copy_text(std::span<char>(none.data(), 0), "abc"), 0u);
    EXPECT_EQ(none[0], '#');
    // A null source copies nothing but still terminates the one-byte span.
    EXPECT_EQ(kit::copy_text(none, static_cast<const char *>(nullptr)), 0u);
    EXPECT_EQ(none[0], '\0');
}

TEST(BoundedText, TextOfAFieldWithoutNulStopsAtItsEnd)
{
    // Neither array has room for a terminator after its four bytes; text_of reads at most the
    // array's length and stops early at an embedded NUL, so the 'x' is never reached.
    const char field[4] = {'w', 'a', 'n', '1'};
    EXPECT_EQ(kit::text_of(field), "wan1");
    const char shorter[4] = {'l', 'a', 0, 'x'};
    EXPECT_EQ(kit::text_of(shorter), "la");
}

TEST(ScheduleText, RepeatDaysBothWaysAndTheRoomCheck)
{
    std::array<char, 16> buf{};
    // Bit i stands for day i: 0x15 is binary 10101, so days 0, 2 and 4; 0x7f sets all seven.
    ASSERT_TRUE(kit::repeat_days_to_text(0x15, buf));
    EXPECT_STREQ(buf.data(), "0,2,4");
    buf.fill(0);
    ASSERT_TRUE(kit::repeat_days_to_text(0x7f, buf));
    EXPECT_STREQ(buf.data(), "0,1,2,3,4,5,6");
    // Each day wants room for its digit, a comma and the terminator.
    std::array<char, 4> small{};
    // Under that rule two days need 2 × 2 + 1 = 5 bytes, one more than this array, even though
    // "0,1" and its NUL would fit in four.
    EXPECT_FALSE(kit::repeat_days_to_text(0x03, small));

    struct Case {
        const char *text;
        bool ok;
        unsigned mask;
        int bad_day;
    };
    // "1,3,5" sets bits 1, 3 and 5, giving 0x2a; empty items between commas are skipped, and an
    // out-of-range day comes back in bad_day.
    const Case cases[] = {
        {"", true, 0, 0},
        {"1,3,5", true, 0x2a, 0},
        {",,2,,", true, 0x04, 0},
        {"6,7", false, 0, 7},
        {"-1", false, 0, -1},
        {"0,1,2,3,4,5,6,9", true, 0x7f, 0}, // an eighth item is not looked at
        {"0,1,2,3,4,5,    6", true, 0x3f, 0}, // nor anything after 15 characters
    };
    for (const Case &c : cases) {
        for (kit::NumberRule rule : {kit::NumberRule::Leading, kit::NumberRule::Strict}) {
            const kit::RepeatDays d = kit::repeat_days_from_text(c.text, rule);
            EXPECT_EQ(d.ok, c.ok) << c.text;
            if (c.ok) {
                EXPECT_EQ(d.mask, c.mask) << c.text;
            } else {
                EXPECT_EQ(d.bad_day, c.bad_day) << c.text;
            }
        }
    }
    // The two number rules part only where an item holds no valid number: a number too
    // large for an int saturates with the first and reads as 0 with the second.
    EXPECT_FALSE(kit::repeat_days_from_text("99999999999", kit::NumberRule::Leading).ok);
    EXPECT_EQ(kit::repeat_days_from_text("99999999999", kit::NumberRule::Strict).mask, 0x01);
}

TEST(ScheduleText, TimeOfDayFieldsAndRanges)
{
    struct Case {
        const char *text;
        bool ok;
        int seconds;
    };
    // In "08::30" the empty field is skipped, so 30 lands in the minutes: 8 × 3600 + 30 × 60 =
    // 30600.
    const Case cases[] = {
        {"", true, 0},       {"7", true, 7 * 3600},         {"23:59:59", true, 86399},
        {"24:00", false, 0}, {"12:60", false, 0},           {"1:2:60", false, 0},
        {"-1:00", false, 0}, {"08::30", true, 8 * 3600 + 30 * 60},
    };
    for (const Case &c : cases) {
        const kit::TimeOfDay t = kit::time_of_day_from_text(c.text, 23, kit::NumberRule::Leading);
        EXPECT_EQ(t.ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(t.seconds(), c.seconds) << c.text;
        }
    }
    // Only the first max_chars characters are read.
    EXPECT_EQ(kit::time_of_day_from_text("1:2:3", 3, kit::NumberRule::Strict).seconds(),
              3600 + 120);
}

} // namespace
