// The writer as a program: imgflash (its test build, with fault injection) against a flash of
// partition files, a partition table, a boot bank and a store of its own, with a "reboot"
// command that only leaves a note.
#include "format.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>

using namespace imgflash_test;

namespace {

constexpr std::uint32_t kKernelSize = 2 << 20;
constexpr std::uint32_t kRootfsSize = 1 << 20;
constexpr std::uint64_t kBootHeader = 0x100000; // where a bank's kernel header is
constexpr std::uint32_t kBootBurn = 0x900000;   // the burn address that puts it there

// Numbered unlike the usual layout, so that only a lookup by name finds the partitions.
const char *const kTable = "dev:    size   erasesize  name\n"
                           "mtd0: 00040000 00010000 \"boot\"\n"
                           "mtd1: 00200000 00010000 \"linux2\"\n"
                           "mtd2: 00100000 00010000 \"rootfs2\"\n"
                           "mtd3: 00010000 00010000 \"setting\"\n"
                           "mtd4: 00200000 00010000 \"linux\"\n"
                           "mtd5: 00100000 00010000 \"rootfs\"\n";
const std::map<std::string, std::uint32_t> kPartitions = {
    {"mtdblock0", 0x40000},     {"mtdblock1", kKernelSize}, {"mtdblock2", kRootfsSize},
    {"mtdblock3", 0x10000},     {"mtdblock4", kKernelSize}, {"mtdblock5", kRootfsSize},
};

Bytes be32(std::uint32_t v)
{
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
Bytes le32(std::uint32_t v)
{
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }
std::uint32_t be32_of(const Bytes &b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

Bytes random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto &b : out)
        b = std::uint8_t(gen());
    return out;
}

// payload with a final word that makes its big-endian words sum to `sum`.
Bytes with_sum(Bytes payload, std::uint16_t sum = 0)
{
    std::uint32_t acc = 0;
    for (std::size_t i = 0; i + 1 < payload.size(); i += 2)
        acc += std::uint32_t(payload[i]) << 8 | payload[i + 1];
    const std::uint16_t word = std::uint16_t(sum - acc);
    payload.push_back(std::uint8_t(word >> 8));
    payload.push_back(std::uint8_t(word));
    return payload;
}

// One image section: header and payload. The length field is the payload's unless given.
struct Section {
    Bytes header;
    Bytes payload;
    Bytes bytes() const { return cat({header, payload}); }
};
Section section(const char *signature, Bytes payload, std::uint32_t burn,
                std::optional<std::uint32_t> length = std::nullopt)
{
    const std::uint32_t start = 0x80000000;
    const Bytes header = cat({text(signature), be32(start), be32(burn),
                              be32(length.value_or(std::uint32_t(payload.size())))});
    return {header, std::move(payload)};
}
Section kernel(const char *signature, std::size_t size, unsigned seed, std::uint32_t burn = kBootBurn)
{
    return section(signature, with_sum(random_bytes(size - 2, seed)), burn);
}
Section rootfs(std::size_t size, unsigned seed)
{
    return section("r6cr", with_sum(random_bytes(size - 2, seed)), 0);
}
Bytes image(std::initializer_list<Section> sections)
{
    Bytes out;
    for (const Section &s : sections) {
        const Bytes b = s.bytes();
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}
// The kernel header a bank carries: the image's header with the mark in place of the burn
// address, little-endian.
Bytes stored_header(const Section &s, std::uint32_t mark)
{
    Bytes h = s.header;
    const Bytes m = le32(mark);
    std::copy(m.begin(), m.end(), h.begin() + 8);
    return h;
}
Bytes boot_header_with_mark(std::uint32_t mark)
{
    return cat({text("cr6c"), be32(0x80000000), le32(mark), be32(0x1000)});
}

// The messages of a log: the text between "[function](line): " and the colour reset.
std::vector<std::string> messages(const std::string &log)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t eol = log.find('\n', at);
        if (eol == std::string::npos)
            eol = log.size();
        std::string line = log.substr(at, eol - at);
        at = eol + 1;
        const std::size_t prefix = line.find("): ");
        if (line.rfind("\x1b[0;3", 0) != 0 || prefix == std::string::npos)
            continue;
        line = line.substr(prefix + 3);
        if (line.size() >= 4 && line.compare(line.size() - 4, 4, "\x1b[0m") == 0)
            line.resize(line.size() - 4);
        out.push_back(line);
    }
    return out;
}

std::ptrdiff_t position(const std::vector<std::string> &msgs, const std::string &m)
{
    const auto it = std::find(msgs.begin(), msgs.end(), m);
    return it == msgs.end() ? -1 : it - msgs.begin();
}

struct Outcome {
    int status; // exit status; -1 when it did not exit
    std::string out;
    std::vector<std::string> msgs;
    bool says(const std::string &m) const { return position(msgs, m) >= 0; }
};

