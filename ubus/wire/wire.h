// Message framing shared by the bus daemon and the client library: attribute table of a
// message, validation of the 12 bytes that start every message, and a builder for outgoing
// messages.
#pragma once

#include <libubox/blobmsg.h>
#include <ubusmsg.h>

#include <cstdint>
#include <cstring>
#include <sys/types.h>
#include <string_view>
#include <vector>

namespace ubus_wire {

constexpr size_t kHeaderSize = sizeof(ubus_msghdr);
constexpr size_t kPreambleSize = kHeaderSize + sizeof(blob_attr);

using AttrTable = blob_attr *[UBUS_ATTR_MAX];

// Length of the root attribute's payload announced by a 12-byte preamble, or -1 when the
// announced size is not acceptable (shorter than a header or longer than the bus allows).
long root_payload_len(const uint8_t *preamble);

// Fill `tb` from the children of a root attribute whose payload is `len` bytes: attributes
// of unknown ids are ignored, those failing their type check count as absent, the last
// valid occurrence wins.
void parse_attrs(const void *payload, size_t len, AttrTable tb);

// recvmsg that also picks up one passed descriptor into *fd (further ones are closed).
ssize_t recv_with_fd(int sock, void *buf, size_t len, int flags, int *fd);
// sendmsg of len bytes, passing fd along when it is not negative.
ssize_t send_with_fd(int sock, const void *buf, size_t len, int fd, int flags);

inline uint32_t attr_u32(const blob_attr *a) { return blob_get_u32(a); }
inline const char *attr_str(const blob_attr *a) { return blob_get_string(a); }

// Builds one message: header + root attribute (id 0) with plain child attributes.
class Builder {
public:
    Builder() { reset(0, 0, 0); }

    Builder &reset(uint8_t type, uint16_t seq, uint32_t peer)
    {
        buf_.resize(kPreambleSize);
        buf_[0] = 0;
        buf_[1] = type;
        ubox_store_be16(&buf_[2], seq);
        ubox_store_be32(&buf_[4], peer);
        return *this;
    }

    Builder &put(int id, const void *data, size_t len)
    {
        size_t off = buf_.size();
        size_t padded = (len + 4 + 3) & ~size_t(3);
        buf_.resize(off + padded, 0);
        ubox_store_be32(&buf_[off], (uint32_t(id) << BLOB_ATTR_ID_SHIFT) | uint32_t(len + 4));
        if (len && data)
            std::memcpy(&buf_[off + 4], data, len);
        return *this;
    }
    Builder &put_u32(int id, uint32_t v)
    {
        uint8_t b[4];
        ubox_store_be32(b, v);
        return put(id, b, 4);
    }
    Builder &put_u8(int id, uint8_t v) { return put(id, &v, 1); }
    Builder &put_string(int id, std::string_view s)
    {
        size_t off = buf_.size();
        put(id, nullptr, s.size() + 1);
        std::memcpy(&buf_[off + 4], s.data(), s.size());
        return *this;
    }
    // Append a whole attribute (header and payload) as it stands.
    Builder &put_raw(const blob_attr *a)
    {
        size_t off = buf_.size();
        size_t raw = blob_raw_len(a);
        buf_.resize(off + ((raw + 3) & ~size_t(3)), 0);
        std::memcpy(&buf_[off], a, raw);
        return *this;
    }
    // Start a nested attribute; returns its offset for end_nest().
    size_t begin_nest(int id)
    {
        size_t off = buf_.size();
        put(id, nullptr, 0);
        return off;
    }
    void end_nest(size_t off)
    {
        uint32_t hdr = ubox_load_be32(&buf_[off]) & ~uint32_t(BLOB_ATTR_LEN_MASK);
        ubox_store_be32(&buf_[off], hdr | uint32_t(buf_.size() - off));
    }

    // Finished message bytes (the root length is written here).
    std::vector<uint8_t> &finish()
    {
        ubox_store_be32(&buf_[kHeaderSize], uint32_t(buf_.size() - kHeaderSize));
        return buf_;
    }
    // Size of the padded root payload once finished.
    size_t payload_len() const { return buf_.size() - kPreambleSize; }

private:
    std::vector<uint8_t> buf_;
};

} // namespace ubus_wire
