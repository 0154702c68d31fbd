// The encrypted credential string: lower-case hexadecimal of AES-128-CBC over
// the zero-filled clear text, under the key and IV shared with the web
// interface and the companion app.
#include "internal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

constexpr std::size_t kBlock = 16;
constexpr std::string_view kKey = "Qm7#vT2!pLx9&dWz";
constexpr std::string_view kIv = "ZXCVBN5432109876";
static_assert(kKey.size() == kBlock && kIv.size() == kBlock);

const unsigned char *bytes_of(std::string_view text) noexcept {
    return reinterpret_cast<const unsigned char *>(text.data());
}

// A byte buffer that is wiped before its memory is given back: it may hold
// a credential in clear.
class SecretBuffer {
public:
    explicit SecretBuffer(std::size_t size) : bytes_(size, 0) {}
    ~SecretBuffer() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    SecretBuffer(const SecretBuffer &) = delete;
    SecretBuffer &operator=(const SecretBuffer &) = delete;

    [[nodiscard]] std::span<unsigned char> span() noexcept { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

enum class Direction { encrypt, decrypt };

// One CBC pass over whole blocks from the fixed IV, without padding.
bool aes_cbc(Direction direction, std::span<const unsigned char> in,
             std::span<unsigned char> out) noexcept {
    if (in.size() % kBlock != 0 || out.size() < in.size() || in.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    const CipherContext context{EVP_CIPHER_CTX_new()};
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, bytes_of(kKey),
                          bytes_of(kIv), direction == Direction::encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return false;
    int written = 0;
    int tail = 0;
    if (EVP_CipherUpdate(context.get(), out.data(), &written, in.data(),
                         static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out.data() + written, &tail) != 1)
        return false;
    return static_cast<std::size_t>(written) + static_cast<std::size_t>(tail) == in.size();
}

bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when the first count characters are hexadecimal digits; stops at the
// first other character, so a shorter NUL-terminated text is not read past.
bool is_hex_text(const char *text, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        if (!is_hex_digit(text[i]))
            return false;
    return true;
}

// isprint() of the C locale.
bool is_printable(unsigned char c) noexcept { return c >= 0x20 && c <= 0x7E; }

} // namespace

extern "C" int uf_aes_encrypt_str(const char *clear, int len, char *out, size_t outsize) {
    if (out == nullptr || len < 0 || (len > 0 && clear == nullptr)) {
        KIT_ERR("Bad clear text!");
        return -1;
    }
    const std::size_t length = static_cast<std::size_t>(len);
    const std::size_t blocks_size = (length + kBlock - 1) / kBlock * kBlock;
    if (blocks_size > (SIZE_MAX - 1) / 2 || outsize < 2 * blocks_size + 1) {
        KIT_ERR("AES string of %zu characters does not fit in %zu bytes!", 2 * blocks_size,
                outsize);
        return -1;
    }
    if (blocks_size == 0) {
        out[0] = '\0';
        return 0;
    }
    try {
        SecretBuffer block{blocks_size}; // the clear text, zero-filled to whole blocks
        std::copy_n(clear, length, reinterpret_cast<char *>(block.span().data()));
        std::vector<unsigned char> cipher(blocks_size);
        if (!aes_cbc(Direction::encrypt, block.span(), cipher))
            return -1;
        bin2str(cipher.data(), cipher.size(), out);
        return 0;
    } catch (const std::bad_alloc &) {
        KIT_ERR("out of memory!");
        return -1;
    }
}

extern "C" int uf_aes_decrypt_str(const char *hex, int hexlen, char *out, size_t outsize) {
    // Only whole blocks of hexadecimal digits make an AES string.
    if (hex == nullptr || out == nullptr || hexlen <= 0 || hexlen % (2 * kBlock) != 0 ||
        !is_hex_text(hex, static_cast<std::size_t>(hexlen))) {
        KIT_ERR("Bad AES string!");
        return -1;
    }
    const std::size_t cipher_size = static_cast<std::size_t>(hexlen) / 2;
    try {
        std::vector<unsigned char> cipher(cipher_size);
        str2bin(hex, cipher.size(), cipher.data());
        SecretBuffer clear{cipher_size};
        if (!aes_cbc(Direction::decrypt, cipher, clear.span()))
            return -1;

        // The zeros that filled the last block end the text.
        const std::span<unsigned char> plain = clear.span();
        const auto end = std::find(plain.begin(), plain.end(), 0);
        const auto length = static_cast<std::size_t>(end - plain.begin());
        if (length == 0 || !std::all_of(plain.begin(), end, is_printable))
            return -1;
        if (length + 1 > outsize) {
            KIT_ERR("Clear text of %zu characters does not fit in %zu bytes!", length, outsize);
            return -1;
        }
        std::memcpy(out, plain.data(), length);
        out[length] = '\0';
        return 0;
    } catch (const std::bad_alloc &) {
        KIT_ERR("out of memory!");
        return -1;
    }
}
