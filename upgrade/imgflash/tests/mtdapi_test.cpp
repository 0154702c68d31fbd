// Partition names to block devices, from the MTD table of the driver fixtures.
#include "mtdapi.h"
#include "test_support.h"

#include <optional>
#include <sys/stat.h>

using namespace imgflash_test;

namespace {

const char *const kTable = "dev:    size   erasesize  name\n"
                           "mtd0: 00040000 00010000 \"boot\"\n"
                           "mtd1: 000c0000 00010000 \"setting\"\n"
                           "mtd2: 00400000 00010000 \"linux\"\n"
                           "mtd3: 00a00000 00010000 \"rootfs\"\n"
                           "mtd5: 00400000 00010000 \"linux2\"\n"
                           "mtd6: 00a00000 00010000 \"rootfs2\"\n"
                           "mtd12: 00010000 00010000 \"boot loader\"\n";

TEST(MtdTable, NamesToBlockDevices)
{
    SKIP_WITHOUT_DRIVER_FIXTURES();
    struct Case {
        const char *table; // nullptr: no table at all
        const char *name;
        std::optional<std::string> device;
    };
    const Case cases[] = {
        {kTable, "linux", "/dev/mtdblock2"},
        {kTable, "rootfs2", "/dev/mtdblock6"},
        {kTable, "boot loader", "/dev/mtdblock12"},
        {kTable, "linux3", std::nullopt},
        {kTable, "rootfs ", std::nullopt},
        {kTable, "", std::nullopt},
        // Names match whole: "linux" is not the start of "linux2".
        {"mtd5: 00400000 00010000 \"linux2\"\n", "linux", std::nullopt},
        // The path must fit in 16 bytes.
        {"mtd99: 00400000 00010000 \"linux\"\n", "linux", "/dev/mtdblock99"},
        {"mtd100: 00400000 00010000 \"linux\"\n", "linux", std::nullopt},
        // Lines that are not partitions are passed over; the last line needs no newline.
        {"garbage\nmtdx: 1 2 \"linux\"\nmtd4: 00400000 \"linux\"\nmtd7: 1 2 \"linux\"",
         "linux", "/dev/mtdblock7"},
        {"mtd3: 00400000 00010000 \"linux", "linux", std::nullopt},
        {nullptr, "linux", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + (c.table ? c.table : "(none)"));
        TempDir root;
        ::setenv("PLAT_DRIVER_ROOT", root.path().c_str(), 1);
        if (c.table != nullptr) {
            ASSERT_EQ(::mkdir((root.path() + "/proc").c_str(), 0755), 0);
            write_file(root.path() + "/proc/mtd", c.table);
        }
        char buffer[HWL_MTDBLOCK_PATH_SIZE] = "untouched";
        const int found = hwl_name_to_mtdblock(c.name, buffer);
        if (c.device) {
            EXPECT_NE(found, 0);
            EXPECT_EQ(std::string(buffer), *c.device);
        } else {
            EXPECT_EQ(found, 0);
            EXPECT_STREQ(buffer, "untouched");
        }
        ::unsetenv("PLAT_DRIVER_ROOT");
    }
}

} // namespace
