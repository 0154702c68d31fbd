/*
 * Checks, builds and takes in the compressed blocks of a saved configuration. A block is a 13-byte
 * head (a 7-byte signature naming the area, a 2-byte big-endian expansion factor and a 4-byte
 * big-endian compressed length) followed by codec-compressed content. The content holds a tag
 * letter, a kind letter, two version digits and a big-endian settings length, then the settings: a
 * store file's encoded records plus one byte that brings their byte sum to 0 mod 256. check()
 * validates all of this into a Checked, take() copies a checked block's area into an image, and
 * build() does the reverse. A DS block is checked but never built or taken.
 */
#include "section.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <numeric>

#include "codec.h"
#include "registry.h"
#include "store_file.h"

namespace apmib::section {
namespace {

struct AreaForm {
    int area;
    const char *signature; // with its NUL: 7 bytes
    char tag;              // first letter of the content's tag
    // The head is the tag, the kind letter, two version digits and a length of head - 4 bytes: 2
    // bytes for the hardware area, which matches its 0xffff cap, and 4 bytes for the others.
    std::size_t head;      // content header: tag, 2 digits, length
    std::size_t max_settings;
};

constexpr AreaForm kAreas[] = {
    {APMIB_AREA_HS, "COMPHS", 'h', 6, kMaxHardwareSettings},
    {APMIB_AREA_DS, "COMPDS", 'd', 8, kMaxSettings},
    {APMIB_AREA_CS, "COMPCS", 'c', 8, kMaxSettings},
};
// The signature's six letters plus its NUL; check() compares all 7 bytes.
constexpr std::size_t kSignatureSize = 7;

const AreaForm *form_of_area(int area)
{
    for (const AreaForm &f : kAreas)
        if (f.area == area) return &f;
    return nullptr;
}

// Reads n bytes with the most significant first, so {0x01, 0x02} gives 0x0102 = 258. n may be at
// most 8.
std::uint64_t big_endian(const std::uint8_t *p, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v << 8 | p[k];
    return v;
}

// Writes the low n bytes of v, most significant first; any higher bytes are dropped.
void put_big_endian(Bytes &out, std::uint64_t v, std::size_t n)
{
    for (std::size_t k = n; k-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// Maps the kind letter at content[1]. build() always writes 'u', which is kind 0; -1 makes check()
// reject the block.
int kind_of(char letter)
{
    switch (letter) {
    case 'g': return 1;
    case 'f': return 2;
    case 'u': return 0;
    default: return -1;
    }
}

// Hardware entries go in the HS block, and every other entry goes in the CS or DS block.
bool belongs(const Entry &e, int area)
{
    return area == APMIB_AREA_HS ? e.hardware : !e.hardware;
}

bool fail(std::string &why, std::string text)
{
    why = std::move(text);
    return false;
}

} // namespace

// The steps run in order, and each failure returns its code at once with only the info found so
// far filled in.
int check(std::span<const std::uint8_t> data, Checked &out)
{
    out = Checked{};
    apmib_block_info &info = out.info;
    if (data.size() < kBlockHead) return APMIB_BLOCK_SHORT;
    const AreaForm *form = nullptr;
    for (const AreaForm &f : kAreas)
        if (std::memcmp(data.data(), f.signature, kSignatureSize) == 0) form = &f;
    if (form == nullptr) return APMIB_BLOCK_SIGNATURE;
    info.area = form->area;

    // Sizes in 64 bits: a 32-bit length and a 16-bit factor must not wrap on a 32-bit router.
    const std::uint64_t factor = big_endian(data.data() + 7, 2);
    const std::uint64_t compressed = big_endian(data.data() + 9, 4);
    // Compared with the bytes after the head, so a length that runs past the data reads as short.
    // The subtraction cannot wrap because the size check above already passed.
    if (compressed > data.size() - kBlockHead) return APMIB_BLOCK_SHORT;
    info.size = static_cast<unsigned long>(kBlockHead + compressed);

    // Room for what the block says it holds, never more than its area can hold.
    const std::uint64_t capacity =
        std::min<std::uint64_t>(factor * compressed, form->head + form->max_settings);
    try {
        out.content.assign(static_cast<std::size_t>(capacity), 0);
    } catch (const std::bad_alloc &) {
        return APMIB_BLOCK_NOMEM;
    }
    const auto expanded =
        codec::decode(data.subspan(kBlockHead, static_cast<std::size_t>(compressed)), out.content);
    if (!expanded) return APMIB_BLOCK_DECODE;
    // Shrinks the buffer from the room it was given down to what was actually expanded.
    out.content.resize(*expanded);
    info.expanded = static_cast<unsigned long>(*expanded);

    const Bytes &c = out.content;
    if (c.size() < form->head || c[0] != form->tag) return APMIB_BLOCK_TAG;
    info.kind = kind_of(static_cast<char>(c[1]));
    if (info.kind < 0) return APMIB_BLOCK_TAG;
    // A non-digit version becomes -1, which then fails the version check below.
    info.version = std::isdigit(c[2]) && std::isdigit(c[3]) ? (c[2] - '0') * 10 + (c[3] - '0') : -1;

    const std::uint64_t length = big_endian(c.data() + 4, form->head - 4);
    // The length must fit both the area's cap and the bytes after the head. Bytes after the
    // settings are allowed.
    if (length > form->max_settings || length > c.size() - form->head) return APMIB_BLOCK_LENGTH;
    out.settings_at = form->head;
    out.settings_len = static_cast<std::size_t>(length);
    const auto settings = out.settings();
    const unsigned sum = std::accumulate(settings.begin(), settings.end(), 0u);
    // The settings and their balancing byte must sum to 0 mod 256. The version is checked only
    // after this, so info.version is still reported when the block is damaged.
    if ((sum & 0xff) != 0) return APMIB_BLOCK_CHECKSUM;
    if (info.version != kVersion) return APMIB_BLOCK_VERSION;
    // The settings themselves must read, so that nothing is found wrong after a first block
    // of a file was imported. (The factory defaults of a DS block are this build's own.)
    if (form->area != APMIB_AREA_DS) {
        // Empty settings lack even the balancing byte.
        if (settings.empty()) return APMIB_BLOCK_SETTINGS;
        Image scratch = factory_image();
        std::string why;
        // Decodes into a throwaway factory image, leaving out the last byte, which is the
        // balancing byte.
        if (!file::decode(settings.first(settings.size() - 1), scratch, why))
            return APMIB_BLOCK_SETTINGS;
    }
    return APMIB_BLOCK_OK;
}

std::optional<Bytes> build(int area, const Image &image, std::string &why)
{
    const AreaForm *form = form_of_area(area);
    // The default-settings block is never written; check() reads it and apmib_updateFlash sets it
    // aside.
    if (form == nullptr || area == APMIB_AREA_DS) {
        fail(why, "only the hardware and current settings are saved");
        return std::nullopt;
    }
    std::vector<ForeignRecord> records;
    for (const Entry &e : entries()) {
        if (!belongs(e, area)) continue;
        for (int i = 0; i < e.cells(); ++i)
            records.push_back({static_cast<std::uint32_t>(e.id), static_cast<std::uint8_t>(i),
                               static_cast<std::uint16_t>(e.is_table() ? e.size : 0),
                               image.cells[e.first_cell + static_cast<std::size_t>(i)]});
    }
    // Records of ids this build does not know belong to no hardware entry it knows of.
    if (area == APMIB_AREA_CS)
        records.insert(records.end(), image.foreign.begin(), image.foreign.end());
    Bytes settings = file::encode_records(records);
    const unsigned sum = std::accumulate(settings.begin(), settings.end(), 0u);
    // Balancing byte: a sum of 0x3a5 has a low byte of 0xa5, so 0x5b is appended, since 0xa5 +
    // 0x5b = 0x100. A sum already at 0 mod 256 appends 0.
    settings.push_back(static_cast<std::uint8_t>((256 - (sum & 0xff)) & 0xff));
    // The cap counts the balancing byte.
    if (settings.size() > form->max_settings) {
        fail(why, "the settings do not fit in one block");
        return std::nullopt;
    }

    Bytes content{static_cast<std::uint8_t>(form->tag), 'u',
                  static_cast<std::uint8_t>('0' + kVersion / 10),
                  static_cast<std::uint8_t>('0' + kVersion % 10)};
    put_big_endian(content, settings.size(), form->head - 4);
    content.insert(content.end(), settings.begin(), settings.end());

    Bytes compressed(codec::encode_bound(content.size()));
    const auto length = codec::encode(content, compressed);
    if (!length || *length == 0) {
        fail(why, "compression failed");
        return std::nullopt;
    }
    // The factor is the ceiling of content / compressed. For example, 1000 content bytes over 300
    // compressed bytes gives (1000 + 299) / 300 = 4, and 4 * 300 >= 1000 is the room check()
    // allocates.
    const std::uint64_t factor = (content.size() + *length - 1) / *length;
    if (factor > 0xffff) {
        fail(why, "the settings expand too much for the block's factor");
        return std::nullopt;
    }
    // The head is 7 + 2 + 4 bytes, which is kBlockHead.
    Bytes block(form->signature, form->signature + kSignatureSize);
    put_big_endian(block, factor, 2);
    put_big_endian(block, *length, 4);
    block.insert(block.end(), compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(*length));
    return block;
}

bool take(const Checked &block, Image &image, std::string &why)
{
    const int area = block.info.area;
    if (area != APMIB_AREA_HS && area != APMIB_AREA_CS) return fail(why, "no area to take");
    const auto settings = block.settings();
    if (settings.empty()) return fail(why, "no settings");
    // The settings are a store file's bytes and the byte that balances the sum.
    Image from = factory_image();
    if (!file::decode(settings.first(settings.size() - 1), from, why)) return false;
    // Only the area's cells are replaced; every other cell of `image` keeps its value.
    for (const Entry &e : entries()) {
        if (!belongs(e, area)) continue;
        for (int i = 0; i < e.cells(); ++i) {
            const std::size_t cell = e.first_cell + static_cast<std::size_t>(i);
            image.cells[cell] = std::move(from.cells[cell]);
        }
    }
    // Records of unknown ids travel only in the current-settings block.
    if (area == APMIB_AREA_CS) image.foreign = std::move(from.foreign);
    return true;
}

} // namespace apmib::section
