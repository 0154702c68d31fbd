// Debugging printers of the client views.
#include <cstdio>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "plat_lannet.h"

namespace {

// Prints the six bytes as twelve hex digits with no separators, so 00 11 22 33 44 55 prints as
// 001122334455.
void print_mac(const unsigned char *m)
{
    std::printf("=========mac:%02x%02x%02x%02x%02x%02x ===========\n", m[0], m[1], m[2], m[3],
                m[4], m[5]);
}

// Shared printer of the three lan_dev_info views: func labels each block, and with_ip adds the
// dotted address, which only the full LAN view asks for. A null array prints nothing, and so does
// a count of zero or less.
void print_dev(const char *func, const lan_dev_info *info, int count, bool with_ip)
{
    if (info == nullptr) return;
    for (int i = 0; i < count; ++i) {
        const lan_dev_info &d = info[i];
        std::printf("=========%s %d===i:%d========\n", func, __LINE__, i);
        if (with_ip) {
            // Sized for the longest dotted IPv4 text and its terminator, and zeroed so that a
            // failed conversion prints an empty address.
            char ip[INET_ADDRSTRLEN] = {};
            // The stored address is the s_addr taken from inet_aton, so it is already in the
            // network byte order inet_ntop expects.
            in_addr addr{d.ip};
            ::inet_ntop(AF_INET, &addr, ip, sizeof ip);
            std::printf("========ip:%s ==========\n", ip);
        }
        print_mac(d.mac);
        // The precision stops the print at the array's end, so a name that fills the field with no
        // terminator is not read past.
        std::printf("=========dev_name:%.*s ===========\n", static_cast<int>(sizeof d.dev_name),
                    d.dev_name);
        std::printf("=========up_speed:%u ===========\n", d.up_speed);
        std::printf("=========down_speed:%u ===========\n", d.down_speed);
        std::printf("=========tx_bytes:%u ===========\n", d.tx_bytes);
        std::printf("=========rx_bytes:%u ===========\n", d.rx_bytes);
        std::printf("=========tx_packets:%u ===========\n", d.tx_packets);
        std::printf("=========rx_packets:%u ===========\n", d.rx_packets);
        std::printf("=========rx_errors:%u ===========\n", d.rx_errors);
        std::printf("=========rx_dropped:%u ===========\n", d.rx_dropped);
        std::printf("=========conn_type:%d ===========\n", d.conn_type);
        std::printf("=========%s %d===========\n", func, __LINE__);
    }
}

} // namespace

extern "C" {

void dump_lan_net_info(const lan_dev_info *info, int count)
{
    print_dev(__func__, info, count, true);
}

void dump_wifi_client_info(const lan_dev_info *info, int count)
{
    print_dev(__func__, info, count, false);
}

void dump_wired_client_info(const lan_dev_info *info, int count)
{
    print_dev(__func__, info, count, false);
}

// The operator record carries no counters: only its address, MAC, name, the two speeds and the
// connection type are printed, and the address is always included.
void dump_cmcc_lan_info(const cmcc_lan_dev_info *info, int count)
{
    if (info == nullptr) return;
    for (int i = 0; i < count; ++i) {
        const cmcc_lan_dev_info &d = info[i];
        std::printf("=========%s %d===i:%d========\n", __func__, __LINE__, i);
        char ip[INET_ADDRSTRLEN] = {};
        in_addr addr{d.ip};
        ::inet_ntop(AF_INET, &addr, ip, sizeof ip);
        std::printf("========ip:%s ==========\n", ip);
        print_mac(d.mac);
        std::printf("=========dev_name:%.*s ===========\n", static_cast<int>(sizeof d.dev_name),
                    d.dev_name);
        std::printf("=========up_speed:%u ===========\n", d.up_speed);
        std::printf("=========down_speed:%u ===========\n", d.down_speed);
        std::printf("=========conn_type:%d ===========\n", d.conn_type);
        std::printf("=========%s %d===========\n", __func__, __LINE__);
    }
}

} // extern "C"
