// Blocks of the saved configuration file: one per area of the store (hardware, default or
// current settings), compressed with the block codec. Layout in platform/README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "apmib.h"
#include "image.h"

namespace apmib::section {

inline constexpr std::size_t kBlockHead = 13;
// The settings a block may carry: a 16-bit length for the hardware area, at most 8 MiB else.
inline constexpr std::size_t kMaxHardwareSettings = 0xffff;
inline constexpr std::size_t kMaxSettings = 0x800000;
// The version of the settings inside a block this store writes and reads.
inline constexpr int kVersion = 1;

// A block checked whole: what apmib_check_block() reports, and its expanded content.
struct Checked {
    apmib_block_info info{};
    Bytes content;           // the expanded bytes
    std::size_t settings_at = 0;
    std::size_t settings_len = 0;
    std::span<const std::uint8_t> settings() const
    {
        return std::span(content).subspan(settings_at, settings_len);
    }
};

// Checks the block at the start of `data` (the rest of the file from there). One of the
// APMIB_BLOCK_ codes; `out.info` is filled as far as the check got.
int check(std::span<const std::uint8_t> data, Checked &out);

// Builds the block of an area (APMIB_AREA_HS or APMIB_AREA_CS) from a whole store.
std::optional<Bytes> build(int area, const Image &image, std::string &why);

// Takes the settings of a checked block into `image` (the latest committed store): the
// area's values are replaced by the block's, values the block lacks get factory values.
bool take(const Checked &block, Image &image, std::string &why);

} // namespace apmib::section
