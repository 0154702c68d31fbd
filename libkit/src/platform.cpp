// Where driver files really are. On the router a driver file is the path itself; in a host
// build (the simulated router, unit tests) the same path leads into a folder of fixtures, so
// that no other code needs to know where it runs.
#include "internal.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>

namespace kit {
namespace {

// Prefixes of the paths that name a driver: the Wi-Fi and switch drivers' /proc files,
// the bridge's multicast switch, the boot bank, GPIO and LED controls, the flash partitions.
constexpr std::array<std::string_view, 12> kDriverPrefixes = {
    "/proc/wlan",      "/proc/hwl865x/", "/proc/bootbank",       "/proc/led_ctrl",
    "/proc/eth1/",     "/proc/phyPower", "/proc/net/plat_wifi6/", "/proc/br_mCastFastFwd",
    "/proc/gpio",      "/proc/mtd",      "/dev/mtdblock",        "/dev/mtd",
};

bool names_driver(std::string_view path)
{
    for (std::string_view prefix : kDriverPrefixes)
        if (path.substr(0, prefix.size()) == prefix)
            return true;
    return false;
}

} // namespace

std::string_view fixture_root()
{
    const char *root = std::getenv("PLAT_DRIVER_ROOT");
    return root != nullptr && *root != '\0' ? root : "/var/sim/drivers";
}

std::string real_path(std::string_view path)
{
    if (!kDriverMapped || !names_driver(path))
        return std::string{path};
    std::string out{fixture_root()};
    out += path;
    return out;
}

std::string map_shell_line(std::string_view line)
{
    if (!kDriverMapped)
        return std::string{line};
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        // A driver path starts a word, or follows a redirection.
        const bool word_start = i == 0 || std::strchr(" \t<>=;|&(\"'", line[i - 1]) != nullptr;
        if (word_start && line[i] == '/' && names_driver(line.substr(i))) {
            std::size_t end = line.find_first_of(" \t<>;|&)\"'", i);
            if (end == std::string_view::npos)
                end = line.size();
            out += real_path(line.substr(i, end - i));
            i = end;
            continue;
        }
        out += line[i++];
    }
    return out;
}

} // namespace kit

extern "C" {

KIT_API int plat_is_driver_path(const char *path)
{
    return path != nullptr && kit::names_driver(path) ? 1 : 0;
}

KIT_API const char *plat_driver_path(const char *path, char *out, size_t size)
{
    if (path == nullptr || out == nullptr)
        return nullptr;
    const std::string real = kit::real_path(path);
    if (real.size() + 1 > size)
        return nullptr;
    std::memcpy(out, real.c_str(), real.size() + 1);
    return out;
}

KIT_API int plat_driver_open(const char *path, int flags, unsigned int mode)
{
    if (path == nullptr)
        return -1;
    return ::open(kit::real_path(path).c_str(), flags | O_CLOEXEC, mode);
}

KIT_API FILE *plat_driver_fopen(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr)
        return nullptr;
    return std::fopen(kit::real_path(path).c_str(), mode);
}

} // extern "C"
