// Entry values as text: the factory defaults and the flash tool are written this way.
//   int, byte  decimal (0x-prefixed hexadecimal accepted on input)
//   IPv4       dotted quad
//   MAC        aa:bb:cc:dd:ee:ff (input also 12 hex digits, or '-' separators)
//   text       the text itself
//   bytes      hexadecimal, two digits a byte (input may be shorter: the rest is zero)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "registry.h"

namespace apmib {

// Fills `out` (entry.size bytes) from `text`; false when the text is not a valid value of the
// entry (wrong form, out of range, too long). Not for tables.
bool parse_value(const Entry &entry, std::string_view text, std::span<std::uint8_t> out);
std::string format_value(const Entry &entry, std::span<const std::uint8_t> value);

std::string to_hex(std::span<const std::uint8_t> bytes);
// Hexadecimal into `out`, zero-filling what the text does not cover; false on a bad digit, an
// odd number of digits or more bytes than `out` holds.
bool from_hex(std::string_view text, std::span<std::uint8_t> out);

} // namespace apmib
