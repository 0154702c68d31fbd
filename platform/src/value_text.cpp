/*
 * Converts entry values between their binary cell form and text, one case per Type, with to_hex
 * and from_hex as the helpers for byte values. parse_value checks the buffer size, then parses by
 * type, mostly into `out`. format_value reverses this and returns an empty string on a size
 * mismatch. Both refuse tables.
 */
#include "value_text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

#include "bounded_text.h"

#include <kit/hex.hpp>

namespace apmib {
namespace {

bool parse_integer(std::string_view text, long long min, long long max, long long &value)
{
    bool negative = false;
    // The sign comes before any 0x prefix, so "-0x10" gives -16.
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    // Needs at least one digit after "0x". A bare "0x" is parsed as decimal and then rejected
    // because 'x' is left over.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    unsigned long long magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // from_chars accepts no sign, so a second '-' or a '+' fails here. Empty text fails too.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return false;
    // Keeps the negation below from overflowing.
    if (magnitude > static_cast<unsigned long long>(LLONG_MAX)) return false;
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return value >= min && value <= max;
}

using kit::hex_value;

bool parse_mac(std::string_view text, std::span<std::uint8_t> out)
{
    std::string digits;
    // With separators, the separator is fixed by text[2] and must then sit at every third
    // position; "aa:bb-cc:dd:ee:ff" is rejected.
    if (text.size() == 17) {
        const char sep = text[2];
        if (sep != ':' && sep != '-') return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i % 3 == 2) {
                if (text[i] != sep) return false;
            } else {
                digits += text[i];
            }
        }
    } else if (text.size() == 12) {
        digits = text;
    } else {
        return false;
    }
    return from_hex(digits, out);
}

} // namespace

std::string to_hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xf];
    }
    return text;
}

bool from_hex(std::string_view text, std::span<std::uint8_t> out)
{
    if (text.size() % 2 != 0 || text.size() / 2 > out.size()) return false;
    // Clears all of `out` first, so short input leaves zeros after it.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
        // A bad digit returns false after earlier bytes have already been written.
        if (hi < 0 || lo < 0) return false;
        out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool parse_value(const Entry &entry, std::string_view text, std::span<std::uint8_t> out)
{
    if (out.size() != entry.size) return false;
    long long number = 0;
    switch (entry.type) {
    case Type::Int: {
        // Accepts both the signed and the unsigned 32-bit range; casting through uint32 stores
        // "4294967295" with the same bits as -1.
        if (!parse_integer(text, INT32_MIN, UINT32_MAX, number)) return false;
        const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
        std::memcpy(out.data(), &value, sizeof value);
        return true;
    }
    case Type::Byte:
        if (!parse_integer(text, 0, 255, number)) return false;
        out[0] = static_cast<std::uint8_t>(number);
        return true;
    case Type::Ipv4: {
        const std::string z(text);
        in_addr addr{};
        // inet_pton needs a NUL-terminated string, hence the copy; it writes the address in
        // network byte order.
        if (inet_pton(AF_INET, z.c_str(), &addr) != 1) return false;
        std::memcpy(out.data(), &addr, sizeof addr);
        return true;
    }
    case Type::Mac:
        return parse_mac(text, out);
    case Type::Text:
        // An embedded NUL is refused, since the stored text would silently end there.
        return text.find('\0') == std::string_view::npos && store_text(out, text);
    case Type::Bytes:
        return from_hex(text, out);
    case Type::Table:
        break;
    }
    return false;
}

std::string format_value(const Entry &entry, std::span<const std::uint8_t> value)
{
    // A size mismatch yields an empty string, as do unknown types below.
    if (value.size() != entry.size) return {};
    switch (entry.type) {
    case Type::Int: {
        std::int32_t number = 0;
        std::memcpy(&number, value.data(), sizeof number);
        return std::to_string(number);
    }
    case Type::Byte:
        return std::to_string(value[0]);
    case Type::Ipv4: {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, value.data(), text, sizeof text);
        return text;
    }
    case Type::Mac: {
        char text[18];
        // Prints six bytes; a MAC entry's size is expected to be at least six.
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", value[0], value[1],
                      value[2], value[3], value[4], value[5]);
        return text;
    }
    case Type::Text:
        return std::string(text_of(value));
    case Type::Bytes:
    case Type::Table:
        return to_hex(value);
    }
    return {};
}

} // namespace apmib
