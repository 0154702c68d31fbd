// Writing a firmware image: imgflash's check and write of a 16 MiB image (a 4 MiB kernel
// section and a 12 MiB root file system section) into the inactive bank's partition files,
// against dd copying the same bytes into the same files with the same block size (1024),
// each flushed (conv=fsync), alternating in one run. Prints each round, the medians and the
// ratio of imgflash's write to dd; the check reads the image once more by design.
//
//   bench/imgflash_write [rounds]      (default 7)
//
// The partition files live in a temporary folder under $TMPDIR (default /tmp).
#include "format.h"
#include "libkit.h"
#include "writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBlock = 1024;
// Partition sizes (8 and 16 MiB) exceed the sections they receive; they go into the table and size
// the partition files.
constexpr std::uint32_t kKernelPart = 8 << 20;
constexpr std::uint32_t kRootfsPart = 16 << 20;
// The two sections add up to the 16 MiB image; the MiB/s line divides that 16 by the median
// seconds.
constexpr std::uint32_t kKernelSection = 4 << 20;  // header and payload
constexpr std::uint32_t kRootfsSection = 12 << 20; // header and payload

double ms_since(clock_type::time_point t0)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// Issues a single write and reports false when fewer than len bytes went out.
bool write_file(const std::string &path, const void *data, std::size_t len)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data, len) == ssize_t(len);
    ::close(fd);
    return ok;
}

// A section of `total` bytes: header and a random payload whose last word corrects its sum.
void add_section(Bytes &image, const char *signature, std::uint32_t burn, std::uint32_t total,
                 unsigned seed)
{
    // The header counts toward total, so the section takes exactly total bytes of the image.
    const std::uint32_t length = total - imgflash::kHeaderSize;
    imgflash::SectionHeader h{};
    std::copy(signature, signature + 4, h.signature.begin());
    h.start = 0x80000000;
    h.burn = burn;
    h.length = length;
    const imgflash::HeaderBytes header = imgflash::build_header(h);
    image.insert(image.end(), header.begin(), header.end());
    std::mt19937 gen(seed);
    Bytes payload(length);
    for (auto &b : payload)
        b = std::uint8_t(gen());
    // The last two bytes are zeroed before summing so that the correction word is computed without
    // its own old value.
    payload[length - 2] = payload[length - 1] = 0;
    imgflash::Checksum sum;
    sum.add(payload);
    // Stored high byte first in the last two bytes; a sum of 0x1234 gives 0xEDCC, and a sum of 0
    // gives 0x10000, which truncates to 0.
    const std::uint16_t word = std::uint16_t(0x10000 - sum.value());
    payload[length - 2] = std::uint8_t(word >> 8);
    payload[length - 1] = std::uint8_t(word);
    image.insert(image.end(), payload.begin(), payload.end());
}

