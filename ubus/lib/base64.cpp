// Base64 encoding and decoding with the conventions of libubox/utils.h.

#include "libubox/utils.h"

#include <cctype>
#include <cstdint>

namespace {

// Standard alphabet, indexed by sextet value; sextet() is its inverse.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* 0..63 for alphabet characters, -1 for anything else. */
int sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

int b64_encode(const void *_src, size_t src_len, void *_dest, size_t dest_len)
{
    const auto *src = static_cast<const uint8_t *>(_src);
    auto *dest = static_cast<char *>(_dest);
    // Every 3 input bytes become 4 characters, rounded up; e.g. 4 bytes give (6/3)*4 = 8. dest_len
    // must exceed this so the terminating NUL fits.
    const size_t out_len = (src_len + 2) / 3 * 4;

    if (out_len >= dest_len || out_len > size_t(INT32_MAX))
        return -1;

    char *out = dest;
    size_t i = 0;
    // Packs three bytes into 24 bits and emits four 6-bit indexes from high to low.
    for (; i + 3 <= src_len; i += 3) {
        const uint32_t v = uint32_t(src[i]) << 16 | uint32_t(src[i + 1]) << 8 | src[i + 2];
        *out++ = alphabet[v >> 18];
        *out++ = alphabet[(v >> 12) & 63];
        *out++ = alphabet[(v >> 6) & 63];
        *out++ = alphabet[v & 63];
    }
    // A one-byte tail gives two characters plus "==", a two-byte tail three characters plus "=".
    if (i < src_len) {
        uint32_t v = uint32_t(src[i]) << 16;
        if (i + 1 < src_len)
            v |= uint32_t(src[i + 1]) << 8;
        *out++ = alphabet[v >> 18];
        *out++ = alphabet[(v >> 12) & 63];
        *out++ = i + 1 < src_len ? alphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out = '\0';
    // The count excludes the NUL written above.
    return int(out - dest);
}

int b64_decode(const void *_src, void *_dest, size_t dest_len)
{
    const auto *src = static_cast<const unsigned char *>(_src);
    auto *dest = static_cast<uint8_t *>(_dest);
    size_t len = 0;
    uint32_t acc = 0;
    int have = 0; /* sextets collected for the current group of four */

    // Whitespace is skipped anywhere, and the first '=' ends the data part.
    for (; *src; ++src) {
        if (isspace(*src))
            continue;
        if (*src == '=')
            break;
        const int v = sextet(*src);
        if (v < 0)
            return -1;
        acc = acc << 6 | uint32_t(v);
        if (++have < 4)
            continue;
        // A group of four sextets yields three bytes, written only when all three fit.
        if (len + 3 > dest_len)
            return -1;
        dest[len++] = uint8_t(acc >> 16);
        dest[len++] = uint8_t(acc >> 8);
        dest[len++] = uint8_t(acc);
        acc = 0;
        have = 0;
    }

    if (*src == '=') {
        /* Two sextets need "==", three need "=". Bits beyond the last byte must be zero. */
        int pads = 0;
        for (; *src; ++src) {
            if (*src == '=')
                ++pads;
            else if (!isspace(*src))
                return -1;
        }
        // Rejects a single leftover sextet, a wrong number of '=' and data without padding that
        // leaves a partial group.
        if ((have == 2 && pads != 2) || (have == 3 && pads != 1) || have < 2)
            return -1;
        // Two sextets hold 12 bits, so 1 byte with 4 spare bits; three hold 18 bits, so 2 bytes
        // with 2 spare bits. The spare bits must be zero.
        const size_t extra = size_t(have - 1);
        if (len + extra > dest_len)
            return -1;
        if (have == 2) {
            if (acc & 0xf)
                return -1;
            dest[len++] = uint8_t(acc >> 4);
        } else {
            if (acc & 0x3)
                return -1;
            dest[len++] = uint8_t(acc >> 10);
            dest[len++] = uint8_t(acc >> 2);
        }
    } else if (have != 0) {
        return -1;
    }

    // Adds a NUL only when there is room; the returned length never counts it.
    if (len < dest_len)
        dest[len] = 0;
    return int(len);
}
