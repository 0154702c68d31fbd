// Named, typed values on top of blob attributes: validation, policy parsing and building.

#include "libubox/blobmsg.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "blob_internal.h"

using namespace ubox::detail;

namespace {

constexpr std::size_t hdr_len = sizeof(blob_attr);

// Validates the value of a blobmsg type; `data` points at `len` readable bytes.
bool value_ok(unsigned type, const char *data, std::size_t len)
{
    // Fixed-width integers need exactly their size and a double at least 8 bytes. A string must
    // end in a NUL as the last byte of its value, so "ab" stored as 3 bytes passes and 2 bytes
    // fails. Containers pass without their children being looked at. Any unknown id fails.
    switch (type) {
    case BLOBMSG_TYPE_INT8: return len == 1;
    case BLOBMSG_TYPE_INT16: return len == 2;
    case BLOBMSG_TYPE_INT32: return len == 4;
    case BLOBMSG_TYPE_INT64: return len == 8;
    case BLOBMSG_TYPE_DOUBLE: return len >= 8;
    case BLOBMSG_TYPE_STRING: return len >= 1 && data[len - 1] == '\0';
    case BLOBMSG_TYPE_UNSPEC:
    case BLOBMSG_TYPE_ARRAY:
    case BLOBMSG_TYPE_TABLE: return true;
    default: return false;
    }
}

// `wanted` is a policy type. UNSPEC accepts anything, and BLOBMSG_CAST_INT64 accepts any of the
// four integer widths, so the caller must read the value by its actual id.
bool type_matches(int wanted, unsigned actual)
{
    switch (wanted) {
    case BLOBMSG_TYPE_UNSPEC: return true;
    case BLOBMSG_CAST_INT64:
        return actual == BLOBMSG_TYPE_INT64 || actual == BLOBMSG_TYPE_INT32 || actual == BLOBMSG_TYPE_INT16 ||
               actual == BLOBMSG_TYPE_INT8;
    default: return actual == static_cast<unsigned>(wanted);
    }
}

bool name_equals(const blob_attr *attr, const char *name)
{
    const auto *hdr = static_cast<const blobmsg_hdr *>(blob_data(attr));
    const std::size_t len = blobmsg_namelen(hdr);
    // The lengths are compared first, so a policy name that is only a prefix of the stored name
    // (or the reverse) does not match.
    return std::strlen(name) == len && std::memcmp(hdr->name, name, len) == 0;
}

// Appends an extended attribute with its name header and `payload` value bytes; returns
// the attribute and (through `data`) where its value goes. Counted in the head like blob_new.
blob_attr *new_named(blob_buf *buf, int type, const char *name, std::size_t payload, void **data)
{
    // A null name is stored as an empty name, with name length 0.
    if (!name)
        name = "";
    const std::size_t namelen = std::strlen(name);
    // The name length must fit the 16-bit header field. The payload is bounded on its own first,
    // so the later sum cannot wrap.
    if (namelen > UINT16_MAX || payload > max_attr_len)
        return nullptr;
    const std::size_t hdrlen = static_cast<std::size_t>(blobmsg_hdrlen(static_cast<unsigned>(namelen)));
    if (hdrlen + payload > max_attr_len)
        return nullptr;
    // blob_new counts the new attribute in the current head and may move the buffer, so only
    // `attr` and pointers taken after this call are valid.
    blob_attr *attr = blob_new(buf, type, static_cast<int>(hdrlen + payload));
    if (!attr)
        return nullptr;
    // The extended flag is what the check functions and blobmsg_name use to tell that a name
    // header precedes the value.
    set_extended(attr);
    auto *hdr = static_cast<char *>(blob_data(attr));
    ubox_store_be16(hdr, static_cast<std::uint16_t>(namelen));
    std::memcpy(hdr + sizeof(blobmsg_hdr), name, namelen);
    // NUL terminator and header padding: the buffer may hold bytes of an earlier message.
    std::memset(hdr + sizeof(blobmsg_hdr) + namelen, 0, hdrlen - sizeof(blobmsg_hdr) - namelen);
    if (data)
        *data = hdr + hdrlen;
    return attr;
}

// The attribute appended after the current head but not counted in it (string buffers).
blob_attr *pending_attr(blob_buf *buf)
{
    return blob_next(buf->head);
}

} // namespace

bool blobmsg_check_attr_len(const blob_attr *attr, bool name, size_t len)
{
    // `len` is how many bytes are readable from `attr`. The raw length must cover at least the
    // header and must not exceed `len`, so a claimed length can never lead past the caller's
    // bounds.
    if (!attr || len < hdr_len)
        return false;
    const std::size_t raw = blob_raw_len(attr);
    if (raw < hdr_len || raw > len)
        return false;

    const char *data = static_cast<const char *>(blob_data(attr));
    std::size_t data_len = raw - hdr_len;
    // For named attributes, the name header must fit and the byte after the name must be NUL. The
    // value is then checked on what remains after the padded header. Requiring a name (`name`
    // true) rejects unnamed attributes and empty names.
    if (blob_is_extended(attr)) {
        if (data_len < sizeof(blobmsg_hdr))
            return false;
        const std::size_t namelen = blobmsg_namelen(reinterpret_cast<const blobmsg_hdr *>(data));
        if (name && namelen == 0)
            return false;
        const std::size_t hdrlen = static_cast<std::size_t>(blobmsg_hdrlen(static_cast<unsigned>(namelen)));
        if (data_len < hdrlen || data[sizeof(blobmsg_hdr) + namelen] != '\0')
            return false;
        data += hdrlen;
        data_len -= hdrlen;
    } else if (name) {
        return false;
    }

    return value_ok(blob_id(attr), data, data_len);
}

