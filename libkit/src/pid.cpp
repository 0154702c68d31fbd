// Process ids read from pid files: only text that is a pid the kernel could hand out is taken.
#include "internal.h"

#include <cerrno>
#include <string_view>

#include <fcntl.h>

namespace {

// Longest pid file content taken: UFC_PID_MAX's seven digits and a newline, with room to tell
// a longer file from one that fits.
constexpr std::size_t kPidTextMax = 16;

} // namespace

extern "C" int ufc_pid_valid(long long value) {
    return value >= 1 && value <= UFC_PID_MAX ? 1 : 0;
}

extern "C" int ufc_parse_pid(const char *text, size_t len, int *pid) {
    if (text == nullptr || pid == nullptr)
        return -1;
    std::string_view digits{text, len};
    if (!digits.empty() && digits.back() == '\n')
        digits.remove_suffix(1);
    if (digits.empty() || digits.front() == '0')
        return -1;
    long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
        if (!ufc_pid_valid(value)) // stops long before value could overflow
            return -1;
    }
    *pid = static_cast<int>(value);
    return 0;
}

extern "C" int ufc_read_pid_file(const char *path, int *pid) {
    if (path == nullptr || pid == nullptr)
        return -1;
    kit::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return -1; // no pid file: nothing runs
    char text[kPidTextMax + 1];
    std::size_t got = 0;
    while (got < sizeof text) {
        const ssize_t n = ::read(fd.get(), text + got, sizeof text - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            KIT_WARN("Cannot read pid file %s", path);
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kPidTextMax || ufc_parse_pid(text, got, pid) != 0) {
        KIT_WARN("No pid in %s", path);
        return -1;
    }
    return 0;
}
