// Files, uptime and conversions: decimal and hexadecimal text, MAC address
// text, random tokens, the Internet checksum, sorting.
#include "internal.h"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Value of a hexadecimal digit; any other character counts as 0.
unsigned hex_value(char c) noexcept {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return 0;
}

// Writes the high nibble first and no terminator: 0xA7 becomes "a7".
void put_hex_byte(unsigned char byte, char *out) noexcept {
    out[0] = kHexDigits[byte >> 4];
    out[1] = kHexDigits[byte & 0x0F];
}

constexpr std::size_t kTokenBytes = 16; // ufc_random_32: 32 hex characters

} // namespace

// Returns 1 for any path that stat() accepts, directories included, following symbolic links.
extern "C" int ufc_is_file_exist(const char *path) {
    struct stat st {};
    return path != nullptr && ::stat(path, &st) == 0 ? 1 : 0;
}

// Seconds since boot, or 0 when sysinfo() fails.
extern "C" long ufc_get_systime(void) {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return 0;
    return info.uptime;
}

extern "C" int ufc_get_process_name(int pid, char *out, size_t len) {
    if (out == nullptr || len == 0 || pid <= 0)
        return -1;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return -1;
    char line[128] = {};
    char name[64] = {};
    // The first line of /proc/PID/status is "Name:" followed by the name. %*s skips that word, and
    // %63s takes at most 63 characters of the next one.
    const bool ok = std::fgets(line, sizeof line, f) != nullptr &&
                    std::sscanf(line, "%*s %63s", name) == 1;
    std::fclose(f);
    if (!ok)
        return -1;
    kit::copy_text({out, len}, name);
    return 0;
}