bool blobmsg_check_attr(const blob_attr *attr, bool name)
{
    // The attribute's own length is used as the bound. This only checks it is consistent with
    // itself, not that it fits inside any container.
    return attr && blobmsg_check_attr_len(attr, name, blob_raw_len(attr));
}

int blobmsg_check_array_len(const blob_attr *attr, enum blobmsg_type type, size_t len)
{
    // Returns the number of children, or -1. Children of a table must be named, while array
    // children need not be. A `type` other than UNSPEC must match the id of every child.
    if (!blobmsg_check_attr_len(attr, false, len))
        return -1;
    const unsigned id = blob_id(attr);
    if (id != BLOBMSG_TYPE_TABLE && id != BLOBMSG_TYPE_ARRAY)
        return -1;
    const bool names = id == BLOBMSG_TYPE_TABLE;

    int count = 0;
    std::size_t rem = blobmsg_data_len(attr);
    blob_attr *pos;
    __blob_for_each_attr(pos, blobmsg_data(attr), rem)
    {
        // Each child is checked against the bytes left in the container, so one that claims more
        // than remains fails the whole check.
        if (!blobmsg_check_attr_len(pos, names, rem))
            return -1;
        if (type != BLOBMSG_TYPE_UNSPEC && blob_id(pos) != static_cast<unsigned>(type))
            return -1;
        ++count;
    }
    return count;
}

int blobmsg_check_array(const blob_attr *attr, enum blobmsg_type type)
{
    return attr ? blobmsg_check_array_len(attr, type, blob_raw_len(attr)) : -1;
}

bool blobmsg_check_attr_list_len(const blob_attr *attr, int type, size_t len)
{
    return blobmsg_check_array_len(attr, static_cast<enum blobmsg_type>(type), len) >= 0;
}

bool blobmsg_check_attr_list(const blob_attr *attr, int type)
{
    return blobmsg_check_array(attr, static_cast<enum blobmsg_type>(type)) >= 0;
}

int blobmsg_parse(const blobmsg_policy *policy, int policy_len, blob_attr **tb, void *data, unsigned int len)
{
    // The table is cleared before anything else, so slots stay null even when the call fails. An
    // error can leave slots filled by the attributes before the bad one.
    if (policy_len > 0)
        std::fill_n(tb, policy_len, nullptr);
    if (!data || !len)
        return -EINVAL;

    std::size_t rem = len;
    blob_attr *pos;
    __blob_for_each_attr(pos, data, rem)
    {
        if (!blobmsg_check_attr_len(pos, false, rem))
            return -1;
        // Unnamed attributes cannot match a policy name and are passed over.
        if (!blob_is_extended(pos))
            continue;
        const unsigned type = blob_id(pos);
        for (int i = 0; i < policy_len; ++i) {
            // A slot already filled is skipped, so the first attribute with a given name wins and
            // later duplicates are ignored. One attribute may fill several slots if several
            // policies share its name and type.
            if (!policy[i].name || tb[i] || !type_matches(policy[i].type, type))
                continue;
            if (name_equals(pos, policy[i].name))
                tb[i] = pos;
        }
    }
    return 0;
}

// Positional: the k-th attribute of policy k's type fills slot k (names play no part);
// attributes of other types are passed over without being looked at, an invalid one of the
// wanted type is an error. An empty array fills nothing.
int blobmsg_parse_array(const blobmsg_policy *policy, int policy_len, blob_attr **tb, void *data, unsigned int len)
{
    if (policy_len > 0)
        std::fill_n(tb, policy_len, nullptr);
    // A null buffer with length 0 is an empty array, so it returns 0 with all slots null.
    if (!data)
        return len ? -EINVAL : 0;

    int next = 0;
    std::size_t rem = len;
    blob_attr *pos;
    __blob_for_each_attr(pos, data, rem)
    {
        if (next >= policy_len)
            break;
        if (!type_matches(policy[next].type, blob_id(pos)))
            continue;
        // Validation happens only after a type match, and the loop stops once every slot is
        // filled. Attributes after that point are never checked.
        if (!blobmsg_check_attr_len(pos, false, rem))
            return -1;
        tb[next++] = pos;
    }
    return 0;
}

