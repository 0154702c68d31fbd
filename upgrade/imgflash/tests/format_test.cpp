// The image format's arithmetic: payload checksums and header fields.
#include "format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace imgflash;

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Format, ChecksumAddsBigEndianWordsModulo65536)
{
    struct Case {
        Bytes bytes;
        std::uint16_t sum;
    };
    const Case cases[] = {
        {{}, 0x0000},
        {{0x12, 0x34}, 0x1234},
        {{0x12, 0x34, 0x00, 0x01}, 0x1235},
        {{0xFF, 0xFF, 0x00, 0x02}, 0x0001},       // carries out of 16 bits are dropped
        {{0x12, 0x34, 0x56}, 0x1234 + 0x5600},    // a last odd byte is a high byte
        {{0xED, 0xCC, 0x12, 0x34}, 0x0000},       // a correcting word
    };
    for (const Case &c : cases) {
        // Fed whole and split at every point: a block may end in the middle of a word.
        for (std::size_t split = 0; split <= c.bytes.size(); split++) {
            SCOPED_TRACE(testing::Message() << "size " << c.bytes.size() << " split " << split);
            Checksum sum;
            sum.add(std::span{c.bytes}.first(split));
            sum.add(std::span{c.bytes}.subspan(split));
            EXPECT_EQ(sum.value(), c.sum);
        }
    }
    // Odd pieces one after another keep the word boundaries of the whole.
    Checksum sum;
    const Bytes a{0x01}, b{0x02, 0x03}, c{0x04};
    sum.add(a);
    sum.add(b);
    sum.add(c);
    EXPECT_EQ(sum.value(), 0x0102 + 0x0304);
}

TEST(Format, HeaderFieldsAtAnyAlignment)
{
    const Bytes header = {'c', 'r', '6', 'c', 0x80, 0x01, 0x02, 0x03,
                          0x00, 0x90, 0x00, 0x00, 0x00, 0x20, 0x00, 0x04};
    // The router's processor traps on unaligned loads: the header sits at every offset of a
    // read buffer.
    for (std::size_t at = 0; at < 8; at++) {
        SCOPED_TRACE(at);
        Bytes buf(at, 0xAA);
        buf.insert(buf.end(), header.begin(), header.end());
        const std::span<const std::uint8_t, kHeaderSize> bytes{buf.data() + at, kHeaderSize};
        const SectionHeader h = parse_header(bytes);
        EXPECT_EQ(kind_of(h.signature), Kind::kernel);
        EXPECT_EQ(h.start, 0x80010203u);
        EXPECT_EQ(h.burn, 0x00900000u);
        EXPECT_EQ(h.length, 0x00200004u);
        EXPECT_EQ(build_header(h), (HeaderBytes{'c', 'r', '6', 'c', 0x80, 0x01, 0x02, 0x03, 0x00,
                                                0x90, 0x00, 0x00, 0x00, 0x20, 0x00, 0x04}));

        // As stored in flash: the mark replaces the burn address, in little-endian order.
        EXPECT_EQ(flash_header(bytes, 0x80000006),
                  (HeaderBytes{'c', 'r', '6', 'c', 0x80, 0x01, 0x02, 0x03, 0x06, 0x00, 0x00, 0x80,
                               0x00, 0x20, 0x00, 0x04}));
        EXPECT_EQ(bank_mark_of(flash_header(bytes, 0x80000006)), 0x80000006u);
        // Before bank marks the field held the big-endian burn address: top bit clear.
        EXPECT_EQ(bank_mark_of(bytes), kMarkLegacy);
    }
}

// While a bank is rewritten its kernel header is this one: the boot loader must pass over it
// whether it checks the signature or only compares marks.
TEST(Format, InvalidatedHeaderHasNeitherSignatureNorMark)
{
    const HeaderBytes h = invalid_flash_header();
    const std::span<const std::uint8_t, kHeaderSize> bytes{h};
    EXPECT_FALSE(kind_of(bytes.first<4>()).has_value());
    EXPECT_EQ(load_le32(bytes.subspan<8, 4>()), kMarkNone);
    EXPECT_EQ(bank_mark_of(bytes), kMarkNone);
    // Not even a kernel signature would give it a mark.
    HeaderBytes signed_copy = h;
    std::copy_n(signature_of(Kind::kernel).begin(), 4, signed_copy.begin());
    EXPECT_EQ(bank_mark_of(signed_copy), kMarkNone);
}

} // namespace
