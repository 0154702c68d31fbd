/*
 * Maps section signatures to kinds and message names through a table indexed by Kind. Converts
 * 16-byte section headers between bytes and SectionHeader, big-endian throughout. For kernel
 * partitions it builds the flash form of a header, whose bytes 8 to 11 hold a little-endian bank
 * mark. It also reads the mark back and chooses the next one. Checksum accumulates payload words
 * across pieces, carrying an odd trailing byte from one add() to the next.
 */
#include "format.h"

#include <algorithm>

namespace imgflash {
namespace {

struct KindInfo {
    std::array<std::uint8_t, 4> signature;
    const char *name;
};

// Indexed by Kind.
constexpr std::array<KindInfo, kKindCount> kKinds = {{
    {{'c', 's', '6', 'c'}, "fw"},
    {{'c', 'r', '6', 'c'}, "linux"},
    {{'r', '6', 'c', 'r'}, "rootfs"},
    {{'w', '6', 'c', 'g'}, "webpage"},
}};

} // namespace

std::optional<Kind> kind_of(std::span<const std::uint8_t, 4> signature)
{
    for (std::size_t i = 0; i < kKinds.size(); i++)
        if (std::equal(signature.begin(), signature.end(), kKinds[i].signature.begin()))
            return static_cast<Kind>(i);
    return std::nullopt;
}

std::span<const std::uint8_t, 4> signature_of(Kind kind)
{
    // The span points into the static table, so it stays valid after the call.
    return kKinds[static_cast<std::size_t>(kind)].signature;
}

const char *kind_name(Kind kind) { return kKinds[static_cast<std::size_t>(kind)].name; }

SectionHeader parse_header(std::span<const std::uint8_t, kHeaderSize> bytes)
{
    SectionHeader h{};
    std::copy_n(bytes.begin(), 4, h.signature.begin());
    h.start = load_be32(bytes.subspan<4, 4>());
    h.burn = load_be32(bytes.subspan<8, 4>());
    h.length = load_be32(bytes.subspan<12, 4>());
    return h;
}

HeaderBytes build_header(const SectionHeader &header)
{
    HeaderBytes b{};
    std::span<std::uint8_t, kHeaderSize> out{b};
    std::copy(header.signature.begin(), header.signature.end(), b.begin());
    store_be32(out.subspan<4, 4>(), header.start);
    store_be32(out.subspan<8, 4>(), header.burn);
    store_be32(out.subspan<12, 4>(), header.length);
    return b;
}

HeaderBytes flash_header(std::span<const std::uint8_t, kHeaderSize> image_header,
                         std::uint32_t mark)
{
    HeaderBytes b{};
    std::copy(image_header.begin(), image_header.end(), b.begin());
    // Start and length stay as in the image, big-endian. Only the burn address is overwritten:
    // mark 0x80000002 is stored as 02 00 00 80.
    store_le32(std::span<std::uint8_t, kHeaderSize>{b}.subspan<8, 4>(), mark);
    return b;
}

HeaderBytes invalid_flash_header()
{
    // The all-zero signature matches no kind, so bank_mark_of reads this header as kMarkNone.
    HeaderBytes b{};
    store_le32(std::span<std::uint8_t, kHeaderSize>{b}.subspan<8, 4>(), kMarkNone);
    return b;
}

std::uint32_t bank_mark_of(std::span<const std::uint8_t, kHeaderSize> boot_header)
{
    const std::optional<Kind> kind = kind_of(boot_header.subspan<0, 4>());
    if (!kind || !is_kernel(*kind))
        return kMarkNone;
    const std::uint32_t field = load_le32(boot_header.subspan<8, 4>());
    // Example: bytes 02 00 00 80 give 0x80000002. Bytes 00 80 00 00 read as 0x00008000, whose top
    // bit is clear, so the result is kMarkLegacy.
    return (field & 0x80000000u) != 0 ? field : kMarkLegacy;
}

std::uint32_t next_bank_mark(std::uint32_t running, bool dual_bank)
{
    // kMarkNone and kMarkLegacy both lead to kMarkFirst. Example: with 0x80000005 running,
    // dual-bank gives 0x80000006 and single-bank gives kMarkFinal.
    if (running < kMarkFirst)
        return kMarkFirst;
    // A mark at or above the final one has nowhere to go: adding one would wrap it below
    // every real mark.
    if (running >= kMarkFinal || !dual_bank)
        return kMarkFinal;
    return running + 1;
}

void Checksum::add(std::span<const std::uint8_t> bytes)
{
    std::size_t i = 0;
    // A byte left over from the previous piece becomes the high byte of a word whose low byte
    // opens this piece. Example: add({12}) then add({34, 56}) counts 0x1234 and keeps 56 pending,
    // the same as one add({12, 34, 56}).
    if (odd_ && !bytes.empty()) {
        sum_ = std::uint16_t(sum_ + (high_ << 8 | bytes[0]));
        odd_ = false;
        i = 1;
    }
    std::uint32_t acc = sum_;
    for (; i + 1 < bytes.size(); i += 2)
        acc += std::uint32_t{bytes[i]} << 8 | bytes[i + 1];
    // Truncating to 16 bits is exact even if acc wrapped on a very long piece, since 2^16 divides
    // 2^32.
    sum_ = std::uint16_t(acc);
    if (i < bytes.size()) {
        high_ = bytes[i];
        odd_ = true;
    }
}

std::uint16_t Checksum::value() const
{
    // The pending byte is counted here without being consumed, so add() may still follow. Example:
    // a sum of 0x1234 with 0x56 pending gives 0x6834.
    return odd_ ? std::uint16_t(sum_ + (high_ << 8)) : sum_;
}

} // namespace imgflash
