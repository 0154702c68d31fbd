// blob / blobmsg: wire bytes, buffer growth and nesting, validation of untrusted input,
// policy parsing.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include <libubox/blobmsg_json.h>

#include "blob_c_api.h"
#include "blob_test_util.h"

using namespace blobtest;

namespace {

using Builder = std::function<void(blob_buf *)>;

// Children of a container attribute, in order.
std::vector<blob_attr *> children(blob_attr *attr)
{
    std::vector<blob_attr *> out;
    blob_attr *pos;
    size_t rem;
    // blobmsg_for_each_attr starts after the container's name header, so a named table yields its
    // members, not its own header.
    blobmsg_for_each_attr(pos, attr, rem)
        out.push_back(pos);
    return out;
}

// Renders an attribute as JSON; with the list flag set, the root's members print as one object,
// which the C API test compares against. The malloc'd text is freed, and a null result becomes
// "<null>".
std::string compact(blob_attr *attr)
{
    char *text = blobmsg_format_json(attr, true);
    std::string out = text ? text : "<null>";
    std::free(text);
    return out;
}

// ---------------------------------------------------------------------------------------
// Plain blob buffer

TEST(BlobBuf, InitWritesEmptyRootAndReusesTheAllocation)
{
    // Zero-initialized, so blob_buf_init has to allocate.
    blob_buf b{};
    // The header holds the id in the top byte and the raw length in the low 24 bits: id 5, length
    // 4, with no payload yet.
    ASSERT_EQ(blob_buf_init(&b, 5), 0);
    EXPECT_EQ(to_hex(bytes_of(b.head, 4)), "05 00 00 04");
    EXPECT_EQ(static_cast<void *>(b.head), b.buf);
    EXPECT_EQ(b.buflen, 256);

    blob_put_u32(&b, 1, 0x01020304);
    void *allocation = b.buf;
    // Re-initializing keeps the allocation but shrinks the root back to its 4-byte header and
    // takes the new id 0.
    ASSERT_EQ(blob_buf_init(&b, 0), 0);
    EXPECT_EQ(b.buf, allocation);
    EXPECT_EQ(blob_raw_len(b.head), 4u);
    EXPECT_EQ(blob_id(b.head), 0u);

    // After freeing, the pointers and buflen are zeroed, so the struct starts over like a fresh
    // one.
    blob_buf_free(&b);
    EXPECT_EQ(b.buf, nullptr);
    EXPECT_EQ(b.head, nullptr);
    EXPECT_EQ(b.buflen, 0);
}

TEST(BlobBuf, GrowsByWholeZeroFilledBlocks)
{
    // Each step gives a payload size to append and the buffer length expected afterwards.
    struct Step {
        unsigned payload;
        int buflen;
    };
    // The buffer grows by (missing bytes / 256 + 1) * 256.
    const Step steps[] = {{100, 256}, {200, 512}, {1000, 1536}, {1, 1536}, {208, 1536}, {0, 1792}};
    // Worked growth: 4+104=108 fits in 256; +204 gives 312, 56 short, so one block makes 512;
    // +1004 gives 1316, 804 short, so 804/256+1=4 blocks make 1536; +8 gives 1324 and +212 gives
    // exactly 1536, so no growth; +4 gives 1540, one more block makes 1792.
    Buf b;
    const std::vector<char> filler(1000, 'x');
    for (const Step &step : steps) {
        ASSERT_NE(blob_put(b.get(), 1, filler.data(), step.payload), nullptr) << step.payload;
        EXPECT_EQ(b.b.buflen, step.buflen) << "after a payload of " << step.payload;
        // Every byte past the root's padded end, up to buflen, must be zero after each growth.
        const auto *tail = static_cast<const char *>(b.b.buf) + blob_pad_len(b.head());
        const std::size_t tail_len = static_cast<std::size_t>(b.b.buflen) - blob_pad_len(b.head());
        EXPECT_EQ(std::count(tail, tail + tail_len, 0), static_cast<long>(tail_len));
    }
    EXPECT_EQ(blob_raw_len(b.head()), 4u + 104 + 204 + 1004 + 8 + 212 + 4);
}

TEST(BlobBuf, RefusesToGrowPastTheLengthField)
{
    Buf b;
    // The raw length field has 24 bits, so its maximum is 16777215. The root's 4-byte header plus
    // the child's 4-byte header plus the padded payload must stay within it.
    const std::vector<char> big(16777216, 'b');
    // Root header + child header + payload, padded, must stay within 24 bits.
    EXPECT_EQ(blob_put(b.get(), 1, big.data(), 16777216), nullptr);
    // 16777208 + 8 = 16777216, one past the limit. 16777205 pads to 16777208 and fails the same
    // way.
    EXPECT_EQ(blob_put(b.get(), 1, big.data(), 16777208), nullptr);
    EXPECT_EQ(blob_put(b.get(), 1, big.data(), 16777205), nullptr);
    // A negative payload length is refused as well.
    EXPECT_EQ(blob_new(b.get(), 1, -1), nullptr);
    EXPECT_EQ(blob_raw_len(b.head()), 4u) << "a failed append must leave the message alone";

    // 16777204 + 8 = 16777212, the largest padded total that fits.
    blob_attr *attr = blob_put(b.get(), 1, big.data(), 16777204);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(blob_raw_len(b.head()), 16777212u);
    // A u8 child needs 8 more bytes, giving 16777220, over the limit, so the full buffer refuses
    // even the smallest child.
    EXPECT_EQ(blob_put_u8(b.get(), 2, 1), nullptr);
}

TEST(BlobBuf, NestCookiesSurviveReallocation)
{
    Buf b;
    void *outer = blob_nest_start(b.get(), 1);
    ASSERT_NE(outer, nullptr);
    // Both nests stay open while 200 u32 children of 8 bytes each push the buffer well past its
    // first 256 bytes, so the cookies must still locate their headers after the buffer has grown.
    void *inner = blob_nest_start(b.get(), 2);
    ASSERT_NE(inner, nullptr);
    for (uint32_t i = 0; i < 200; ++i)
        ASSERT_NE(blob_put_u32(b.get(), 3, i), nullptr);
    blob_nest_end(b.get(), inner);
    blob_put_string(b.get(), 4, "after");
    blob_nest_end(b.get(), outer);
    blob_put_u8(b.get(), 5, 9);

    EXPECT_GT(b.b.buflen, 256);
    // Root 4 + outer (header 4 + inner (4 + 200*8) + "after" as 4+6 padded to 12) + the u8 child
    // padded to 8.
    EXPECT_EQ(blob_raw_len(b.head()), 4u + (4 + (4 + 200 * 8) + 12) + 8);

    std::vector<unsigned> ids;
    blob_attr *pos, *inner_pos;
    size_t rem, inner_rem;
    blob_for_each_attr(pos, b.head(), rem)
        ids.push_back(blob_id(pos));
    EXPECT_EQ(ids, (std::vector<unsigned>{1, 5}));

    blob_attr *outer_attr = b.first();
    ids.clear();
    blob_for_each_attr(pos, outer_attr, rem)
        ids.push_back(blob_id(pos));
    EXPECT_EQ(ids, (std::vector<unsigned>{2, 4}));

    uint32_t expected = 0;
    // The inner nest is the outer attribute's first child, reached through blob_data rather than
    // through the iteration.
    blob_for_each_attr(inner_pos, static_cast<blob_attr *>(blob_data(outer_attr)), inner_rem)
        EXPECT_EQ(blob_get_u32(inner_pos), expected++);
    EXPECT_EQ(expected, 200u);
}

TEST(BlobBuf, PaddingAndNameHeadersAreZeroedWhenTheBufferIsReused)
{
    Buf b;
    // Filling the whole allocation with 0xff makes any byte that is not explicitly written show up
    // in the expected hex.
    std::memset(b.b.buf, 0xff, static_cast<std::size_t>(b.b.buflen));
    ASSERT_EQ(blob_buf_init(b.get(), 0), 0);

    blob_put(b.get(), 1, "ab", 2);
    blobmsg_add_field(b.get(), BLOBMSG_TYPE_STRING, "nm", "x", 2);
    void *table = blobmsg_open_table(b.get(), "t");
    blobmsg_close_table(b.get(), table);
    // An attribute copied in raw, without its padding.
    const Bytes raw = from_hex("83 00 00 0b 00 01 72 00 6f 6b 00");
    ASSERT_NE(blob_put_raw(b.get(), raw.data(), static_cast<unsigned>(raw.size())), nullptr);

    // The "ab" child is padded with two zeros. The name header of "nm" (2-byte length, name and
    // NUL) is zero-padded to a 4-byte boundary before the value. The raw copy gets one zero so the
    // root ends on a multiple of 4.
    EXPECT_EQ(to_hex(b.payload()), "01 00 00 06 61 62 00 00 "
                                   "83 00 00 0e 00 02 6e 6d 00 00 00 00 78 00 00 00 "
                                   "82 00 00 08 00 01 74 00 "
                                   "83 00 00 0b 00 01 72 00 6f 6b 00 00");
}

TEST(BlobBuf, IterationStopsAtTheFirstChildThatDoesNotFit)
{
    // Root of 20 bytes: one good child, then one claiming 16 bytes where 8 are left.
    const HeapCopy msg(from_hex("00 00 00 14  01 00 00 08 00 00 00 01  02 00 00 10 00 00 00 02"));
    std::vector<unsigned> ids;
    blob_attr *pos;
    size_t rem;
    // The second child's claimed 16 bytes overrun the 8 left in the root, so iteration ends after
    // id 1.
    blob_for_each_attr(pos, msg.attr(), rem)
        ids.push_back(blob_id(pos));
    EXPECT_EQ(ids, (std::vector<unsigned>{1}));

    int iterations = 0;
    blob_attr *none = nullptr;
    // A null container produces no iterations and is not dereferenced.
    blobmsg_for_each_attr(pos, none, rem)
        ++iterations;
    EXPECT_EQ(iterations, 0);
}

TEST(Blob, CheckTypeByPlainId)
{
    struct Case {
        int type;
        const char *hex;
        bool ok;
    };
    // The cases show INT8 through INT64 need their exact sizes, a double is accepted with 9 bytes
    // but not with 7, and a string needs a trailing NUL. They also show UNSPEC, BINARY and NESTED
    // taking any payload, while BLOB_ATTR_LAST and negative types fail.
    const Case cases[] = {
        {BLOB_ATTR_INT8, "01", true},           {BLOB_ATTR_INT8, "01 02", false},
        {BLOB_ATTR_INT16, "01 02", true},       {BLOB_ATTR_INT16, "01", false},
        {BLOB_ATTR_INT32, "00 00 00 01", true}, {BLOB_ATTR_INT32, "00 00 01", false},
        {BLOB_ATTR_INT64, "00 00 00 00 00 00 00 01", true},
        {BLOB_ATTR_INT64, "00 00 00 00 00 00 00 00 01", false},
        {BLOB_ATTR_DOUBLE, "00 00 00 00 00 00 00 00 00", true},
        {BLOB_ATTR_DOUBLE, "00 00 00 00 00 00 00", false},
        {BLOB_ATTR_STRING, "61 00", true},      {BLOB_ATTR_STRING, "00", true},
        {BLOB_ATTR_STRING, "61", false},        {BLOB_ATTR_STRING, "", false},
        {BLOB_ATTR_UNSPEC, "", true},           {BLOB_ATTR_BINARY, "ff", true},
        {BLOB_ATTR_NESTED, "", true},           {BLOB_ATTR_LAST, "", false},
        {-1, "", false},
    };
    for (const Case &c : cases) {
        const HeapCopy data(from_hex(c.hex));
        EXPECT_EQ(blob_check_type(data.data(), static_cast<unsigned>(data.size()), c.type), c.ok)
            << "type " << c.type << " payload " << c.hex;
    }
}

// Validator for id 4: it refuses an empty payload and a payload whose first byte is zero.
bool reject_zero_first_byte(const blob_attr_info *, blob_attr *attr)
{
    return blob_len(attr) > 0 && blob_get_u8(attr) != 0;
}

TEST(Blob, ParseByIdKeepsTheLastValidOccurrence)
{
    // Indexed by attribute id, so entry 0 is unused. Id 3 accepts only payloads of 2 to 4 bytes.
    const blob_attr_info info[5] = {
        {},
        {BLOB_ATTR_INT32, 0, 0, nullptr},
        {BLOB_ATTR_STRING, 0, 0, nullptr},
        {BLOB_ATTR_BINARY, 2, 4, nullptr},
        {BLOB_ATTR_UNSPEC, 0, 0, reject_zero_first_byte},
    };
    Buf b;
    blob_put_u32(b.get(), 1, 10);
    blob_put_u16(b.get(), 1, 11); // wrong size for INT32: ignored
    blob_put_u32(b.get(), 1, 20);
    blob_put_u16(b.get(), 1, 21); // ignored, does not clear the valid one
    blob_put_string(b.get(), 2, "s");
    blob_put(b.get(), 3, "x", 1);     // below minlen
    blob_put(b.get(), 3, "12345", 5); // above maxlen
    blob_put_u8(b.get(), 4, 0);       // refused by the validator
    blob_put_u8(b.get(), 5, 1);       // id beyond the table
    blob_put_u8(b.get(), 127, 1);

    blob_attr *tb[5];
    // Every slot is preset to a non-null sentinel (the table's own address), so the checks below
    // prove blob_parse clears even the slots it leaves unfilled.
    std::fill(std::begin(tb), std::end(tb), reinterpret_cast<blob_attr *>(&tb));
    // Returns the number of filled slots: ids 1 and 2. Ids 5 and 127 are not below the limit of 5,
    // so they are skipped.
    EXPECT_EQ(blob_parse(b.head(), tb, info, 5), 2);
    EXPECT_EQ(tb[0], nullptr);
    ASSERT_NE(tb[1], nullptr);
    EXPECT_EQ(blob_get_u32(tb[1]), 20u);
    ASSERT_NE(tb[2], nullptr);
    EXPECT_STREQ(blob_get_string(tb[2]), "s");
    EXPECT_EQ(tb[3], nullptr);
    EXPECT_EQ(tb[4], nullptr);

    // Without a policy every id below the limit is taken, still counting distinct slots.
    EXPECT_EQ(blob_parse(b.head(), tb, nullptr, 5), 4);
    // Without a policy the last occurrence of id 1 is the u16 21, so its payload is 2 bytes; id 4
    // holds the u8 0 that the validator refused before.
    EXPECT_EQ(blob_len(tb[1]), 2u);
    EXPECT_EQ(blob_get_u8(tb[4]), 0u);
}

TEST(Blob, ParseUntrustedHonoursTheBound)
{
    Buf b;
    blob_put_u32(b.get(), 1, 1);
    blob_put_string(b.get(), 2, "two");
    // Bytes of the whole message including the root header, since blob_parse_untrusted takes the
    // root attribute and its size.
    const Bytes msg = attr_bytes(b.head());
    const blob_attr_info info[3] = {{}, {BLOB_ATTR_INT32, 0, 0, nullptr}, {BLOB_ATTR_STRING, 0, 0, nullptr}};
    blob_attr *tb[3];

    const HeapCopy whole(msg);
    EXPECT_EQ(blob_parse_untrusted(whole.attr(), whole.size(), tb, info, 3), 2);
    EXPECT_EQ(blob_get_u32(tb[1]), 1u);

    // Every strict prefix of the message yields 0 and leaves the slots empty.
    for (std::size_t len = 0; len < msg.size(); ++len) {
        const HeapCopy cut(msg, len);
        EXPECT_EQ(blob_parse_untrusted(cut.attr(), cut.size(), tb, info, 3), 0) << len;
        EXPECT_EQ(tb[1], nullptr);
    }

    Bytes short_root = msg;
    // Index 3 is the low byte of the 24-bit length, so this sets the root's raw length to 3.
    short_root[3] = 3; // raw length below the header size
    const HeapCopy bad(short_root);
    EXPECT_EQ(blob_parse_untrusted(bad.attr(), bad.size(), tb, info, 3), 0);
    EXPECT_EQ(blob_parse_untrusted(nullptr, 0, tb, info, 3), 0);

    // A child whose header claims 2 bytes still occupies a padded slot of 4: it must be
    // skipped, not have its "payload" length computed as 2 - 4 (found by the fuzzer).
    const Bytes tiny_child = {0x00, 0x00, 0x00, 0x10, 0x02, 0x00, 0x00, 0x02,
                              0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x07};
    const HeapCopy tiny(tiny_child);
    const blob_attr_info strings[3] = {{}, {BLOB_ATTR_INT32, 0, 0, nullptr}, {BLOB_ATTR_STRING, 0, 0, nullptr}};
    EXPECT_EQ(blob_parse_untrusted(tiny.attr(), tiny.size(), tb, strings, 3), 1);
    EXPECT_EQ(tb[2], nullptr);
    EXPECT_EQ(blob_get_u32(tb[1]), 7u);
}

TEST(Blob, MemdupAndEquality)
{
    struct Case {
        const char *what;
        const char *a;
        const char *b;
        bool equal;
    };
    // Equality compares the raw-length bytes, header included. Padding past the raw length does
    // not count, while the extended flag, the id, the payload and the length all do.
    const Case cases[] = {
        {"identical", "83 00 00 0b 00 01 72 00 6f 6b 00", "83 00 00 0b 00 01 72 00 6f 6b 00", true},
        {"padding is not content", "83 00 00 0b 00 01 72 00 6f 6b 00 00", "83 00 00 0b 00 01 72 00 6f 6b 00 ff", true},
        {"other id", "83 00 00 0b 00 01 72 00 6f 6b 00", "84 00 00 0b 00 01 72 00 6f 6b 00", false},
        {"extended flag", "05 00 00 08 00 00 00 01", "85 00 00 08 00 00 00 01", false},
        {"other payload", "83 00 00 0b 00 01 72 00 6f 6b 00", "83 00 00 0b 00 01 72 00 6f 6c 00", false},
        {"other length", "01 00 00 05 61", "01 00 00 06 61 62", false},
    };
    for (const Case &c : cases) {
        const HeapCopy a(from_hex(c.a)), b(from_hex(c.b));
        EXPECT_EQ(blob_attr_equal(a.attr(), b.attr()), c.equal) << c.what;

        // The copy reads only the raw length (the inputs are unpadded) and pads with zeros.
        blob_attr *copy = blob_memdup(a.attr());
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(blob_attr_equal(copy, a.attr())) << c.what;
        const std::size_t raw = blob_raw_len(copy);
        const Bytes pad = bytes_of(reinterpret_cast<char *>(copy) + raw, blob_pad_len(copy) - raw);
        EXPECT_EQ(std::count(pad.begin(), pad.end(), 0), static_cast<long>(pad.size())) << c.what;
        std::free(copy);
    }
    const HeapCopy one(from_hex("01 00 00 04"));
    // Two nulls compare equal; a null and a non-null never do.
    EXPECT_TRUE(blob_attr_equal(nullptr, nullptr));
    EXPECT_FALSE(blob_attr_equal(one.attr(), nullptr));
    EXPECT_FALSE(blob_attr_equal(nullptr, one.attr()));
    EXPECT_EQ(blob_memdup(nullptr), nullptr);
}

// ---------------------------------------------------------------------------------------
// blobmsg encoding

TEST(Blobmsg, WireBytesOfEachKindOfValue)
{
    // Each example builds one value, gives its JSON form where one exists, and gives the expected
    // bytes of the root payload, padding included.
    struct Example {
        const char *what;
        Builder build;
        const char *json; // the same value written as JSON, where one can
        const char *hex;
    };
    // Worked layout for the string: header 83 (extended flag, type 3), then name length 00 01, "r"
    // and its NUL filling 4 bytes, then "ok\0". The raw length is 4+4+3 = 11, padded to 12.
    // Numbers are big-endian, so 42 is 00 00 00 2a.
    const Example examples[] = {
        {"string", [](blob_buf *b) { blobmsg_add_string(b, "r", "ok"); }, R"({"r":"ok"})",
         "83 00 00 0b 00 01 72 00 6f 6b 00 00"},
        {"int32", [](blob_buf *b) { blobmsg_add_u32(b, "x", 42); }, R"({"x":42})",
         "85 00 00 0c 00 01 78 00 00 00 00 2a"},
        {"unnamed int32", [](blob_buf *b) { blobmsg_add_u32(b, nullptr, 1); }, nullptr,
         "85 00 00 0c 00 00 00 00 00 00 00 01"},
        {"bool", [](blob_buf *b) { blobmsg_add_u8(b, "b", 1); }, R"({"b":true})",
         "87 00 00 09 00 01 62 00 01 00 00 00"},
        {"double", [](blob_buf *b) { blobmsg_add_double(b, "d", 1.5); }, R"({"d":1.5})",
         "88 00 00 10 00 01 64 00 3f f8 00 00 00 00 00 00"},
        {"null", [](blob_buf *b) { blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, "n", nullptr, 0); }, R"({"n":null})",
         "80 00 00 08 00 01 6e 00"},
        {"empty table",
         [](blob_buf *b) { blobmsg_close_table(b, blobmsg_open_table(b, "t")); },
         R"({"t":{}})", "82 00 00 08 00 01 74 00"},
        {"table",
         [](blob_buf *b) {
             // Table header of 8 bytes plus a name area of 2+5 padded to 8 (for "data"), plus the
             // 10-byte member padded to 12, gives 0x18.
             void *t = blobmsg_open_table(b, "data");
             blobmsg_add_string(b, "k", "v");
             blobmsg_close_table(b, t);
         },
         R"({"data":{"k":"v"}})", "82 00 00 18 00 04 64 61 74 61 00 00 83 00 00 0a 00 01 6b 00 76 00 00 00"},
        {"int16 and int64",
         [](blob_buf *b) {
             blobmsg_add_u16(b, "h", 0x1234);
             blobmsg_add_u64(b, "q", 0x0102030405060708ull);
         },
         nullptr, "86 00 00 0a 00 01 68 00 12 34 00 00 84 00 00 10 00 01 71 00 01 02 03 04 05 06 07 08"},
        {"array",
         [](blob_buf *b) {
             // add_u8 writes a BOOL (type 7). Inside an array the member is unnamed, but it still
             // carries a 4-byte name header.
             void *a = blobmsg_open_array(b, "a");
             blobmsg_add_u8(b, nullptr, 0);
             blobmsg_close_array(b, a);
         },
         R"({"a":[false]})", "81 00 00 14 00 01 61 00 87 00 00 09 00 00 00 00 00 00 00 00"},
    };
    // Each example must produce the same bytes whether it is built through the API or parsed from
    // its JSON.
    for (const Example &e : examples) {
        Buf built;
        e.build(built.get());
        EXPECT_EQ(to_hex(built.payload()), e.hex) << e.what;
        if (e.json) {
            Buf parsed;
            ASSERT_TRUE(blobmsg_add_json_from_string(parsed.get(), e.json)) << e.json;
            EXPECT_EQ(to_hex(parsed.payload()), e.hex) << e.json;
        }
    }
}

