// mkimage: builds a firmware image for imgflash from its parts.
//
//   mkimage -o IMAGE [-b ADDR] [-s ADDR] [-x] KIND=FILE [[-b ADDR] [-s ADDR] [-x] KIND=FILE]...
//
// Each KIND=FILE becomes one section, in the order given. KIND is fw, linux, rootfs or webpage,
// or four characters taken as the signature itself. The options before a section apply to it:
//   -b ADDR  burn address (default 0x900000 for fw and linux: the kernel header where the boot
//            loader looks for it; 0 for the others)
//   -s ADDR  start address (default 0x80000000 for fw and linux, 0 for the others)
//   -x       a wrong checksum (the correcting word is off by one)
// The payload is the file, a zero byte when its length is odd, and the word that makes the
// payload's 16-bit big-endian words sum to 0. One line per section goes to standard output.
#include "fd.h"
#include "format.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using imgflash::Fd;
using imgflash::Kind;

struct Part {
    std::array<std::uint8_t, 4> signature{};
    std::string name;
    std::string file;
    std::uint32_t burn = 0;
    std::uint32_t start = 0;
    bool burn_given = false;
    bool start_given = false;
    bool bad_checksum = false;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: mkimage -o IMAGE [-b ADDR] [-s ADDR] [-x] KIND=FILE ...\n"
                 "  KIND: fw, linux, rootfs, webpage or a 4-character signature\n"
                 "  -b burn address, -s start address, -x wrong checksum (next section only)\n");
}

bool parse_address(const char *text, std::uint32_t &out)
{
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    out = std::uint32_t(v);
    return true;
}

bool parse_kind(std::string_view name, std::array<std::uint8_t, 4> &signature)
{
    for (std::size_t k = 0; k < imgflash::kKindCount; k++) {
        if (name == imgflash::kind_name(Kind(k))) {
            const auto sig = imgflash::signature_of(Kind(k));
            std::copy(sig.begin(), sig.end(), signature.begin());
            return true;
        }
    }
    if (name.size() != 4)
        return false;
    std::copy(name.begin(), name.end(), signature.begin());
    return true;
}

bool read_file(const std::string &path, std::vector<std::uint8_t> &out)
{
    Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!fd)
        return false;
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.insert(out.end(), buf, buf + n);
    }
}

bool write_all(int fd, std::span<const std::uint8_t> data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data = data.subspan(std::size_t(n));
    }
    return true;
}

// Appends one section for part to image.
bool add_section(const Part &part, std::vector<std::uint8_t> &image)
{
    std::vector<std::uint8_t> payload;
    if (!read_file(part.file, payload)) {
        std::fprintf(stderr, "mkimage: cannot read %s: %s\n", part.file.c_str(),
                     std::strerror(errno));
        return false;
    }
    if (payload.size() % 2 != 0)
        payload.push_back(0);
    imgflash::Checksum sum;
    sum.add(payload);
    std::uint16_t word = std::uint16_t(0x10000 - sum.value());
    if (part.bad_checksum)
        word = std::uint16_t(word + 1);
    payload.push_back(std::uint8_t(word >> 8));
    payload.push_back(std::uint8_t(word));
    if (std::uint64_t{payload.size()} > 0xFFFFFFFFu) {
        std::fprintf(stderr, "mkimage: %s is too large\n", part.file.c_str());
        return false;
    }

    const std::optional<Kind> kind = imgflash::kind_of(part.signature);
    const bool kernel = kind && imgflash::is_kernel(*kind);
    imgflash::SectionHeader h{};
    h.signature = part.signature;
    h.start = part.start_given ? part.start : kernel ? 0x80000000u : 0;
    h.burn = part.burn_given ? part.burn
             : kernel        ? imgflash::kKernelFlashBase + std::uint32_t(imgflash::kBootHeaderOffset)
                             : 0;
    h.length = std::uint32_t(payload.size());
    const imgflash::HeaderBytes header = imgflash::build_header(h);
    image.insert(image.end(), header.begin(), header.end());
    image.insert(image.end(), payload.begin(), payload.end());
    std::printf("%.4s %s: %u bytes, burn 0x%08x, start 0x%08x, checksum word 0x%04x%s\n",
                reinterpret_cast<const char *>(h.signature.data()), part.name.c_str(),
                unsigned(h.length), unsigned(h.burn), unsigned(h.start), unsigned(word),
                part.bad_checksum ? " (wrong)" : "");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string out;
    std::vector<Part> parts;
    Part next;
    for (int i = 1; i < argc; i++) {
        const std::string_view arg = argv[i];
        const bool takes_value = arg == "-o" || arg == "-b" || arg == "-s";
        if (takes_value && i + 1 >= argc) {
            usage();
            return 2;
        }
        if (arg == "-o") {
            out = argv[++i];
        } else if (arg == "-b") {
            next.burn_given = parse_address(argv[++i], next.burn);
            if (!next.burn_given) {
                std::fprintf(stderr, "mkimage: bad address %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "-s") {
            next.start_given = parse_address(argv[++i], next.start);
            if (!next.start_given) {
                std::fprintf(stderr, "mkimage: bad address %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "-x") {
            next.bad_checksum = true;
        } else if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
            next.name = std::string(arg.substr(0, eq));
            next.file = std::string(arg.substr(eq + 1));
            if (!parse_kind(next.name, next.signature)) {
                std::fprintf(stderr, "mkimage: unknown kind %s\n", next.name.c_str());
                return 2;
            }
            parts.push_back(next);
            next = Part{};
        } else {
            usage();
            return 2;
        }
    }
    const bool dangling = next.burn_given || next.start_given || next.bad_checksum;
    if (out.empty() || parts.empty() || dangling) {
        usage();
        return 2;
    }

    std::vector<std::uint8_t> image;
    for (const Part &p : parts)
        if (!add_section(p, image))
            return 1;
    Fd fd{::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (!fd || !write_all(fd.get(), image)) {
        std::fprintf(stderr, "mkimage: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
