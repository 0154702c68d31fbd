// The encrypted credential string.  The expected strings were produced with
//   openssl enc -aes-128-cbc -nopad -K 516d372376543221704c78392664577a
//       -iv 5a584356424e35343332313039383736
// (one command line) on the clear text zero-filled to whole 16-byte blocks.
#include "libkit.h"
#include "test_support.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

using kit_test::exact_buffer;
using kit_test::exact_copy;

namespace {

struct KnownString {
    const char *clear;
    const char *hex;
};

constexpr KnownString kKnown[] = {
    {"admin", "08b7c21fe44a16271211560bc6a92181"},
    // Exactly one block: no block of padding is added.
    {"0123456789abcdef", "88be5a9750c79d16a60715b33c65f60b"},
    {"12345678901234567", "be5e4a9ece16efcb4b7cbeff3d2b41fe34fb4251893bced57efb35c9e86be965"},
    {"Wi-Fi pass: \"x y\"", "32d87d12d4e3d41fb2695718260d165b8680ee8b395f098206dec69c588e4f42"},
};

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Passes the text's size without its NUL as the length, so the call is told exactly how many hex
// characters to read.
int decrypt(const std::string &hex, char *out, std::size_t outsize) {
    const auto copy = exact_copy(hex);
    return uf_aes_decrypt_str(copy.get(), static_cast<int>(hex.size()), out, outsize);
}

} // namespace

// For each vector the output buffer has room for exactly the expected hex text plus its NUL. For
// example, "admin" is one block, so 32 characters and 33 bytes.
TEST(AesString, EncryptsKnownVectors) {
    for (const KnownString &known : kKnown) {
        SCOPED_TRACE(known.clear);
        const std::size_t size = std::strlen(known.hex) + 1;
        const auto out = exact_buffer(size);
        ASSERT_EQ(uf_aes_encrypt_str(known.clear, static_cast<int>(std::strlen(known.clear)),
                                     out.get(), size),
                  0);
        EXPECT_STREQ(out.get(), known.hex);
    }
}

TEST(AesString, DecryptsKnownVectorsInEitherCase) {
    for (const KnownString &known : kKnown) {
        // Each ciphertext is tried both as written and upper-cased, so the decoder must accept hex
        // digits in either case.
        for (const std::string &hex : {std::string{known.hex}, upper(known.hex)}) {
            SCOPED_TRACE(hex);
            // Room for exactly the text and its NUL.
            const std::size_t size = std::strlen(known.clear) + 1;
            const auto out = exact_buffer(size);
            ASSERT_EQ(decrypt(hex, out.get(), size), 0);
            EXPECT_STREQ(out.get(), known.clear);
        }
    }
}

TEST(AesString, RoundTripsEveryLengthWithWholeBlocks) {
    const std::string source =
        "The quick brown fox jumps over the lazy dog 0123456789 !#$%&'()*+,-./:;<=>?@[]^_`{|}~";
    // Every length from 1 to 48 crosses two block boundaries. The start offset length % 7 is at
    // most 6, and 6 + 48 stays inside the source text, so the substring always has the full
    // length.
    for (std::size_t length = 1; length <= 48; ++length) {
        SCOPED_TRACE(length);
        const std::string clear = source.substr(length % 7, length);
        ASSERT_EQ(clear.size(), length);
        // 48 characters need three blocks, so 96 hex characters, which leaves room for the NUL in
        // 129 bytes.
        char hex[129] = {};
        ASSERT_EQ(uf_aes_encrypt_str(clear.c_str(), static_cast<int>(length), hex, sizeof hex), 0);
        // Each started 16-byte block gives 32 hex characters. For example, length 17 gives (17 +
        // 15) / 16 = 2 blocks, so 64 characters.
        EXPECT_EQ(std::strlen(hex), (length + 15) / 16 * 32);
        EXPECT_EQ(std::string{hex}.find_first_not_of("0123456789abcdef"), std::string::npos);

        // The longest clear text is 48 characters plus the NUL, which fits in 64.
        char back[64];
        ASSERT_EQ(decrypt(hex, back, sizeof back), 0);
        EXPECT_EQ(back, clear);
    }
}