TEST(Blobmsg, EveryTypeRoundTripsThroughBytes)
{
    Buf src;
    blob_buf *b = src.get();
    blobmsg_add_u8(b, "u8", 0xfe);
    blobmsg_add_u8(b, "bool", 1);
    blobmsg_add_u16(b, "u16", 0xfedc);
    blobmsg_add_u32(b, "u32", 0xfedcba98);
    blobmsg_add_u64(b, "u64", 0xfedcba9876543210ull);
    blobmsg_add_double(b, "dbl", -2.5e-300);
    blobmsg_add_string(b, "str", "h\xc3\xa9llo");
    blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, "raw", "\x01\x02\x03", 3);
    void *arr = blobmsg_open_array(b, "arr");
    blobmsg_add_u32(b, nullptr, 1);
    blobmsg_add_string(b, nullptr, "two");
    blobmsg_close_array(b, arr);
    void *tbl = blobmsg_open_table(b, "a-longer-table-name");
    blobmsg_add_u8(b, "inner", 0);
    blobmsg_close_table(b, tbl);

    // Copy attribute by attribute into a second buffer, then read from the copy.
    Buf copy;
    // Copying every top-level attribute with blobmsg_add_blob must rebuild a byte-identical
    // payload.
    for (blob_attr *attr : children(src.head()))
        ASSERT_EQ(blobmsg_add_blob(copy.get(), attr), 0);
    ASSERT_EQ(copy.payload(), src.payload());

    enum { U8, BOOL, U16, U32, U64, DBL, STR, RAW, ARR, TBL, COUNT };
    const blobmsg_policy policy[COUNT] = {
        {"u8", BLOBMSG_TYPE_INT8},       {"bool", BLOBMSG_TYPE_BOOL},  {"u16", BLOBMSG_TYPE_INT16},
        {"u32", BLOBMSG_TYPE_INT32},     {"u64", BLOBMSG_TYPE_INT64},  {"dbl", BLOBMSG_TYPE_DOUBLE},
        {"str", BLOBMSG_TYPE_STRING},    {"raw", BLOBMSG_TYPE_UNSPEC}, {"arr", BLOBMSG_TYPE_ARRAY},
        {"a-longer-table-name", BLOBMSG_TYPE_TABLE},
    };
    blob_attr *tb[COUNT];
    ASSERT_EQ(blobmsg_parse(policy, COUNT, tb, blob_data(copy.head()), blob_len(copy.head())), 0);
    for (int i = 0; i < COUNT; ++i)
        ASSERT_NE(tb[i], nullptr) << policy[i].name;

    EXPECT_EQ(blobmsg_get_u8(tb[U8]), 0xfe);
    EXPECT_TRUE(blobmsg_get_bool(tb[BOOL]));
    EXPECT_EQ(blobmsg_get_u16(tb[U16]), 0xfedc);
    EXPECT_EQ(blobmsg_get_u32(tb[U32]), 0xfedcba98u);
    EXPECT_EQ(blobmsg_get_u64(tb[U64]), 0xfedcba9876543210ull);
    EXPECT_EQ(blobmsg_get_double(tb[DBL]), -2.5e-300);
    EXPECT_STREQ(blobmsg_get_string(tb[STR]), "h\xc3\xa9llo");
    // "h\xc3\xa9llo" is 6 bytes; the data length counts its terminating NUL as well.
    EXPECT_EQ(blobmsg_data_len(tb[STR]), 7u);
    EXPECT_EQ(bytes_of(blobmsg_data(tb[RAW]), blobmsg_len(tb[RAW])), from_hex("01 02 03"));
    EXPECT_STREQ(blobmsg_name(tb[TBL]), "a-longer-table-name");

    // Widening reads: unsigned vs sign-extended.
    EXPECT_EQ(blobmsg_cast_u64(tb[U8]), 0xfeu);
    EXPECT_EQ(blobmsg_cast_s64(tb[U8]), -2);
    EXPECT_EQ(blobmsg_cast_u64(tb[U16]), 0xfedcu);
    EXPECT_EQ(blobmsg_cast_s64(tb[U16]), static_cast<int16_t>(0xfedc));
    EXPECT_EQ(blobmsg_cast_s64(tb[U32]), static_cast<int32_t>(0xfedcba98));
    EXPECT_EQ(blobmsg_cast_s64(tb[U64]), static_cast<int64_t>(0xfedcba9876543210ull));
    // Casting a string to an integer gives 0.
    EXPECT_EQ(blobmsg_cast_u64(tb[STR]), 0u);

    // With UNSPEC any member type is allowed, and the result is the member count: 1 and "two".
    EXPECT_EQ(blobmsg_check_array(tb[ARR], BLOBMSG_TYPE_UNSPEC), 2);
    const auto inner = children(tb[TBL]);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_STREQ(blobmsg_name(inner[0]), "inner");
    EXPECT_FALSE(blobmsg_get_bool(inner[0]));

    // The accessors return null or 0 for a null attribute.
    EXPECT_EQ(blobmsg_data(nullptr), nullptr);
    EXPECT_EQ(blobmsg_data_len(nullptr), 0u);
    EXPECT_EQ(blobmsg_get_string(nullptr), nullptr);
}

