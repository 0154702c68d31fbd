// System utilities of the platform. Restarts run the commands a router runs for them, through
// the one command runner (and so into the command log).
#include "plat_sysutil.h"

#include <apmib.h>
#include <libkit.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs a command and waits; -1 when it could not be started at all.
int run(std::initializer_list<const char *> words)
{
    // Seven words fit, then a terminating nullptr; further words are dropped, so argv is always
    // terminated.
    std::array<const char *, 8> argv{};
    size_t i = 0;
    for (const char *w : words)
        if (i + 1 < argv.size())
            argv[i++] = w;
    argv[i] = nullptr;
    // Only a negative result from ufc_run_argv becomes -1; any other result becomes 0, whatever it
    // carries.
    return ufc_run_argv(argv.data(), 1) < 0 ? -1 : 0;
}

// Minutes west of UTC of a POSIX TZ rule ("CST-8" is 8 hours east: -480).
bool tz_minutes_west(const char *rule, int *out)
{
    const char *p = rule;
    // Quoted names skip to just past '>'. For "<+0530>-5:30": sign -1, 5 h 30 min, result -330.
    if (*p == '<') { // quoted name: <+0530>-5:30
        p = std::strchr(p, '>');
        if (p == nullptr)
            return false;
        p++;
    } else {
        while (std::isalpha(static_cast<unsigned char>(*p)))
            p++;
    }
    // A rule without a name is rejected.
    if (p == rule)
        return false;
    // No sign means positive: "UTC0" gives 0.
    int sign = 1;
    if (*p == '+' || *p == '-')
        sign = *p++ == '-' ? -1 : 1;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    int hours = 0, minutes = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        hours = hours * 10 + (*p++ - '0');
    // Parsing stops at the first character it does not expect. A trailing newline, or a
    // daylight-saving part after the offset, is ignored.
    if (*p == ':') {
        p++;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            minutes = minutes * 10 + (*p++ - '0');
    }
    // Only the upper bounds are checked; the values are built from digits, so they cannot be
    // negative.
    if (hours > 24 || minutes > 59)
        return false;
    *out = sign * (hours * 60 + minutes);
    return true;
}

} // namespace

extern "C" {

int hwl_restart_lan(void) { return run({"sysconf", "restart_lan"}); }
int hwl_restart_wan(void) { return run({"sysconf", "restart_wan"}); }
int clean_ddns(void) { return run({"killall", "-q", "-9", "ddns_inet"}); }
int start_ddns(void) { return run({"sysconf", "ddns"}); }
int clean_tr069(void) { return run({"killall", "-q", "-9", "cwmpClient"}); }
int hwl_start_tr069(void) { return run({"sysconf", "tr069"}); }
int clean_lan_dhcp(void) { return run({"killall", "-q", "-9", "udhcpd"}); }
int start_lan_dhcp(void) { return run({"sysconf", "dhcpd"}); }
int setup_wlan_guestaccess(void) { return run({"sysconf", "guest_access"}); }

int read_pid(const char *path)
{
    int pid = -1;
    // The pid is returned only when the library reports success; any other case gives -1.
    return ufc_read_pid_file(path, &pid) == 0 ? pid : -1;
}

int isFileExist(const char *path)
{
    struct stat st {};
    return path != nullptr && ::stat(path, &st) == 0 ? 1 : 0;
}

int ntp_set_tz_to_kernel(const char *path)
{
    if (path == nullptr)
        return -1;
    char rule[128] = {};
    FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return -1;
    // Only the first line, up to 127 characters, is read; fgets keeps the newline, and
    // tz_minutes_west ignores it.
    const bool got = std::fgets(rule, sizeof rule, f) != nullptr;
    std::fclose(f);
    int west = 0;
    if (!got || !tz_minutes_west(rule, &west))
        return -1;
    // The kernel takes minutes west of UTC.
    return plat_set_kernel_tz(west);
}

int getInAddr(const char *ifname, int kind, void *out)
{
    if (out == nullptr)
        return 0;
    unsigned long request;
    switch (kind) {
    case PLAT_ADDR_BROADCAST: request = SIOCGIFBRDADDR; break;
    case PLAT_ADDR_IPV4: request = SIOCGIFADDR; break;
    case PLAT_ADDR_NETMASK: request = SIOCGIFNETMASK; break;
    case PLAT_ADDR_HW: request = SIOCGIFHWADDR; break;
    default: return 0;
    }
    struct ifreq ifr {};
    // The ioctl request is chosen by kind; an unknown kind returned 0 above, before any ioctl.
    if (ufc_if_ioctl(ifname, request, &ifr) < 0)
        return 0;
    if (kind == PLAT_ADDR_HW) {
        std::memcpy(out, ifr.ifr_hwaddr.sa_data, 6);
        return 1;
    }
    struct sockaddr_in sin {};
    // The address is copied out through a sockaddr_in, not read through a cast pointer into ifr;
    // broadcast, address and netmask replies all come back in ifr_addr.
    std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    std::memcpy(out, &sin.sin_addr, sizeof sin.sin_addr);
    return 1;
}

int ifGetName(int index, char *buf, unsigned int len)
{
    char name[IF_NAMESIZE] = {};
    if (buf == nullptr || index <= 0 || ::if_indextoname(static_cast<unsigned>(index), name) == nullptr)
        return -1;
    // The name and its NUL must fit in len, or nothing is copied.
    if (std::strlen(name) + 1 > len)
        return -1;
    std::memcpy(buf, name, std::strlen(name) + 1);
    return 0;
}

int setTimeRule(const void *rule)
{
    // The rule record is 54 bytes padded to 56, then the action.
    constexpr size_t kRuleBytes = 54, kActionAt = 56;
    if (rule == nullptr)
        return -1;
    const auto *bytes = static_cast<const unsigned char *>(rule);
    int action;
    // memcpy reads the int without needing the caller's buffer to be aligned.
    std::memcpy(&action, bytes + kActionAt, sizeof action);
    if (action != 1 && action != 3)
        return -1;
    // Two hex digits per rule byte, plus the final NUL: 109 bytes.
    char hex[kRuleBytes * 2 + 1] = {};
    for (size_t i = 0; i < kRuleBytes; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    // Action 1 maps to "add" and action 3 to "del"; other actions were refused above.
    return run({"firewall.sh", "timerule", action == 1 ? "add" : "del", hex});
}

// Maps apmib_update's truth value onto 0 or -1.
int save_cs_to_file(void) { return apmib_update(4) ? 0 : -1; }

int swapWlanMibSetting(int a, int b)
{
    return apmib_swap_radios(a, b) ? 0 : -1;
}

} // extern "C"
