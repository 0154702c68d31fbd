// Fault injection for the writer's tests. Only the test build of imgflash (IMGFLASH_TEST_HOOKS)
// reads these from its environment; in imgflash itself they are constants the compiler folds
// away.
//
//   IMGFLASH_FAIL=STEP         make one step of the write fail:
//                              invalidate        the running bank's kernel header is not
//                                                invalidated (a write over the running bank)
//                              rootfs, kernel    the last block of that payload is not written
//                              header            the kernel header is not written
//                              invalidate-sync, rootfs-sync, kernel-sync, header-sync
//                                                that flush fails
//                              readback          the header read back differs
//                              changed           the image file changes after its check
//                                                (one byte of the last section's payload)
//   IMGFLASH_CUT=N             the power fails once N bytes have gone to the flash: the write
//                              that crosses N puts down only its first bytes, and the writer
//                              dies there (SIGKILL)
//   IMGFLASH_CUT_LOSES=unflushed   with the cut, whatever was written to a partition since its
//                              last flush is lost as well (the cache had not written it back)
//   IMGFLASH_REBOOT_DELAY=S    seconds before the reboot (2 otherwise); the test build's reboot
//                              child ends after the reboot command instead of waiting for it
#pragma once

namespace imgflash::hooks {

enum class Step {
    invalidate_write,
    invalidate_sync,
    rootfs_write,
    rootfs_sync,
    kernel_write,
    kernel_sync,
    header_write,
    header_sync,
    readback,
    image_changed,
};

#ifdef IMGFLASH_TEST_HOOKS
bool fail(Step step);
void change_byte(const char *path, unsigned long long pos);
unsigned reboot_delay();
// How many of the `want` bytes about to be written at pos of the partition open as fd reach it
// before the power fails.
unsigned long long flash_write_through(int fd, unsigned long long pos, unsigned long long want);
// The partition open as fd has been flushed.
void flash_flushed(int fd);
// The power fails now.
[[noreturn]] void power_cut();
inline constexpr bool kWaitAfterReboot = false;
#else
constexpr bool fail(Step) { return false; }
constexpr void change_byte(const char *, unsigned long long) {}
constexpr unsigned reboot_delay() { return 2; }
constexpr unsigned long long flash_write_through(int, unsigned long long,
                                                 unsigned long long want)
{
    return want;
}
constexpr void flash_flushed(int) {}
inline void power_cut() {}
inline constexpr bool kWaitAfterReboot = true;
#endif

// A test build made for the router itself never restarts the machine it runs on.
#if defined(IMGFLASH_TEST_HOOKS) && defined(IMGFLASH_TEST_NO_REBOOT)
inline constexpr bool kReboot = false;
#else
inline constexpr bool kReboot = true;
#endif

} // namespace imgflash::hooks