TEST(Blobmsg, PrintfAndStringBuffers)
{
    // The root is given the TABLE id so that blobmsg_check_array can later validate it as a table.
    Buf b(BLOBMSG_TYPE_TABLE);
    // blobmsg_printf returns the length of the formatted text without its NUL: "42-x" is 4, and
    // "<" + 1000 + ">" is 1002.
    EXPECT_EQ(blobmsg_printf(b.get(), "fmt", "%d-%s", 42, "x"), 4);
    const std::string long_text(1000, 'L');
    EXPECT_EQ(blobmsg_printf(b.get(), "long", "<%s>", long_text.c_str()), 1002);
    EXPECT_EQ(blobmsg_printf(b.get(), "empty", "%s", ""), 0);

    // Reserves room inside the buffer for a named string. The caller writes into it, and
    // blobmsg_add_string_buffer then commits the attribute sized by strlen, so "hello" ends up
    // with a data length of 6.
    auto *small = static_cast<char *>(blobmsg_alloc_string_buffer(b.get(), "sb", 16));
    ASSERT_NE(small, nullptr);
    std::strcpy(small, "hello");
    blobmsg_add_string_buffer(b.get());

    auto *grown = static_cast<char *>(blobmsg_alloc_string_buffer(b.get(), "grown", 4));
    ASSERT_NE(grown, nullptr);
    std::strcpy(grown, "abc");
    // Grows the pending string; the returned pointer must replace the old one, and what was
    // already written stays.
    grown = static_cast<char *>(blobmsg_realloc_string_buffer(b.get(), 5000));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "abc") << "realloc keeps what was written";
    std::memset(grown, 'z', 4999);
    grown[4999] = '\0';
    blobmsg_add_string_buffer(b.get());
    blobmsg_add_u32(b.get(), "after", 1);

    // The root is a table of well-formed named members.
    ASSERT_EQ(blobmsg_check_array(b.head(), BLOBMSG_TYPE_UNSPEC), 6);
    const auto members = children(b.head());
    EXPECT_STREQ(blobmsg_get_string(members[0]), "42-x");
    EXPECT_EQ(blobmsg_get_string(members[1]), "<" + long_text + ">");
    EXPECT_STREQ(blobmsg_get_string(members[2]), "");
    EXPECT_STREQ(blobmsg_get_string(members[3]), "hello");
    EXPECT_EQ(blobmsg_data_len(members[3]), 6u);
    EXPECT_EQ(blobmsg_get_string(members[4]), std::string(4999, 'z'));
    EXPECT_EQ(blobmsg_get_u32(members[5]), 1u);
}

