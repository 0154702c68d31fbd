// Helpers of imgflash's tests: temporary folders and files, driver-file mapping.
#pragma once

#include "libkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace imgflash_test {

using Bytes = std::vector<std::uint8_t>;

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/imgflash-test.XXXXXX";
        if (::mkdtemp(tmpl) != nullptr)
            path_ = tmpl;
    }
    ~TempDir()
    {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

inline void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size())) << path;
    ::close(fd);
}

inline void write_file(const std::string &path, const Bytes &bytes)
{
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

// len bytes at off (fewer at the end of the file; empty when it cannot be read).
inline Bytes read_at(const std::string &path, std::uint64_t off, std::size_t len)
{
    Bytes out(len);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t n = ::pread(fd, out.data(), len, off_t(off));
    ::close(fd);
    out.resize(n > 0 ? std::size_t(n) : 0);
    return out;
}

inline std::string read_file(const std::string &path)
{
    std::string out;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Driver files lead into $PLAT_DRIVER_ROOT only in host builds; in a build for the router they
// are the real ones, which no test may touch.
inline bool driver_files_are_fixtures()
{
    char out[64];
    const char *real = plat_driver_path("/proc/mtd", out, sizeof out);
    return real != nullptr && std::string(real) != "/proc/mtd";
}

#define SKIP_WITHOUT_DRIVER_FIXTURES()                                                     \
    do {                                                                                   \
        if (!imgflash_test::driver_files_are_fixtures())                                   \
            GTEST_SKIP() << "driver files are the real ones in this build";                \
    } while (0)

} // namespace imgflash_test
