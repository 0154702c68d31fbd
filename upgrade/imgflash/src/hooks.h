// Fault injection for the writer's tests. Only the test build of imgflash (IMGFLASH_TEST_HOOKS)
// reads these from its environment; in imgflash itself they are constants the compiler folds
// away.
//
//   IMGFLASH_FAIL=STEP         make one step of the write fail:
//                              rootfs, kernel    the last block of that payload is not written
//                              header            the kernel header is not written
//                              rootfs-sync, kernel-sync, header-sync   that flush fails
//                              readback          the header read back differs
//                              changed           the image file changes after its check
//                                                (one byte of the last section's payload)
//   IMGFLASH_REBOOT_DELAY=S    seconds before the reboot (2 otherwise); the test build's reboot
//                              child ends after the reboot command instead of waiting for it
#pragma once

namespace imgflash::hooks {

enum class Step {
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
inline constexpr bool kWaitAfterReboot = false;
#else
constexpr bool fail(Step) { return false; }
constexpr void change_byte(const char *, unsigned long long) {}
constexpr unsigned reboot_delay() { return 2; }
inline constexpr bool kWaitAfterReboot = true;
#endif

// A test build made for the router itself never restarts the machine it runs on.
#if defined(IMGFLASH_TEST_HOOKS) && defined(IMGFLASH_TEST_NO_REBOOT)
inline constexpr bool kReboot = false;
#else
inline constexpr bool kReboot = true;
#endif

} // namespace imgflash::hooks