TEST(Blobmsg, HeadersCompileAndWorkFromC)
{
    Buf b;
    ASSERT_EQ(c_api_build(b.get()), 0);
    // Worked value: num 7, "hi" of length 2 gives 200, the two nested members give 2000, and the
    // three root members give 30000.
    EXPECT_EQ(c_api_read(b.head()), 7 + 2 * 100 + 2 * 1000 + 3 * 10000);
    EXPECT_EQ(compact(b.head()), R"({"num":7,"text":"hi","nested":{"flag":true,"fmt":"3/x"}})");
}

// ---------------------------------------------------------------------------------------
// Validation of untrusted attributes

TEST(BlobmsgCheck, AttributeRules)
{
    struct Case {
        const char *what;
        const char *hex;
        bool name_required;
        bool valid;
    };
    // Both checks must agree on every case. The bounded variant is given exactly the input's size.
    const Case cases[] = {
        {"named string", "83 00 00 0b 00 01 72 00 6f 6b 00", true, true},
        {"raw length below header", "83 00 00 03 00 01 72", false, false},
        {"no room for the name length", "83 00 00 05 00", false, false},
        {"unnamed, no name required", "85 00 00 0c 00 00 00 00 00 00 00 01", false, true},
        {"unnamed, name required", "85 00 00 0c 00 00 00 00 00 00 00 01", true, false},
        {"name runs past the payload", "83 00 00 08 00 05 61 00", false, false},
        {"name not terminated", "83 00 00 0c 00 01 72 78 6f 6b 00 00", false, false},
        {"type beyond the last one", "89 00 00 0c 00 01 78 00 00 00 00 2a", false, false},
        {"int8 of 2 bytes", "87 00 00 0a 00 01 62 00 01 01", false, false},
        {"int16 of 2 bytes", "86 00 00 0a 00 01 62 00 01 01", false, true},
        {"int16 of 4 bytes", "86 00 00 0c 00 01 62 00 00 00 01 01", false, false},
        {"int32 of 3 bytes", "85 00 00 0b 00 01 78 00 00 00 01", false, false},
        {"int32 of 5 bytes", "85 00 00 0d 00 01 78 00 00 00 00 00 01", false, false},
        {"int64 of 7 bytes", "84 00 00 0f 00 01 62 00 00 00 00 00 00 00 01", false, false},
        {"int64 of 8 bytes", "84 00 00 10 00 01 62 00 00 00 00 00 00 00 00 01", false, true},
        {"double of 9 bytes", "88 00 00 11 00 01 64 00 3f f8 00 00 00 00 00 00 00", false, true},
        {"double of 7 bytes", "88 00 00 0f 00 01 64 00 3f f8 00 00 00 00 00", false, false},
        {"empty string value", "83 00 00 08 00 01 73 00", false, false},
        {"string without terminator", "83 00 00 0a 00 01 73 00 61 62", false, false},
        {"unspec with bytes", "80 00 00 0a 00 01 6e 00 ff ff", false, true},
        {"table with garbage inside", "82 00 00 0c 00 01 74 00 ff ff ff ff", true, true},
        {"plain string attribute", "03 00 00 07 61 62 00", false, true},
        {"plain attribute, name required", "03 00 00 07 61 62 00", true, false},
        {"plain int32 of 2 bytes", "05 00 00 06 00 01", false, false},
    };
    // Notable cases: "no room for the name length" has 1 byte after the header where the name
    // length needs 2. "empty string value" has no byte left for the string's NUL. The table with
    // ff bytes inside is still valid because its members are not examined. A non-extended
    // attribute passes only when no name is required.
    for (const Case &c : cases) {
        const HeapCopy attr(from_hex(c.hex));
        EXPECT_EQ(blobmsg_check_attr(attr.attr(), c.name_required), c.valid) << c.what;
        EXPECT_EQ(blobmsg_check_attr_len(attr.attr(), c.name_required, attr.size()), c.valid) << c.what;
    }
    EXPECT_FALSE(blobmsg_check_attr(nullptr, false));
}

