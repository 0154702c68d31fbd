// Small helpers of the library: MAC and hexadecimal texts, file locks, files and lines.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kit/fd.hpp>
#include <kit/hex.hpp>

#include "libkit.h"
#include "sys_internal.h"

namespace platadapter {
namespace {

using kit::hex_value;

// Reads until end of file and returns everything read. A read interrupted by a signal is retried.
// A read error, or a total above limit, gives nullopt and no partial text. A total equal to limit
// is allowed: with limit 4096, a 4096-byte file is returned but a 4097-byte one is not.
std::optional<std::string> read_all(int fd, std::size_t limit)
{
    std::string out;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        if (out.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace

Files &files()
{
    static Files paths;
    return paths;
}

bool valid_ifname(std::string_view name)
{
    // Fifteen characters at most, so the name fits a 16-byte kernel interface name with its NUL.
    if (name.empty() || name.size() > 15) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

bool valid_ifname(const char *name)
{
    // strnlen stops at 16, so a longer name reaches the check as 16 characters and is rejected
    // there without scanning the whole text.
    return name != nullptr && valid_ifname(std::string_view(name, strnlen(name, 16)));
}

std::string mac_text(const unsigned char *mac)
{
    // Six two-digit pairs, five colons and the NUL make 18 bytes.
    char text[18];
    ufc_mac2string(mac, text, sizeof text, UFC_MAC_COLON, 0);
    return text;
}

std::optional<std::array<unsigned char, 6>> parse_mac(std::string_view text)
{
    return kit::mac_from_colon_text(text);
}

std::optional<std::string> read_file(const std::string &path, std::size_t limit)
{
    // An open failure gives nullopt, just as a read failure does, so callers cannot tell a missing
    // file from an unreadable one.
    kit::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return read_all(fd.get(), limit);
}

std::optional<std::string> read_driver_file(const char *path, std::size_t limit)
{
    kit::UniqueFd fd(plat_driver_open(path, O_RDONLY, 0));
    if (!fd) return std::nullopt;
    return read_all(fd.get(), limit);
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    // Each line loses its '\n' and any one trailing '\r'. A final '\n' adds no empty last line,
    // but inner empty lines are kept: "a\r\n\nb\n" gives "a", "", "b". The views point into text,
    // so text must outlive them.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    // Runs of spaces and tabs separate words and are never returned: "  a\tbc " gives "a" and
    // "bc". An all-blank line gives no words.
    while (at < line.size()) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        const auto end = line.find_first_of(" \t", at);
        words.push_back(line.substr(at, end == std::string_view::npos ? end : end - at));
        at = end == std::string_view::npos ? line.size() : end;
    }
    return words;
}

std::optional<std::uint64_t> parse_u64(std::string_view text, int base)
{
    // An empty text is rejected rather than read as zero.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int d = hex_value(c);
        // The character must be a digit below base; a negative result from hex_value means it is
        // not a digit at all.
        if (d < 0 || d >= base) return std::nullopt;
        // value * base + d would pass UINT64_MAX exactly when value exceeds (UINT64_MAX - d) /
        // base, so the number is rejected before the multiply can wrap. In base 10, "123" goes 0,
        // 1, 12, 123.
        if (value > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<unsigned>(base))
            return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<std::uint64_t>(d);
    }
    return value;
}

} // namespace platadapter

using namespace platadapter;

extern "C" {

int platapi_mac_str2oct(const char *text, unsigned char *out)
{
    if (text == nullptr || out == nullptr) return -1;
    // Pair i starts at 3*i, as in "aa:bb:cc:dd:ee:ff". The character between pairs is never
    // compared, so any separator is accepted.
    for (int i = 0; i < 6; ++i) {
        // The pair is read only while the text goes on: its NUL stops the reading.
        const int hi = hex_value(text[3 * i]);
        if (hi < 0) return -1;
        const int lo = hex_value(text[3 * i + 1]);
        if (lo < 0) return -1;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
        // After the last pair nothing further is read, so trailing text is ignored.
        if (i < 5 && text[3 * i + 2] == '\0') return -1;
    }
    return 0;
}

int platapi_flock_set(int fd, int type)
{
    struct flock lock {};
    // 0 asks for a shared lock, 1 for an exclusive lock and 2 unlocks. Any other value fails
    // before fcntl is called.
    switch (type) {
    case 0: lock.l_type = F_RDLCK; break;
    case 1: lock.l_type = F_WRLCK; break;
    case 2: lock.l_type = F_UNLCK; break;
    default: return -1;
    }
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // the whole file, however long it grows
    // F_SETLKW waits until the lock is granted. Only a signal interruption restarts the wait.
    while (::fcntl(fd, F_SETLKW, &lock) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

int platapi_isFileExist(const char *path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a missing target counts as absent. A null path
    // gives 0.
    return path != nullptr && ::stat(path, &st) == 0 ? 1 : 0;
}

int platapi_set_lock(int fd, int mode)
{
    int operation;
    switch (mode) {
    // Same codes as platapi_flock_set, but flock locks the open file description rather than a
    // byte range.
    case 0: operation = LOCK_SH; break;
    case 1: operation = LOCK_EX; break;
    case 2: operation = LOCK_UN; break;
    default:
        std::printf("\n%s:%d Invalid argument!!!\n", __func__, __LINE__);
        return -1;
    }
    // After an interruption the call waits 1 ms before retrying. Any other error gives -1.
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) return -1;
        ::usleep(1000);
    }
    return 0;
}

int plat_string_to_hex(const char *text, unsigned char *out, int len)
{
    if (text == nullptr || out == nullptr || len < 0) return -1;
    // Reads 2*len characters into len bytes and writes no terminator. "1a0f" with len 2 gives
    // 0x1a, 0x0f. A bad digit stops early, with the earlier bytes already written.
    for (int i = 0; i < len; ++i) {
        const int hi = hex_value(text[2 * i]);
        if (hi < 0) return -1;
        const int lo = hex_value(text[2 * i + 1]);
        if (lo < 0) return -1;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return 0;
}

int plat_hex_to_string(const unsigned char *data, int len, char *out)
{
    if (data == nullptr || out == nullptr || len < 0) return -1;
    bin2str(data, static_cast<std::size_t>(len), out);
    return 0;
}

int plat_convert_bin_to_str(const unsigned char *data, int len, char *out)
{
    if (data == nullptr || out == nullptr || len < 0) return -1;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Upper-case digits, two per byte, then a NUL, so out needs 2*len+1 bytes: {0x0a, 0xff} gives
    // "0AFF".
    for (int i = 0; i < len; ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0xf];
    }
    out[2 * len] = '\0';
    return 0;
}

int changeMacFormatWlan(char *text, char ch)
{
    if (text == nullptr) return -1;
    char *to = text;
    // Compacts the text in place, dropping every ch: "aa:bb" with ':' gives "aabb". A ch of '\0'
    // removes nothing, because the loop stops at the NUL.
    for (const char *from = text; *from != '\0'; ++from)
        if (*from != ch) *to++ = *from;
    *to = '\0';
    return 0;
}

int isZeroMac(const unsigned char *mac)
{
    // A null MAC counts as not zero.
    if (mac == nullptr) return 0;
    for (int i = 0; i < 6; ++i)
        if (mac[i] != 0) return 0;
    return 1;
}

} // extern "C"
