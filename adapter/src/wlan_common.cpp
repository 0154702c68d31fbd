// Interface names, store access by name, driver requests and texts shared by the Wi-Fi
// functions.
#include "wlan_internal.h"

#include <kit/hex.hpp>

#include <cstring>
#include <limits>

namespace wlan {
namespace {

bool int_kind(int kind) noexcept
{
    // Integer kinds move through an int. Every other kind is passed to the store as a raw buffer.
    return kind == PLAT_WLAN_KIND_BYTE || kind == PLAT_WLAN_KIND_WORD ||
           kind == PLAT_WLAN_KIND_DWORD;
}

} // namespace

std::optional<Interface> interface_of(const char *name)
{
    if (name == nullptr)
        return std::nullopt;
    const SelectionGuard keep;
    // SetWlan_idx returns 1 when it accepts the name, after setting the globals wlan_idx and
    // vwlan_idx. They are read below while keep is still in scope.
    if (SetWlan_idx(name) != 1)
        return std::nullopt;
    return Interface{wlan_idx, vwlan_idx};
}

bool ax_driver(const char *name)
{
    int flag = 0;
    // True only when the store's AX-support entry for the name is readable and nonzero.
    return plat_wlan_get_ax_support(name, &flag) == 0 && flag != 0;
}

int get_int(const char *name, int entry, int *out)
{
    return plat_wlan_mib_get(name, entry, out, PLAT_WLAN_KIND_DWORD);
}

int set_int(const char *name, int entry, int value)
{
    return plat_wlan_mib_set(name, entry, &value, PLAT_WLAN_KIND_DWORD);
}

int driver_request(const char *name, unsigned request, void *block, std::size_t size, bool ax)
{
    // The length has to fit the request's 16-bit size field, so 65536 bytes or more fail before
    // any call.
    if (size > std::numeric_limits<std::uint16_t>::max())
        return -1;
    // A name probe to the driver comes first; a name the driver rejects fails here instead of at
    // the real request.
    if (plat_wlan_ioctl(name, PLAT_WLAN_GET_NAME, nullptr) < 0)
        return -1;
    plat_wlan_req req{block, static_cast<std::uint16_t>(size), 0};
    unsigned long number = request;
    // For AX drivers every request goes through PLAT_WLAN_GET_MIB, with the real request number
    // carried in flags.
    if (ax) {
        number = PLAT_WLAN_GET_MIB;
        req.flags = static_cast<std::uint16_t>(request);
    }
    return plat_wlan_ioctl(name, number, &req) < 0 ? -1 : 0;
}

std::string proc_file(const char *name, const char *file)
{
    // Name "x" and file "y" give "/proc/x/y"; neither part is checked.
    return std::string{"/proc/"} + name + "/" + file;
}

std::optional<Mac> mac_from_hex(std::string_view text)
{
    return kit::mac_from_hex(text);
}

std::string mac_hex(const std::uint8_t *mac)
{
    // Twelve hex digits and a NUL.
    char out[13];
    ufc_mac2string(mac, out, sizeof out, UFC_MAC_PLAIN, 0);
    return out;
}

std::string mac_colon(const std::uint8_t *mac)
{
    char out[18];
    ufc_mac2string(mac, out, sizeof out, UFC_MAC_COLON, 0);
    return out;
}

std::string_view trim(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    // Strips spaces, tabs and CRs from both ends. An all-blank text gives an empty view.
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::string_view> value_after(std::string_view line, std::string_view key)
{
    line = trim(line);
    // The key only has to be a prefix, and one optional colon follows it: "  rssi: -40 " with key
    // "rssi" gives "-40", while "rssi_x: 3" gives "_x: 3".
    if (line.substr(0, key.size()) != key)
        return std::nullopt;
    line.remove_prefix(key.size());
    if (!line.empty() && line.front() == ':')
        line.remove_prefix(1);
    return trim(line);
}

} // namespace wlan

using namespace wlan;

extern "C" {

int plat_wlan_get_ifname_by_idx(int radio, int vwlan, char *buf)
{
    if (buf == nullptr)
        return -1;
    // The store's success value of 1 is mapped to 0. PLAT_WLAN_IFNAME_SIZE bytes of buf may be
    // written.
    return apmib_wlan_ifname(radio, vwlan, buf, PLAT_WLAN_IFNAME_SIZE) == 1 ? 0 : -1;
}

int plat_wlan_mib_get(const char *name, int entry, void *out, int kind)
{
    if (name == nullptr || out == nullptr)
        return -1;
    const SelectionGuard keep;
    if (SetWlan_idx(name) != 1)
        return -1;
    int ok;
    // For every integer kind, sizeof(int) bytes are copied to out, even for BYTE and WORD, so out
    // must hold an int.
    if (int_kind(kind)) {
        int value = 0;
        ok = apmib_get(entry, &value);
        if (ok)
            std::memcpy(out, &value, sizeof value);
    } else {
        // Other kinds are written straight into out, which must be as large as the store's entry.
        ok = apmib_get(entry, out);
    }
    if (!ok) {
        WLAN_PRINT("[%s][MIB_ID=%d] get error!", name, entry);
        return -1;
    }
    return 0;
}

int plat_wlan_mib_set(const char *name, int entry, const void *value, int kind)
{
    if (name == nullptr || value == nullptr)
        return -1;
    const SelectionGuard keep;
    if (SetWlan_idx(name) != 1)
        return -1;
    int ok;
    if (int_kind(kind)) {
        int scalar = 0;
        // Integer kinds read a whole int from value, so the caller's value must span sizeof(int)
        // bytes.
        std::memcpy(&scalar, value, sizeof scalar);
        ok = apmib_set(entry, &scalar);
    } else {
        ok = apmib_set(entry, value);
    }
    if (!ok) {
        WLAN_PRINT("[%s][MIB_ID=%d] set error!", name, entry);
        return -1;
    }
    return 0;
}

// No interface is selected here; the store reads whichever radio wlan_idx and vwlan_idx currently
// name.
int plat_link_get_apmib(int entry, int kind, void *out)
{
    if (out == nullptr)
        return -1;
    if (int_kind(kind)) {
        int value = 0;
        if (!apmib_get(entry, &value))
            return -1;
        std::memcpy(out, &value, sizeof value);
        return 0;
    }
    return apmib_get(entry, out) ? 0 : -1;
}

int plat_wlan_get_ax_support(const char *name, int *flag)
{
    return get_int(name, MIB_WLAN_AX_SUPPORT, flag);
}

int platapi_wlan_is_ax_interface(const char *name)
{
    // A name that SetWlan_idx rejects is never AX. A valid one is AX only when the driver's path
    // for /proc/net/plat_wifi6/<name> exists.
    if (!interface_of(name))
        return 0;
    char path[256];
    const std::string wanted = std::string{"/proc/net/plat_wifi6/"} + name;
    return plat_driver_path(wanted.c_str(), path, sizeof path) != nullptr &&
                   ufc_is_file_exist(path)
               ? 1
               : 0;
}

} // extern "C"