TEST(BlobmsgCheck, TruncatedAndOversizedInputIsRejectedWithoutReadingPastIt)
{
    Buf b;
    blobmsg_add_u32(b.get(), "num", 7);
    void *t = blobmsg_open_table(b.get(), "data");
    blobmsg_add_string(b.get(), "k", "v");
    blobmsg_close_table(b.get(), t);
    blobmsg_add_string(b.get(), "s", "tail");
    const Bytes msg = b.payload();
    // The second top-level child is the "data" table.
    const Bytes table = attr_bytes(children(b.head())[1]);

    // Every strict prefix of the table fails all three bounded checks.
    for (std::size_t len = 0; len < table.size(); ++len) {
        const HeapCopy cut(table, len);
        EXPECT_FALSE(blobmsg_check_attr_len(cut.attr(), false, len)) << len;
        EXPECT_EQ(blobmsg_check_array_len(cut.attr(), BLOBMSG_TYPE_UNSPEC, len), -1) << len;
        EXPECT_FALSE(blobmsg_check_attr_list_len(cut.attr(), BLOBMSG_TYPE_UNSPEC, len)) << len;
    }
    const HeapCopy whole_table(table);
    // The complete table holds one string member.
    EXPECT_EQ(blobmsg_check_array_len(whole_table.attr(), BLOBMSG_TYPE_STRING, table.size()), 1);

    // Parsing a cut message only ever yields members that lie entirely inside it.
    const blobmsg_policy policy[] = {{"num", BLOBMSG_TYPE_INT32},
                                     {"data", BLOBMSG_TYPE_TABLE},
                                     {"s", BLOBMSG_TYPE_STRING}};
    // Every prefix still parses with result 0. Any slot that is filled lies entirely within the
    // first len bytes, and "s", the last member, is found only when the whole message is given.
    for (std::size_t len = 1; len <= msg.size(); ++len) {
        const HeapCopy cut(msg, len);
        blob_attr *tb[3];
        EXPECT_EQ(blobmsg_parse(policy, 3, tb, cut.data(), static_cast<unsigned>(len)), 0) << len;
        for (blob_attr *attr : tb) {
            if (!attr)
                continue;
            const auto offset = static_cast<std::size_t>(reinterpret_cast<uint8_t *>(attr) -
                                                         static_cast<uint8_t *>(cut.data()));
            EXPECT_LE(offset + blob_pad_len(attr), len);
        }
        EXPECT_EQ(tb[2] != nullptr, len == msg.size());
    }

    // A header claiming far more than the buffer holds.
    const HeapCopy huge(from_hex("85 ff ff ff 00 01 78 00 00 00 00 2a"));
    EXPECT_FALSE(blobmsg_check_attr_len(huge.attr(), false, huge.size()));
    EXPECT_EQ(blobmsg_check_array_len(huge.attr(), BLOBMSG_TYPE_UNSPEC, huge.size()), -1);
    blob_attr *tb[3];
    // The oversized member is not returned, yet the parse itself reports 0.
    EXPECT_EQ(blobmsg_parse(policy, 3, tb, huge.data(), static_cast<unsigned>(huge.size())), 0);
    EXPECT_EQ(tb[0], nullptr);

    // A table whose only child overruns it: the child is not visible to readers.
    const HeapCopy overrun(from_hex("82 00 00 10 00 01 74 00 83 00 00 20 00 01 6b 00"));
    EXPECT_EQ(blobmsg_check_array_len(overrun.attr(), BLOBMSG_TYPE_UNSPEC, overrun.size()), 0);
}

