// Fixed-size text fields: every text the store holds or hands out goes through these two
// functions, so it always fits its field and is always NUL-terminated.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace apmib {

// Writes `src` (up to its first NUL) into `dst` as NUL-terminated text: at most dst.size() - 1
// characters, the rest of `dst` zeroed. Returns whether all of it fit.
inline bool store_text(std::span<std::uint8_t> dst, std::string_view src)
{
    src = src.substr(0, src.find('\0'));
    if (dst.empty()) return src.empty();
    const std::size_t n = std::min(src.size(), dst.size() - 1);
    std::memcpy(dst.data(), src.data(), n);
    std::fill(dst.begin() + static_cast<std::ptrdiff_t>(n), dst.end(), std::uint8_t{0});
    return n == src.size();
}

// The text held in a field: up to its first NUL, or the whole field when it has none.
inline std::string_view text_of(std::span<const std::uint8_t> field)
{
    const auto *p = reinterpret_cast<const char *>(field.data());
    const void *nul = std::memchr(p, 0, field.size());
    return {p, nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - p) : field.size()};
}

} // namespace apmib
