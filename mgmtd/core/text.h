// Fixed-size text fields of mgmtd's request and result records. Every text that goes into such
// a field goes through copy_text(), so it always fits and is always NUL-terminated; text_of()
// reads a field back without running past its end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace mgmtd {

inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// Writes at most `max_chars` characters of `src` (up to its first NUL) into `dst`, never more
// than dst.size() - 1, and terminates it. Returns whether all of `src` was taken. An empty
// `dst` receives nothing.
inline bool copy_text(std::span<char> dst, std::string_view src,
                      std::size_t max_chars = kNoLimit) noexcept
{
    src = src.substr(0, src.find('\0'));
    if (dst.empty())
        return src.empty();
    const std::size_t n = std::min({src.size(), dst.size() - 1, max_chars});
    if (n != 0)
        std::memcpy(dst.data(), src.data(), n);
    dst[n] = '\0';
    return n == src.size();
}

// The same for a NUL-terminated C text; NULL counts as empty.
inline bool copy_text(std::span<char> dst, const char *src, std::size_t max_chars = kNoLimit) noexcept
{
    return copy_text(dst, std::string_view{src != nullptr ? src : ""}, max_chars);
}

// The text held in a field: up to its first NUL, or the whole field when it has none.
inline std::string_view text_of(std::span<const char> field) noexcept
{
    const void *nul = std::memchr(field.data(), 0, field.size());
    return {field.data(), nul != nullptr ? static_cast<std::size_t>(
                                               static_cast<const char *>(nul) - field.data())
                                         : field.size()};
}

} // namespace mgmtd