TEST(BlobmsgCheck, ArraysAndTables)
{
    struct Case {
        const char *what;
        Builder build;
        enum blobmsg_type type;
        int expected;
    };
    const auto int32_array = [](blob_buf *b) {
        void *a = blobmsg_open_array(b, "a");
        for (uint32_t i = 0; i < 3; ++i)
            blobmsg_add_u32(b, nullptr, i);
        blobmsg_close_array(b, a);
    };
    const auto mixed_array = [](blob_buf *b) {
        void *a = blobmsg_open_array(b, "a");
        blobmsg_add_u32(b, nullptr, 1);
        blobmsg_add_string(b, nullptr, "s");
        blobmsg_close_array(b, a);
    };
    // A concrete wanted type requires every member to have that type, while UNSPEC accepts any.
    // Named members in an array still count, but an unnamed member in a table gives -1.
    const Case cases[] = {
        {"int32 array, int32 wanted", int32_array, BLOBMSG_TYPE_INT32, 3},
        {"int32 array, any type", int32_array, BLOBMSG_TYPE_UNSPEC, 3},
        {"int32 array, strings wanted", int32_array, BLOBMSG_TYPE_STRING, -1},
        {"mixed array, int32 wanted", mixed_array, BLOBMSG_TYPE_INT32, -1},
        {"mixed array, any type", mixed_array, BLOBMSG_TYPE_UNSPEC, 2},
        {"empty array", [](blob_buf *b) { blobmsg_close_array(b, blobmsg_open_array(b, "a")); },
         BLOBMSG_TYPE_INT32, 0},
        {"named members in an array",
         [](blob_buf *b) {
             void *a = blobmsg_open_array(b, "a");
             blobmsg_add_u32(b, "named", 1);
             blobmsg_close_array(b, a);
         },
         BLOBMSG_TYPE_UNSPEC, 1},
        {"table of strings",
         [](blob_buf *b) {
             void *t = blobmsg_open_table(b, "t");
             blobmsg_add_string(b, "a", "1");
             blobmsg_add_string(b, "b", "2");
             blobmsg_close_table(b, t);
         },
         BLOBMSG_TYPE_STRING, 2},
        {"table with an unnamed member",
         [](blob_buf *b) {
             void *t = blobmsg_open_table(b, "t");
             blobmsg_add_string(b, "a", "1");
             blobmsg_add_string(b, nullptr, "2");
             blobmsg_close_table(b, t);
         },
         BLOBMSG_TYPE_UNSPEC, -1},
        {"array with an invalid member",
         [](blob_buf *b) {
             void *a = blobmsg_open_array(b, "a");
             blobmsg_add_u32(b, nullptr, 1);
             // An int32 of 3 bytes, which makes the array invalid as a whole.
             const Bytes bad = from_hex("85 00 00 0b 00 00 00 00 01 02 03");
             blob_put_raw(b, bad.data(), static_cast<unsigned>(bad.size()));
             blobmsg_close_array(b, a);
         },
         BLOBMSG_TYPE_UNSPEC, -1},
        {"not a container", [](blob_buf *b) { blobmsg_add_string(b, "s", "x"); }, BLOBMSG_TYPE_UNSPEC, -1},
    };
    for (const Case &c : cases) {
        Buf b;
        c.build(b.get());
        // The checks run on the single top-level attribute that the case built.
        blob_attr *attr = b.first();
        EXPECT_EQ(blobmsg_check_array(attr, c.type), c.expected) << c.what;
        EXPECT_EQ(blobmsg_check_array_len(attr, c.type, blob_pad_len(attr)), c.expected) << c.what;
        // blobmsg_check_attr_list holds exactly when the count is not negative.
        EXPECT_EQ(blobmsg_check_attr_list(attr, c.type), c.expected >= 0) << c.what;
    }
    EXPECT_EQ(blobmsg_check_array(nullptr, BLOBMSG_TYPE_UNSPEC), -1);
}

