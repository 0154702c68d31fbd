// Growable arrays for the bus libraries, the command line and the daemon's I/O: they are built
// without the C++ runtime library (no exceptions, no operator new), so memory comes from
// malloc and a failed allocation is reported to the caller instead of thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace ubox::detail {

// A growable array of trivially copyable elements.
template <typename T> class GrowBuf {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowBuf() = default;
    GrowBuf(const GrowBuf &) = delete;
    GrowBuf &operator=(const GrowBuf &) = delete;
    GrowBuf(GrowBuf &&o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_)
    {
        o.p_ = nullptr, o.n_ = o.cap_ = 0;
    }
    GrowBuf &operator=(GrowBuf &&o) noexcept
    {
        if (this != &o) {
            std::free(p_);
            p_ = o.p_, n_ = o.n_, cap_ = o.cap_;
            o.p_ = nullptr, o.n_ = o.cap_ = 0;
        }
        return *this;
    }
    ~GrowBuf() { std::free(p_); }

    // Room for at least `want` elements; false if memory ran out (the contents stay).
    bool reserve(std::size_t want)
    {
        if (want <= cap_)
            return true;
        std::size_t cap = cap_ ? cap_ : 16;
        while (cap < want)
            cap = cap * 2 > cap ? cap * 2 : want;
        if (cap > SIZE_MAX / sizeof(T))
            return false;
        void *p = std::realloc(p_, cap * sizeof(T));
        if (!p)
            return false;
        p_ = static_cast<T *>(p);
        cap_ = cap;
        return true;
    }
    // Exactly `cap` elements of room (at least the current size); false if memory ran out.
    bool set_capacity(std::size_t cap)
    {
        if (cap < n_)
            cap = n_;
        if (cap == cap_)
            return true;
        if (cap == 0) {
            release();
            return true;
        }
        void *p = std::realloc(p_, cap * sizeof(T));
        if (!p)
            return false;
        p_ = static_cast<T *>(p);
        cap_ = cap;
        return true;
    }
    // `n` more elements at the end, uninitialised; nullptr if memory ran out.
    T *extend(std::size_t n)
    {
        if (n > SIZE_MAX - n_ || !reserve(n_ + n))
            return nullptr;
        T *at = p_ + n_;
        n_ += n;
        return at;
    }
    bool append(const T *src, std::size_t n)
    {
        T *at = extend(n);
        if (!at)
            return false;
        if (n)
            std::memcpy(static_cast<void *>(at), src, n * sizeof(T));
        return true;
    }
    bool push_back(const T &v) { return append(&v, 1); }
    void pop_back() { --n_; }
    void resize_down(std::size_t n) { n_ = n < n_ ? n : n_; }
    // Remove `n` elements starting at `at`, keeping the order of the rest.
    void erase(std::size_t at, std::size_t n = 1)
    {
        std::memmove(static_cast<void *>(p_ + at), p_ + at + n, (n_ - at - n) * sizeof(T));
        n_ -= n;
    }
    void clear() { n_ = 0; }
    // Hands the malloc'd storage to the caller (who frees it); the buffer is empty afterwards.
    T *take()
    {
        T *p = p_;
        p_ = nullptr;
        n_ = cap_ = 0;
        return p;
    }
    void release()
    {
        std::free(p_);
        p_ = nullptr;
        n_ = cap_ = 0;
    }

    T *data() { return p_; }
    const T *data() const { return p_; }
    std::size_t size() const { return n_; }
    std::size_t capacity() const { return cap_; }
    bool empty() const { return n_ == 0; }
    T &operator[](std::size_t i) { return p_[i]; }
    const T &operator[](std::size_t i) const { return p_[i]; }
    T &back() { return p_[n_ - 1]; }
    T *begin() { return p_; }
    T *end() { return p_ + n_; }
    const T *begin() const { return p_; }
    const T *end() const { return p_ + n_; }

private:
    T *p_ = nullptr;
    std::size_t n_ = 0, cap_ = 0;
};

} // namespace ubox::detail