int blobmsg_add_field(blob_buf *buf, int type, const char *name, const void *data, unsigned int len)
{
    // A zero length with null data is allowed and adds a name-only attribute, as JSON null does.
    if (!data && len)
        return -1;
    void *dest = nullptr;
    if (!new_named(buf, type, name, len, &dest))
        return -1;
    if (len)
        std::memcpy(dest, data, len);
    return 0;
}

void *blobmsg_open_nested(blob_buf *buf, const char *name, bool array)
{
    if (!buf->head)
        return nullptr;
    // The parent is kept as an offset taken before new_named, because blob_new may reallocate and
    // move the buffer.
    const std::size_t parent = offset_of(buf, buf->head);
    blob_attr *attr = new_named(buf, array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE, name, 0, nullptr);
    if (!attr)
        return nullptr;
    // The new container becomes the head, so everything added until it is closed is counted in it.
    buf->head = attr;
    return cookie_from_offset(parent);
}

void *blobmsg_alloc_string_buffer(blob_buf *buf, const char *name, unsigned int maxlen)
{
    if (!buf->head)
        return nullptr;
    // Reserve room for the value, but leave the attribute out of the head until
    // blobmsg_add_string_buffer() knows the final length.
    const std::size_t head_len = blob_raw_len(buf->head);
    void *dest = nullptr;
    // new_named counts the whole reservation in the head and in the attribute. Both lengths are
    // put back below: the head to its old length, and the attribute to its header only, e.g.
    // maxlen 10 makes the raw length 10 smaller. blobmsg_add_string_buffer adds the real string
    // length later.
    blob_attr *attr = new_named(buf, BLOBMSG_TYPE_STRING, name, maxlen, &dest);
    if (!attr)
        return nullptr;
    blob_set_raw_len(buf->head, static_cast<unsigned>(head_len));
    blob_set_raw_len(attr, static_cast<unsigned>(blob_raw_len(attr) - maxlen));
    // The value starts as "", so committing without writing gives an empty string.
    if (maxlen)
        static_cast<char *>(dest)[0] = '\0';
    return dest;
}

void *blobmsg_realloc_string_buffer(blob_buf *buf, unsigned int maxlen)
{
    if (!buf->head)
        return nullptr;
    const std::size_t value = offset_of(buf, blobmsg_data(pending_attr(buf)));
    // The end of the value is rounded up to 4 bytes, e.g. a value offset of 20 with maxlen 7 needs
    // 28 bytes. Only the shortfall is requested.
    const std::size_t needed = pad4(value + maxlen);
    const std::size_t have = static_cast<std::size_t>(buf->buflen);
    if (needed > have && !blob_buf_grow(buf, static_cast<int>(needed - have)))
        return nullptr;
    // The pointer is fetched again because growing may move the buffer. Pointers from earlier
    // calls must not be used after this.
    return blobmsg_data(pending_attr(buf));
}

void blobmsg_add_string_buffer(blob_buf *buf)
{
    if (!buf->head)
        return;
    blob_attr *attr = pending_attr(buf);
    auto *value = static_cast<char *>(blobmsg_data(attr));
    // `room` runs from the value to the end of the allocation. If no NUL is found there, the last
    // byte is overwritten with one, truncating the string.
    const std::size_t room = static_cast<std::size_t>(buf->buflen) - offset_of(buf, value);
    if (room == 0)
        return;
    // Never run past the allocation, even if the caller forgot the terminator.
    std::size_t len = strnlen(value, room);
    if (len == room)
        value[--len] = '\0';
    // The raw length grows by the string plus its NUL, e.g. "abc" adds 4. Padding is zeroed only
    // when the padded attribute still lies inside the buffer.
    blob_set_raw_len(attr, static_cast<unsigned>(blob_raw_len(attr) + len + 1));
    if (offset_of(buf, attr) + blob_pad_len(attr) <= static_cast<std::size_t>(buf->buflen))
        blob_fill_pad(attr);
    // The head now spans its own padded length plus the padded string attribute, which makes the
    // pending attribute part of it.
    blob_set_raw_len(buf->head, static_cast<unsigned>(blob_pad_len(buf->head) + blob_pad_len(attr)));
}

int blobmsg_vprintf(blob_buf *buf, const char *name, const char *format, va_list arg)
{
    va_list measure;
    // The first vsnprintf consumes a copy of `arg`, because a va_list cannot be read twice. The
    // original stays for the real write.
    va_copy(measure, arg);
    const int len = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (len < 0)
        return -1;

    // The length from the measuring call excludes the NUL, so one more byte is reserved for it.
    auto *dest = static_cast<char *>(blobmsg_alloc_string_buffer(buf, name, static_cast<unsigned>(len) + 1));
    if (!dest)
        return -1;
    const int written = std::vsnprintf(dest, static_cast<std::size_t>(len) + 1, format, arg);
    if (written < 0)
        return -1;
    blobmsg_add_string_buffer(buf);
    return written;
}

int blobmsg_printf(blob_buf *buf, const char *name, const char *format, ...)
{
    va_list arg;
    va_start(arg, format);
    const int ret = blobmsg_vprintf(buf, name, format, arg);
    va_end(arg);
    return ret;
}