// ---------------------------------------------------------------------------------------
// Policy parsing

TEST(BlobmsgParse, PolicyMatching)
{
    Buf b;
    blobmsg_add_u32(b.get(), "num", 1);
    blobmsg_add_u32(b.get(), "num", 2);
    blobmsg_add_u32(b.get(), "str", 5);
    blobmsg_add_string(b.get(), "unknown", "x");
    blobmsg_add_u8(b.get(), "i8", 1);
    blobmsg_add_u16(b.get(), "i16", 0xffff);
    blobmsg_add_u64(b.get(), "i64", 1ull << 40);
    blobmsg_add_string(b.get(), "any", "text");
    // A non-extended attribute has no name, so no policy entry can match it.
    blob_put_u32(b.get(), BLOBMSG_TYPE_INT32, 99); // plain attribute: no name, skipped
    void *t = blobmsg_open_table(b.get(), "t");
    blobmsg_add_u32(b.get(), "num", 3); // nested members are not looked at
    blobmsg_close_table(b.get(), t);

    // Slot order follows the policy table below. ANY and CAST_STR both look up "any", and BOOL
    // shares "i8" with CAST8.
    enum { NUM, STR, MISSING, CAST8, CAST16, CAST64, CAST_STR, ANY, BOOL, NONAME, TABLE, PREFIX, LONGER, COUNT };
    const blobmsg_policy policy[COUNT] = {
        {"num", BLOBMSG_TYPE_INT32},
        {"str", BLOBMSG_TYPE_STRING},
        {"missing", BLOBMSG_TYPE_INT32},
        {"i8", BLOBMSG_CAST_INT64},
        {"i16", BLOBMSG_CAST_INT64},
        {"i64", BLOBMSG_CAST_INT64},
        {"any", BLOBMSG_CAST_INT64},
        {"any", BLOBMSG_TYPE_UNSPEC},
        {"i8", BLOBMSG_TYPE_BOOL},
        {nullptr, BLOBMSG_TYPE_INT32},
        {"t", BLOBMSG_TYPE_TABLE},
        {"nu", BLOBMSG_TYPE_INT32},
        {"numx", BLOBMSG_TYPE_INT32},
    };
    blob_attr *tb[COUNT];
    // Every slot is preset to a sentinel, so each slot that must end up null proves blobmsg_parse
    // cleared it.
    std::fill(std::begin(tb), std::end(tb), reinterpret_cast<blob_attr *>(&tb));
    ASSERT_EQ(blobmsg_parse(policy, COUNT, tb, blob_data(b.head()), blob_len(b.head())), 0);

    ASSERT_NE(tb[NUM], nullptr);
    // Unlike blob_parse by id, where the last valid occurrence is kept, here the first one is.
    EXPECT_EQ(blobmsg_get_u32(tb[NUM]), 1u) << "first occurrence wins";
    EXPECT_EQ(tb[STR], nullptr) << "wrong type";
    EXPECT_EQ(tb[MISSING], nullptr);
    ASSERT_NE(tb[CAST8], nullptr);
    EXPECT_EQ(blobmsg_cast_s64(tb[CAST8]), 1);
    ASSERT_NE(tb[CAST16], nullptr);
    // CAST_INT64 accepts the 8-, 16- and 64-bit members; i16 0xffff sign-extends to -1.
    EXPECT_EQ(blobmsg_cast_s64(tb[CAST16]), -1);
    ASSERT_NE(tb[CAST64], nullptr);
    EXPECT_EQ(blobmsg_cast_u64(tb[CAST64]), 1ull << 40);
    // A string does not satisfy CAST_INT64, but the same member fills the UNSPEC slot.
    EXPECT_EQ(tb[CAST_STR], nullptr);
    ASSERT_NE(tb[ANY], nullptr);
    EXPECT_STREQ(blobmsg_get_string(tb[ANY]), "text");
    // "i8" was written by add_u8 as a BOOL, so it matches both the BOOL entry and the CAST_INT64
    // entry.
    EXPECT_EQ(tb[BOOL], tb[CAST8]) << "one attribute may fill several slots";
    EXPECT_EQ(tb[NONAME], nullptr);
    ASSERT_NE(tb[TABLE], nullptr);
    // Names must match exactly: neither the prefix "nu" nor the longer "numx" matches "num".
    EXPECT_EQ(tb[PREFIX], nullptr);
    EXPECT_EQ(tb[LONGER], nullptr);

    // The nested table is parsed on its own.
    ASSERT_EQ(blobmsg_parse_attr(policy, 1, tb, tb[TABLE]), 0);
    EXPECT_EQ(blobmsg_get_u32(tb[NUM]), 3u);
}

