// The image writer: checks a whole firmware image, writes it into the flash bank that is not
// running (the running one without dual-bank operation) so that a power cut at any moment
// leaves the boot loader a bootable bank, and reboots.
//
// Flash layout: bank 1 is the partitions "linux" (kernel) and "rootfs", bank 2 "linux2" and
// "rootfs2", looked up by name on every run. /proc/bootbank names the running bank. The boot
// loader starts the bank whose kernel header (at kBootHeaderOffset of its kernel partition)
// carries the higher bank mark, so that header is written last.
#pragma once

#include "fd.h"
#include "format.h"
#include "mtdapi.h"

#include <array>
#include <cstdint>
#include <vector>

namespace imgflash {

using DevicePath = std::array<char, HWL_MTDBLOCK_PATH_SIZE>;

struct Partitions {
    std::array<DevicePath, 2> kernel; // banks 1 and 2
    std::array<DevicePath, 2> rootfs;
};

// The usual layout, used until the partition table says otherwise.
Partitions default_partitions();
// Looks every bank's partitions up by name; parts changes only when all are found.
int repair_partition_location(Partitions &parts);
// The running bank, 1 or 2; anything /proc/bootbank says besides "2" (or no file: a kernel
// without dual-bank support) is bank 1.
int upg_get_actvie_bank();
// The mark for a kernel header written now, from the running bank's kernel partition;
// kMarkNone when that partition cannot be read.
std::uint32_t upg_get_next_bankmark(const char *kernel_dev, bool dual_bank);

// A partition of the target bank.
struct Device {
    DevicePath path{}; // as the router names it
    Fd fd;             // open read-write once a section needs it
    std::uint64_t size = 0;
};

// One checked section.
struct Section {
    Kind kind = Kind::fw;
    HeaderBytes header{};          // as in the image
    std::uint64_t payload_pos = 0; // in the image file
    std::uint32_t length = 0;
    std::uint64_t offset = 0; // in the partition: of the header (kernel kinds) or the payload
};

// Everything known once an image has passed its checks.
struct Plan {
    const char *image_path = nullptr;
    Fd image;
    Partitions parts{};
    int running_bank = 1;
    int target_bank = 1;
    std::uint32_t mark = kMarkNone; // of the new kernel header
    Device kernel;                  // target bank
    Device rootfs;
    std::vector<Section> sections; // the image's sections, in file order, up to a complete set
};

// Checks the image at path without writing anything: every section's header, bounds against
// the file and its partition, checksum and target, and that it holds a complete set ("fw", or
// "linux" and "rootfs"). Opens the target partitions. 0 or -1 (logged).
int upg_check_img(const char *path, bool dual_bank, Plan &plan);
// Writes a checked image: root file system, kernel payload, then the kernel header with the
// new bank mark, each flushed, and reads the header back. 0 or -1 (logged); on failure the
// target bank's kernel header is the old one unless the header itself was written.
int upg_write_img(Plan &plan);
// The whole command: dual-bank setting, check, write, and the reboot in a child process.
int upg_flash_img(const char *path);

} // namespace imgflash
