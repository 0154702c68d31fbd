// The schedule texts the whole system shares (the timing-schedule table, parental-control
// rules, the timer tasks):
//
//   repeat-day text  the days of a mask (bit d = weekday d, 0 = Sunday .. 6 = Saturday) as
//                    digits in ascending order separated by commas: "1,3,5"
//   time of day      "H", "H:M" or "H:M:S"; missing fields count as 0
//
// The callers differ only in how they read a number and in what they log and return; those
// stay with them, the parsing is here once.
#pragma once

#include "libkit.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kit {

inline constexpr int kWeekDays = 7;

// How an item or field is read as a number.
enum class NumberRule {
    Leading, // as atoi: blanks, a sign, digits, the rest ignored (saturated, never overflows)
    Strict,  // as ufc_atoi (its first 31 characters): an item without a number reads as 0
};

KIT_API int read_number(std::string_view text, NumberRule rule) noexcept;

// Writes the text of `mask` into buf. Before each day the position reached must leave room
// for the digit, its comma and the terminator (buf.size() >= position + 3), else false and
// buf holds a partial text. An empty mask writes nothing (callers pass a zeroed buffer).
KIT_API bool repeat_days_to_text(std::uint8_t mask, std::span<char> buf) noexcept;

struct RepeatDays {
    bool ok = false;
    std::uint8_t mask = 0; // when ok
    int bad_day = 0;       // the day out of 0..6, when not ok
};

// Reads at most the first 15 characters of `text`: items between commas, empty ones skipped,
// at most seven taken. An empty text gives mask 0.
KIT_API RepeatDays repeat_days_from_text(std::string_view text, NumberRule rule) noexcept;

struct TimeOfDay {
    bool ok = false; // hour 0..23, minute and second 0..59
    int hour = 0, minute = 0, second = 0;
    [[nodiscard]] std::int32_t seconds() const noexcept { return hour * 3600 + minute * 60 + second; }
};

// Reads at most the first `max_chars` characters of `text`: up to three non-empty fields
// between colons.
KIT_API TimeOfDay time_of_day_from_text(std::string_view text, std::size_t max_chars,
                                NumberRule rule) noexcept;

} // namespace kit