TEST(BlobmsgParse, EmptyAndInvalidInput)
{
    const blobmsg_policy policy[] = {{"a", BLOBMSG_TYPE_INT32}, {"b", BLOBMSG_TYPE_STRING}};
    blob_attr *tb[2];
    Buf b;
    blobmsg_add_u32(b.get(), "a", 1);

    std::fill(std::begin(tb), std::end(tb), reinterpret_cast<blob_attr *>(&tb));
    // Null data with a non-zero length gives -EINVAL, and the slots are cleared even so.
    EXPECT_EQ(blobmsg_parse(policy, 2, tb, nullptr, 12), -EINVAL);
    EXPECT_EQ(tb[0], nullptr);
    EXPECT_EQ(blobmsg_parse(policy, 2, tb, blob_data(b.head()), 0), -EINVAL);
    // An array without members is no error: nothing is filled.
    std::fill(std::begin(tb), std::end(tb), reinterpret_cast<blob_attr *>(&tb));
    // Empty input to the array parse returns 0 and clears the slots.
    EXPECT_EQ(blobmsg_parse_array(policy, 2, tb, nullptr, 0), 0);
    EXPECT_EQ(tb[0], nullptr);
    EXPECT_EQ(tb[1], nullptr);

    // An invalid attribute stops the parse; what was found before it stays.
    const Bytes bad = from_hex("85 00 00 0b 00 01 78 00 01 02 03");
    blob_put_raw(b.get(), bad.data(), static_cast<unsigned>(bad.size()));
    blobmsg_add_string(b.get(), "b", "late");
    // The parse stops at the invalid attribute with -1. "a" stays filled, and "b", which comes
    // after it, is never reached.
    EXPECT_EQ(blobmsg_parse(policy, 2, tb, blob_data(b.head()), blob_len(b.head())), -1);
    ASSERT_NE(tb[0], nullptr);
    EXPECT_EQ(blobmsg_get_u32(tb[0]), 1u);
    EXPECT_EQ(tb[1], nullptr);
    // The array parse looks only at attributes of the type it wants next: the invalid one is
    // passed over while a string is wanted, and stops the parse when an int32 is.
    EXPECT_EQ(blobmsg_parse_array(policy, 2, tb, blob_data(b.head()), blob_len(b.head())), 0);
    ASSERT_NE(tb[1], nullptr);
    EXPECT_STREQ(blobmsg_get_string(tb[1]), "late");
    const blobmsg_policy ints[] = {{nullptr, BLOBMSG_TYPE_INT32}, {nullptr, BLOBMSG_TYPE_INT32}};
    EXPECT_EQ(blobmsg_parse_array(ints, 2, tb, blob_data(b.head()), blob_len(b.head())), -1);
}

TEST(BlobmsgParse, ArrayIsPositionalByType)
{
    Buf b;
    void *a = blobmsg_open_array(b.get(), "a");
    blobmsg_add_u32(b.get(), nullptr, 1);
    blobmsg_add_string(b.get(), nullptr, "s");
    blobmsg_add_u32(b.get(), nullptr, 2);
    // An unnamed empty table becomes the fourth member.
    blobmsg_close_table(b.get(), blobmsg_open_table(b.get(), nullptr));
    blobmsg_close_array(b.get(), a);
    blob_attr *arr = b.first();

    struct Case {
        const char *what;
        std::vector<blobmsg_policy> policy;
        // "-" marks a slot that stays empty.
        std::string expected; // per slot, the JSON of what it holds or "-"
    };
    // Each slot takes the next member of its type after the previous slot's match. In "no match"
    // no member is a double, and the INT32 slot after it stays empty too, although the array holds
    // int32 members.
    const Case cases[] = {
        {"types in order", {{nullptr, BLOBMSG_TYPE_INT32}, {nullptr, BLOBMSG_TYPE_STRING}, {nullptr, BLOBMSG_TYPE_TABLE}},
         "1 \"s\" {}"},
        {"non-matching members are skipped", {{nullptr, BLOBMSG_TYPE_INT32}, {nullptr, BLOBMSG_TYPE_INT32}}, "1 2"},
        {"any type", {{nullptr, BLOBMSG_TYPE_UNSPEC}, {nullptr, BLOBMSG_TYPE_UNSPEC}}, "1 \"s\""},
        {"no match", {{nullptr, BLOBMSG_TYPE_DOUBLE}, {nullptr, BLOBMSG_TYPE_INT32}}, "- -"},
    };
    for (const Case &c : cases) {
        std::vector<blob_attr *> tb(c.policy.size());
        ASSERT_EQ(blobmsg_parse_array(c.policy.data(), static_cast<int>(c.policy.size()), tb.data(),
                                      blobmsg_data(arr), static_cast<unsigned>(blobmsg_len(arr))),
                  0)
            << c.what;
        std::string got;
        for (blob_attr *slot : tb) {
            // The JSON text is malloc'd and freed right after it is appended.
            char *text = slot ? blobmsg_format_json_value(slot) : nullptr;
            got += got.empty() ? "" : " ";
            got += text ? text : "-";
            std::free(text);
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

} // namespace
