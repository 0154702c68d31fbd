// platadapter: the adapter library's queries and actions from the command line, for debugging
// on the router (one "key=value" or table line per fact, in a form scripts can read).
//
//   platadapter fdb [BRIDGE] [MAX]       forwarding table: MAC port ifname local
//   platadapter arp [MAX]                neighbours: address MAC device state
//   platadapter route                    default route: ifname gateway
//   platadapter uplink                   the interface behind which the gateway sits
//   platadapter addr IFNAME              address, netmask, MAC, index of an interface
//   platadapter lan | wan                LAN/WAN address facts, WAN status, type, interface
//   platadapter ifstat                   counters of the eth and wlan interfaces
//   platadapter ports                    link, duplex, speed of every switch PHY
//   platadapter mem                      memory and flash figures
//   platadapter clients                  the LAN client inventory, one line per client
//   platadapter opmode [MODE]            reads or sets the operating mode
//   platadapter killproc MASK            ends the daemons (see cmd_killproc)
//   platadapter import FILE              imports a saved configuration file
//   platadapter lannetinfo-write FILE    replaces FILE by standard input under the exclusive
//                                        record lock (what the client monitor does)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include "platadapter.h"

namespace {

std::string ip_text(uint32_t ip)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr addr{ip};
    ::inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

std::string mac_text(const unsigned char *m)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return text;
}

int usage()
{
    std::fputs("usage: platadapter fdb [BRIDGE] [MAX] | arp [MAX] | route | uplink | addr IFNAME\n"
               "       | lan | wan | ifstat | ports | mem | clients | opmode [MODE]\n"
               "       | killproc MASK | import FILE | lannetinfo-write FILE\n",
               stderr);
    return 2;
}

int number(const char *text, int fallback)
{
    if (text == nullptr) return fallback;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 0);
    return end != text && *end == '\0' && v >= 0 && v <= 1 << 20 ? static_cast<int>(v) : -1;
}

int fdb(const char *bridge, int max)
{
    if (max <= 0) return usage();
    std::vector<fdb_entry> table(static_cast<std::size_t>(max));
    int n = 0;
    if (platapi_sys_get_fdbinfo(bridge, table.data(), max, &n) != 0) return 1;
    for (int i = 0; i < n; ++i) {
        const fdb_entry &e = table[static_cast<std::size_t>(i)];
        std::printf("%s %u %s %u\n", mac_text(e.mac).c_str(), e.port_no,
                    e.ifname[0] ? e.ifname : "-", e.is_local);
    }
    return 0;
}

int arp(int max)
{
    if (max <= 0) return usage();
    std::vector<arp_entry> table(static_cast<std::size_t>(max));
    int n = 0;
    if (platapi_sys_get_arpinfo(table.data(), max, &n) != 0) return 1;
    for (int i = 0; i < n; ++i) {
        const arp_entry &e = table[static_cast<std::size_t>(i)];
        std::printf("%s %s %s %d\n", ip_text(e.ip).c_str(), mac_text(e.mac).c_str(), e.dev,
                    e.state);
    }
    return 0;
}

int addr(const char *ifname)
{
    uint32_t ip = 0, mask = 0;
    unsigned char mac[6] = {};
    int index = 0;
    if (platapi_sys_get_inaddr(ifname, PLAT_INADDR_MAC, mac) != 0 ||
        platapi_sys_get_ifindex(ifname, &index) != 0)
        return 1;
    const bool has_ip = platapi_sys_get_inaddr(ifname, PLAT_INADDR_ADDR, &ip) == 0 &&
                        platapi_sys_get_inaddr(ifname, PLAT_INADDR_NETMASK, &mask) == 0;
    std::printf("ip=%s\nnetmask=%s\nmac=%s\nindex=%d\n", has_ip ? ip_text(ip).c_str() : "",
                has_ip ? ip_text(mask).c_str() : "", mac_text(mac).c_str(), index);
    return 0;
}

int wan()
{
    int status = -1;
    wan_type_info type{};
    char name[16] = {};
    const int got_status = plat_wan_get_status(0, &status);
    const int got_type = plat_wan_get_wan_type(0, &type);
    get_wan_interface_name(0, name);
    std::printf("status=%d\ntype=%d\nlink=%d\ninterface=%s\n", got_status == 0 ? status : -1,
                got_type == 0 ? type.type : -1, got_type == 0 ? type.link : -1, name);
    wan_ipv4_info info{};
    if (plat_wan_get_ipv4_address_info(0, &info) == 0)
        std::printf("ip=%s\nnetmask=%s\ngateway=%s\nmac=%s\n", ip_text(info.ip).c_str(),
                    ip_text(info.netmask).c_str(), ip_text(info.gateway).c_str(),
                    mac_text(info.mac).c_str());
    return 0;
}

int clients()
{
    std::vector<lan_dev_info> table(256);
    unsigned n = 0;
    if (plat_lan_get_lan_dev_info(table.data(), static_cast<unsigned>(table.size()), &n) != 0)
        return 1;
    for (unsigned i = 0; i < n; ++i) {
        const lan_dev_info &d = table[i];
        std::printf("%s %s conn=%d if=%s online=%u name=%s ssid=%s rssi=%u\n",
                    mac_text(d.mac).c_str(), ip_text(d.ip).c_str(), d.conn_type, d.ifname,
                    d.online_time, d.dev_name, d.ssid, d.rssi);
    }
    return 0;
}