// A router's flash, boot bank, partition table and store in a temporary folder.
class Rig {
public:
    Rig()
    {
        const std::string &r = dir_.path();
        for (const char *d : {"/drivers", "/drivers/proc", "/drivers/dev", "/bin"})
            ::mkdir((r + d).c_str(), 0755);
        write_file(r + "/drivers/proc/mtd", kTable);
        write_file(r + "/drivers/proc/bootbank", "1\n");
        for (const auto &[name, size] : kPartitions) {
            write_file(r + "/drivers/dev/" + name, "");
            EXPECT_EQ(::truncate((r + "/drivers/dev/" + name).c_str(), size), 0);
        }
        write_file(r + "/bin/reboot", "#!/bin/sh\necho reboot >>'" + r + "/reboot.log'\n", 0755);
    }
    ~Rig()
    {
        // A run that succeeded has a reboot child on its way, also when a test did not expect
        // it. A host build's reboot never returns: the child asks (its pid a line of the
        // request) and waits to be ended, as the router's init would end it.
        std::vector<pid_t> asked;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((asked = reboot_children()).size() < successes_ &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (pid_t pid : asked)
            ::kill(pid, SIGKILL);
    }

    std::string path(const std::string &rel) const { return dir_.path() + "/" + rel; }
    std::string store() const { return path("store.bin"); }
    // The partitions of a bank, by name in flash() and as files.
    static std::string kernel_part(int bank) { return bank == 1 ? "mtdblock4" : "mtdblock1"; }
    static std::string rootfs_part(int bank) { return bank == 1 ? "mtdblock5" : "mtdblock2"; }
    std::string kernel_dev(int bank) const { return path("drivers/dev/" + kernel_part(bank)); }
    std::string rootfs_dev(int bank) const { return path("drivers/dev/" + rootfs_part(bank)); }

    // Commits the setting with the store's own command line.
    void set_dual_bank(bool on)
    {
        const std::string cmd = "APMIB_STORE='" + store() + "' " + FLASH_TOOL_PATH +
                                " set DUALBANK_ENABLED " + (on ? "1" : "0") + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void put(const std::string &file, std::uint64_t off, const Bytes &bytes)
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(off)), ssize_t(bytes.size()));
        ::close(fd);
    }
    Bytes boot_header(int bank) const { return read_at(kernel_dev(bank), kBootHeader, 16); }

    // Every partition file, whole.
    std::map<std::string, std::string> flash() const
    {
        std::map<std::string, std::string> out;
        for (const auto &p : kPartitions)
            out[p.first] = read_file(path("drivers/dev/" + p.first));
        return out;
    }

    std::string put_image(const Bytes &bytes)
    {
        write_file(path("fw.bin"), bytes);
        return path("fw.bin");
    }

    // Runs imgflash with args; env adds NAME=VALUE entries.
    Outcome run(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
    {
        std::vector<std::string> envs = {
            "PLAT_DRIVER_ROOT=" + path("drivers"),
            "APMIB_STORE=" + store(),
            "APMIB_FAIL_FILE=" + path("apmib.fail"),
            "PATH=" + path("bin"), // nothing but the note-taking reboot
            "PLAT_REBOOT_FILE=" + path("reboot.log"), // where a host build asks for its reboot
            "IMGFLASH_REBOOT_DELAY=0",
        };
        for (const char *pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char *v = std::getenv(pass))
                envs.push_back(std::string(pass) + "=" + v);
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<std::string> argv_s = {IMGFLASH_PATH};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char *> argv, envp;
        for (auto &a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto &e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string out = path("out.log");
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            // A run that hangs (e.g. waiting on a FIFO) is ended, not waited for: the alarm
            // outlives execve, and a generous bound times nothing.
            ::alarm(120);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        Outcome r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_file(out), {}};
        successes_ += r.status == 0 ? 1 : 0;
        r.msgs = messages(r.out);
        return r;
    }

    // Whether the reboot command ran, waiting for the reboot child when `expect` says it
    // should have (a generous bound; nothing is timed).
    bool rebooted(bool expect)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (expect && ::access(path("reboot.log").c_str(), F_OK) != 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ::access(path("reboot.log").c_str(), F_OK) == 0;
    }

private:
    TempDir dir_;
    std::vector<pid_t> reboot_children() const
    {
        std::vector<pid_t> pids;
        std::istringstream lines(read_file(path("reboot.log")));
        for (long pid = 0; lines >> pid;)
            pids.push_back(pid_t(pid));
        return pids;
    }

    std::size_t successes_ = 0;
};

class Imgflash : public testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_DRIVER_FIXTURES(); }
};

TEST_F(Imgflash, WithoutAnArgumentShowsHowToCallIt)
{
    Rig rig;
    const Outcome r = rig.run({});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, std::string("e.g.:\n\t") + IMGFLASH_PATH + " /tmp/fw.bin\n");
    EXPECT_FALSE(rig.rebooted(false));
}

