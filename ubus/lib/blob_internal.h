// Helpers shared by blob.cpp and blobmsg.cpp (not installed, not part of the C API).
#pragma once

#include <cstddef>
#include <cstdint>

#include "libubox/blob.h"

namespace ubox::detail {

// Largest raw attribute length, and so the largest buffer a blob_buf may need.
inline constexpr std::size_t max_attr_len = BLOB_ATTR_LEN_MASK;

constexpr std::size_t pad4(std::size_t len)
{
    return (len + BLOB_ATTR_ALIGN - 1) & ~static_cast<std::size_t>(BLOB_ATTR_ALIGN - 1);
}

inline char *buf_base(const blob_buf *buf)
{
    return static_cast<char *>(buf->buf);
}

inline std::size_t offset_of(const blob_buf *buf, const void *ptr)
{
    return static_cast<std::size_t>(static_cast<const char *>(ptr) - buf_base(buf));
}

inline blob_attr *attr_at(const blob_buf *buf, std::size_t offset)
{
    return reinterpret_cast<blob_attr *>(buf_base(buf) + offset);
}

// Nest cookies carry the parent's offset (biased so that offset 0 is not NULL): the buffer
// may move while the nest is open.
inline void *cookie_from_offset(std::size_t offset)
{
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(offset) + BLOB_COOKIE);
}

inline std::size_t offset_from_cookie(const void *cookie)
{
    return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(cookie) - BLOB_COOKIE);
}

inline void set_header(blob_attr *attr, unsigned id, std::size_t raw_len)
{
    const std::uint32_t word = ((static_cast<std::uint32_t>(id) << BLOB_ATTR_ID_SHIFT) & BLOB_ATTR_ID_MASK) |
                               (static_cast<std::uint32_t>(raw_len) & BLOB_ATTR_LEN_MASK);
    attr->id_len = cpu_to_be32(word);
}

inline void set_extended(blob_attr *attr)
{
    attr->id_len |= cpu_to_be32(BLOB_ATTR_EXTENDED);
}

} // namespace ubox::detail
