// Memory and flash figures.
#include <cstdio>
#include <string>

#include <kit/fd.hpp>

#include "libkit.h"
#include "sys_internal.h"

namespace platadapter {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// A meminfo figure in whole MiB, rounded down: 255800 kB gives 249.
std::optional<std::uint64_t> meminfo_mb(std::string_view key)
{
    const auto text = read_file(files().meminfo, 64 * 1024);
    if (!text) return std::nullopt;
    const auto kb = meminfo_kb(*text, key);
    if (!kb) return std::nullopt;
    return *kb / 1024;
}

std::optional<std::uint64_t> kernel_mb()
{
    // Streams the table rather than reading it whole, and stops once the scan knows the end
    // symbol.
    kit::File in = kit::open_file(files().kallsyms.c_str(), "re");
    if (!in) return std::nullopt;
    KernelImageScan scan;
    char line[512];
    while (std::fgets(line, sizeof line, in.get()) != nullptr) {
        std::string_view text(line);
        // Stripping the newline lets the last word compare equal to "_end".
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (!scan.feed(text)) break;
    }
    const auto bytes = scan.bytes();
    if (!bytes) return std::nullopt;
    return *bytes / kMiB;
}

// Writes only a value that fits in 32 bits; otherwise *out is left untouched and false is
// returned.
bool put(unsigned int *out, std::optional<std::uint64_t> value)
{
    if (out == nullptr || !value || *value > UINT32_MAX) return false;
    *out = static_cast<unsigned int>(*value);
    return true;
}

} // namespace

// The key includes its colon, as in "MemTotal:". The first matching line wins, and a non-numeric
// value gives nothing.
std::optional<std::uint64_t> meminfo_kb(std::string_view text, std::string_view key)
{
    for (std::string_view line : lines_of(text)) {
        const auto w = words_of(line);
        if (w.size() >= 2 && w[0] == key) return parse_u64(w[1]);
    }
    return std::nullopt;
}

bool KernelImageScan::feed(std::string_view line)
{
    // "ADDRESS TYPE NAME [module]"
    const auto w = words_of(line);
    // Short lines and lines without a hex address are skipped, and the scan goes on.
    if (w.size() < 3) return true;
    const auto address = parse_u64(w[0], 16);
    if (!address) return true;
    const bool text_symbol = w[1] == "T" || w[1] == "t";
    if (text_symbol && !first_text_) first_text_ = *address;
    if (w[2] == "_text" || w[2] == "_stext") {
        if (!start_) start_ = *address;
    } else if (w[2] == "_end" || w[2] == "_einittext") {
        end_ = *address;
        return false;
    }
    return true;
}

std::optional<std::uint64_t> KernelImageScan::bytes() const
{
    // Symbols outside the image (per-CPU offsets at 0, absolute values) come before its
    // text: the image starts at "_text", or else at its first text symbol.
    const auto start = start_ ? start_ : first_text_;
    // Gives nothing when either bound is unknown or the end lies below the start.
    if (!start || !end_ || *end_ < *start) return std::nullopt;
    return *end_ - *start;
}

// Sums the hexadecimal size column of the lines whose first word is "mtdN:"; the header and
// malformed lines are skipped.
std::uint64_t mtd_total_bytes(std::string_view mtd)
{
    std::uint64_t total = 0;
    for (std::string_view line : lines_of(mtd)) {
        const auto w = words_of(line);
        if (w.size() < 2 || !w[0].starts_with("mtd") || !w[0].ends_with(":")) continue;
        if (const auto size = parse_u64(w[1], 16)) total += *size;
    }
    return total;
}

// Doubles until the total fits: 12 MiB steps through 1, 2, 4, 8 and gives 16, while exactly 8 MiB
// gives 8.
unsigned flash_mb_of(std::uint64_t total_bytes)
{
    if (total_bytes == 0) return 0;
    std::uint64_t mb = 1;
    while (mb * kMiB < total_bytes) mb <<= 1;
    return static_cast<unsigned>(mb);
}

} // namespace platadapter

using namespace platadapter;

extern "C" {

int plat_get_flash_size(unsigned int *mb)
{
    if (mb == nullptr) return -1;
    const auto text = read_driver_file(kMtdFile);
    if (!text) return -1;
    *mb = flash_mb_of(mtd_total_bytes(*text));
    return 0;
}

int plat_get_memory_user(unsigned int *mb)
{
    return put(mb, meminfo_mb("MemTotal:")) ? 0 : -1;
}

int plat_get_memory_kernel(unsigned int *mb)
{
    return put(mb, kernel_mb()) ? 0 : -1;
}

int plat_get_memory_total(unsigned int *mb)
{
    const auto kernel = kernel_mb();
    const auto user = meminfo_mb("MemTotal:");
    if (!kernel || !user) return -1;
    // Rounds kernel plus user MiB up to a multiple of 8: 3 + 120 = 123 gives 128.
    return put(mb, (*kernel + *user + 7) / 8 * 8) ? 0 : -1;
}

int plat_get_system_mem_info(mem_info *info)
{
    if (info == nullptr) return -1;
    mem_info out{};
    const auto free_mb = meminfo_mb("MemFree:");
    // A total of 0 is rejected here, before it could divide below.
    if (!put(&out.free_mb, free_mb) || plat_get_memory_total(&out.total_mb) != 0 ||
        out.total_mb == 0 || plat_get_flash_size(&out.flash_mb) != 0)
        return -1;
    // Usage is 100 minus the free percentage, which is floored: 30 MiB free of 128 gives 3000 /
    // 128 = 23, so usage is 77.
    const std::uint64_t used = 100 - std::min<std::uint64_t>(100, *free_mb * 100 / out.total_mb);
    out.usage_percent = static_cast<unsigned>(used);
    *info = out;
    return 0;
}

} // extern "C"
