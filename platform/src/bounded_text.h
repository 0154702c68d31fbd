// Fixed-size text fields: every text the store holds or hands out goes through these two
// functions (libkit's bounded copy over the store's byte cells), so it always fits its field,
// is always NUL-terminated, and the rest of the field is zero.
#pragma once

#include <kit/text.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace apmib {

// Writes `src` (up to its first NUL) into `dst` as NUL-terminated text: at most dst.size() - 1
// characters, the rest of `dst` zeroed. Returns whether all of it fit.
inline bool store_text(std::span<std::uint8_t> dst, std::string_view src)
{
    const std::size_t n =
        kit::copy_text(std::span<char>(reinterpret_cast<char *>(dst.data()), dst.size()), src);
    if (!dst.empty())
        std::fill(dst.begin() + static_cast<std::ptrdiff_t>(n) + 1, dst.end(), std::uint8_t{0});
    return n == kit::text_length(src);
}

// The text held in a field: up to its first NUL, or the whole field when it has none.
inline std::string_view text_of(std::span<const std::uint8_t> field)
{
    return kit::text_of(
        std::span<const char>(reinterpret_cast<const char *>(field.data()), field.size()));
}

} // namespace apmib
