// MD5 (RFC 1321).

#include "libubox/md5.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Step i of transform adds K[i].
constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391,
};

// Rotation amounts per round, cycled by i % 4 within each round of 16 steps.
constexpr unsigned S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t rotl(uint32_t x, unsigned n)
{
    // n is always between 4 and 23 here, so neither shift reaches 32.
    return (x << n) | (x >> (32 - n));
}

// Bytes are read little-endian whatever the host order: bytes 01 02 03 04 give 0x04030201.
uint32_t load_le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Mixes one 64-byte block into the state in four rounds of 16 steps, each round with its own
// function and word order. Step 17 (round 1), for example, reads word (5*17+1)%16 = 6 and rotates
// by S[1][1] = 9. The result is added to the previous state.
void transform(md5_ctx_t *ctx, const unsigned char *block)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = load_le32(block + 4 * i);

    uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d;
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned round = i / 16;
        uint32_t f;
        unsigned g;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
            break;
        }
        const uint32_t next_b = b + rotl(a + f + K[i] + m[g], S[round][i % 4]);
        // Roles rotate: a takes d, d takes c and c takes b; only b receives the new value.
        a = d;
        d = c;
        c = b;
        b = next_b;
    }
    ctx->a += a;
    ctx->b += b;
    ctx->c += c;
    ctx->d += d;
}

} // namespace

void md5_begin(md5_ctx_t *ctx)
{
    ctx->a = 0x67452301;
    ctx->b = 0xefcdab89;
    ctx->c = 0x98badcfe;
    ctx->d = 0x10325476;
    ctx->lo = 0;
    ctx->hi = 0;
}

// lo and hi together count the bytes hashed, lo holding the low 32 bits. used is taken before lo
// grows, so it counts bytes left in the buffer by earlier calls.
void md5_hash(const void *data, size_t length, md5_ctx_t *ctx)
{
    const auto *p = static_cast<const unsigned char *>(data);
    size_t used = ctx->lo & 63;

    const uint32_t old_lo = ctx->lo;
    ctx->lo += uint32_t(length);
    // Adds a carry when the new lo wrapped below its old value.
    ctx->hi += uint32_t(uint64_t(length) >> 32) + (ctx->lo < old_lo ? 1 : 0);

    if (used) {
        // Example: with 10 bytes pending and 100 passed in, 54 fill the buffer, which is
        // transformed. The remaining 46 are kept for the next call or for md5_end.
        const size_t take = length < 64 - used ? length : 64 - used;
        memcpy(ctx->buffer + used, p, take);
        p += take;
        length -= take;
        used += take;
        if (used < 64)
            return;
        transform(ctx, ctx->buffer);
    }
    for (; length >= 64; p += 64, length -= 64)
        transform(ctx, p);
    memcpy(ctx->buffer, p, length);
}

void md5_end(void *resbuf, md5_ctx_t *ctx)
{
    // Message length in bits, which goes into the last eight bytes of padding.
    const uint64_t bits = (uint64_t(ctx->hi) << 32 | ctx->lo) << 3;
    size_t used = ctx->lo & 63;

    ctx->buffer[used++] = 0x80;
    // With 60 bytes pending, 0x80 goes at byte 60 and used becomes 61 > 56, so an extra
    // zero-filled block is transformed and the length goes into a fresh block. With 55 pending,
    // 0x80 fills byte 55 and the length fits at byte 56 of the same block.
    if (used > 56) {
        memset(ctx->buffer + used, 0, 64 - used);
        transform(ctx, ctx->buffer);
        used = 0;
    }
    memset(ctx->buffer + used, 0, 56 - used);
    store_le32(ctx->buffer + 56, uint32_t(bits));
    store_le32(ctx->buffer + 60, uint32_t(bits >> 32));
    transform(ctx, ctx->buffer);

    auto *out = static_cast<unsigned char *>(resbuf);
    store_le32(out, ctx->a);
    store_le32(out + 4, ctx->b);
    store_le32(out + 8, ctx->c);
    store_le32(out + 12, ctx->d);
    // The context is wiped, so md5_begin is needed before it is used again.
    memset(ctx, 0, sizeof(*ctx));
}

// The digest buffer is zeroed first, so every failing return leaves 16 zero bytes. Reads
// interrupted by a signal are retried, and the number of bytes hashed is returned.
int md5sum(const char *file, void *md5_buf)
{
    memset(md5_buf, 0, 16);
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;

    md5_ctx_t ctx;
    md5_begin(&ctx);
    unsigned char buf[4096];
    long total = 0;
    for (;;) {
        const ssize_t len = read(fd, buf, sizeof(buf));
        if (len < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return -1;
        }
        if (len == 0)
            break;
        md5_hash(buf, size_t(len), &ctx);
        total += len;
    }
    close(fd);
    md5_end(md5_buf, &ctx);
    return int(total);
}
