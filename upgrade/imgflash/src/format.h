// The firmware image format and the dual-bank rules: section headers, payload checksums,
// bank marks.  Pure functions over bytes, shared by the writer and the image builder.
//
// An image is a run of sections, each a 16-byte header and its payload:
//   0  signature (4 ASCII characters: the section kind)
//   4  start address, big-endian (kept as it is)
//   8  burn address, big-endian: flash address of the payload
//   12 payload length, big-endian
// A payload's 16-bit big-endian words sum to 0 modulo 2^16.
//
// Header fields are always assembled byte by byte: the router's processor traps on
// unaligned loads, and the fields sit at any offset of a read buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace imgflash {

inline constexpr std::size_t kHeaderSize = 16;
using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

// A kernel section's burn address minus this is its offset in the kernel partition.
inline constexpr std::uint32_t kKernelFlashBase = 0x800000;
// Where the header of the kernel a bank boots sits in its kernel partition.
inline constexpr std::uint64_t kBootHeaderOffset = 0x100000;

// Bank marks, compared unsigned: the boot loader starts the bank whose kernel header carries
// the higher one.
inline constexpr std::uint32_t kMarkNone = 0x80000000;   // no valid kernel header
inline constexpr std::uint32_t kMarkLegacy = 0x80000001; // a header from before bank marks
inline constexpr std::uint32_t kMarkFirst = 0x80000002;
inline constexpr std::uint32_t kMarkFinal = 0xFFFFFFF0; // never increased

enum class Kind : std::uint8_t {
    fw = 0,      // "cs6c": whole kernel image, kernel partition
    kernel = 1,  // "cr6c": kernel, kernel partition
    rootfs = 2,  // "r6cr": root file system partition, from offset 0
    webpage = 3, // "w6cg": has no partition on this router
};
inline constexpr std::size_t kKindCount = 4;

// Kind of a signature; nothing for an unknown one.
std::optional<Kind> kind_of(std::span<const std::uint8_t, 4> signature);
// The signature's four characters.
std::span<const std::uint8_t, 4> signature_of(Kind kind);
// Name in messages: "fw", "linux", "rootfs", "webpage".
const char *kind_name(Kind kind);
// Kinds whose header goes to flash in front of the payload.
constexpr bool is_kernel(Kind kind) { return kind == Kind::fw || kind == Kind::kernel; }

constexpr std::uint32_t load_be32(std::span<const std::uint8_t, 4> b)
{
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
           std::uint32_t{b[3]};
}
constexpr std::uint32_t load_le32(std::span<const std::uint8_t, 4> b)
{
    return std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 |
           std::uint32_t{b[0]};
}
constexpr void store_be32(std::span<std::uint8_t, 4> b, std::uint32_t v)
{
    b[0] = std::uint8_t(v >> 24);
    b[1] = std::uint8_t(v >> 16);
    b[2] = std::uint8_t(v >> 8);
    b[3] = std::uint8_t(v);
}
constexpr void store_le32(std::span<std::uint8_t, 4> b, std::uint32_t v)
{
    b[0] = std::uint8_t(v);
    b[1] = std::uint8_t(v >> 8);
    b[2] = std::uint8_t(v >> 16);
    b[3] = std::uint8_t(v >> 24);
}

struct SectionHeader {
    std::array<std::uint8_t, 4> signature;
    std::uint32_t start;
    std::uint32_t burn;
    std::uint32_t length;
};

SectionHeader parse_header(std::span<const std::uint8_t, kHeaderSize> bytes);
HeaderBytes build_header(const SectionHeader &header);

// The header as a kernel partition stores it: the image's header with the burn address
// replaced by the bank mark, in the processor's (little-endian) byte order.
HeaderBytes flash_header(std::span<const std::uint8_t, kHeaderSize> image_header,
                         std::uint32_t mark);

// What a kernel partition holds at a bank's header while that bank is rewritten: no
// signature, and the mark of no valid header in the mark's place, so that the boot loader
// passes over it whichever of the two it looks at.
HeaderBytes invalid_flash_header();

// The mark a bank's kernel header carries: kMarkNone unless it is a kernel header; the
// burn-address field read little-endian when its top bit is set; else kMarkLegacy.
std::uint32_t bank_mark_of(std::span<const std::uint8_t, kHeaderSize> boot_header);
// The mark of a kernel written now, given the running bank's mark: always above an unmarked
// bank, one more with dual-bank operation, the final mark without it (or when there is no room
// left below it).
std::uint32_t next_bank_mark(std::uint32_t running, bool dual_bank);

// Sum modulo 2^16 of 16-bit big-endian words, fed in pieces of any size. A final odd byte
// counts as the high byte of a word whose low byte is 0.
class Checksum {
public:
    void add(std::span<const std::uint8_t> bytes);
    std::uint16_t value() const;

private:
    std::uint16_t sum_ = 0;
    bool odd_ = false;        // a word's high byte is waiting for its low byte
    std::uint8_t high_ = 0;
};

} // namespace imgflash
