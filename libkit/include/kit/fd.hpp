// Owners of open descriptors and stdio streams: closed when the owner goes, or on purpose with
// close(), which tells whether the last buffered write landed. Header-only.
#pragma once

#include <cstdio>
#include <memory>
#include <utility>

#include <unistd.h>

namespace kit {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now; false when close() reports an error (a write that did not land).
    bool close() noexcept
    {
        const int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

struct FileClose {
    void operator()(std::FILE *f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

inline File open_file(const char *path, const char *mode) noexcept
{
    return File(path != nullptr ? std::fopen(path, mode) : nullptr);
}

// Closes a stream on purpose; false when its buffered writes did not land.
inline bool close_file(File &file) noexcept
{
    return !file || std::fclose(file.release()) == 0;
}

} // namespace kit
