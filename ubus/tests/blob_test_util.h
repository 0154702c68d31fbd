// Helpers shared by the blob/blobmsg/JSON unit tests.
#pragma once

#include <gtest/gtest.h>

#include <libubox/blobmsg.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace blobtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(const void *ptr, std::size_t len)
{
    const auto *p = static_cast<const std::uint8_t *>(ptr);
    return Bytes(p, p + len);
}

// "83 00 00 0b" -> bytes (whitespace ignored).
inline Bytes from_hex(std::string_view hex)
{
    Bytes out;
    std::string digits;
    for (char c : hex) {
        if (c == ' ' || c == '\n')
            continue;
        digits += c;
        if (digits.size() == 2) {
            out.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return out;
}

inline std::string to_hex(const Bytes &bytes)
{
    std::string out;
    for (std::uint8_t b : bytes) {
        char text[4];
        std::snprintf(text, sizeof(text), out.empty() ? "%02x" : " %02x", b);
        out += text;
    }
    return out;
}

// Whole attribute including padding.
inline Bytes attr_bytes(const blob_attr *attr)
{
    return bytes_of(attr, blob_pad_len(attr));
}

// A blob_buf that is initialised on construction and freed on destruction.
class Buf {
public:
    explicit Buf(int id = 0) { EXPECT_EQ(blob_buf_init(&b, id), 0); }
    ~Buf() { blob_buf_free(&b); }
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;

    blob_buf *get() { return &b; }
    blob_attr *head() const { return b.head; }
    blob_attr *first() const { return static_cast<blob_attr *>(blob_data(b.head)); }
    // The root's payload: what goes on the wire as the message body.
    Bytes payload() const { return bytes_of(blob_data(b.head), blob_len(b.head)); }

    blob_buf b{};
};

// Exact-size heap copy, so that AddressSanitizer flags any read past its end.
class HeapCopy {
public:
    explicit HeapCopy(const Bytes &bytes, std::size_t len) : data_(new std::uint8_t[len]), size_(len)
    {
        std::copy_n(bytes.begin(), std::min(len, bytes.size()), data_.get());
    }
    explicit HeapCopy(const Bytes &bytes) : HeapCopy(bytes, bytes.size()) {}

    blob_attr *attr() const { return reinterpret_cast<blob_attr *>(data_.get()); }
    void *data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_;
};

} // namespace blobtest