extern "C" int ufc_find_pid_by_name(const char *name) {
    if (name == nullptr)
        return 0;
    // "init" is answered as pid 1 without scanning /proc.
    if (std::strcmp(name, "init") == 0)
        return 1;
    DIR *dir = ::opendir("/proc");
    if (dir == nullptr) {
        KIT_ERR("Cannot open /proc");
        return 0;
    }
    int found = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const char *p = entry->d_name;
        // Only all-digit entries of /proc are processes; the first match in readdir() order is
        // returned, and 0 means none.
        if (*p == '\0' || std::strspn(p, "0123456789") != std::strlen(p))
            continue;
        const int pid = std::atoi(p);
        char comm[64];
        if (ufc_get_process_name(pid, comm, sizeof comm) == 0 && std::strcmp(comm, name) == 0) {
            found = pid;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

extern "C" int ufc_atoi(const char *text, int *out) {
    if (text == nullptr || out == nullptr) {
        KIT_ERR("Convert str(%s) to number fail! errmsg: %s", text != nullptr ? text : "(null)",
                std::strerror(EINVAL));
        return -1;
    }
    // errno is cleared so that a value left from an earlier call is not taken as a strtol()
    // failure.
    errno = 0;
    char *end = nullptr;
    // strtol() accepts leading blanks and a sign and stops at the first non-digit, so "12ab"
    // converts to 12 and succeeds.
    const long value = std::strtol(text, &end, 10);
    int error = errno;
    // long is wider than int on some hosts: a value outside int is out of
    // range everywhere, not only where long and int agree.
    const bool out_of_range = (error == ERANGE && (value == LONG_MAX || value == LONG_MIN)) ||
                              value > INT_MAX || value < INT_MIN;
    if (out_of_range || (error != 0 && value == 0)) {
        KIT_ERR("Convert str(%s) to number fail! errmsg: %s", text,
                std::strerror(error != 0 ? error : ERANGE));
        return -1;
    }
    if (end == text) {
        KIT_ERR("No digits were found in string(%s)!", text);
        return -1;
    }
    *out = static_cast<int>(value);
    return 0;
}

extern "C" void ufc_mac2string(const unsigned char *mac, char *buf, size_t size, int style,
                               int upper) {
    // Separator of each style; '\0' means none.
    static constexpr std::array<char, 5> separators{':', '-', '\0', '.', '_'};
    // A style outside 0..4 leaves buf untouched.
    if (mac == nullptr || buf == nullptr || style < 0 ||
        static_cast<std::size_t>(style) >= separators.size())
        return;
    const char separator = separators[static_cast<std::size_t>(style)];
    // Style 1 with upper set gives "AA-BB-CC-DD-EE-FF"; style 2 gives twelve digits and no
    // separators.
    const char *digits = upper != 0 ? "0123456789ABCDEF" : kHexDigits;
    std::array<char, 18> text{}; // 12 digits and 5 separators
    std::size_t length = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        if (i != 0 && separator != '\0')
            text[length++] = separator;
        text[length++] = digits[mac[i] >> 4];
        text[length++] = digits[mac[i] & 0x0F];
    }
    // Cut to size like snprintf(): at most size - 1 characters and the NUL.
    kit::copy_text(std::span<char>{buf, size}, std::string_view{text.data(), length});
}

extern "C" void ufc_data_to_hexstr(const void *data, size_t len, char *buf, size_t buflen) {
    if (data == nullptr || buf == nullptr || buflen == 0)
        return;
    const auto *bytes = static_cast<const unsigned char *>(data);
    // Byte i needs its two characters and the terminator: 2i + 3 <= buflen.
    const std::size_t fit = std::min(len, (buflen - 1) / 2);
    for (std::size_t i = 0; i < fit; ++i)
        put_hex_byte(bytes[i], buf + 2 * i);
    buf[2 * fit] = '\0';
}

// The caller must supply 2 * count + 1 bytes, because nothing here limits the writes.
extern "C" void bin2str(const unsigned char *data, size_t count, char *buf) {
    if (data == nullptr || buf == nullptr)
        return;
    for (std::size_t i = 0; i < count; ++i)
        put_hex_byte(data[i], buf + 2 * i);
    buf[2 * count] = '\0';
}

extern "C" void str2bin(const char *text, size_t count, unsigned char *buf) {
    if (text == nullptr || buf == nullptr)
        return;
    // Once the terminator is seen, no more characters are read, so the text "a" with count 2 gives
    // the bytes 0xa0 and 0x00.
    bool ended = false; // the text's NUL was met: the rest reads as zeros
    for (std::size_t i = 0; i < count; ++i) {
        unsigned value = 0;
        for (int half = 0; half < 2; ++half) {
            const char c = ended ? '\0' : text[2 * i + static_cast<std::size_t>(half)];
            ended = ended || c == '\0';
            value = (value << 4) | hex_value(c);
        }
        buf[i] = static_cast<unsigned char>(value);
    }
}

// Returns size zeroed bytes holding the first min(len, size) bytes of src. The caller frees the
// result with free().
extern "C" void *crypto_dup(const void *src, size_t len, size_t size) {
    // calloc(0) may answer NULL, which is no shortage of memory.
    void *copy = std::calloc(size != 0 ? size : 1, 1);
    if (copy == nullptr) {
        KIT_ERR("out of memory!");
        return nullptr;
    }
    if (src != nullptr)
        std::memcpy(copy, src, std::min(len, size));
    return copy;
}

// Fills buf with 16 random bytes as 32 lowercase hex digits and a NUL. The read loop covers short
// reads from the device.
extern "C" int ufc_random_32(char *buf, size_t buflen) {
    if (buf == nullptr)
        return -1;
    kit::UniqueFd device{::open("/dev/urandom", O_RDONLY | O_CLOEXEC)};
    if (!device.valid()) {
        KIT_ERR("open /dev/urandom failed: %s", std::strerror(errno));
        return -1;
    }
    std::array<unsigned char, kTokenBytes> random{};
    std::size_t got = 0;
    while (got < random.size()) {
        const ssize_t n = ::read(device.get(), random.data() + got, random.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            KIT_ERR("read /dev/urandom failed!");
            return -1;
        }
        got += static_cast<std::size_t>(n);
    }
    // The token needs 33 bytes; a smaller buflen returns -1 and leaves buf untouched.
    if (buflen <= 2 * kTokenBytes)
        return -1;
    bin2str(random.data(), random.size(), buf);
    return 0;
}

// Computes the 16-bit ones'-complement Internet checksum. Null data counts as empty, which gives
// 0xFFFF.
extern "C" uint16_t ufc_calc_cksum(const void *data, size_t len) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (bytes == nullptr)
        len = 0;
    auto fold = [](std::uint32_t sum) {
        while (sum > 0xFFFF)
            sum = (sum >> 16) + (sum & 0xFFFF);
        return sum;
    };
    std::uint32_t sum = 0;
    std::size_t i = 0;
    // Each pair is taken with its first byte low, so the bytes 01 02 add 0x0201 and the result is
    // 0xFDFE. Folding after every add keeps the sum within 17 bits.
    for (; i + 1 < len; i += 2)
        sum = fold(sum + (static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i]));
    // An odd last byte is added as a low byte, the same as padding it with a zero byte.
    if (i < len)
        sum += bytes[i];
    return static_cast<uint16_t>(~fold(sum) & 0xFFFF);
}

// Sorts in ascending order with std::sort; a null array is left alone.
extern "C" void uf_sort_bubble_uint64(uint64_t *values, size_t count) {
    if (values != nullptr)
        std::sort(values, values + count);
}

// Sorts in ascending signed order; a null array is left alone.
extern "C" void uf_sort_bubble_int64(int64_t *values, size_t count) {
    if (values != nullptr)
        std::sort(values, values + count);
}
