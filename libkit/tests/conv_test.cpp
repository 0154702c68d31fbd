// Decimal and hexadecimal text, MAC text, tokens, checksum, sorting, files.
#include "libkit.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>
#include "test_support.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using kit_test::exact_buffer;
using kit_test::exact_copy;

// This check is defined in a C source file, so the test only links if the header also compiles as
// C.
extern "C" int kit_c_header_check(void); // header_c_test.c

TEST(Header, CompilesAndLinksAsC) { EXPECT_EQ(kit_c_header_check(), 1); }

TEST(DecimalText, ParsesOrRefuses) {
    struct Case {
        const char *text;
        int result;
        int value;           // when result is 0
        const char *message; // when result is -1
    };
    const Case cases[] = {
        {"12", 0, 12, nullptr},
        {"-7", 0, -7, nullptr},
        {"  +42", 0, 42, nullptr},
        {"12ab", 0, 12, nullptr}, // trailing characters are ignored
        {"2147483647", 0, INT_MAX, nullptr},
        {"-2147483648", 0, INT_MIN, nullptr},
        {"abc", -1, 0, "No digits were found in string(abc)!"},
        {"", -1, 0, "No digits were found in string()!"},
        {"-", -1, 0, "No digits were found in string(-)!"},
        // Out of int range on every host, whatever the width of long.
        {"2147483648", -1, 0, "Convert str(2147483648) to number fail! errmsg: "},
        {"-2147483649", -1, 0, "Convert str(-2147483649) to number fail! errmsg: "},
        {"99999999999", -1, 0, "Convert str(99999999999) to number fail! errmsg: "},
        {"99999999999999999999999", -1, 0, "Convert str(99999999999999999999999) to number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The value starts at a sentinel, so a failed parse can be shown to leave the output
        // untouched.
        int value = 12345;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ufc_atoi(c.text, &value), c.result);
        const std::string log = testing::internal::GetCapturedStderr();
        // Success must print nothing. Failure must keep the sentinel and print a message
        // containing the expected text.
        if (c.result == 0) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(log, "");
        } else {
            EXPECT_EQ(value, 12345) << "output changed on failure";
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
    }
    // Null text and a null output must fail without writing anything.
    EXPECT_EQ(ufc_atoi(nullptr, nullptr), -1);
}

