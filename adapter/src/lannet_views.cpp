// Views of the client inventory: every client, wireless or wired clients only, the operator
// record, the count and the switch-port list.
#include <cstdio>
#include <cstring>
#include <memory>

#include <kit/text.hpp>

#include "apmib.h"
#include "sys_internal.h"

#include "plat_wlan.h"

namespace platadapter {
namespace {

// The RSSI reported when no lookup in rssi_of succeeds.
constexpr std::uint8_t kUnknownRssi = 50;

// Owns one loaded inventory and releases it when it leaves scope, so every early return in the
// views frees the array.
struct Inventory {
    lan_net_info *clients = nullptr;
    unsigned count = 0;
    ~Inventory() { put_lan_net_info(clients); }
    std::span<const lan_net_info> all() const { return {clients, count}; }
};

// On failure clients stays null and count stays 0, as get_lan_net_info leaves them.
bool load(Inventory &inv)
{
    return get_lan_net_info(&inv.clients, &inv.count) == 0;
}

// The SSID of the interface a wireless client is on, from the store ("" when the name is no
// interface of ours or the store cannot say).
void ssid_of(const char *ifname, char (&ssid)[33])
{
    // Cleared before the lookup, so every failing path leaves "".
    ssid[0] = '\0';
    // The store's wlan index is saved before set_wlan_idx_by_wlanIf selects the client's
    // interface, and recovered afterwards whether or not the lookup succeeded.
    apmib_save_wlanIdx();
    int vwlan = 0;
    if (set_wlan_idx_by_wlanIf(ifname, &vwlan) == 0) {
        char entry[APMIB_SIZEOF_MIB_WLAN_SSID] = {};
        if (apmib_get(MIB_WLAN_SSID, entry))
            kit::copy_text(ssid, kit::text_of(entry));
        else
            std::printf("[%s][MIB_ID=%d] get error!\n", ifname, MIB_WLAN_SSID);
    }
    apmib_recov_wlanIdx();
}

// Tries up to three interfaces and returns the first reading found. A client on a virtual
// interface of radio 0 tries that interface, then wlan0, then wlan1. A client on wlan1 itself has
// vwlan 0, so its first slot is null and skipped, and it tries wlan1, then wlan0.
std::uint8_t rssi_of(const lan_net_info &c)
{
    // The client's own interface first (a station of a virtual AP is in that interface's
    // table, not in its radio's), then its radio, then the other radio.
    const bool on_radio0 = std::strncmp(c.ifname, "wlan0", 5) == 0;
    int radio = 0, vwlan = 0;
    const bool own = apmib_wlan_ifname_parse(c.ifname, &radio, &vwlan, nullptr) == APMIB_WLAN_IF_OK &&
                     vwlan != 0;
    const char *names[] = {own ? c.ifname : nullptr, on_radio0 ? "wlan0" : "wlan1",
                           on_radio0 ? "wlan1" : "wlan0"};
    for (const char *name : names) {
        unsigned char rssi = 0;
        if (name != nullptr && plat_wlan_get_Rssi(name, c.mac, &rssi) == 0) return rssi;
    }
    return kUnknownRssi;
}

// Turns an inventory record into a view record. wireless_extras adds the SSID and RSSI for 2.4 and
// 5 GHz clients, which costs a store lookup and up to three driver lookups per client.
void fill(const lan_net_info &c, lan_dev_info &d, bool wireless_extras)
{
    d = lan_dev_info{};
    d.ip = c.ip;
    std::memcpy(d.mac, c.mac, 6);
    kit::copy_text(d.dev_name, kit::text_of(c.device_name));
    d.conn_type = conn_type_of(c);
    kit::copy_text(d.ifname, kit::text_of(c.ifname));
    // These casts keep the bit pattern: a value of -1 reads as 4294967295, and 64-bit byte counts
    // keep only their low 32 bits.
    d.online_time = static_cast<std::uint32_t>(c.online_time);
    std::snprintf(d.rx_linkspeed, sizeof d.rx_linkspeed, "%d", c.rx_linkspeed);
    std::snprintf(d.tx_linkspeed, sizeof d.tx_linkspeed, "%d", c.tx_linkspeed);
    d.tx_bytes = static_cast<std::uint32_t>(c.tx_bytes);
    d.rx_bytes = static_cast<std::uint32_t>(c.rx_bytes);
    d.tx_packets = static_cast<std::uint32_t>(c.tx_packets);
    d.rx_packets = static_cast<std::uint32_t>(c.rx_packets);
    d.rx_errors = static_cast<std::uint32_t>(c.rx_errors);
    d.rx_dropped = static_cast<std::uint32_t>(c.rx_discards);
    // Upload follows the client's real-time tx rate and download its rx rate.
    d.up_speed = static_cast<std::uint32_t>(c.tx_rate_rt);
    d.down_speed = static_cast<std::uint32_t>(c.rx_rate_rt);
    if (wireless_extras &&
        (d.conn_type == LANNET_CONN_5G || d.conn_type == LANNET_CONN_2G)) {
        ssid_of(d.ifname, d.ssid);
        d.rssi = rssi_of(c);
    }
}

// The first LANNET_VIEW_MAX clients, as full records.
std::optional<std::vector<lan_dev_info>> view_table()
{
    Inventory inv;
    if (!load(inv)) return std::nullopt;
    std::vector<lan_dev_info> table;
    for (const lan_net_info &c : inv.all()) {
        // The cap keeps view_table, the filtered views and the client count at no more than
        // LANNET_VIEW_MAX records.
        if (table.size() == LANNET_VIEW_MAX) break;
        table.emplace_back();
        fill(c, table.back(), true);
    }
    return table;
}

bool wireless(const lan_dev_info &d)
{
    return d.conn_type == LANNET_CONN_5G || d.conn_type == LANNET_CONN_2G;
}

// Shared body of the wireless and wired views. It builds the capped full table, with SSID and
// RSSI, and copies out the first max records that keep accepts. *count is zeroed before the
// arguments are checked.
template <class Keep>
int filtered(lan_dev_info *buf, int max, int *count, Keep keep)
{
    if (count != nullptr) *count = 0;
    if (buf == nullptr || count == nullptr || max <= 0) return -1;
    const auto table = view_table();
    if (!table) return -1;
    int n = 0;
    for (const lan_dev_info &d : *table)
        if (n < max && keep(d)) buf[n++] = d;
    *count = n;
    return 0;
}

// Turns any exception, such as std::bad_alloc from the vectors, into -1 so that none crosses the C
// boundary.
template <class Body>
int guarded(Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        return -1; // out of memory
    }
}

} // namespace
} // namespace platadapter