// Prepends "dd" and points argv into words, which must outlive the exec; the child exits 127 when
// execvp fails, and a child that did not exit normally yields -1.
int run_dd(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    std::vector<std::string> words = {"dd"};
    words.insert(words.end(), args.begin(), args.end());
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp("dd", argv.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Takes a copy and sorts it; an even count averages the middle two, e.g. {1, 3, 5, 7} gives 4.
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Never fewer than 1 round; a non-numeric argument makes atoi return 0, which becomes 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/imgflash-bench.XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string drivers = dir + "/drivers";
    ::mkdir(drivers.c_str(), 0755);
    ::mkdir((drivers + "/proc").c_str(), 0755);
    ::mkdir((drivers + "/dev").c_str(), 0755);
    char table[512];
    // Sizes are printed as eight hex digits: 8 MiB becomes 00800000 and 16 MiB 01000000.
    std::snprintf(table, sizeof table,
                  "dev:    size   erasesize  name\n"
                  "mtd2: %08x 00010000 \"linux\"\nmtd3: %08x 00010000 \"rootfs\"\n"
                  "mtd5: %08x 00010000 \"linux2\"\nmtd6: %08x 00010000 \"rootfs2\"\n",
                  unsigned(kKernelPart), unsigned(kRootfsPart), unsigned(kKernelPart),
                  unsigned(kRootfsPart));
    write_file(drivers + "/proc/mtd", table, std::strlen(table));
    write_file(drivers + "/proc/bootbank", "1\n", 2);
    const std::string linux2 = drivers + "/dev/mtdblock5", rootfs2 = drivers + "/dev/mtdblock6";
    // Each partition file is created empty and then extended by truncate to its size, so it reads
    // back as zeros.
    for (const auto &[n, size] : {std::pair{2, kKernelPart}, {3, kRootfsPart}, {5, kKernelPart},
                                  {6, kRootfsPart}}) {
        const std::string p = drivers + "/dev/mtdblock" + std::to_string(n);
        write_file(p, "", 0);
        if (::truncate(p.c_str(), size) != 0)
            std::perror("truncate");
    }
    // The running bank's kernel header, bank mark 0x80000005.
    const std::uint8_t running[16] = {'c', 'r', '6', 'c', 0x80, 0, 0, 0, 0x05, 0, 0, 0x80, 0, 0, 0x10, 0};
    // The 16 bytes go at kBootHeaderOffset of mtdblock2; a failure is only reported and the run
    // carries on.
    const int k1 = ::open((drivers + "/dev/mtdblock2").c_str(), O_WRONLY | O_CLOEXEC);
    if (k1 < 0 || ::pwrite(k1, running, sizeof running, off_t(imgflash::kBootHeaderOffset)) != 16)
        std::perror("running bank");
    if (k1 >= 0)
        ::close(k1);
    ::setenv("PLAT_DRIVER_ROOT", drivers.c_str(), 1);
    // Keeps syslog output down to errors and warnings.
    uf_syslog_set_priority(4); // errors and warnings only

    Bytes image;
    // The kernel section's burn address is the flash base plus the boot header offset; the rootfs
    // section below uses 0.
    add_section(image, "cr6c", imgflash::kKernelFlashBase + imgflash::kBootHeaderOffset,
                kKernelSection, 1);
    add_section(image, "r6cr", 0, kRootfsSection, 2);
    const std::string path = dir + "/fw.bin";
    write_file(path, image.data(), image.size());
    const std::string bs = "bs=" + std::to_string(kBlock);

    std::printf("image %zu bytes (kernel %u, rootfs %u), block %zu, %d rounds, in %s\n",
                image.size(), unsigned(kKernelSection), unsigned(kRootfsSection), kBlock, rounds,
                dir.c_str());
    std::printf("round      dd ms   check ms   write ms   write/dd   (check+write)/dd\n");
    std::vector<double> dd_ms, check_ms, write_ms;
    int failures = 0;
    for (int i = 0; i < rounds; i++) {
        double dd = 0, check = 0, write = 0;
        for (int turn = 0; turn < 2; turn++) {
            // Alternates which side runs first: in round 0 dd runs at turn 0, in round 1 imgflash
            // does.
            if ((turn == 0) == (i % 2 == 0)) {
                const auto t0 = clock_type::now();
                // The same bytes the writer puts down: the rootfs payload at 0 of rootfs2, the
                // kernel section (header and payload) at 1 MiB of linux2.
                failures += run_dd({"if=" + path, "of=" + rootfs2, bs,
                                    "iflag=skip_bytes,count_bytes", "skip=" +
                                    std::to_string(kKernelSection + imgflash::kHeaderSize),
                                    "count=" + std::to_string(kRootfsSection - imgflash::kHeaderSize),
                                    "conv=notrunc,fsync", "status=none"}) != 0;
                // Copies the kernel section from the start of the image, header included, to
                // kBootHeaderOffset of linux2; seek_bytes makes seek a byte offset rather than a
                // block count.
                failures += run_dd({"if=" + path, "of=" + linux2, bs,
                                    "iflag=skip_bytes,count_bytes", "oflag=seek_bytes", "skip=0",
                                    "count=" + std::to_string(kKernelSection),
                                    "seek=" + std::to_string(imgflash::kBootHeaderOffset),
                                    "conv=notrunc,fsync", "status=none"}) != 0;
                dd = ms_since(t0);
            } else {
                imgflash::Plan plan;
                auto t0 = clock_type::now();
                // The check fills plan, which the write then consumes; each is timed separately,
                // and every failed step adds one to failures.
                failures += imgflash::upg_check_img(path.c_str(), true, plan) != 0;
                check = ms_since(t0);
                t0 = clock_type::now();
                failures += imgflash::upg_write_img(plan) != 0;
                write = ms_since(t0);
            }
        }
        dd_ms.push_back(dd);
        check_ms.push_back(check);
        write_ms.push_back(write);
        std::printf("%5d   %8.1f   %8.1f   %8.1f   %8.2f   %8.2f\n", i + 1, dd, check, write,
                    write / dd, (check + write) / dd);
    }
    const double d = median(dd_ms), c = median(check_ms), w = median(write_ms);
    std::printf("median  %8.1f   %8.1f   %8.1f   %8.2f   %8.2f\n", d, c, w, w / d, (c + w) / d);
    // A 400 ms median write gives 16 / 0.4 = 40 MiB/s.
    std::printf("write %.0f MiB/s, dd %.0f MiB/s\n", 16.0 / (w / 1000), 16.0 / (d / 1000));

    std::system(("rm -rf '" + dir + "'").c_str());
    // failures counts failed dd runs, checks and writes over all rounds; any of them makes the
    // exit status 1.
    if (failures != 0) {
        std::fprintf(stderr, "%d steps failed\n", failures);
        return 1;
    }
    return 0;
}
