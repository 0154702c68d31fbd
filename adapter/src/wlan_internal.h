// Shared pieces of the Wi-Fi half of libplatadapter: interface names, the store selection,
// driver requests, the driver's files and MAC texts.
#pragma once

#include "plat_wlan.h"

#include "apmib.h"
#include "libkit.h"
#include "kit/fd.hpp"
#include "kit/text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// SetWlan_idx(): the store's one rule for interface names (plat_sys.h).
#include "plat_sys.h"

// A message line on standard output.
#define WLAN_PRINT(fmt, ...) std::printf(fmt "\n" __VA_OPT__(, ) __VA_ARGS__)

namespace wlan {

using Mac = std::array<std::uint8_t, 6>;

// The caller's store selection, given back when the scope ends (nested scopes too).
class SelectionGuard {
public:
    SelectionGuard() noexcept : radio_(wlan_idx), vwlan_(vwlan_idx) {}
    ~SelectionGuard()
    {
        wlan_idx = radio_;
        vwlan_idx = vwlan_;
    }
    SelectionGuard(const SelectionGuard &) = delete;
    SelectionGuard &operator=(const SelectionGuard &) = delete;

private:
    int radio_;
    int vwlan_;
};

struct Interface {
    int radio;
    int vwlan;
};

// The store interface of a name, without changing the selection; nothing for a name that is
// not one of the router's Wi-Fi interfaces. Every name that reaches a path or a command line
// has passed here.
std::optional<Interface> interface_of(const char *name);

// Whether the store says the interface runs on the 802.11ax driver.
bool ax_driver(const char *name);

// Store entries of the named interface as ints (scalars of 4 bytes or 1).
int get_int(const char *name, int entry, int *out);
int set_int(const char *name, int entry, int value);

// One request to the driver of an interface, which must answer the name request first; on
// the 802.11ax driver it goes through the get-setting request. 0 or -1.
int driver_request(const char *name, unsigned request, void *block, std::size_t size, bool ax);

// "/proc/NAME/FILE", a driver path.
std::string proc_file(const char *name, const char *file);

enum class Listed { yes, no, no_table };
// Whether the station is in the interface's table file (/proc/NAME/sta_info).
Listed station_listed(const char *name, const std::uint8_t *mac);

// Twelve hex digits at the start of text.
std::optional<Mac> mac_from_hex(std::string_view text);
std::string mac_hex(const std::uint8_t *mac);    // 12 lower-case digits
std::string mac_colon(const std::uint8_t *mac);  // aa:bb:cc:dd:ee:ff

std::string_view trim(std::string_view s);
// The value after "key" at the start of a (trimmed) line: "key: value" gives "value".
std::optional<std::string_view> value_after(std::string_view line, std::string_view key);

// Reads a text file line by line (lines without their newline); false when it cannot be opened.
template <typename F> bool for_each_line(std::FILE *file, F &&on_line)
{
    if (file == nullptr)
        return false;
    std::string line;
    int c;
    while (true) {
        line.clear();
        while ((c = std::fgetc(file)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        if (c == EOF && line.empty())
            break;
        if (!on_line(std::string_view{line}))
            break;
        if (c == EOF)
            break;
    }
    return true;
}

} // namespace wlan
