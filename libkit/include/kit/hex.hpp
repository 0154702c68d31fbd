// Hexadecimal digits and MAC address texts, read the same way everywhere. Header-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kit {

using MacBytes = std::array<std::uint8_t, 6>;

// The value of one hexadecimal digit (either case), -1 for anything else.
constexpr int hex_value(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A MAC address from the first twelve characters of text, hex digits with nothing between
// them (what follows them is not looked at).
inline std::optional<MacBytes> mac_from_hex(std::string_view text) noexcept
{
    if (text.size() < 12)
        return std::nullopt;
    MacBytes mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return mac;
}

// A MAC address written exactly as "aa:bb:cc:dd:ee:ff" (either case).
inline std::optional<MacBytes> mac_from_colon_text(std::string_view text) noexcept
{
    if (text.size() != 17)
        return std::nullopt;
    MacBytes mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const int hi = hex_value(text[3 * i]), lo = hex_value(text[3 * i + 1]);
        if (hi < 0 || lo < 0 || (i < 5 && text[3 * i + 2] != ':'))
            return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return mac;
}

} // namespace kit
