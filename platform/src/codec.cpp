// Block compression of the saved configuration file (Encode/Decode of apmib.h): a byte-oriented
// LZ77 with two kinds of token, described in platform/README.md ("Saved configuration file").
//
//   0x00..0x7f c, then c + 1 bytes        literal run of 1..128 bytes
//   0x80..0xff c, then d (16 bits, BE)    copy (c & 0x7f) + 3 bytes (3..130) from d bytes back
//                                         in the output, 1 <= d <= 65535; may overlap itself
//
// The decoder checks every token against the input and the output it has room for, so a
// damaged stream is refused, never read or written past either end.
#include "codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace apmib::codec {
namespace {

constexpr std::size_t kMaxLiteral = 128;
constexpr std::size_t kMinMatch = 3;
// The encoder takes copies of 4 bytes or more: a copy of 3 costs as much as the literals it
// replaces and may split a literal run (one more control byte), which would let the output
// grow past encode_bound().
constexpr std::size_t kMinTaken = 4;
constexpr std::size_t kMaxMatch = 130;
constexpr std::size_t kWindow = 65535;
constexpr int kHashBits = 13;
constexpr int kProbes = 32;

std::uint32_t hash3(const std::uint8_t *p)
{
    const std::uint32_t v = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    return (v * 2654435761u) >> (32 - kHashBits);
}

class Writer {
public:
    Writer(std::uint8_t *out, std::size_t size) : out_(out), size_(size) {}
    bool put(std::uint8_t b)
    {
        if (at_ == size_) return false;
        out_[at_++] = b;
        return true;
    }
    bool put(const std::uint8_t *p, std::size_t n)
    {
        if (size_ - at_ < n) return false;
        std::memcpy(out_ + at_, p, n);
        at_ += n;
        return true;
    }
    std::size_t written() const { return at_; }

private:
    std::uint8_t *out_;
    std::size_t size_;
    std::size_t at_ = 0;
};

bool flush_literals(Writer &w, const std::uint8_t *p, std::size_t n)
{
    while (n > 0) {
        const std::size_t run = std::min(n, kMaxLiteral);
        if (!w.put(static_cast<std::uint8_t>(run - 1)) || !w.put(p, run)) return false;
        p += run;
        n -= run;
    }
    return true;
}

} // namespace

std::optional<std::size_t> encode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    Writer w(out.data(), out.size());
    const std::size_t n = in.size();
    const std::uint8_t *src = in.data();
    // head[h]: latest position with hash h; chain[i % window]: the position before i with the
    // same hash (positions are stored + 1, 0 = none).
    std::vector<std::uint32_t> head(std::size_t{1} << kHashBits, 0);
    std::vector<std::uint32_t> chain(std::min(n, kWindow + 1), 0);
    auto remember = [&](std::size_t i) {
        if (i + kMinMatch > n) return;
        const std::uint32_t h = hash3(src + i);
        chain[i % chain.size()] = head[h];
        head[h] = static_cast<std::uint32_t>(i + 1);
    };

    std::size_t literal_start = 0;
    std::size_t i = 0;
    while (i < n) {
        std::size_t best_len = 0, best_dist = 0;
        if (i + kMinMatch <= n) {
            const std::size_t limit = std::min(kMaxMatch, n - i);
            std::uint32_t candidate = head[hash3(src + i)];
            for (int probe = 0; probe < kProbes && candidate != 0; ++probe) {
                const std::size_t at = candidate - 1;
                if (at >= i || i - at > kWindow) break;
                std::size_t len = 0;
                while (len < limit && src[at + len] == src[i + len]) ++len;
                if (len > best_len) {
                    best_len = len;
                    best_dist = i - at;
                    if (len == limit) break;
                }
                const std::uint32_t previous = chain[at % chain.size()];
                if (previous == 0 || previous - 1 >= at) break;
                candidate = previous;
            }
        }
        if (best_len < kMinTaken) {
            remember(i);
            ++i;
            continue;
        }
        if (!flush_literals(w, src + literal_start, i - literal_start)) return std::nullopt;
        if (!w.put(static_cast<std::uint8_t>(0x80 | (best_len - kMinMatch))) ||
            !w.put(static_cast<std::uint8_t>(best_dist >> 8)) ||
            !w.put(static_cast<std::uint8_t>(best_dist & 0xff)))
            return std::nullopt;
        for (std::size_t k = 0; k < best_len; ++k) remember(i + k);
        i += best_len;
        literal_start = i;
    }
    if (!flush_literals(w, src + literal_start, n - literal_start)) return std::nullopt;
    return w.written();
}

std::optional<std::size_t> decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    std::size_t at = 0, produced = 0;
    while (at < in.size()) {
        const std::uint8_t c = in[at++];
        if (c < 0x80) {
            const std::size_t run = std::size_t{c} + 1;
            if (in.size() - at < run || out.size() - produced < run) return std::nullopt;
            std::memcpy(out.data() + produced, in.data() + at, run);
            at += run;
            produced += run;
            continue;
        }
        if (in.size() - at < 2) return std::nullopt;
        const std::size_t len = std::size_t{c & 0x7fu} + kMinMatch;
        const std::size_t dist = std::size_t{in[at]} << 8 | in[at + 1];
        at += 2;
        if (dist == 0 || dist > produced || out.size() - produced < len) return std::nullopt;
        // Byte by byte: a distance shorter than the length repeats what was just written.
        for (std::size_t k = 0; k < len; ++k, ++produced) out[produced] = out[produced - dist];
    }
    return produced;
}

std::size_t encode_bound(std::size_t n)
{
    return n + (n + kMaxLiteral - 1) / kMaxLiteral;
}

} // namespace apmib::codec
