// imgflash in the simulated router: an image placed in the router's /tmp is written into the
// bank that is not running (partition files among the driver fixtures) and the router restarts.
#include "sim_fixture.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

using namespace e2e;

namespace {

class ImgflashRouterTest : public RouterSuite {
protected:
    std::string drivers() { return r().dir() + "/var/sim/drivers"; }
    std::string partition(int n) { return drivers() + "/dev/mtdblock" + std::to_string(n); }

    // Builds the router's /tmp/fw.bin with mkimage from parts of the given sizes.
    std::string make_image(std::size_t kernel, std::size_t rootfs, const std::string &opts = "")
    {
        const std::string tmp = r().dir() + "/tmp/";
        write_part(tmp + "kernel.part", kernel, 1);
        write_part(tmp + "rootfs.part", rootfs, 2);
        Result mk = run(std::string(BUILD_DIR) + "/upgrade/imgflash/mkimage -o " + tmp +
                        "fw.bin linux=" + tmp + "kernel.part " + opts + " rootfs=" + tmp +
                        "rootfs.part 2>&1");
        EXPECT_EQ(mk.code, 0) << mk.out;
        return read_file(tmp + "fw.bin");
    }

    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            n++;
        return n;
    }

    int restarts() { return count(read_file(r().dir() + "/sim.log"), "sim-init: restarted"); }

    // The reboot follows from a child two seconds later; the router's init restarts the
    // daemons. Waiting is bounded generously, nothing is timed.
    void expect_restart_after(int before)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (restarts() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_GT(restarts(), before) << read_file(r().dir() + "/sim.log");
        const std::string commands = r().commands();
        EXPECT_NE(commands.find("@ reboot\n"), std::string::npos) << commands;
        EXPECT_NE(commands.find("@ sim: router restarting\n"), std::string::npos);
        EXPECT_EQ(run(r().sim("status")).code, 0);
    }


private:
    static void write_part(const std::string &path, std::size_t size, unsigned seed)
    {
        std::mt19937 gen(seed);
        std::string bytes(size, '\0');
        for (char &c : bytes)
            c = char(gen());
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
};


std::uint32_t be32_at(const std::string &s, std::size_t at)
{
    return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}

} // namespace

TEST_F(ImgflashRouterTest, ImageLandsInTheInactiveBankAndTheRouterRestarts)
{
    // Out of the factory: bank 1 runs, with a kernel header from before bank marks.
    ASSERT_EQ(read_file(drivers() + "/proc/bootbank"), "1\n");
    const std::string image = make_image(1536 * 1024 + 1, 6 << 20);
    const std::string bank1_kernel = read_file(partition(2));
    const std::string bank1_rootfs = read_file(partition(3));
    const int before = restarts();

    Result res = run(r().sim("exec imgflash /tmp/fw.bin") + " 2>&1");
    EXPECT_EQ(res.code, 0) << res.out;
    EXPECT_NE(res.out.find("upgrade succ! we are going to reboot!"), std::string::npos) << res.out;
    // The running bank is not touched, its header neither.
    EXPECT_EQ(res.out.find("invalidated"), std::string::npos) << res.out;
    expect_restart_after(before);

    // Bank 2 ("linux2" = mtdblock5, "rootfs2" = mtdblock6): the linux section's header at 1 MiB
    // with the first real bank mark in place of the burn address, its payload behind it, the
    // rootfs payload from offset 0.
    ASSERT_EQ(image.compare(0, 4, "cr6c"), 0);
    const std::uint32_t klen = be32_at(image, 12);
    std::string header = image.substr(0, 16);
    header.replace(8, 4, std::string("\x02\x00\x00\x80", 4));
    const std::string kernel2 = read_file(partition(5));
    const std::string rootfs2 = read_file(partition(6));
    ASSERT_EQ(kernel2.size(), 4u << 20); // partitions keep their sizes
    ASSERT_EQ(rootfs2.size(), 10u << 20);
    EXPECT_EQ(kernel2.substr(0x100000, 16), header);
    EXPECT_TRUE(kernel2.compare(0x100010, klen, image, 16, klen) == 0);
    const std::size_t rpos = 16 + klen;
    ASSERT_EQ(image.compare(rpos, 4, "r6cr"), 0);
    const std::uint32_t rlen = be32_at(image, rpos + 12);
    EXPECT_TRUE(rootfs2.compare(0, rlen, image, rpos + 16, rlen) == 0);
    // The running bank is untouched.
    EXPECT_TRUE(read_file(partition(2)) == bank1_kernel);
    EXPECT_TRUE(read_file(partition(3)) == bank1_rootfs);
}

