#include "writer.h"

#include "apmib.h"
#include "hooks.h"
#include "libkit.h"
#include "log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imgflash {
namespace {

// The image is read and the flash written in blocks of this size.
constexpr std::size_t kBlock = 1024;
// A payload this long holds at most the word that corrects its checksum: nothing to boot.
constexpr std::uint32_t kNoPayload = 2;

using Block = std::array<std::uint8_t, kBlock>;

DevicePath device_path(const char *text)
{
    DevicePath p{};
    std::strncpy(p.data(), text, p.size() - 1);
    return p;
}

int open_device(const char *path, int flags)
{
    return plat_driver_open(path, flags | O_CLOEXEC | O_LARGEFILE, 0);
}

// Reads until buf is full, the file ends or an error: the bytes read, or -1 when an error came
// before any byte.
ssize_t read_at(int fd, std::span<std::uint8_t> buf, std::uint64_t pos)
{
    std::size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, off_t(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done > 0 ? ssize_t(done) : -1;
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

// Writes all of buf: the bytes written, or -1 when an error came before any byte.
ssize_t write_at(int fd, std::span<const std::uint8_t> buf, std::uint64_t pos)
{
    std::size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n = ::pwrite(fd, buf.data() + done, buf.size() - done, off_t(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done > 0 ? ssize_t(done) : -1;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

// Every write to the flash goes through here (in the test build, past a power cut).
ssize_t flash_write(int fd, std::span<const std::uint8_t> buf, std::uint64_t pos)
{
    const auto through = std::size_t(hooks::flash_write_through(fd, pos, buf.size()));
    if (through < buf.size()) {
        (void)write_at(fd, buf.first(through), pos);
        hooks::power_cut();
    }
    return write_at(fd, buf, pos);
}

bool complete(const std::array<bool, kKindCount> &done)
{
    return done[std::size_t(Kind::fw)] ||
           (done[std::size_t(Kind::kernel)] && done[std::size_t(Kind::rootfs)]);
}

// The running kernel's header, when it is one.
bool check_system_image(int fd, HeaderBytes &header)
{
    if (read_at(fd, header, kBootHeaderOffset) != ssize_t(kHeaderSize))
        return false;
    const std::optional<Kind> kind = kind_of(std::span{header}.first<4>());
    if (!kind || !is_kernel(*kind)) {
        IMG_ERR("no sys signature at !");
        return false;
    }
    return true;
}

// Sum of a section's payload words; -1 when the payload cannot be read whole.
int payload_sum(int image, const Section &s)
{
    Checksum sum;
    Block buf;
    std::uint64_t pos = s.payload_pos;
    std::uint64_t left = s.length;
    while (left > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(left, kBlock));
        const ssize_t got = read_at(image, std::span{buf}.first(want), pos);
        if (got != ssize_t(want)) {
            IMG_ERR("fread fail: readn=%d, want readn=%d", int(got), int(want));
            return -1;
        }
        sum.add(std::span{buf}.first(want));
        pos += want;
        left -= want;
    }
    return sum.value();
}

// Opens the partition a checked section goes to and places the section in it.
// 0; -1 when there is no partition for it or it cannot be opened; -2 when the section does not
// fit in it (an invalid image).
int get_upgrade_fddst(Plan &plan, Section &s, bool dual_bank)
{
    if (s.kind == Kind::webpage)
        return -1;
    const bool kernel = is_kernel(s.kind);
    Device &dev = kernel ? plan.kernel : plan.rootfs;
    if (!dev.fd) {
        dev.fd.reset(open_device(dev.path.data(), O_RDWR));
        if (!dev.fd) {
            IMG_ERR("open %s fail! %s", dev.path.data(), std::strerror(errno));
            return -1;
        }
        const off_t end = ::lseek(dev.fd.get(), 0, SEEK_END);
        if (end < 0) {
            IMG_ERR("lseek fail! %s", std::strerror(errno));
            dev.fd.reset();
            return -1;
        }
        dev.size = std::uint64_t(end);
    }

    // Header and payload must lie inside the partition: a write past its end would land in
    // whatever follows it on the flash (or fail halfway).
    std::uint64_t end = 0;
    if (kernel) {
        const std::uint32_t burn = parse_header(s.header).burn;
        if (burn < kKernelFlashBase) {
            IMG_ERR("Invalid fw: %s", plan.image_path);
            return -2;
        }
        s.offset = burn - kKernelFlashBase;
        end = s.offset + kHeaderSize + s.length;
        // The bank's own kernel header may change only as a header, and last: a section
        // elsewhere must not run over it.
        const bool covers_boot_header =
            s.offset < kBootHeaderOffset + kHeaderSize && end > kBootHeaderOffset;
        if (covers_boot_header && s.offset != kBootHeaderOffset) {
            IMG_ERR("Invalid fw: %s", plan.image_path);
            return -2;
        }
    } else {
        s.offset = 0;
        end = s.length;
    }
    if (end > dev.size) {
        IMG_ERR("Invalid fw: %s", plan.image_path);
        return -2;
    }

    if (kernel && plan.mark == kMarkNone) {
        // A mark that loses against every bank would make the write pointless: refuse instead.
        plan.mark = upg_get_next_bankmark(plan.parts.kernel[plan.running_bank - 1].data(),
                                          dual_bank);
        if (plan.mark == kMarkNone)
            return -1;
    }
    IMG_NOTICE("Open %s's mtd:%s succ!", kind_name(s.kind), dev.path.data());
    return 0;
}

// Copies a section's payload into its partition, adding up its words again on the way: the
// file may have changed since it was checked.
int write_payload(const Plan &plan, const Section &s, const Device &dev, hooks::Step step)
{
    IMG_NOTICE("Ready to write %s' mtd", kind_name(s.kind));
    Checksum sum;
    Block buf;
    std::uint64_t src = s.payload_pos;
    std::uint64_t dst = is_kernel(s.kind) ? s.offset + kHeaderSize : s.offset;
    std::uint64_t left = s.length;
    while (left > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(left, kBlock));
        const std::span<std::uint8_t> block = std::span{buf}.first(want);
        const ssize_t got = read_at(plan.image.get(), block, src);
        if (got != ssize_t(want)) {
            IMG_ERR("fread fail: readn=%d, want readn=%d", int(got), int(want));
            return -1;
        }
        sum.add(block);
        const ssize_t put = hooks::fail(step) && left == want ? (errno = EIO, ssize_t{-1})
                                                              : flash_write(dev.fd.get(), block, dst);
        if (put != ssize_t(want)) {
            IMG_ERR("write fail: writen=%d, want writen=%d", int(put), int(want));
            return -1;
        }
        src += want;
        dst += want;
        left -= want;
    }
    if (sum.value() != 0) {
        IMG_ERR("Error cksum: %x for %s", unsigned(sum.value()), kind_name(s.kind));
        return -1;
    }
    return 0;
}

int flush_device(const Device &dev, hooks::Step step)
{
    if (hooks::fail(step) ? (errno = EIO, true) : ::fsync(dev.fd.get()) != 0) {
        IMG_ERR("fsync %s fail! %s", dev.path.data(), std::strerror(errno));
        return -1;
    }
    hooks::flash_flushed(dev.fd.get());
    return 0;
}

int write_kernel_header(const Plan &plan, const Section &s)
{
    const HeaderBytes header = flash_header(s.header, plan.mark);
    const ssize_t put = hooks::fail(hooks::Step::header_write)
                            ? (errno = EIO, ssize_t{-1})
                            : flash_write(plan.kernel.fd.get(), header, s.offset);
    if (put != ssize_t(kHeaderSize)) {
        IMG_ERR("write fail: writen=%d, want writen=%d", int(put), int(kHeaderSize));
        return -1;
    }
    return 0;
}

// Before the running bank is rewritten: a header the boot loader passes over goes where it
// reads the bank's kernel header, and to the flash, ahead of any new data.
int invalidate_boot_header(const Plan &plan)
{
    const HeaderBytes header = invalid_flash_header();
    const ssize_t put = hooks::fail(hooks::Step::invalidate_write)
                            ? (errno = EIO, ssize_t{-1})
                            : flash_write(plan.kernel.fd.get(), header, kBootHeaderOffset);
    if (put != ssize_t(kHeaderSize)) {
        IMG_ERR("write fail: writen=%d, want writen=%d", int(put), int(kHeaderSize));
        return -1;
    }
    if (flush_device(plan.kernel, hooks::Step::invalidate_sync) != 0)
        return -1;
    IMG_NOTICE("Kernel header of %s invalidated", plan.kernel.path.data());
    return 0;
}

// Where a section lies in its partition: from s.offset up to this (its header included for the
// kernel kinds).
std::uint64_t flash_end(const Section &s)
{
    return s.offset + (is_kernel(s.kind) ? kHeaderSize : 0) + s.length;
}

// Reads the kernel header back from the partition, past the cached copy of the write.
int verify_kernel_header(const Plan &plan, const Section &s)
{
    Fd fd{open_device(plan.kernel.path.data(), O_RDONLY)};
    if (!fd) {
        IMG_ERR("Open %s fail!", plan.kernel.path.data());
        return -1;
    }
    (void)::posix_fadvise(fd.get(), off_t(s.offset), off_t(kHeaderSize), POSIX_FADV_DONTNEED);
    HeaderBytes got{};
    const ssize_t n = read_at(fd.get(), got, s.offset);
    if (hooks::fail(hooks::Step::readback))
        got[8] ^= 0xFF;
    if (n != ssize_t(kHeaderSize) || got != flash_header(s.header, plan.mark)) {
        IMG_ERR("Read back %s header fail!", kind_name(s.kind));
        return -1;
    }
    return 0;
}

// Restarts the router from a child process, so that the caller learns of the success first.
int upg_reboot()
{
    const pid_t pid = ::fork();
    if (pid > 0)
        return 0;
    if (pid < 0)
        IMG_ERR("fork fail! %s", std::strerror(errno)); // then reboot from here
    else {
        // Out of the caller's session and output: a hang-up of the shell that started the
        // upgrade must not stop the reboot, nor its output wait for it.
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    ::sync();
    ::sleep(hooks::reboot_delay());
    if (hooks::kReboot)
        plat_reboot();
    if (pid < 0)
        return 0;
    if (!hooks::kWaitAfterReboot)
        ::_exit(0);
    for (;;)
        ::pause();
}

} // namespace

Partitions default_partitions()
{
    return {{device_path("/dev/mtdblock2"), device_path("/dev/mtdblock5")},
            {device_path("/dev/mtdblock3"), device_path("/dev/mtdblock6")}};
}

int repair_partition_location(Partitions &parts)
{
    Partitions found = parts;
    if (!hwl_name_to_mtdblock("linux", found.kernel[0].data()) ||
        !hwl_name_to_mtdblock("rootfs", found.rootfs[0].data())) {
        IMG_ERR("Can not find webpage/linux/rootfs mtdblock!");
        return -1;
    }
    if (!hwl_name_to_mtdblock("linux2", found.kernel[1].data()) ||
        !hwl_name_to_mtdblock("rootfs2", found.rootfs[1].data())) {
        IMG_ERR("Can not find webpage2/linux2/rootfs2 mtdblock!");
        return -1;
    }
    parts = found;
    return 0;
}

int upg_get_actvie_bank()
{
    Fd fd{open_device("/proc/bootbank", O_RDONLY)};
    if (!fd) {
        IMG_ERR("read /proc/bootbank fail!");
        return 1;
    }
    char c = 0;
    if (::read(fd.get(), &c, 1) != 1)
        c = 0;
    return c == '2' ? 2 : 1;
}

std::uint32_t upg_get_next_bankmark(const char *kernel_dev, bool dual_bank)
{
    if (kernel_dev == nullptr || *kernel_dev == '\0') {
        IMG_ERR("Invalid kernel_dev");
        return kMarkNone;
    }
    Fd fd{open_device(kernel_dev, O_RDONLY)};
    if (!fd) {
        IMG_ERR("Open %s fail!", kernel_dev);
        return kMarkNone;
    }
    HeaderBytes header{};
    const std::uint32_t running = check_system_image(fd.get(), header) ? bank_mark_of(header)
                                                                        : kMarkNone;
    return next_bank_mark(running, dual_bank);
}

int upg_check_img(const char *path, bool dual_bank, Plan &plan)
{
    plan.image_path = path;
    plan.parts = default_partitions();
    if (repair_partition_location(plan.parts) != 0) {
        IMG_ERR("repair partion location fail!");
        return -1;
    }
    // Only a regular file is an image: opening a FIFO waits for a writer, reading a device
    // may never end (or do something of its own). Such a path is refused before it is opened,
    // and what was opened, without waiting, is checked again: the name may have changed.
    struct stat st {};
    if (::stat(path, &st) != 0) {
        IMG_ERR("%s is not exist!", path);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        IMG_ERR("%s is not a regular file!", path);
        return -1;
    }
    // O_NONBLOCK changes nothing for a regular file.
    plan.image.reset(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_LARGEFILE));
    if (!plan.image || ::fstat(plan.image.get(), &st) != 0) {
        IMG_ERR("Open %s fail!", path);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        IMG_ERR("%s is not a regular file!", path);
        return -1;
    }
    const std::uint64_t size = std::uint64_t(st.st_size);

    plan.running_bank = upg_get_actvie_bank();
    plan.target_bank = dual_bank ? 3 - plan.running_bank : plan.running_bank;
    plan.kernel.path = plan.parts.kernel[plan.target_bank - 1];
    plan.rootfs.path = plan.parts.rootfs[plan.target_bank - 1];

    std::array<bool, kKindCount> done{};
    std::uint64_t pos = 0;
    while (!complete(done)) {
        if (pos >= size) {
            IMG_ERR("Incomplete fw: %s", path);
            return -1;
        }
        if (size - pos < kHeaderSize) {
            IMG_ERR("Invalid fw: %s", path);
            return -1;
        }
        Section s;
        if (read_at(plan.image.get(), s.header, pos) != ssize_t(kHeaderSize)) {
            IMG_ERR("Read header fail!");
            return -1;
        }
        const SectionHeader h = parse_header(s.header);
        s.payload_pos = pos + kHeaderSize;
        s.length = h.length;
        if (s.length > size - s.payload_pos) {
            IMG_ERR("Invalid fw: %s", path);
            return -1;
        }
        const std::optional<Kind> kind = kind_of(h.signature);
        if (!kind) {
            IMG_ERR("Invalid header!");
            return -1;
        }
        s.kind = *kind;
        // A bank must never be marked bootable over an empty kernel or root file system.
        if (s.length <= kNoPayload) {
            IMG_ERR("No payload in the %s section: %s", kind_name(s.kind), path);
            return -1;
        }
        const int sum = payload_sum(plan.image.get(), s);
        if (sum < 0)
            return -1;
        if (sum != 0) {
            IMG_ERR("Error cksum: %x for %s", unsigned(sum), kind_name(s.kind));
            return -1;
        }
        IMG_NOTICE("%s checksum ok!", kind_name(s.kind));
        const int target = get_upgrade_fddst(plan, s, dual_bank);
        if (target == -1)
            IMG_ERR("Failed to open the %s's mtd", kind_name(s.kind));
        if (target != 0)
            return -1;
        // Sections sharing partition bytes would overwrite each other: what ended up in the
        // flash would not be what was checked.
        for (const Section &earlier : plan.sections) {
            if (earlier.kind == Kind::webpage || is_kernel(earlier.kind) != is_kernel(s.kind))
                continue;
            if (s.offset < flash_end(earlier) && earlier.offset < flash_end(s)) {
                IMG_ERR("%s section overlaps the %s section before it: %s", kind_name(s.kind),
                        kind_name(earlier.kind), path);
                return -1;
            }
        }
        plan.sections.push_back(s);
        done[std::size_t(s.kind)] = true;
        pos = s.payload_pos + s.length;
    }
    // The boot loader reads the bank's kernel header at one place: an image whose kernel lands
    // elsewhere would leave the old header there and "succeed" without changing what boots.
    const bool header_at_boot = std::any_of(plan.sections.begin(), plan.sections.end(),
                                            [](const Section &s) {
                                                return is_kernel(s.kind) &&
                                                       s.offset == kBootHeaderOffset;
                                            });
    if (!header_at_boot) {
        IMG_ERR("Invalid fw: %s", path);
        return -1;
    }
    return 0;
}

int upg_write_img(Plan &plan)
{
    // Without dual-bank operation the running bank itself is rewritten: its kernel header is
    // made invalid first, so that a write cut at any later point leaves no valid header over
    // partly written partitions.
    if (plan.target_bank == plan.running_bank && invalidate_boot_header(plan) != 0)
        return -1;

    // The root file system first: while the kernel header is the old one (or the invalidated
    // one), the boot loader does not prefer this bank, whatever state its partitions are in.
    bool rootfs = false;
    for (const Section &s : plan.sections) {
        if (s.kind != Kind::rootfs)
            continue;
        if (write_payload(plan, s, plan.rootfs, hooks::Step::rootfs_write) != 0)
            return -1;
        rootfs = true;
    }
    if (rootfs) {
        if (flush_device(plan.rootfs, hooks::Step::rootfs_sync) != 0)
            return -1;
        IMG_NOTICE("%s' mtd write succ!", kind_name(Kind::rootfs));
    }

    // Then every kernel payload, with the headers the boot loader does not read; the one at
    // the bank's kernel header, which makes this bank the newer one, only after all of it.
    const Section *boot = nullptr;
    for (const Section &s : plan.sections) {
        if (!is_kernel(s.kind))
            continue;
        if (write_payload(plan, s, plan.kernel, hooks::Step::kernel_write) != 0)
            return -1;
        if (s.offset == kBootHeaderOffset)
            boot = &s;
        else if (write_kernel_header(plan, s) != 0)
            return -1;
    }
    if (boot == nullptr) { // upg_check_img does not let such an image through
        IMG_ERR("Invalid fw: %s", plan.image_path);
        return -1;
    }
    if (flush_device(plan.kernel, hooks::Step::kernel_sync) != 0)
        return -1;
    if (write_kernel_header(plan, *boot) != 0)
        return -1;
    if (flush_device(plan.kernel, hooks::Step::header_sync) != 0)
        return -1;
    for (const Section &s : plan.sections) {
        if (!is_kernel(s.kind))
            continue;
        if (verify_kernel_header(plan, s) != 0)
            return -1;
        IMG_NOTICE("%s' mtd write succ!", kind_name(s.kind));
    }
    return 0;
}

int upg_flash_img(const char *path)
{
    int dual_bank = 0;
    if (!apmib_get(MIB_DUALBANK_ENABLED, &dual_bank)) {
        // Guessing "off" would write over the running bank.
        IMG_ERR("Get MIB_DUALBANK_ENABLED fail!");
        return -1;
    }
    {
        Plan plan;
        if (upg_check_img(path, dual_bank != 0, plan) != 0)
            return -1;
        if (hooks::fail(hooks::Step::image_changed))
            hooks::change_byte(path, plan.sections.back().payload_pos);
        if (upg_write_img(plan) != 0)
            return -1;
    } // the image and the partitions are closed before the reboot
    IMG_NOTICE("upgrade succ! we are going to reboot!");
    return upg_reboot();
}

} // namespace imgflash
