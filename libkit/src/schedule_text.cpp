// Repeat-day and time-of-day texts.
#include "kit/schedule_text.hpp"

#include "kit/text.hpp"
#include "libkit.h"

#include <array>
#include <cctype>
#include <climits>

namespace kit {
namespace {

// Calls fn(item) for each non-empty item of text between separators, until fn says stop.
template <typename Fn>
void for_each_item(std::string_view text, char separator, Fn fn)
{
    // Items are split on every separator and empty ones are skipped, so ",,3," yields only "3"; a
    // false return from fn ends the walk early.
    while (!text.empty()) {
        const std::size_t cut = text.find(separator);
        const std::string_view item = text.substr(0, cut);
        if (!item.empty() && !fn(item))
            return;
        if (cut == std::string_view::npos)
            return;
        text.remove_prefix(cut + 1);
    }
}

// Reads optional leading blanks, one optional sign, then digits up to the first non-digit: " -3x"
// gives -3, "12abc" gives 12, and text without digits gives 0.
int leading_number(std::string_view text) noexcept
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); i++) {
        value = value * 10 + (text[i] - '0');
        // The long long accumulator lets the check run before an int would overflow, and the
        // result is clamped to INT_MAX or INT_MIN.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace

int read_number(std::string_view text, NumberRule rule) noexcept
{
    if (rule == NumberRule::Leading)
        return leading_number(text);
    // The view is copied into a zeroed buffer so that ufc_atoi gets a terminated string. Any text
    // it rejects (no digits, out of int range) reads as 0.
    std::array<char, 32> buf{};
    copy_text(buf, text);
    int value = 0;
    if (ufc_atoi(buf.data(), &value) != 0)
        return 0;
    return value;
}

bool repeat_days_to_text(std::uint8_t mask, std::span<char> buf) noexcept
{
    std::size_t i = 0;
    for (int day = 0; day < kWeekDays; day++) {
        if (((mask >> day) & 1) == 0)
            continue;
        // Each day takes a digit and a comma, and the last comma becomes the terminator: mask 0x05
        // writes "0,2".
        if (buf.size() < i + 3)
            return false;
        buf[i++] = static_cast<char>('0' + day);
        buf[i++] = ',';
    }
    if (i > 0)
        buf[i - 1] = '\0';
    return true;
}

RepeatDays repeat_days_from_text(std::string_view text, NumberRule rule) noexcept
{
    RepeatDays result{true, 0, 0};
    int items = 0;
    // Only the first 15 characters are read, and at most seven days are taken. A day outside 0..6
    // clears the mask and sets ok to false, and the third field keeps the rejected number.
    for_each_item(text.substr(0, 15), ',', [&](std::string_view item) {
        const int day = read_number(item, rule);
        if (day < 0 || day >= kWeekDays) {
            result = {false, 0, day};
            return false;
        }
        result.mask = static_cast<std::uint8_t>(result.mask | (1u << day));
        return ++items < kWeekDays;
    });
    return result;
}

TimeOfDay time_of_day_from_text(std::string_view text, std::size_t max_chars,
                                NumberRule rule) noexcept
{
    std::array<int, 3> fields{};
    std::size_t n = 0;
    // Fields that are absent stay 0, and empty items are skipped, so "12:30" and "12::30" both
    // give 12:30:00.
    for_each_item(text.substr(0, max_chars), ':', [&](std::string_view item) {
        fields[n++] = read_number(item, rule);
        return n < fields.size();
    });
    TimeOfDay t{false, fields[0], fields[1], fields[2]};
    t.ok = t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
           t.second <= 59;
    return t;
}

} // namespace kit
