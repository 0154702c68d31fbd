// Block compression of the saved configuration file (see codec.cpp for the format).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace apmib::codec {

// Compresses `in` into `out`; the compressed size, or nothing when `out` is too small
// (encode_bound(in.size()) bytes always suffice).
std::optional<std::size_t> encode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
// Expands `in` into `out`; the expanded size, or nothing when the stream is damaged or expands
// to more than `out` holds.
std::optional<std::size_t> decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
// The largest compressed size of n bytes.
std::size_t encode_bound(std::size_t n);

} // namespace apmib::codec