TEST(MacText, WritesEveryStyle) {
    const unsigned char mac[6] = {0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xef};
    struct Case {
        int style;
        int upper;
        const char *text;
    };
    // Styles 0 to 4 choose the separator ':', '-', none, '.' or '_'. The upper flag chooses the
    // case of the hex digits.
    const Case cases[] = {
        {0, 0, "00:1a:2b:c3:d4:ef"}, {0, 1, "00:1A:2B:C3:D4:EF"},
        {1, 0, "00-1a-2b-c3-d4-ef"}, {1, 1, "00-1A-2B-C3-D4-EF"},
        {2, 0, "001a2bc3d4ef"},      {2, 1, "001A2BC3D4EF"},
        {3, 0, "00.1a.2b.c3.d4.ef"}, {3, 1, "00.1A.2B.C3.D4.EF"},
        {4, 0, "00_1a_2b_c3_d4_ef"}, {4, 1, "00_1A_2B_C3_D4_EF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The buffer is exactly as large as the expected text plus its NUL.
        const std::size_t size = std::strlen(c.text) + 1;
        const auto buf = exact_buffer(size);
        ufc_mac2string(mac, buf.get(), size, c.style, c.upper);
        EXPECT_STREQ(buf.get(), c.text);
    }
}

TEST(MacText, UnknownStyleWritesNothingAndSizeCuts) {
    const unsigned char mac[6] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    // An unknown style, above or below the known range, must leave the buffer exactly as it was.
    for (int style : {5, -1}) {
        char buf[18] = "unchanged";
        ufc_mac2string(mac, buf, sizeof buf, style, 0);
        EXPECT_STREQ(buf, "unchanged");
    }
    // Like snprintf: at most size - 1 characters and the NUL.
    const auto cut = exact_buffer(6);
    // With 6 bytes, 5 characters fit before the NUL, so "aa:bb".
    ufc_mac2string(mac, cut.get(), 6, 0, 0);
    EXPECT_STREQ(cut.get(), "aa:bb");
    const auto none = exact_buffer(1);
    // A size of 0 writes nothing at all, not even a NUL.
    ufc_mac2string(mac, none.get(), 0, 0, 0);
    EXPECT_EQ(none[0], '#');
}

TEST(HexText, DataToHexKeepsWholePairsThatFit) {
    unsigned char data[16];
    for (int i = 0; i < 16; ++i)
        data[i] = static_cast<unsigned char>(i * 17); // 00 11 22 ... ff
    const std::string full = "00112233445566778899aabbccddeeff";
    struct Case {
        std::size_t buflen;
        std::string text;
    };
    // A pair is written only if it fits together with the final NUL. With 32 bytes, 16 pairs would
    // need 33, so 15 pairs (30 characters) are written. With 20 bytes, 9 pairs need 19 and 10
    // pairs would need 21, so 18 characters.
    const Case cases[] = {
        {33, full},
        {40, full},
        {32, full.substr(0, 30)}, // the last pair no longer fits with the NUL
        {20, full.substr(0, 18)},
        {3, "00"},
        {2, ""},
        {1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buflen);
        const auto buf = exact_buffer(c.buflen);
        ufc_data_to_hexstr(data, sizeof data, buf.get(), c.buflen);
        EXPECT_EQ(std::string{buf.get()}, c.text);
    }
    const auto untouched = exact_buffer(1);
    // A size of 0 leaves even the first byte untouched.
    ufc_data_to_hexstr(data, sizeof data, untouched.get(), 0);
    EXPECT_EQ(untouched[0], '#');
}

TEST(HexText, BinaryToTextAndBack) {
    const unsigned char data[] = {0x00, 0x7f, 0x80, 0xab, 0xff};
    const auto text = exact_buffer(11);
    // Five bytes become ten hex characters and a NUL, which exactly fills the 11-byte buffer.
    bin2str(data, sizeof data, text.get());
    EXPECT_STREQ(text.get(), "007f80abff");

    unsigned char back[5] = {};
    // Reading accepts mixed-case hex digits.
    str2bin("007F80aBfF", 5, back);
    EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);

    // No bytes still give a terminated (empty) text.
    const auto empty = exact_buffer(1);
    bin2str(data, 0, empty.get());
    EXPECT_STREQ(empty.get(), "");
}

TEST(HexText, LenientReadingOfOtherCharacters) {
    struct Case {
        std::string text;
        std::vector<unsigned char> bytes;
    };
    // A character that is not a hex digit counts as nibble 0. So "g1" gives 0x01 and "1g" gives
    // 0x10.
    const Case cases[] = {
        {"zz", {0x00}},
        {"g1", {0x01}},
        {"1g", {0x10}},
        // The NUL ends the text: the remaining bytes are zero, nothing beyond is read.
        {"ab", {0xab, 0x00, 0x00}},
        {"abc", {0xab, 0xc0, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto text = exact_copy(c.text);
        // The output starts filled with 0x55, so the expected zero bytes show they were really
        // written.
        std::vector<unsigned char> out(c.bytes.size(), 0x55);
        str2bin(text.get(), out.size(), out.data());
        EXPECT_EQ(out, c.bytes);
    }
}

TEST(CryptoDup, ZeroFillsAndNeverCopiesPastSize) {
    const char source[] = "abcdef";
    // The call returns a block of 8 bytes: the first 3 source bytes, then zeros. The test releases
    // it with std::free.
    auto *block = static_cast<unsigned char *>(crypto_dup(source, 3, 8));
    ASSERT_NE(block, nullptr);
    const unsigned char expected[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(block, expected, 8), 0);
    std::free(block);

    // When the length is larger than the size, only size bytes are copied.
    block = static_cast<unsigned char *>(crypto_dup(source, 6, 2)); // len > size
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "ab", 2), 0);
    std::free(block);
}

TEST(RandomToken, NeedsThirtyThreeBytes) {
    // 32 hex characters plus the NUL need 33 bytes, so a 32-byte buffer is refused.
    const auto small = exact_buffer(32);
    EXPECT_EQ(ufc_random_32(small.get(), 32), -1);

    const auto first = exact_buffer(33);
    const auto second = exact_buffer(33);
    ASSERT_EQ(ufc_random_32(first.get(), 33), 0);
    ASSERT_EQ(ufc_random_32(second.get(), 33), 0);
    const std::string token{first.get()};
    EXPECT_EQ(token.size(), 32U);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two calls in a row must give different tokens.
    EXPECT_NE(token, std::string{second.get()});
}

