// Partition names to block devices, from the kernel's MTD table.
#include "mtdapi.h"

#include "libkit.h"

#include <kit/fd.hpp>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using kit::File;

// The table is a few hundred bytes; anything beyond this is not a partition table.
constexpr std::size_t kMaxTable = 64 * 1024;

std::optional<std::string> read_table()
{
    // /proc/mtd is opened through libkit's driver-file function, so a host build reads its
    // simulated table.
    File f{plat_driver_fopen("/proc/mtd", "r")};
    if (!f)
        return std::nullopt;
    std::string text;
    char chunk[1024];
    std::size_t n;
    // The size check comes after fread, so once the cap is reached one more chunk is read and
    // dropped; the text ends at most 1023 bytes past kMaxTable.
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0 && text.size() < kMaxTable)
        text.append(chunk, n);
    // A read error discards the whole table rather than searching part of it.
    if (std::ferror(f.get()))
        return std::nullopt;
    return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void skip_blanks(std::string_view &s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
}

// Moves past one word of hexadecimal digits followed by a blank.
bool skip_hex_field(std::string_view &s)
{
    skip_blanks(s);
    std::size_t n = 0;
    while (n < s.size() && std::isxdigit(static_cast<unsigned char>(s[n])))
        n++;
    // The digits must be followed by a blank. Example: "00040000 " passes, while digits that run
    // to the end of the line fail, because no name can follow them.
    if (n == 0 || n == s.size() || !is_blank(s[n]))
        return false;
    s.remove_prefix(n);
    return true;
}

// The device number of a line `mtdN: size erasesize "name"` whose name is `name`.
std::optional<unsigned> match_line(std::string_view line, std::string_view name)
{
    if (line.substr(0, 3) != "mtd")
        return std::nullopt;
    line.remove_prefix(3);
    unsigned number = 0;
    // Parses the decimal device number. Example: "3: ..." gives 3 with end on ':'. An out-of-range
    // number sets ec and is rejected.
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), number);
    if (ec != std::errc{} || end == line.data() || end == line.data() + line.size() || *end != ':')
        return std::nullopt;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
    // The size and erase size are only skipped; their values are not used.
    if (!skip_hex_field(line) || !skip_hex_field(line))
        return std::nullopt;
    skip_blanks(line);
    if (line.size() < 2 || line.front() != '"')
        return std::nullopt;
    line.remove_prefix(1);
    const std::size_t close = line.find('"');
    // The name must equal everything up to the closing quote; a line with no closing quote never
    // matches, and text after the quote is ignored.
    if (close == std::string_view::npos || line.substr(0, close) != name)
        return std::nullopt;
    return number;
}

} // namespace

// Reads the table afresh on every call, and the first matching line decides.
extern "C" int hwl_name_to_mtdblock(const char *name, char *buffer)
{
    if (name == nullptr || buffer == nullptr || *name == '\0')
        return 0;
    const std::optional<std::string> table = read_table();
    if (!table)
        return 0;
    std::string_view rest = *table;
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        // A final line without a newline is still examined; empty lines fail match_line.
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
        const std::optional<unsigned> number = match_line(line, name);
        if (!number)
            continue;
        char path[HWL_MTDBLOCK_PATH_SIZE];
        // "/dev/mtdblock" is 13 characters, so device numbers 0 to 99 fit in 16 bytes. Example:
        // 100 needs 17, and the function returns 0 without looking at later lines.
        const int len = std::snprintf(path, sizeof path, "/dev/mtdblock%u", *number);
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof path)
            return 0;
        // Copies only after the path is complete, terminating NUL included, so a failure leaves
        // buffer untouched.
        std::memcpy(buffer, path, static_cast<std::size_t>(len) + 1);
        return 1;
    }
    return 0;
}
