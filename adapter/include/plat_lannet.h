/*
 * libplatadapter: the LAN client inventory. The platform's client monitor keeps every wired
 * and wireless client in /var/lannetinfo (JSON, layout below); this library reads it under a
 * shared POSIX record lock on the whole file (the monitor rewrites it holding the exclusive
 * one) and serves it as fixed records.
 *
 * /var/lannetinfo: { "now uptime": N, "clients": [ CLIENT, ... ] }, each CLIENT with
 *   "macAddress" "aa:bb:cc:dd:ee:ff", "update time" and "connect time" (uptime seconds),
 *   "device name", "ipAddress" (dotted), "port" (logical switch port), "interface" (a name with
 *   "eth" for wired clients, "wlan0..."/"wlan1..." for wireless ones) and "statistics" with
 *   the integers "rx linkspeed", "tx linkspeed", "rx rate_rt", "tx rate_rt", "rx bytes",
 *   "tx bytes", "rx packets", "tx packets", "rx errors", "tx errors", "rx discards",
 *   "tx discards". A client without one of these keys makes the whole file unreadable.
 *
 * Functions return 0 on success and -1 on failure unless said otherwise.
 */
#ifndef PLAT_LANNET_H
#define PLAT_LANNET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LANNET_MEDIUM_WIRED 0
#define LANNET_MEDIUM_WIRELESS 1

/* One client as the file gives it. */
typedef struct lan_net_info {
    char device_name[64]; /* at most 63 characters */
    unsigned char mac[6];
    uint32_t ip;
    int32_t medium; /* LANNET_MEDIUM_x: wireless when the interface name has "wlan" */
    uint8_t port;
    char ifname[64]; /* at most 63 characters */
    int32_t rx_linkspeed, tx_linkspeed, tx_rate_rt, rx_rate_rt;
    int64_t rx_bytes, tx_bytes; /* whole 64-bit counters */
    int32_t rx_packets, tx_packets, rx_errors, tx_errors, rx_discards, tx_discards;
    int32_t online_time; /* update time - connect time */
    int32_t connect_time, update_time;
} lan_net_info;

#define LANNET_CONN_WIRED 1
#define LANNET_CONN_5G 2   /* on wlan0... */
#define LANNET_CONN_2G 3   /* on wlan1... */

typedef struct lan_dev_info {
    uint32_t ip;
    unsigned char mac[6];
    char dev_name[64];
    int32_t conn_type; /* LANNET_CONN_x */
    char ifname[64];
    uint32_t online_time;
    char rx_linkspeed[10]; /* decimal text */
    char tx_linkspeed[10];
    uint32_t tx_bytes, rx_bytes; /* low 32 bits */
    uint32_t tx_packets, rx_packets;
    uint32_t rx_errors;
    uint32_t rx_dropped; /* "rx discards" */
    uint32_t up_speed;   /* "tx rate_rt" */
    uint32_t down_speed; /* "rx rate_rt" */
    uint8_t rssi;        /* wireless: signal strength, 50 when unknown */
    char ssid[33];       /* wireless: SSID of the client's interface */
} lan_dev_info;

typedef struct cmcc_lan_dev_info {
    uint32_t ip;
    unsigned char mac[6];
    char dev_name[64];
    int32_t conn_type;
    char ifname[64];
    uint32_t up_speed, down_speed;
} cmcc_lan_dev_info;

typedef struct l2_entry {
    int32_t phy_id; /* LAN PHY of the client's port, -1 when unknown */
    unsigned char mac[6];
    unsigned char reserved[6];
} l2_entry;

/* The filtered views and the count see at most this many clients. */
#define LANNET_VIEW_MAX 64

/* Reads the file into a new array (free it with put_lan_net_info); an empty list gives 0
 * records and a NULL array. */
int get_lan_net_info(lan_net_info **out, unsigned int *count);
void put_lan_net_info(lan_net_info *info);

int plat_lan_get_lan_dev_info(lan_dev_info *buf, unsigned int max, unsigned int *count);
int plat_lan_get_wifi_client_info(lan_dev_info *buf, int max, int *count);
int plat_lan_get_wired_client_info(lan_dev_info *buf, int max, int *count);
int plat_cmcc_get_lanDevInfo(cmcc_lan_dev_info *buf, unsigned int max, int *count);
int plat_lan_get_client_num(int *count);
int plat_ethernet_get_l2_list(l2_entry *buf, int max, int *count);

/* Device type guessed from a host name: 0 PC, 1 phone (mac_text is not used). */
int getDevType(const char *name, const char *mac_text);
extern const char *const deviceTypeName[3];

/* Debugging printers (standard output). */
void dump_lan_net_info(const lan_dev_info *info, int count);
void dump_wifi_client_info(const lan_dev_info *info, int count);
void dump_wired_client_info(const lan_dev_info *info, int count);
void dump_cmcc_lan_info(const cmcc_lan_dev_info *info, int count);

#ifdef __cplusplus
}
#endif

#endif /* PLAT_LANNET_H */
