// Binary TLV attributes: building into a growable blob_buf, and parsing children by id.

#include "libubox/blob.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "blob_internal.h"

using namespace ubox::detail;

namespace {

// Size of the attribute header that precedes every payload.
constexpr std::size_t hdr_len = sizeof(blob_attr);
constexpr std::size_t grow_step = 256;

bool default_grow(blob_buf *buf, int required)
{
    const std::size_t old_len = buf->buf ? static_cast<std::size_t>(buf->buflen) : 0;
    // Rounds up to the next multiple of grow_step past required; e.g. required 300 gives (1 + 1) *
    // 256 = 512, and required 0 still adds 256.
    const std::size_t delta = (static_cast<std::size_t>(std::max(required, 0)) / grow_step + 1) * grow_step;
    void *grown = std::realloc(buf->buf, old_len + delta);
    if (!grown)
        return false;
    // New space is zeroed, so padding and unwritten payload bytes read as 0.
    std::memset(static_cast<char *>(grown) + old_len, 0, delta);
    buf->buf = grown;
    buf->buflen = static_cast<int>(old_len + delta);
    return true;
}

// Treats a missing buffer or a non-positive buflen as zero usable bytes.
std::size_t buf_len(const blob_buf *buf)
{
    return buf->buf && buf->buflen > 0 ? static_cast<std::size_t>(buf->buflen) : 0;
}

// Makes sure `payload` bytes plus a header (and the padding after them) fit at `offset`.
bool reserve(blob_buf *buf, std::size_t offset, std::size_t payload)
{
    // Both the raw end and its 4-byte padded end must stay within max_attr_len.
    if (payload > max_attr_len)
        return false;
    const std::size_t raw_end = offset + hdr_len + payload;
    if (pad4(raw_end) > max_attr_len)
        return false;
    // Grows only by the shortfall between the needed end and the current length.
    if (raw_end > buf_len(buf) && !blob_buf_grow(buf, static_cast<int>(raw_end - buf_len(buf))))
        return false;
    // Only a custom grow callback can leave the padding outside the allocation.
    if (pad4(raw_end) > buf_len(buf) && !blob_buf_grow(buf, static_cast<int>(pad4(raw_end) - buf_len(buf))))
        return false;
    return true;
}

// Appends an attribute with a `payload`-byte (uninitialised) payload after the current head,
// without accounting for it in the head's length.
blob_attr *append_uncounted(blob_buf *buf, unsigned id, std::size_t payload)
{
    // Needs a head from blob_buf_init; the new attribute goes right after the head's current end.
    if (!buf->head || !buf->buf)
        return nullptr;
    const std::size_t offset = offset_of(buf, blob_next(buf->head));
    if (!reserve(buf, offset, payload))
        return nullptr;
    blob_attr *attr = attr_at(buf, offset);
    set_header(attr, id, hdr_len + payload);
    blob_fill_pad(attr);
    return attr;
}

// Extends the head so that it ends right after `attr` (including padding).
void extend_head_to(blob_buf *buf, const blob_attr *attr, std::size_t raw_len)
{
    // The head's length is set to span from its start to attr's padded end; e.g. head at 0 and
    // attr at 4 with raw length 6 gives 4 + 8 = 12.
    const std::size_t end = offset_of(buf, attr) + pad4(raw_len);
    blob_set_raw_len(buf->head, static_cast<unsigned>(end - offset_of(buf, buf->head)));
}

// info is indexed by attribute id; the type is checked only below BLOB_ATTR_LAST, and a zero
// minlen or maxlen means no bound.
bool accept_child(const blob_attr_info *info, blob_attr *attr)
{
    if (!info)
        return true;
    const blob_attr_info &policy = info[blob_id(attr)];
    const std::size_t len = blob_len(attr);
    if (policy.type < BLOB_ATTR_LAST && !blob_check_type(blob_data(attr), len, static_cast<int>(policy.type)))
        return false;
    if (policy.minlen && len < policy.minlen)
        return false;
    if (policy.maxlen && len > policy.maxlen)
        return false;
    if (policy.validate && !policy.validate(&policy, attr))
        return false;
    return true;
}

// A repeated id overwrites its slot with the later attribute but is counted once, so the result is
// the number of distinct accepted ids.
int parse_children(blob_attr *first, std::size_t rem, blob_attr **data, const blob_attr_info *info, int max)
{
    int found = 0;
    blob_attr *pos;
    __blob_for_each_attr(pos, first, rem)
    {
        const unsigned id = blob_id(pos);
        // A header claiming fewer bytes than itself has no payload to speak of.
        if (blob_raw_len(pos) < sizeof(blob_attr))
            continue;
        if (id >= static_cast<unsigned>(max) || !accept_child(info, pos))
            continue;
        if (!data[id])
            ++found;
        data[id] = pos;
    }
    return found;
}

// Runs before any input check so that rejected input still leaves every slot NULL.
void clear_slots(blob_attr **data, int max)
{
    if (data && max > 0)
        std::fill_n(data, max, nullptr);
}

} // namespace