TEST(Checksum, OnesComplementOfLittleEndianWords) {
    struct Case {
        const char *what;
        std::vector<unsigned char> data;
        uint16_t sum;
    };
    // Bytes are taken in pairs as little-endian words and the result is the complement of the sum.
    // For example, {01 02} is word 0x0201, whose complement is 0xFDFE. A lone 0xFF is word 0x00FF,
    // giving 0xFF00. Two 0xFFFF words sum to 0x1FFFE, which folds to 0xFFFF, whose complement is
    // 0.
    const Case cases[] = {
        {"no bytes", {}, 0xFFFF},
        {"one word", {0x01, 0x02}, 0xFDFE},
        {"odd byte", {0xFF}, 0xFF00},
        {"carry folded", {0xFF, 0xFF, 0xFF, 0xFF}, 0x0000},
        // IPv4 header with its checksum field zeroed; on the wire the sum is b8 61.
        {"ipv4 header",
         {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
          0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7},
         0x61b8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ufc_calc_cksum(c.data.data(), c.data.size()), c.sum);
    }
}

TEST(Sorting, AscendingForBothSignednesses) {
    // Duplicates and the extreme values check that the comparisons are unsigned here and signed
    // below.
    std::vector<uint64_t> unsigned_values{5, UINT64_MAX, 0, 5, 1ULL << 63, 2};
    uf_sort_bubble_uint64(unsigned_values.data(), unsigned_values.size());
    EXPECT_EQ(unsigned_values, (std::vector<uint64_t>{0, 2, 5, 5, 1ULL << 63, UINT64_MAX}));

    std::vector<int64_t> signed_values{3, -1, INT64_MIN, INT64_MAX, 0, -1};
    uf_sort_bubble_int64(signed_values.data(), signed_values.size());
    EXPECT_EQ(signed_values, (std::vector<int64_t>{INT64_MIN, -1, -1, 0, 3, INT64_MAX}));

    // A null array with a count of zero must be accepted without touching memory.
    uf_sort_bubble_int64(nullptr, 0);
}

TEST(Files, ExistenceByStat) {
    EXPECT_EQ(ufc_is_file_exist("/"), 1);
    EXPECT_EQ(ufc_is_file_exist("/nonexistent/kit"), 0);
    EXPECT_EQ(ufc_is_file_exist(nullptr), 0);
}

TEST(Processes, NamesAndLookupByName)
{
    // A child with a name of its own (whatever runs this test, an emulator included).
    int ready[2];
    // The pipe makes the parent wait until the child has renamed itself before looking it up by
    // name.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_NAME, "kitprobe", 0, 0, 0);
        (void)!write(ready[1], "x", 1);
        // The child stays alive until it is killed with SIGKILL.
        pause();
        _exit(0);
    }
    char x;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    close(ready[0]);
    close(ready[1]);

    char name[64];
    ASSERT_EQ(ufc_get_process_name(child, name, sizeof name), 0);
    EXPECT_STREQ(name, "kitprobe");
    char cut[4];
    // A 4-byte buffer holds 3 characters and the NUL.
    ASSERT_EQ(ufc_get_process_name(child, cut, sizeof cut), 0);
    EXPECT_STREQ(cut, "kit") << "cut to fit, never past the buffer";
    EXPECT_EQ(ufc_find_pid_by_name("kitprobe"), child);
    // Process 0 and a zero-size buffer must both fail.
    EXPECT_EQ(ufc_get_process_name(0, name, sizeof name), -1);
    EXPECT_EQ(ufc_get_process_name(child, name, 0), -1);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // Once the child is reaped, lookups by its pid and by its name must fail.
    EXPECT_EQ(ufc_get_process_name(child, name, sizeof name), -1) << "gone";
    EXPECT_EQ(ufc_find_pid_by_name("kitprobe"), 0);
    EXPECT_EQ(ufc_find_pid_by_name("init"), 1);
    EXPECT_EQ(ufc_find_pid_by_name(nullptr), 0);
}
