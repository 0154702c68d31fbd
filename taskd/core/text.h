// Bounded texts. Every fixed-size text of taskd (names, colours, time texts, store fields) is
// filled through copy_text(), so a long input is cut, never overruns, and is always terminated.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace taskd
{

// Copies as much of src as fits into dst with its terminating NUL; nothing is written when dst
// is empty. Returns the number of characters copied.
std::size_t copy_text(std::span<char> dst, std::string_view src) noexcept;

// The text of a fixed-size field that may lack its NUL (a store record): up to the first NUL
// or the end of the field.
std::string_view field_text(std::span<const char> field) noexcept;

// The text of a fixed-size buffer filled by copy_text().
template <std::size_t N> std::string_view text_of(const char (&buf)[N]) noexcept
{
    return field_text(std::span<const char>(buf, N));
}

// One word for /bin/sh: the text itself when it holds only characters without meaning to the
// shell, else the text in single quotes (with each ' written as '\'').
std::string sh_word(std::string_view text);

} // namespace taskd