// Zeroes the bytes from the raw end up to the next 4-byte boundary; e.g. raw length 5 clears 3
// bytes.
void blob_fill_pad(blob_attr *attr)
{
    const std::size_t raw = blob_raw_len(attr);
    std::memset(reinterpret_cast<char *>(attr) + raw, 0, pad4(raw) - raw);
}

void blob_set_raw_len(blob_attr *attr, unsigned int len)
{
    // Keeps the id bits of the header word and replaces only the length bits.
    const std::uint32_t word = be32_to_cpu(attr->id_len);
    attr->id_len = cpu_to_be32((word & ~static_cast<std::uint32_t>(BLOB_ATTR_LEN_MASK)) | (len & BLOB_ATTR_LEN_MASK));
}

bool blob_attr_equal(const blob_attr *a1, const blob_attr *a2)
{
    // Two NULLs are equal; one NULL against a non-NULL is not.
    if (!a1 || !a2)
        return a1 == a2;
    const std::size_t len = blob_raw_len(a1);
    return len == blob_raw_len(a2) && std::memcmp(a1, a2, len) == 0;
}

bool blob_buf_grow(blob_buf *buf, int required)
{
    if (required < 0)
        required = 0;
    // Refuses growth that would take the whole buffer past max_attr_len.
    if (buf_len(buf) + static_cast<std::size_t>(required) > max_attr_len)
        return false;
    const bool has_head = buf->head && buf->buf;
    // The head is kept as an offset because the grow callback may move the buffer; it is rebuilt
    // from that offset afterwards.
    const std::size_t head_offset = has_head ? offset_of(buf, buf->head) : 0;
    const bool grown = buf->grow ? buf->grow(buf, required) : default_grow(buf, required);
    if (!grown)
        return false;
    if (has_head)
        buf->head = attr_at(buf, head_offset);
    return true;
}

int blob_buf_init(blob_buf *buf, int id)
{
    // A buffer without storage starts from length 0; existing storage is reused as it is.
    if (!buf->buf)
        buf->buflen = 0;
    buf->head = nullptr;
    if (buf_len(buf) < hdr_len && !blob_buf_grow(buf, static_cast<int>(hdr_len - buf_len(buf))))
        return -ENOMEM;
    blob_attr *root = attr_at(buf, 0);
    // The root starts with an empty payload, its length just the header.
    set_header(root, static_cast<unsigned>(id), hdr_len);
    buf->head = root;
    return 0;
}

void blob_buf_free(blob_buf *buf)
{
    std::free(buf->buf);
    buf->buf = nullptr;
    buf->head = nullptr;
    buf->buflen = 0;
}

// Appends the attribute and grows the current head to cover it.
blob_attr *blob_new(blob_buf *buf, int id, int payload)
{
    if (payload < 0)
        return nullptr;
    blob_attr *attr = append_uncounted(buf, static_cast<unsigned>(id), static_cast<std::size_t>(payload));
    if (attr)
        extend_head_to(buf, attr, blob_raw_len(attr));
    return attr;
}

void *blob_nest_start(blob_buf *buf, int id)
{
    if (!buf->head)
        return nullptr;
    // The cookie encodes the parent's offset rather than a pointer, so it stays valid when the
    // buffer is reallocated.
    const std::size_t parent = offset_of(buf, buf->head);
    blob_attr *child = blob_new(buf, id, 0);
    if (!child)
        return nullptr;
    // The new child becomes head, so later puts land inside it until blob_nest_end.
    buf->head = child;
    return cookie_from_offset(parent);
}