TEST_F(Imgflash, KernelGoesToTheOtherBankWithTheNextBankMark)
{
    struct Case {
        const char *what;
        const char *bootbank; // nullptr: no /proc/bootbank
        bool dual_bank;
        std::optional<Bytes> running_header; // at the boot header offset of the running bank
        int running;                         // bank that holds running_header
        int target;
        std::uint32_t mark;
    };
    const Case cases[] = {
        {"dual bank: one above", "1", true, boot_header_with_mark(0x80000005), 1, 2, 0x80000006},
        {"from bank 2", "2\n", true, boot_header_with_mark(0x80000005), 2, 1, 0x80000006},
        {"single bank: the final mark, same bank", "1", false, boot_header_with_mark(0x80000005),
         1, 1, 0xFFFFFFF0},
        {"no valid header", "1", true, std::nullopt, 1, 2, 0x80000002},
        {"not a kernel signature", "1", true, cat({text("r6cr"), Bytes(12, 0x80)}), 1, 2,
         0x80000002},
        {"header from before bank marks", "1", true,
         cat({text("cs6c"), be32(0x80000000), be32(kBootBurn), be32(0x1000)}), 1, 2, 0x80000002},
        {"final mark stays", "1", true, boot_header_with_mark(0xFFFFFFF0), 1, 2, 0xFFFFFFF0},
        {"above the final mark: no wrap", "1", true, boot_header_with_mark(0xFFFFFFFF), 1, 2,
         0xFFFFFFF0},
        {"bootbank 3 counts as 1", "3", true, boot_header_with_mark(0x80000007), 1, 2,
         0x80000008},
        {"no bootbank counts as 1", nullptr, true, boot_header_with_mark(0x80000007), 1, 2,
         0x80000008},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.set_dual_bank(c.dual_bank);
        if (c.bootbank)
            write_file(rig.path("drivers/proc/bootbank"), c.bootbank);
        else
            ::unlink(rig.path("drivers/proc/bootbank").c_str());
        if (c.running_header)
            rig.put(rig.kernel_dev(c.running), kBootHeader, *c.running_header);
        const auto before = rig.flash();

        const Section fw = kernel("cs6c", 300 * 1024 + 6, 1);
        const Outcome r = rig.run({rig.put_image(image({fw}))});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.msgs.back(), "upgrade succ! we are going to reboot!");
        EXPECT_EQ(r.says("read /proc/bootbank fail!"), c.bootbank == nullptr);
        EXPECT_TRUE(rig.rebooted(true));

        EXPECT_EQ(rig.boot_header(c.target), stored_header(fw, c.mark));
        EXPECT_EQ(read_at(rig.kernel_dev(c.target), kBootHeader + 16, fw.payload.size()),
                  fw.payload);
        const auto after = rig.flash();
        // The other bank and every other partition are as they were.
        for (const auto &[name, content] : before) {
            if (rig.kernel_dev(c.target).ends_with("/" + name))
                continue;
            EXPECT_EQ(after.at(name), content) << name;
        }
    }
}

TEST_F(Imgflash, KernelAndRootfsRootfsFirstKernelHeaderLast)
{
    const Section linux_s = kernel("cr6c", 200 * 1024, 2);
    const Section rootfs_s = rootfs(500 * 1024 + 2, 3);
    // The order in the file does not change the order of the writes.
    for (const Bytes &img : {image({rootfs_s, linux_s}), image({linux_s, rootfs_s})}) {
        Rig rig;
        rig.put(rig.kernel_dev(1), kBootHeader, boot_header_with_mark(0x80000003));
        const Outcome r = rig.run({rig.put_image(img)});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(rig.rebooted(true));
        // Both partitions are opened when the image has passed its checks, before any write;
        // then rootfs, kernel, and only then success.
        const std::vector<std::string> writes = {
            "Ready to write rootfs' mtd", "rootfs' mtd write succ!", "Ready to write linux' mtd",
            "linux' mtd write succ!", "upgrade succ! we are going to reboot!"};
        for (const std::string &m : writes)
            EXPECT_GE(position(r.msgs, m), 0) << m;
        for (std::size_t i = 1; i < writes.size(); i++)
            EXPECT_LT(position(r.msgs, writes[i - 1]), position(r.msgs, writes[i])) << writes[i];
        for (const char *open :
             {"Open linux's mtd:/dev/mtdblock1 succ!", "Open rootfs's mtd:/dev/mtdblock2 succ!"}) {
            EXPECT_GE(position(r.msgs, open), 0) << open;
            EXPECT_LT(position(r.msgs, open), position(r.msgs, writes[0])) << open;
        }

        EXPECT_EQ(rig.boot_header(2), stored_header(linux_s, 0x80000004));
        EXPECT_EQ(read_at(rig.kernel_dev(2), kBootHeader + 16, linux_s.payload.size()),
                  linux_s.payload);
        EXPECT_EQ(read_at(rig.rootfs_dev(2), 0, rootfs_s.payload.size()), rootfs_s.payload);
        // The partitions keep their sizes.
        EXPECT_EQ(read_file(rig.rootfs_dev(2)).size(), kRootfsSize);
        EXPECT_EQ(read_file(rig.kernel_dev(2)).size(), kKernelSize);
    }
}

