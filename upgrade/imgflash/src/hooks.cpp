// Test build only: see hooks.h.
#include "hooks.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace imgflash::hooks {
namespace {

// Indexed by Step's value, so the order must match that enum; fail() compares IMGFLASH_FAIL with
// these exact names.
constexpr std::string_view kNames[] = {
    "invalidate", "invalidate-sync", "rootfs", "rootfs-sync", "kernel", "kernel-sync",
    "header", "header-sync", "readback", "changed",
};

// What a write replaced, to be put back when the power fails before its partition is flushed.
struct Unflushed {
    int fd;
    unsigned long long pos;
    // What the partition held before the write; shorter than the write when the read reached the
    // end of the partition.
    std::vector<std::uint8_t> before;
};

struct Cut {
    bool armed = false;
    unsigned long long at = 0;      // bytes that reach the flash before the power fails
    bool loses_unflushed = false;
    unsigned long long written = 0; // so far
    std::vector<Unflushed> unflushed;
};

Cut &cut()
{
    // The environment is read once, on first use; later changes are ignored. Example: a
    // non-numeric IMGFLASH_CUT parses as 0, which arms a cut before the first byte.
    static Cut c = [] {
        Cut c;
        if (const char *at = std::getenv("IMGFLASH_CUT"); at != nullptr && *at != '\0') {
            c.armed = true;
            c.at = std::strtoull(at, nullptr, 10);
        }
        const char *loses = std::getenv("IMGFLASH_CUT_LOSES");
        c.loses_unflushed = loses != nullptr && std::string_view(loses) == "unflushed";
        return c;
    }();
    return c;
}

} // namespace

bool fail(Step step)
{
    const char *want = std::getenv("IMGFLASH_FAIL");
    // Read on every call; only a whole-name match fails the step.
    return want != nullptr && kNames[static_cast<int>(step)] == want;
}

void change_byte(const char *path, unsigned long long pos)
{
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    std::uint8_t b = 0;
    if (fd >= 0 && ::pread(fd, &b, 1, off_t(pos)) == 1) {
        // Flips the lowest bit. Nothing changes if the file cannot be opened or pos lies past its
        // end.
        b ^= 0x01;
        (void)::pwrite(fd, &b, 1, off_t(pos));
    }
    if (fd >= 0)
        ::close(fd);
}

unsigned reboot_delay()
{
    const char *text = std::getenv("IMGFLASH_REBOOT_DELAY");
    return text != nullptr && *text != '\0' ? unsigned(std::strtoul(text, nullptr, 10)) : 2;
}

unsigned long long flash_write_through(int fd, unsigned long long pos, unsigned long long want)
{
    Cut &c = cut();
    if (!c.armed)
        return want;
    // The old bytes are saved before the caller writes, so power_cut can put them back.
    if (c.loses_unflushed) {
        Unflushed u{fd, pos, std::vector<std::uint8_t>(want)};
        const ssize_t n = ::pread(fd, u.before.data(), want, off_t(pos));
        u.before.resize(n > 0 ? std::size_t(n) : 0);
        c.unflushed.push_back(std::move(u));
    }
    // Example: at 100, written 90, want 16 gives 10 bytes through; every later call gives 0.
    const unsigned long long left = c.at > c.written ? c.at - c.written : 0;
    const unsigned long long through = want < left ? want : left;
    c.written += through;
    return through;
}

void flash_flushed(int fd)
{
    // Once flushed, that partition's writes survive a cut, so their saved bytes are dropped.
    std::erase_if(cut().unflushed, [fd](const Unflushed &u) { return u.fd == fd; });
}

void power_cut()
{
    Cut &c = cut();
    // Restored newest first, so where writes overlapped the oldest content ends up on the flash.
    for (auto it = c.unflushed.rbegin(); it != c.unflushed.rend(); ++it)
        (void)::pwrite(it->fd, it->before.data(), it->before.size(), off_t(it->pos));
    ::kill(::getpid(), SIGKILL);
    // Keeps the function from returning while the signal is delivered, as noreturn requires.
    for (;;)
        ::pause();
}

} // namespace imgflash::hooks