TEST(AesString, EmptyClearTextGivesEmptyString) {
    // The buffer starts non-empty, so the check shows the call really wrote the NUL. Empty clear
    // text is accepted here, while decrypting an empty string is rejected.
    char out[4] = "xyz";
    EXPECT_EQ(uf_aes_encrypt_str("", 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST(AesString, EncryptRefusesShortOutputOrBadArguments) {
    // "admin" needs 32 characters and the NUL.
    const auto out = exact_buffer(32);
    // The call needs 33 bytes but is given 32, so it must fail. The next check compares against
    // the '#' fill the test expects from exact_buffer, which shows the call wrote nothing.
    EXPECT_EQ(uf_aes_encrypt_str("admin", 5, out.get(), 32), -1);
    EXPECT_EQ(std::string(out.get(), 32), std::string(32, '#'));

    char big[64];
    // Each call has one bad argument: a negative length, a null clear text or a null output. Each
    // must be refused.
    EXPECT_EQ(uf_aes_encrypt_str("admin", -1, big, sizeof big), -1);
    EXPECT_EQ(uf_aes_encrypt_str(nullptr, 5, big, sizeof big), -1);
    EXPECT_EQ(uf_aes_encrypt_str("admin", 5, nullptr, sizeof big), -1);
}

TEST(AesString, DecryptRejectsMalformedStrings) {
    const std::string good = kKnown[0].hex;
    struct Case {
        const char *what;
        std::string hex;
        int hexlen;
    };
    // Each case is wrong in one way: a length that is not a whole 32-character block, a negative
    // length, or a character that is not a hex digit.
    const Case cases[] = {
        {"empty", "", 0},
        {"31 characters", good.substr(0, 31), 31},
        {"33 characters", good + "0", 33},
        {"negative length", good, -32},
        {"non-hex character", good.substr(0, 31) + "g", 32},
        {"blank inside", good.substr(0, 10) + " " + good.substr(11), 32},
        // The length claims more than the text holds: must not read past its NUL.
        {"text shorter than length", good.substr(0, 16), 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto hex = exact_copy(c.hex);
        char out[40];
        std::memset(out, '#', sizeof out);
        testing::internal::CaptureStderr();
        EXPECT_EQ(uf_aes_decrypt_str(hex.get(), c.hexlen, out, sizeof out), -1);
        // Each rejection must print this message on stderr and leave all 40 output bytes as '#'.
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Bad AES string!"),
                  std::string::npos);
        EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '#'));
    }
}

TEST(AesString, DecryptRejectsUnacceptableClearText) {
    struct Case {
        const char *what;
        const char *hex;
    };
    // Each string decodes as hex but must be refused after decryption, for the reason its label
    // gives.
    const Case cases[] = {
        {"zero block (empty text)", "fa1bb64a980a00192ec22fc0a067562b"},
        {"control character (\\x01abc)", "9e55da5a5abe94682185b6f279ff0011"},
        {"not made with our key and IV", "00000000000000000000000000000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char out[40];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(decrypt(c.hex, out, sizeof out), -1);
        EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '#'));
    }
}

TEST(AesString, DecryptFailsWhenClearTextDoesNotFit) {
    const KnownString &known = kKnown[2]; // 17 characters
    // The 17-character text needs 18 bytes with its NUL, so every size tried here is too small.
    // The extra guard byte shows that the call writes nothing even one byte past the size it was
    // given.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{17}}) {
        SCOPED_TRACE(size);
        const auto out = exact_buffer(size + 1); // one guard byte the call may not touch
        EXPECT_EQ(decrypt(known.hex, out.get(), size), -1);
        EXPECT_EQ(std::string(out.get(), size + 1), std::string(size + 1, '#'));
    }
    const auto out = exact_buffer(18);
    EXPECT_EQ(decrypt(known.hex, out.get(), 18), 0);
    EXPECT_STREQ(out.get(), known.clear);
}

TEST(AesString, DecryptsInPlace) {
    char buffer[65];
    std::strcpy(buffer, kKnown[3].hex);
    // The same buffer is both input and output: 64 hex characters become the 17-character text and
    // its NUL.
    ASSERT_EQ(uf_aes_decrypt_str(buffer, 64, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, kKnown[3].clear);
}