TEST_F(Imgflash, RefusedImagesWriteNothing)
{
    const Section fw = kernel("cs6c", 4096, 4);
    const Section linux_s = kernel("cr6c", 4096, 5);
    const Section root = rootfs(4096, 6);
    const Section bad_linux = section("cr6c", with_sum(random_bytes(4094, 7), 0x0001), kBootBurn);
    const Section web = section("w6cg", with_sum(random_bytes(100, 8)), 0);
    // Two bytes more than fit.
    const Section kernel_over = kernel("cs6c", kKernelSize - kBootHeader - 16 + 2, 9);
    const Section rootfs_over = rootfs(kRootfsSize + 2, 10);
    // Kernel sections that share bytes of the partition (offsets in it: burn - 0x800000).
    const Section linux_big = kernel("cr6c", 8192, 20);                  // 0x100000..0x102010
    const Section inside_it = kernel("cr6c", 1024, 21, kBootBurn + 1024); // in its payload
    const Section apart = kernel("cr6c", 4096, 22, 0x840000);             // 0x40000..0x41010
    const Section over_its_end = kernel("cr6c", 4096, 23, 0x840000 + 16 + 4096 - 8);
    const Section within_it = kernel("cr6c", 64, 24, 0x840000 + 512);
    const Section onto_its_header = kernel("cr6c", 4096, 25, 0x840000 - 16 - 4096 + 2);
    const Section root2 = rootfs(2048, 26);

    struct Case {
        const char *what;
        Bytes image;
        std::vector<std::string> msgs; // with %s for the image's path
        std::function<void(Rig &)> setup = nullptr;
    };
    const std::vector<Case> cases = {
        {"15-byte file", Bytes(15, 'c'), {"Invalid fw: %s"}},
        {"empty file", {}, {"Incomplete fw: %s"}},
        {"length past the end",
         [&] {
             Bytes b = image({fw});
             b.pop_back();
             return b;
         }(),
         {"Invalid fw: %s"}},
        {"length 0xFFFFFFFF", section("cs6c", Bytes(64), kBootBurn, 0xFFFFFFFF).bytes(),
         {"Invalid fw: %s"}},
        {"12 bytes after a valid rootfs", cat({root.bytes(), Bytes(12, 0)}),
         {"rootfs checksum ok!", "Invalid fw: %s"}},
        {"unknown signature", section("cs6x", with_sum(Bytes(64, 1)), kBootBurn).bytes(),
         {"Invalid header!"}},
        {"wrong checksum", image({bad_linux, root}), {"Error cksum: 1 for linux"}},
        {"wrong checksum after a good rootfs", image({root, bad_linux}),
         {"rootfs checksum ok!", "Error cksum: 1 for linux"}},
        {"rootfs alone", image({root}), {"rootfs checksum ok!", "Incomplete fw: %s"}},
        {"linux alone", image({linux_s}), {"linux checksum ok!", "Incomplete fw: %s"}},
        {"webpage", image({root, web, linux_s}),
         {"webpage checksum ok!", "Failed to open the webpage's mtd"}},
        {"kernel larger than its partition", image({kernel_over}), {"Invalid fw: %s"}},
        {"rootfs larger than its partition", image({linux_s, rootfs_over}), {"Invalid fw: %s"}},
        {"burn address below the kernel partition", image({kernel("cs6c", 4096, 11, 0x7FFFF0)}),
         {"Invalid fw: %s"}},
        {"burn address past the kernel partition",
         image({kernel("cs6c", 64, 12, 0x800000 + kKernelSize)}), {"Invalid fw: %s"}},
        {"kernel header past the end of the partition", // header in, payload out
         image({kernel("cs6c", 64, 12, 0x800000 + kKernelSize - 16)}), {"Invalid fw: %s"}},
        {"kernel section elsewhere running over the bank's kernel header",
         image({kernel("cs6c", 4096, 13, kBootBurn - 64)}), {"Invalid fw: %s"}},
        {"a later kernel section inside an earlier one", image({linux_big, inside_it, root}),
         {"linux section overlaps the linux section before it: %s"}},
        {"a later kernel section over the end of an earlier one",
         image({apart, over_its_end, linux_s, root}),
         {"linux section overlaps the linux section before it: %s"}},
        {"an earlier kernel section inside a later one", image({within_it, apart, linux_s, root}),
         {"linux section overlaps the linux section before it: %s"}},
        {"a later kernel section ending on an earlier one's header",
         image({apart, onto_its_header, linux_s, root}),
         {"linux section overlaps the linux section before it: %s"}},
        {"two kernels at the bank's header", image({linux_s, fw}),
         {"fw section overlaps the linux section before it: %s"}},
        {"two root file systems", image({root, root2, linux_s}),
         {"rootfs section overlaps the rootfs section before it: %s"}},
        {"fw without payload", section("cs6c", {}, kBootBurn).bytes(),
         {"No payload in the fw section: %s"}},
        {"fw with only its checksum word", section("cs6c", Bytes{0, 0}, kBootBurn).bytes(),
         {"No payload in the fw section: %s"}},
        {"linux without payload, with a rootfs", image({section("cr6c", {}, kBootBurn), root}),
         {"No payload in the linux section: %s"}},
        {"an empty kernel beside a whole one",
         image({section("cr6c", Bytes{0, 0}, 0x840000), linux_s, root}),
         {"No payload in the linux section: %s"}},
        {"rootfs with only its checksum word", image({linux_s, section("r6cr", Bytes{0, 0}, 0)}),
         {"linux checksum ok!", "No payload in the rootfs section: %s"}},
        {"no such file", {}, {"%s is not exist!"},
         [](Rig &rig) { ::unlink(rig.path("fw.bin").c_str()); }},
        {"partition missing from the table", image({fw}),
         {"Can not find webpage2/linux2/rootfs2 mtdblock!", "repair partion location fail!"},
         [](Rig &rig) {
             std::string t = kTable;
             t.erase(t.find("mtd2:"), t.find("mtd3:") - t.find("mtd2:"));
             write_file(rig.path("drivers/proc/mtd"), t);
         }},
        {"no partition table", image({fw}),
         {"Can not find webpage/linux/rootfs mtdblock!", "repair partion location fail!"},
         [](Rig &rig) { ::unlink(rig.path("drivers/proc/mtd").c_str()); }},
        {"target partition cannot be opened", image({fw}),
         {"open /dev/mtdblock1 fail! No such file or directory", "Failed to open the fw's mtd"},
         [](Rig &rig) { ::unlink(rig.kernel_dev(2).c_str()); }},
        {"running bank unreadable: no mark to beat", image({root, fw}),
         {"Open /dev/mtdblock4 fail!", "Failed to open the fw's mtd"},
         [](Rig &rig) { ::unlink(rig.kernel_dev(1).c_str()); }},
        {"dual-bank setting unreadable", image({fw}), {"Get MIB_DUALBANK_ENABLED fail!"},
         [](Rig &rig) { write_file(rig.path("apmib.fail"), "get DUALBANK_ENABLED\n"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.put(rig.kernel_dev(1), kBootHeader, boot_header_with_mark(0x80000005));
        const std::string path = rig.put_image(c.image);
        if (c.setup)
            c.setup(rig);
        const auto before = rig.flash();
        const Outcome r = rig.run({path});
        EXPECT_EQ(r.status, 255) << r.out;
        for (std::string m : c.msgs) {
            if (const std::size_t at = m.find("%s"); at != std::string::npos)
                m.replace(at, 2, path);
            EXPECT_TRUE(r.says(m)) << m << "\n" << r.out;
        }
        EXPECT_FALSE(r.says("upgrade succ! we are going to reboot!"));
        for (const char *step : {"Ready to write rootfs' mtd", "Ready to write linux' mtd",
                                 "Ready to write fw' mtd"})
            EXPECT_FALSE(r.says(step)) << step;
        EXPECT_TRUE(rig.flash() == before) << "a partition changed";
        EXPECT_FALSE(rig.rebooted(false));
    }

}

// The edges of what the refusals above leave: kernels that fit are written where they say.
TEST_F(Imgflash, KernelsAreWrittenOnlyWhereTheBootLoaderReadsThem)
{
    // The largest kernel that fits at the bank's header is written there.
    {
        const Section fw = kernel("cs6c", kKernelSize - kBootHeader - 16, 9);
        Rig rig;
        const Outcome r = rig.run({rig.put_image(image({fw}))});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(rig.rebooted(true));
        EXPECT_EQ(read_at(rig.kernel_dev(2), kBootHeader, 16), stored_header(fw, 0x80000002));
        EXPECT_EQ(read_at(rig.kernel_dev(2), kBootHeader + 16, fw.payload.size()), fw.payload);
        EXPECT_EQ(read_file(rig.kernel_dev(2)).size(), kKernelSize);
    }
    // A kernel that fits the partition but lands elsewhere would leave the old header where
    // the boot loader reads it: reporting success would be a lie, so nothing is written.
    struct Case {
        const char *what;
        Section fw;
    };
    const Case elsewhere[] = {
        {"a kernel past the bank's kernel header", kernel("cs6c", 4096, 10, 0x800000 + 0x180000)},
        {"a kernel ending right before it", kernel("cs6c", 4096, 11, kBootBurn - 4096 - 16)},
    };
    for (const Case &c : elsewhere) {
        SCOPED_TRACE(c.what);
        Rig rig;
        const std::string before = read_file(rig.kernel_dev(2));
        const Outcome r = rig.run({rig.put_image(image({c.fw}))});
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_TRUE(r.says("Invalid fw: " + rig.path("fw.bin"))) << r.out;
        EXPECT_FALSE(rig.rebooted(false));
        EXPECT_EQ(read_file(rig.kernel_dev(2)), before);
    }
}

// The edge of the overlap refusals: sections that touch without sharing a byte are all written,
// each header beside its payload.
TEST_F(Imgflash, KernelSectionsSideBySideAreAllWritten)
{
    const Section before_it = kernel("cr6c", 4096, 30, kBootBurn - 16 - 4096); // ends at it
    const Section at_header = kernel("cr6c", 4096, 31);
    const Section after_it = kernel("cr6c", 4096, 32, kBootBurn + 16 + 4096); // starts at its end
    const Section root = rootfs(4096, 33);
    Rig rig;
    rig.put(rig.kernel_dev(1), kBootHeader, boot_header_with_mark(0x80000005));
    const Outcome r = rig.run({rig.put_image(image({before_it, at_header, after_it, root}))});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(rig.rebooted(true));
    for (const Section *s : {&before_it, &at_header, &after_it}) {
        const std::uint64_t at = be32_of(s->header, 8) - 0x800000;
        EXPECT_EQ(read_at(rig.kernel_dev(2), at, 16), stored_header(*s, 0x80000006)) << at;
        EXPECT_EQ(read_at(rig.kernel_dev(2), at + 16, s->payload.size()), s->payload) << at;
    }
    EXPECT_EQ(read_at(rig.rootfs_dev(2), 0, root.payload.size()), root.payload);
}

TEST_F(Imgflash, FailureAtAnyWriteStepLeavesTheOldKernelHeader)
{
    const Section linux_s = kernel("cr6c", 8 * 1024, 13);
    const Section root = rootfs(8 * 1024, 14);
    const Bytes old_header = boot_header_with_mark(0x80000004);
    // The image changes after its check: the lowest bit of the rootfs payload's first byte (the
    // high byte of a word) flips, so the sum is off by 0x100 one way or the other.
    const std::string changed = (root.payload[0] & 1) != 0 ? "Error cksum: ff00 for rootfs"
                                                           : "Error cksum: 100 for rootfs";
    enum class Rootfs { whole, all_but_last_block, changed };
    struct Case {
        const char *step;
        std::string msg;
        Rootfs rootfs; // what the target's rootfs partition holds afterwards
        bool old_header_kept;
    };
    const Case cases[] = {
        {"rootfs", "write fail: writen=-1, want writen=1024", Rootfs::all_but_last_block, true},
        {"changed", changed, Rootfs::changed, true},
        {"rootfs-sync", "fsync /dev/mtdblock2 fail! Input/output error", Rootfs::whole, true},
        {"kernel", "write fail: writen=-1, want writen=1024", Rootfs::whole, true},
        {"kernel-sync", "fsync /dev/mtdblock1 fail! Input/output error", Rootfs::whole, true},
        {"header", "write fail: writen=-1, want writen=16", Rootfs::whole, true},
        // The header is on its way: the bank is complete, but no reboot without confirmation.
        {"header-sync", "fsync /dev/mtdblock1 fail! Input/output error", Rootfs::whole, false},
        {"readback", "Read back linux header fail!", Rootfs::whole, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        Rig rig;
        rig.put(rig.kernel_dev(1), kBootHeader, boot_header_with_mark(0x80000005));
        rig.put(rig.kernel_dev(2), kBootHeader, old_header);
        const Outcome r = rig.run({rig.put_image(image({linux_s, root}))},
                                  {std::string("IMGFLASH_FAIL=") + c.step});
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_TRUE(r.says(c.msg)) << r.out;
        EXPECT_FALSE(rig.rebooted(false));
        const Bytes expected = c.old_header_kept ? old_header : stored_header(linux_s, 0x80000006);
        EXPECT_EQ(rig.boot_header(2), expected);

        const Bytes now = read_at(rig.rootfs_dev(2), 0, root.payload.size());
        const auto tail = now.end() - 1024;
        switch (c.rootfs) {
        case Rootfs::whole:
            EXPECT_EQ(now, root.payload);
            break;
        case Rootfs::all_but_last_block:
            EXPECT_TRUE(std::equal(now.begin(), tail, root.payload.begin()));
            EXPECT_EQ(Bytes(tail, now.end()), Bytes(1024, 0));
            break;
        case Rootfs::changed:
            EXPECT_NE(now[0], root.payload[0]);
            EXPECT_TRUE(std::equal(now.begin() + 1, now.end(), root.payload.begin() + 1));
            break;
        }
        if (c.rootfs != Rootfs::whole) { // the kernel comes after the rootfs: nothing of it yet
            EXPECT_EQ(read_at(rig.kernel_dev(2), kBootHeader + 16, linux_s.payload.size()),
                      Bytes(linux_s.payload.size(), 0));
        }
    }
}

// A FIFO without a writer would block the open for good, a device be read for as long as it
// gives bytes: neither is an image, and the answer comes at once (Rig::run ends a run that
// hangs, so a regression fails instead of stalling the suite).
TEST_F(Imgflash, OnlyARegularFileIsTakenForAnImage)
{
    struct Case {
        const char *what;
        std::function<std::string(Rig &)> make; // the path given to imgflash
    };
    const Case cases[] = {
        {"FIFO without a writer",
         [](Rig &rig) {
             EXPECT_EQ(::mkfifo(rig.path("fw.fifo").c_str(), 0600), 0);
             return rig.path("fw.fifo");
         }},
        {"symbolic link to a FIFO",
         [](Rig &rig) {
             EXPECT_EQ(::mkfifo(rig.path("fw.fifo").c_str(), 0600), 0);
             EXPECT_EQ(::symlink(rig.path("fw.fifo").c_str(), rig.path("fw.bin").c_str()), 0);
             return rig.path("fw.bin");
         }},
        {"directory",
         [](Rig &rig) {
             EXPECT_EQ(::mkdir(rig.path("fw.d").c_str(), 0755), 0);
             return rig.path("fw.d");
         }},
        {"character device", [](Rig &) { return std::string("/dev/zero"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        const std::string path = c.make(rig);
        const auto before = rig.flash();
        const Outcome r = rig.run({path});
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_TRUE(r.says(path + " is not a regular file!")) << r.out;
        EXPECT_TRUE(rig.flash() == before) << "a partition changed";
        EXPECT_FALSE(rig.rebooted(false));
    }
    // A link to an image is followed.
    Rig rig;
    const Section fw = kernel("cs6c", 4096, 34);
    const std::string image_path = rig.put_image(image({fw}));
    ASSERT_EQ(::symlink(image_path.c_str(), rig.path("link.bin").c_str()), 0);
    const Outcome r = rig.run({rig.path("link.bin")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(rig.rebooted(true));
    EXPECT_EQ(rig.boot_header(2), stored_header(fw, 0x80000002));
}

// Old contents in both banks, so that a partial write shows: random bytes where the image goes,
// and kernel headers with the given marks.
void fill_banks(Rig &rig, std::uint32_t mark1, std::uint32_t mark2)
{
    for (int bank : {1, 2}) {
        const unsigned seed = 100 + unsigned(bank) * 10;
        rig.put(rig.rootfs_dev(bank), 0, random_bytes(16 * 1024, seed));
        rig.put(rig.kernel_dev(bank), 0x40000, random_bytes(8 * 1024, seed + 1));
        rig.put(rig.kernel_dev(bank), kBootHeader, random_bytes(16 * 1024, seed + 2));
        rig.put(rig.kernel_dev(bank), kBootHeader,
                boot_header_with_mark(bank == 1 ? mark1 : mark2));
    }
}

// What the boot loader makes of a bank: the mark of its kernel header, kMarkNone for none.
std::uint32_t boot_mark(const Rig &rig, int bank)
{
    const Bytes h = rig.boot_header(bank);
    return h.size() == 16 ? imgflash::bank_mark_of(std::span<const std::uint8_t, 16>{h.data(), 16})
                          : imgflash::kMarkNone;
}

// Without dual-bank operation the running bank is rewritten: a failed write must leave it with
// no valid kernel header (unless nothing was written, or all of it but the confirmation).
TEST_F(Imgflash, SingleBankFailedWriteLeavesNoValidHeaderOverPartialData)
{
    const Section linux_s = kernel("cr6c", 8 * 1024, 13);
    const Section root = rootfs(8 * 1024, 14);
    const std::string changed = (root.payload[0] & 1) != 0 ? "Error cksum: ff00 for rootfs"
                                                           : "Error cksum: 100 for rootfs";
    enum class Header { old, invalid, fresh };
    struct Case {
        const char *step;
        std::string msg;
        Header header; // the running bank's kernel header afterwards
    };
    const Case cases[] = {
        {"invalidate", "write fail: writen=-1, want writen=16", Header::old},
        {"invalidate-sync", "fsync /dev/mtdblock4 fail! Input/output error", Header::invalid},
        {"rootfs", "write fail: writen=-1, want writen=1024", Header::invalid},
        {"changed", changed, Header::invalid},
        {"rootfs-sync", "fsync /dev/mtdblock5 fail! Input/output error", Header::invalid},
        {"kernel", "write fail: writen=-1, want writen=1024", Header::invalid},
        {"kernel-sync", "fsync /dev/mtdblock4 fail! Input/output error", Header::invalid},
        {"header", "write fail: writen=-1, want writen=16", Header::invalid},
        {"header-sync", "fsync /dev/mtdblock4 fail! Input/output error", Header::fresh},
        {"readback", "Read back linux header fail!", Header::fresh},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        Rig rig;
        rig.set_dual_bank(false);
        fill_banks(rig, 0x80000005, 0x80000003);
        const auto before = rig.flash();
        const Outcome r = rig.run({rig.put_image(image({linux_s, root}))},
                                  {std::string("IMGFLASH_FAIL=") + c.step});
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_TRUE(r.says(c.msg)) << r.out;
        EXPECT_FALSE(rig.rebooted(false));
        const auto after = rig.flash();
        EXPECT_EQ(after.at(Rig::kernel_part(2)), before.at(Rig::kernel_part(2)));
        EXPECT_EQ(after.at(Rig::rootfs_part(2)), before.at(Rig::rootfs_part(2)));
        switch (c.header) {
        case Header::old:
            EXPECT_TRUE(after == before) << "a partition changed";
            break;
        case Header::invalid: {
            EXPECT_EQ(boot_mark(rig, 1), imgflash::kMarkNone);
            // And on the flash before any new data.
            const auto invalidated = position(r.msgs, "Kernel header of /dev/mtdblock4 invalidated");
            const auto first_write = position(r.msgs, "Ready to write rootfs' mtd");
            if (first_write >= 0) {
                EXPECT_GE(invalidated, 0) << r.out;
                EXPECT_LT(invalidated, first_write) << r.out;
            }
            break;
        }
        case Header::fresh:
            EXPECT_EQ(rig.boot_header(1), stored_header(linux_s, 0xFFFFFFF0));
            EXPECT_EQ(read_at(rig.kernel_dev(1), kBootHeader + 16, linux_s.payload.size()),
                      linux_s.payload);
            EXPECT_EQ(read_at(rig.rootfs_dev(1), 0, root.payload.size()), root.payload);
            break;
        }
    }
}

// The power fails after any number of bytes have gone to the flash, with what was written
// since a partition's last flush either kept (the writes reached the flash in order) or lost
// (the cache had not written them back). Whatever the bank the boot loader starts, it is whole:
// - dual bank: the running bank is not touched, and the target keeps its old (lower) header
//   until all the rest is on the flash;
// - single bank: the running bank's header is invalid from the first write on, unless nothing
//   was written.
TEST_F(Imgflash, PowerCutAtAnyPointLeavesNoValidHeaderOverPartlyWrittenData)
{
    // Two kernels, one of them away from the bank's header: all of that, its header included,
    // goes to the flash before the header the boot loader reads.
    const Section at_header = kernel("cr6c", 6 * 1024 + 2, 40);
    const Section apart = kernel("cr6c", 2 * 1024, 41, 0x840000);
    const Section root = rootfs(5 * 1024 + 2, 42);
    const Bytes img = image({at_header, apart, root});
    // Bytes to the flash after the invalidated header: rootfs, kernels, headers.
    const std::uint64_t r_len = root.payload.size(), k1 = at_header.payload.size(),
                        k2 = apart.payload.size();
    const std::uint64_t data = r_len + k1 + k2 + 32;

    for (const bool dual_bank : {true, false}) {
        const int target = dual_bank ? 2 : 1;
        const std::uint32_t mark = dual_bank ? 0x80000006 : 0xFFFFFFF0;
        const std::uint64_t d = dual_bank ? 0 : 16; // where the new data starts
        const std::uint64_t total = d + data;
        std::vector<std::uint64_t> cuts = {0, 1, 8};
        for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1}, r_len / 2, r_len,
                                       r_len + k1 / 2, r_len + k1, r_len + k1 + k2,
                                       r_len + k1 + k2 + 8, r_len + k1 + k2 + 16, data})
            cuts.push_back(d + at);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

        for (const bool loses_unflushed : {false, true}) {
            for (const std::uint64_t cut : cuts) {
                SCOPED_TRACE(testing::Message() << (dual_bank ? "dual bank" : "single bank")
                                                << (loses_unflushed ? ", unflushed lost" : "")
                                                << ", cut after " << cut << " of " << total);
                Rig rig;
                rig.set_dual_bank(dual_bank);
                fill_banks(rig, 0x80000005, 0x80000004);
                const auto before = rig.flash();
                std::vector<std::string> env = {"IMGFLASH_CUT=" + std::to_string(cut)};
                if (loses_unflushed)
                    env.push_back("IMGFLASH_CUT_LOSES=unflushed");
                const Outcome r = rig.run({rig.put_image(img)}, env);

                // The target bank as a complete write leaves it.
                auto whole = before;
                std::string &kernel_part = whole.at(Rig::kernel_part(target));
                std::string &rootfs_part = whole.at(Rig::rootfs_part(target));
                for (const Section *s : {&at_header, &apart}) {
                    const Bytes b = cat({stored_header(*s, mark), s->payload});
                    kernel_part.replace(be32_of(s->header, 8) - 0x800000, b.size(),
                                        std::string(b.begin(), b.end()));
                }
                rootfs_part.replace(0, r_len, std::string(root.payload.begin(), root.payload.end()));

                const auto after = rig.flash();
                if (cut >= total) {
                    EXPECT_EQ(r.status, 0) << r.out;
                    EXPECT_TRUE(rig.rebooted(true));
                    EXPECT_TRUE(after == whole) << "not the image";
                    continue;
                }
                EXPECT_EQ(r.status, -1) << "not cut: " << r.out;
                EXPECT_FALSE(rig.rebooted(false));
                const int other = 3 - target;
                EXPECT_EQ(after.at(Rig::kernel_part(other)), before.at(Rig::kernel_part(other)));
                EXPECT_EQ(after.at(Rig::rootfs_part(other)), before.at(Rig::rootfs_part(other)));
                if (dual_bank) {
                    EXPECT_EQ(boot_mark(rig, 2), 0x80000004u);
                } else if (cut == 0 || (loses_unflushed && cut < 16)) {
                    EXPECT_TRUE(after == before) << "a partition changed";
                } else {
                    EXPECT_EQ(boot_mark(rig, 1), imgflash::kMarkNone);
                }
            }
        }
    }
}

#ifdef MKIMAGE_PATH
TEST_F(Imgflash, ImagesFromMkimage)
{
    Rig rig;
    // Odd-length parts: the builder pads them and adds the correcting word.
    write_file(rig.path("kernel.bin"), random_bytes(70001, 15));
    write_file(rig.path("rootfs.bin"), random_bytes(150001, 16));
    const std::string img = rig.path("fw.bin");
    const std::string mk = std::string(MKIMAGE_PATH) + " -o " + img + " linux=" +
                           rig.path("kernel.bin") + " rootfs=" + rig.path("rootfs.bin") +
                           " >/dev/null";
    ASSERT_EQ(std::system(mk.c_str()), 0);
    Outcome r = rig.run({img});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(rig.rebooted(true));
    const Bytes k = read_at(rig.kernel_dev(2), kBootHeader + 16, 70001);
    EXPECT_EQ(k, random_bytes(70001, 15));
    EXPECT_EQ(read_at(rig.rootfs_dev(2), 0, 150001), random_bytes(150001, 16));

    // The same with a wrong checksum in the second section: refused, nothing written.
    Rig rig2;
    const std::string img2 = rig2.path("fw.bin");
    const std::string bad = std::string(MKIMAGE_PATH) + " -o " + img2 + " linux=" +
                            rig.path("kernel.bin") + " -x rootfs=" + rig.path("rootfs.bin") +
                            " >/dev/null";
    ASSERT_EQ(std::system(bad.c_str()), 0);
    const auto before = rig2.flash();
    r = rig2.run({img2});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.says("Error cksum: 1 for rootfs")) << r.out;
    EXPECT_TRUE(rig2.flash() == before);
}

#endif

} // namespace
