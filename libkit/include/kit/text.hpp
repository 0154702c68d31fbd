// Fixed-size texts. Every bounded text of the system (store fields, request and result
// records, driver requests, task names) is filled through copy_text(), so a long input is cut,
// never overruns its buffer and is always NUL-terminated; text_of() reads such a field back
// without running past its end. Header-only: the store, the daemons and the tools share it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace kit {

inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// Writes `src` up to its first NUL into `dst`: at most `max_chars` characters and never more
// than dst.size() - 1, then the terminating NUL. An empty `dst` receives nothing. Returns the
// number of characters written; the whole text fit when that equals text_length(src).
inline std::size_t copy_text(std::span<char> dst, std::string_view src,
                             std::size_t max_chars = kNoLimit) noexcept
{
    src = src.substr(0, src.find('\0'));
    if (dst.empty())
        return 0;
    const std::size_t n = std::min({src.size(), dst.size() - 1, max_chars});
    if (n != 0)
        std::memcpy(dst.data(), src.data(), n);
    dst[n] = '\0';
    return n;
}

// The same for a C text; NULL counts as empty.
inline std::size_t copy_text(std::span<char> dst, const char *src,
                             std::size_t max_chars = kNoLimit) noexcept
{
    return copy_text(dst, std::string_view{src != nullptr ? src : ""}, max_chars);
}

// Length of a text up to its first NUL (what copy_text() takes of it).
inline std::size_t text_length(std::string_view src) noexcept
{
    return std::min(src.find('\0'), src.size());
}

// copy_text(), telling whether all of `src` (up to its first NUL) was taken.
inline bool copy_whole_text(std::span<char> dst, std::string_view src,
                            std::size_t max_chars = kNoLimit) noexcept
{
    return copy_text(dst, src, max_chars) == text_length(src) && (!dst.empty() || text_length(src) == 0);
}

// The text held in a field: up to its first NUL, or the whole field when it has none.
inline std::string_view text_of(std::span<const char> field) noexcept
{
    const void *nul = std::memchr(field.data(), 0, field.size());
    return {field.data(), nul != nullptr ? static_cast<std::size_t>(
                                               static_cast<const char *>(nul) - field.data())
                                         : field.size()};
}

// The text of a character array field (a record member).
template <std::size_t N>
std::string_view text_of(const char (&field)[N]) noexcept
{
    return text_of(std::span<const char>(field, N));
}

} // namespace kit