void blob_nest_end(blob_buf *buf, void *cookie)
{
    if (!cookie || !buf->head)
        return;
    const std::size_t parent = offset_from_cookie(cookie);
    const std::size_t child = offset_of(buf, buf->head);
    // A parent always starts before its open child; anything else is not a cookie of ours.
    if (parent >= child)
        return;
    blob_attr *parent_attr = attr_at(buf, parent);
    // Puts made inside the child never extended the parent, so the parent's length is set here to
    // reach the child's padded end.
    blob_set_raw_len(parent_attr, static_cast<unsigned>(child + blob_pad_len(buf->head) - parent));
    buf->head = parent_attr;
}

blob_attr *blob_put(blob_buf *buf, int id, const void *ptr, unsigned int len)
{
    // A NULL pointer is accepted only with a zero length.
    if ((!ptr && len) || len > max_attr_len)
        return nullptr;
    blob_attr *attr = blob_new(buf, id, static_cast<int>(len));
    if (attr && len)
        std::memcpy(blob_data(attr), ptr, len);
    return attr;
}

blob_attr *blob_put_raw(blob_buf *buf, const void *ptr, unsigned int len)
{
    // Copies a complete attribute, header included; the id 0 passed below is overwritten by the
    // copy.
    if (!ptr || len < hdr_len || len > max_attr_len)
        return nullptr;
    blob_attr *attr = append_uncounted(buf, 0, len - hdr_len);
    if (!attr)
        return nullptr;
    std::memcpy(attr, ptr, len);
    // Zeroes the bytes between len and its 4-byte boundary.
    std::memset(reinterpret_cast<char *>(attr) + len, 0, pad4(len) - len);
    extend_head_to(buf, attr, len);
    return attr;
}

bool blob_check_type(const void *ptr, unsigned int len, int type)
{
    switch (type) {
    case BLOB_ATTR_INT8: return len == 1;
    case BLOB_ATTR_INT16: return len == 2;
    case BLOB_ATTR_INT32: return len == 4;
    case BLOB_ATTR_INT64: return len == 8;
    // A double needs at least 8 bytes, not exactly 8.
    case BLOB_ATTR_DOUBLE: return len >= 8;
    // A string needs at least one byte, and its last byte must be NUL.
    case BLOB_ATTR_STRING: return len >= 1 && static_cast<const char *>(ptr)[len - 1] == '\0';
    case BLOB_ATTR_UNSPEC:
    case BLOB_ATTR_NESTED:
    case BLOB_ATTR_BINARY: return true;
    // Unknown type values fail the check.
    default: return false;
    }
}

int blob_parse(blob_attr *attr, blob_attr **data, const blob_attr_info *info, int max)
{
    clear_slots(data, max);
    if (!attr || !data || max <= 0 || blob_raw_len(attr) < hdr_len)
        return 0;
    return parse_children(static_cast<blob_attr *>(blob_data(attr)), blob_len(attr), data, info, max);
}

// attr_len bounds the outer attribute's claimed raw length, so a header claiming more than the
// buffer holds yields 0.
int blob_parse_untrusted(blob_attr *attr, size_t attr_len, blob_attr **data, const blob_attr_info *info, int max)
{
    clear_slots(data, max);
    if (!attr || !data || max <= 0 || attr_len < hdr_len)
        return 0;
    const std::size_t raw = blob_raw_len(attr);
    if (raw < hdr_len || raw > attr_len)
        return 0;
    return parse_children(static_cast<blob_attr *>(blob_data(attr)), raw - hdr_len, data, info, max);
}

blob_attr *blob_memdup(blob_attr *attr)
{
    if (!attr || blob_raw_len(attr) < hdr_len)
        return nullptr;
    const std::size_t raw = blob_raw_len(attr);
    // Allocates the padded size and zeroes the pad, so the copy can be walked like an attribute
    // inside a buffer.
    auto *copy = static_cast<blob_attr *>(std::malloc(pad4(raw)));
    if (!copy)
        return nullptr;
    std::memcpy(copy, attr, raw);
    blob_fill_pad(copy);
    return copy;
}
