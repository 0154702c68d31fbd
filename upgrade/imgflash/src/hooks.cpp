// Test build only: see hooks.h.
#include "hooks.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace imgflash::hooks {
namespace {

constexpr std::string_view kNames[] = {
    "rootfs", "rootfs-sync", "kernel", "kernel-sync", "header", "header-sync", "readback",
    "changed",
};

} // namespace

bool fail(Step step)
{
    const char *want = std::getenv("IMGFLASH_FAIL");
    return want != nullptr && kNames[static_cast<int>(step)] == want;
}

void change_byte(const char *path, unsigned long long pos)
{
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    std::uint8_t b = 0;
    if (fd >= 0 && ::pread(fd, &b, 1, off_t(pos)) == 1) {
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

} // namespace imgflash::hooks