TEST_F(ImgflashRouterTest, ImageWithAWrongChecksumChangesNothing)
{
    make_image(64 * 1024, 256 * 1024, "-x");
    const std::string bank2_kernel = read_file(partition(5));
    const std::string bank2_rootfs = read_file(partition(6));
    const int reboots = count(r().commands(), "@ reboot\n");

    Result res = run(r().sim("exec imgflash /tmp/fw.bin") + " 2>&1");
    EXPECT_EQ(res.code, 255) << res.out;
    EXPECT_NE(res.out.find("Error cksum: 1 for rootfs"), std::string::npos) << res.out;
    EXPECT_TRUE(read_file(partition(5)) == bank2_kernel);
    EXPECT_TRUE(read_file(partition(6)) == bank2_rootfs);
    // A failed run never forks the reboot child: nothing to wait for.
    EXPECT_EQ(count(r().commands(), "@ reboot\n"), reboots);
}

TEST_F(ImgflashRouterTest, WithoutDualBankTheRunningBankIsRewrittenHeaderFirstAndLast)
{
    ASSERT_EQ(r().exec("flash set DUALBANK_ENABLED 0").code, 0);
    const std::string image = make_image(512 * 1024, 2 << 20);
    const std::string bank2_kernel = read_file(partition(5));
    const std::string bank2_rootfs = read_file(partition(6));
    const int before = restarts();

    Result res = run(r().sim("exec imgflash /tmp/fw.bin") + " 2>&1");
    EXPECT_EQ(res.code, 0) << res.out;
    // Bank 1 ("linux" = mtdblock2) runs: its kernel header is made invalid before any new data
    // goes to the flash.
    const std::size_t invalidated = res.out.find("Kernel header of /dev/mtdblock2 invalidated");
    const std::size_t first_write = res.out.find("Ready to write rootfs' mtd");
    ASSERT_NE(invalidated, std::string::npos) << res.out;
    ASSERT_NE(first_write, std::string::npos) << res.out;
    EXPECT_LT(invalidated, first_write) << res.out;
    EXPECT_NE(res.out.find("upgrade succ! we are going to reboot!"), std::string::npos) << res.out;
    expect_restart_after(before);

    // The new header last, over the old one from before bank marks: the first real mark.
    ASSERT_EQ(image.compare(0, 4, "cr6c"), 0);
    const std::uint32_t klen = be32_at(image, 12);
    std::string header = image.substr(0, 16);
    header.replace(8, 4, std::string("\x02\x00\x00\x80", 4));
    const std::string kernel1 = read_file(partition(2));
    const std::string rootfs1 = read_file(partition(3));
    EXPECT_EQ(kernel1.substr(0x100000, 16), header);
    EXPECT_TRUE(kernel1.compare(0x100010, klen, image, 16, klen) == 0);
    const std::size_t rpos = 16 + klen;
    const std::uint32_t rlen = be32_at(image, rpos + 12);
    EXPECT_TRUE(rootfs1.compare(0, rlen, image, rpos + 16, rlen) == 0);
    // The other bank is untouched.
    EXPECT_TRUE(read_file(partition(5)) == bank2_kernel);
    EXPECT_TRUE(read_file(partition(6)) == bank2_rootfs);
}