int ports()
{
    static const char *const names[] = {"eth0", "eth2", "eth3", "eth4", "eth1"};
    for (const char *name : names) {
        port_status st{};
        int mbps = 0;
        if (platapi_phyport_get_port_status(name, &st) != 0) continue;
        plat_port_get_link_speed(platapi_sys_get_logical_port_by_ifname(name), &mbps);
        std::printf("%s phy=%d link=%d duplex=%d speed=%d mbps=%d\n", name, st.phy_id, st.link,
                    st.duplex_enabled, st.speed, mbps);
    }
    return 0;
}

int mem()
{
    mem_info info{};
    unsigned kernel = 0, user = 0;
    if (plat_get_system_mem_info(&info) != 0) return 1;
    plat_get_memory_kernel(&kernel);
    plat_get_memory_user(&user);
    std::printf("total_mb=%u\nfree_mb=%u\nflash_mb=%u\nusage_percent=%u\nkernel_mb=%u\n"
                "user_mb=%u\n",
                info.total_mb, info.free_mb, info.flash_mb, info.usage_percent, kernel, user);
    return 0;
}

int ifstat()
{
    std::vector<if_stats> table(64);
    int n = 0;
    if (platapi_sys_get_ifstat(table.data(), static_cast<int>(table.size()), &n) != 0) return 1;
    for (int i = 0; i < n; ++i) {
        const if_stats &s = table[static_cast<std::size_t>(i)];
        std::printf("%s rx_bytes=%llu rx_packets=%llu tx_bytes=%llu tx_packets=%llu\n", s.ifname,
                    static_cast<unsigned long long>(s.rx_bytes),
                    static_cast<unsigned long long>(s.rx_packets),
                    static_cast<unsigned long long>(s.tx_bytes),
                    static_cast<unsigned long long>(s.tx_packets));
    }
    return 0;
}

// Rewrites the inventory in place while holding the exclusive record lock, as the client
// monitor does: readers never see half of it.
int lannetinfo_write(const char *path)
{
    std::string content;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) content.append(chunk, n);
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || platapi_flock_set(fd, 1) != 0) {
        if (fd >= 0) ::close(fd);
        return 1;
    }
    bool ok = ::ftruncate(fd, 0) == 0;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t w = ::pwrite(fd, content.data() + done, content.size() - done,
                                   static_cast<off_t>(done));
        ok = w > 0;
        if (ok) done += static_cast<std::size_t>(w);
    }
    platapi_flock_set(fd, 2);
    ::close(fd);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return usage();
    const std::string_view command = argv[1];
    const char *arg1 = argc > 2 ? argv[2] : nullptr;
    const char *arg2 = argc > 3 ? argv[3] : nullptr;
    if (command == "fdb") return fdb(arg1 != nullptr ? arg1 : "br0", number(arg2, 1024));
    if (command == "arp") return arp(number(arg1, 256));
    if (command == "route") {
        char ifname[16] = {};
        uint32_t gateway = 0;
        if (platapi_sys_get_default_route(ifname, sizeof ifname, &gateway) != 0) return 1;
        std::printf("%s %s\n", ifname, ip_text(gateway).c_str());
        return 0;
    }
    if (command == "uplink") {
        char ifname[16] = {};
        if (platapi_sys_get_uplink_ifname(ifname, sizeof ifname) != 0) return 1;
        std::printf("%s\n", ifname);
        return 0;
    }
    if (command == "addr" && arg1 != nullptr) return addr(arg1);
    if (command == "lan") {
        lan_ipv4_info info{};
        if (plat_lan_get_ipv4_address_info(&info) != 0) return 1;
        std::printf("ip=%s\nnetmask=%s\ngateway=%s\nmac=%s\n", ip_text(info.ip).c_str(),
                    ip_text(info.netmask).c_str(), ip_text(info.gateway).c_str(),
                    mac_text(info.mac).c_str());
        return 0;
    }
    if (command == "wan") return wan();
    if (command == "ifstat") return ifstat();
    if (command == "ports") return ports();
    if (command == "mem") return mem();
    if (command == "clients") return clients();
    if (command == "opmode") {
        if (arg1 != nullptr) return plat_system_set_opmode(number(arg1, -1)) == 0 ? 0 : 1;
        char mode = 0;
        if (plat_system_get_opmode(&mode) != 0) return 1;
        std::printf("%d\n", mode);
        return 0;
    }
    if (command == "killproc" && arg1 != nullptr) {
        const int mask = number(arg1, -1);
        if (mask < 0) return usage();
        const int killed = cmd_killproc(static_cast<unsigned>(mask));
        std::printf("killed=%d\n", killed);
        return killed < 0 ? 1 : 0;
    }
    if (command == "import" && arg1 != nullptr) return after_download(arg1) == 0 ? 0 : 1;
    if (command == "lannetinfo-write" && arg1 != nullptr) return lannetinfo_write(arg1);
    return usage();
}