using namespace platadapter;

extern "C" {

// Zeroes the whole caller buffer first, then fills up to max records straight from the inventory,
// without the LANNET_VIEW_MAX cap of view_table.
int plat_lan_get_lan_dev_info(lan_dev_info *buf, unsigned int max, unsigned int *count)
{
    if (count != nullptr) *count = 0;
    if (buf == nullptr || count == nullptr || max == 0) return -1;
    std::memset(buf, 0, sizeof *buf * max);
    return guarded([&] {
        Inventory inv;
        if (!load(inv)) return -1;
        unsigned n = 0;
        for (const lan_net_info &c : inv.all()) {
            if (n == max) break;
            fill(c, buf[n++], true);
        }
        *count = n;
        return 0;
    });
}

int plat_lan_get_wifi_client_info(lan_dev_info *buf, int max, int *count)
{
    return guarded([&] { return filtered(buf, max, count, wireless); });
}

int plat_lan_get_wired_client_info(lan_dev_info *buf, int max, int *count)
{
    return guarded([&] {
        return filtered(buf, max, count,
                        [](const lan_dev_info &d) { return d.conn_type == LANNET_CONN_WIRED; });
    });
}

// Counts the capped table, so the result never exceeds LANNET_VIEW_MAX even when the inventory
// holds more clients.
int plat_lan_get_client_num(int *count)
{
    if (count == nullptr) return -1;
    *count = 0;
    return guarded([&] {
        const auto table = view_table();
        if (!table) return -1;
        *count = static_cast<int>(table->size());
        return 0;
    });
}

// Fills each record without the wireless extras and copies only the fields the operator record
// has; each output record is zeroed first, so its other fields read 0.
int plat_cmcc_get_lanDevInfo(cmcc_lan_dev_info *buf, unsigned int max, int *count)
{
    if (count != nullptr) *count = 0;
    if (buf == nullptr || count == nullptr || max == 0) return -1;
    return guarded([&] {
        Inventory inv;
        if (!load(inv)) return -1;
        unsigned n = 0;
        for (const lan_net_info &c : inv.all()) {
            if (n == max) break;
            lan_dev_info d;
            fill(c, d, false);
            cmcc_lan_dev_info &o = buf[n++];
            o = cmcc_lan_dev_info{};
            o.ip = d.ip;
            std::memcpy(o.mac, d.mac, 6);
            std::memcpy(o.dev_name, d.dev_name, sizeof o.dev_name);
            o.conn_type = d.conn_type;
            std::memcpy(o.ifname, d.ifname, sizeof o.ifname);
            o.up_speed = d.up_speed;
            o.down_speed = d.down_speed;
        }
        *count = static_cast<int>(n);
        return 0;
    });
}

// One entry per client, in inventory order, wired or wireless: the client's recorded port mapped
// to its PHY id, and its MAC.
int plat_ethernet_get_l2_list(l2_entry *buf, int max, int *count)
{
    if (count != nullptr) *count = 0;
    if (buf == nullptr || count == nullptr || max <= 0) return -1;
    static_assert(sizeof(l2_entry) == 16, "the port record is 16 bytes");
    return guarded([&] {
        Inventory inv;
        if (!load(inv)) return -1;
        int n = 0;
        for (const lan_net_info &c : inv.all()) {
            if (n == max) break;
            l2_entry &e = buf[n++];
            e = l2_entry{};
            e.phy_id = plat_port_get_lan_phyID(c.port);
            std::memcpy(e.mac, c.mac, 6);
        }
        *count = n;
        return 0;
    });
}

} // extern "C"
