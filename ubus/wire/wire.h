// Message framing shared by the bus daemon and the client library: attribute table of a
// message, validation of the 12 bytes that start every message, and a builder for outgoing
// messages.
#pragma once

#include <libubox/blobmsg.h>
#include <ubusmsg.h>

#include "../lib/growbuf.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <sys/types.h>

namespace ubus_wire {

constexpr size_t kHeaderSize = sizeof(ubus_msghdr);
constexpr size_t kPreambleSize = kHeaderSize + sizeof(blob_attr);

// The largest root attribute a message may carry, counted the same way on both sides: its own
// 4-byte header and its padding included, the 8-byte message header not. Senders refuse what a
// receiver would refuse.
constexpr size_t kMaxRootLen = UBUS_MAX_MSGLEN;

using AttrTable = blob_attr *[UBUS_ATTR_MAX];

// Length of the root attribute's payload announced by a 12-byte preamble, or -1 when the
// announced size is not acceptable (shorter than a header or longer than the bus allows).
long root_payload_len(const uint8_t *preamble);

// Bytes of the whole message a valid preamble announces (header and root attribute).
inline size_t message_len(const uint8_t *preamble)
{
    return kPreambleSize + size_t(root_payload_len(preamble));
}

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

// One message to send: the 8-byte header and the root attribute (`root_len` bytes), which a
// relayed message takes from where it was received.
struct Frame {
    const uint8_t *hdr;
    const uint8_t *root;
    size_t root_len;
    size_t size() const { return kHeaderSize + root_len; }
};

// Builds one message: header + root attribute (id 0) with plain child attributes. The buffer is
// kept from message to message. Attributes that would take the root past the bus limit are
// not stored: fits() tells.
class Builder {
public:
    Builder() = default;
    Builder(const Builder &) = delete;
    Builder &operator=(const Builder &) = delete;

    Builder &reset(uint8_t type, uint16_t seq, uint32_t peer)
    {
        if (buf_.capacity() > kKeepCapacity)
            buf_.release(); // after a large message
        buf_.clear();
        too_big_ = false;
        no_memory_ = false;
        uint8_t *p = room(kPreambleSize);
        if (p) {
            p[0] = 0;
            p[1] = type;
            ubox_store_be16(p + 2, seq);
            ubox_store_be32(p + 4, peer);
        }
        return *this;
    }

    Builder &put(int id, const void *data, size_t len)
    {
        size_t padded = pad(len + sizeof(blob_attr));
        uint8_t *p = room(padded);
        if (!p)
            return *this;
        header(p, id, len + sizeof(blob_attr));
        if (len && data)
            std::memcpy(p + sizeof(blob_attr), data, len);
        else if (len)
            std::memset(p + sizeof(blob_attr), 0, len);
        std::memset(p + sizeof(blob_attr) + len, 0, padded - sizeof(blob_attr) - len);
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
        size_t padded = pad(s.size() + 1 + sizeof(blob_attr));
        uint8_t *p = room(padded);
        if (!p)
            return *this;
        header(p, id, s.size() + 1 + sizeof(blob_attr));
        std::memcpy(p + sizeof(blob_attr), s.data(), s.size());
        std::memset(p + sizeof(blob_attr) + s.size(), 0, padded - sizeof(blob_attr) - s.size());
        return *this;
    }
    // Append a whole attribute (header and payload) as it stands.
    Builder &put_raw(const blob_attr *a)
    {
        size_t raw = blob_raw_len(a);
        size_t padded = pad(raw);
        uint8_t *p = room(padded);
        if (!p)
            return *this;
        std::memcpy(p, a, raw);
        std::memset(p + raw, 0, padded - raw);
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
        if (off + sizeof(blob_attr) > buf_.size())
            return;
        uint32_t hdr = ubox_load_be32(&buf_[off]) & ~uint32_t(BLOB_ATTR_LEN_MASK);
        ubox_store_be32(&buf_[off], hdr | uint32_t(buf_.size() - off));
    }

    // Whether the whole message was stored and stays within the bus limit.
    bool fits() const { return !too_big_ && !no_memory_ && buf_.size() >= kPreambleSize; }
    // Whether building stopped for lack of memory (rather than size).
    bool out_of_memory() const { return no_memory_; }
    // Root attribute length (its header and padding included) of what is stored.
    size_t root_len() const { return buf_.size() < kHeaderSize ? 0 : buf_.size() - kHeaderSize; }

    // Finished message (the root length is written here); an empty frame unless fits().
    Frame finish()
    {
        if (!fits())
            return Frame{nullptr, nullptr, 0};
        ubox_store_be32(&buf_[kHeaderSize], uint32_t(root_len()));
        return Frame{buf_.data(), buf_.data() + kHeaderSize, root_len()};
    }

private:
    static constexpr size_t kKeepCapacity = 65536;
    static size_t pad(size_t n) { return (n + 3) & ~size_t(3); }
    static void header(uint8_t *p, int id, size_t raw_len)
    {
        ubox_store_be32(p, (uint32_t(id) << BLOB_ATTR_ID_SHIFT) | uint32_t(raw_len));
    }

    // `n` more bytes at the end, or nullptr once the message is over the limit or memory ran out.
    uint8_t *room(size_t n)
    {
        if (too_big_ || no_memory_)
            return nullptr;
        if (n > kHeaderSize + kMaxRootLen - buf_.size()) {
            too_big_ = true;
            return nullptr;
        }
        uint8_t *p = buf_.extend(n);
        if (!p)
            no_memory_ = true;
        return p;
    }

    ubox::detail::GrowBuf<uint8_t> buf_;
    bool too_big_ = false;
    bool no_memory_ = false;
};

} // namespace ubus_wire
