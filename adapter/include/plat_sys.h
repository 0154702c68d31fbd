/*
 * libplatadapter: system, WAN and Ethernet services - store wrappers, network queries (bridge
 * forwarding table, ARP table, addresses, default route, uplink, DHCP leases, interface
 * counters), WAN status and type, operating mode, the import of a saved configuration file,
 * process control, memory and flash figures, the syslog daemon's remote logging, switch ports,
 * and small helpers (MAC texts, file locks, the Wi-Fi interface selector).
 *
 * Functions return 0 on success and -1 on failure unless said otherwise. IPv4 addresses are
 * 4-byte values in network byte order. Interface names are 1 to 15 characters of letters,
 * digits, '.', '-' and '_'; anything else is refused before it reaches a command or the kernel.
 * Messages go to standard output.
 */
#ifndef PLAT_SYS_H
#define PLAT_SYS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ records */

/* One entry of a bridge's forwarding table. */
typedef struct fdb_entry {
    unsigned char mac[6];
    unsigned char port_no; /* bridge port number (low 8 bits) */
    char ifname[32];       /* the member interface of that port; empty when unknown */
    unsigned char is_local; /* 1: an address of the bridge itself */
} fdb_entry;

#define ARP_STATE_INCOMPLETE 0
#define ARP_STATE_REACHABLE 1
#define ARP_STATE_STALE 2
#define ARP_STATE_DELAY 3
#define ARP_STATE_PROBE 4
#define ARP_STATE_OTHER 5

typedef struct arp_entry {
    uint32_t ip;
    unsigned char mac[6];
    char dev[32];
    int32_t state; /* ARP_STATE_x */
} arp_entry;

typedef struct lan_ipv4_info {
    unsigned char mac[6]; /* of br0 */
    uint32_t ip;
    uint32_t netmask;
    uint32_t gateway;
} lan_ipv4_info;

typedef struct wan_ipv4_info {
    unsigned char mac[6]; /* of eth1 */
    uint32_t ip;
    uint32_t netmask;
    uint32_t gateway;
} wan_ipv4_info;

typedef struct ppp_info {
    char user[64];     /* MIB_PPP_USER_NAME, at most 63 characters */
    char password[64]; /* MIB_PPP_PASSWORD, at most 63 characters */
    int32_t conn_type; /* MIB_PPP_CONNECTION_TYPE */
    int32_t idle_time; /* MIB_PPP_IDLE_TIME */
} ppp_info;

typedef struct wan_type_info {
    int32_t type;    /* MIB_WAN_DHCP: 0 static, 1 DHCP, 3 PPPoE, 4 PPTP, 6 L2TP */
    int32_t reserved0;
    int32_t link;    /* 2 for a PPP link (PPPoE, PPTP, L2TP), 1 otherwise */
    int32_t reserved[2];
} wan_type_info;

/* Counters of one interface (64-bit), stamped with the monotonic clock. */
typedef struct if_stats {
    char ifname[16];
    uint64_t timestamp_ms;
    uint64_t rx_bytes, rx_packets, rx_errors, rx_drops;
    uint64_t tx_bytes, tx_packets, tx_errors, tx_drops;
} if_stats;

typedef struct mem_info {
    unsigned int total_mb;      /* kernel + MemTotal, rounded up to a multiple of 8 */
    unsigned int free_mb;       /* MemFree */
    unsigned int flash_mb;      /* a power of two */
    unsigned int usage_percent; /* 100 - free * 100 / total */
} mem_info;

#define PORT_SPEED_10M 0
#define PORT_SPEED_100M 1
#define PORT_SPEED_1G 2
#define PORT_SPEED_OTHER 3

typedef struct port_status {
    int phy_id;
    int link;           /* 0 down, 1 up */
    int duplex_enabled; /* 0/1 */
    int speed;          /* PORT_SPEED_x */
} port_status;

/* One lease of the DHCP server, its own 88-byte binary record, unchanged. */
#define DHCPD_LEASE_RECORD_SIZE 88
typedef struct dhcpd_lease_record {
    unsigned char raw[DHCPD_LEASE_RECORD_SIZE];
} dhcpd_lease_record;

/* ----------------------------------------------------------- store wrappers
 * mib_get/mib_get_s/mib_set/mib_update give the store's own results (non-zero on success).
 * mib_get_other/mib_set_other: kinds 0, 1 and 7 move a scalar entry through a 4-byte int
 * (an entry larger than 4 bytes is refused with them); other kinds pass the buffer to the
 * store unchanged. Commit() commits (update kind 4) and returns 0. */
int mib_get(int id, void *out);
int mib_get_s(int id, void *out);
int mib_set(int id, void *value);
int mib_update(int kind);
int mib_get_other(int id, void *out, int kind);
int mib_set_other(int id, void *value, int kind);
int Commit(void);

/* --------------------------------------------------------------- network */

/* Forwarding table of a bridge: up to max entries, from the kernel. */
int platapi_sys_get_fdbinfo(const char *bridge, fdb_entry *buf, int max, int *n);
/* Switch logical port of an interface: eth0 0, eth2 1, eth3 2, eth4 3, eth1 4, any name with
 * "wlan" 5, others 6. */
int platapi_sys_get_logical_port_by_ifname(const char *ifname);
/* The reverse for ports 0..4. */
int platapi_sys_get_ifname_by_logical_port(int port, char *buf, int size);
/* Neighbours of "ip -4 neigh" that have a link-layer address: up to max entries. */
int platapi_sys_get_arpinfo(arp_entry *buf, int max, int *n);
/* 1 when the switch's layer-2 table holds the MAC (text "aa:bb:cc:dd:ee:ff", any case) on a
 * LAN port, 0 when not, -1 when the table cannot be read. */
int isWiredDhcpClient(const char *mac_text);
/* Always 0. */
int platapi_sys_get_brclients_info(void);
int plat_lan_get_ipv4_address_info(lan_ipv4_info *info);
int plat_wan_get_ipv4_address_info(int wan_id, wan_ipv4_info *info); /* wan_id: unused */
int plat_wan_get_ppp_info(int wan_id, ppp_info *info);               /* wan_id: unused */
/* DHCP: 3 with an address, else 2; PPPoE, PPTP, L2TP: 5 with an address on ppp0, else 4;
 * static: 1 with link on the WAN port, else 0. */
int plat_wan_get_status(int wan_id, int *status);
int plat_wan_get_wan_type(int wan_id, wan_type_info *info);
/* Interface (NUL-terminated, at most size - 1 characters) and gateway of the default route. */
int platapi_sys_get_default_route(char *ifname, int size, uint32_t *gateway);
/* The interface behind which the default gateway sits (for br0: its member port). */
int platapi_sys_get_uplink_ifname(char *buf, int size);
/* Kinds: 0 address (4 bytes), 1 netmask (4 bytes), 2 MAC (6 bytes). */
#define PLAT_INADDR_ADDR 0
#define PLAT_INADDR_NETMASK 1
#define PLAT_INADDR_MAC 2
int plat_get_interface_address(const char *name, int kind, void *out);
int platapi_sys_get_inaddr(const char *name, int kind, void *out);
int getMacAddr(const char *name, unsigned char *mac);
int platapi_sys_get_ifindex(const char *name, int *index);
/* Asks the running DHCP server for its leases (SIGUSR1) and copies up to max records. */
int platapi_sys_get_dhcpd_lease_info(dhcpd_lease_record *buf, int max, int *n);
/* Counters of every "eth" and "wlan" interface (not "peth"/"pwlan"), up to max. */
int platapi_sys_get_ifstat(if_stats *buf, int max, int *n);
/* Counters of the interface named exactly. */
int plat_system_get_ifstat(if_stats *out, const char *name);
/* The WAN interface into name (16 bytes): "br0" in bridge mode, "ppp0" for PPP types, else
 * "eth1". Returns 1. */
int get_wan_interface_name(int wan_id, char *name);
/* Link of the switch port behind an interface: 1 up, 0 down, -1 unknown. */
int get_net_link_status(const char *ifname);

/* ---------------------------------------------------------------- system */

/* Operating modes: 0 gateway, 1 bridge, 3 repeater (bridge with the repeater clients on). */
int plat_system_set_opmode(int mode);
int plat_system_get_opmode(char *mode);
/* IPv6 is not offered: reads 0; setting 0 succeeds, 1 fails. */
int plat_system_set_ipv6_enable_status(int enable);
int plat_system_get_ipv6_enable_status(char *enable);
int cmd_reboot(void);
/* Kills (SIGKILL) every process of the system but pid 1, the caller and the protected
 * daemons. A daemon's protection is lifted by its release bit in release_mask: 1 "boa";
 * 2 "managePlugin", "dpiPlugin", "pluginDaemon", "start.sh", "aosnet", "ahsapd", "ubusd";
 * 4 "ipc_daemon"; "init", "/bin/sh", "hostapd", "hostapd_cli", "wpa_supplicant", "udhcpd",
 * "lanNetInfo", "fwd" and "syslogd" are always spared. Returns the number of processes
 * killed, -1 when the process list cannot be read. */
int cmd_killproc(unsigned int release_mask);
/* Imports a saved configuration file (blocks of platform/README.md): every block is checked
 * before the first is imported; a damaged file changes nothing. */
int after_download(const char *path);
int reset_cs_to_default(void);
int restart_system(void);
/* Sizes in MiB. */
int plat_get_flash_size(unsigned int *mb);   /* 0 when no partition is known */
int plat_get_memory_user(unsigned int *mb);  /* MemTotal */
int plat_get_memory_kernel(unsigned int *mb);
int plat_get_memory_total(unsigned int *mb);
int plat_get_system_mem_info(mem_info *info);
/* Not offered: -1. */
int plat_mgmt_get_cpu_usage(void);
/* Makes the system log daemon log remotely to 127.0.0.1:514 at the level of type (1: 6,
 * 2: 3, else 7), restarting it (pid, 0 for none) with corrected arguments or starting one.
 * daemon_kind: 2 for slogd, 1 for syslogd (set when one is started). Returns 1 when a running
 * daemon was examined or a new one started, else 0. */
int _try_restart_daemon_with_remote_logging(int pid, int type, int *daemon_kind);
int plat_system_get_sw_version(char *buf, int size);
int ahsapd_send_control_report_event(int resp_type, int resp_code);
/* 1 when the MAC is one of the mesh agents of the topology, else 0. */
int plat_check_mac_is_agent_mac(const unsigned char *mac);

/* ----------------------------------------------------------------- ports */

int plat_lan_phyID_get_by_if_name(const char *ifname);
/* PHY of a logical port, -1 when it has none. */
int plat_port_get_lan_phyID(int port);
int plat_port_get_wan_phyID(void);
/* Mb/s: 10, 100, 1000; a port without link reports 100. */
int plat_port_get_link_speed(int port, int *speed);
int plat_get_port_MaxSpeed(int port, int *speed);
int platapi_phyport_get_port_status(const char *ifname, port_status *status);
int plat_ethernet_get_port_statistics(void);
int plat_ethernet_get_wan_port_num(void);
/* Bytes per second of a PHY from the client monitor; 0 and 0 when it has no figures. */
int plat_ethernet_get_port_speed(int phy, int *tx, int *rx);

/* -------------------------------------------------------- small helpers */

/* Six hexadecimal pairs at every third character ("aa:bb:cc:dd:ee:ff"); 0 when all six were
 * read, -1 when a pair is not hexadecimal (the bytes before it are written). */
int platapi_mac_str2oct(const char *text, unsigned char *out);
/* POSIX record lock on the whole file, waiting: 0 shared, 1 exclusive, 2 unlock. */
int platapi_flock_set(int fd, int type);
/* 1 when stat() succeeds, else 0. */
int platapi_isFileExist(const char *path);
/* flock(): 0 shared, 1 exclusive, 2 unlock; retried while interrupted. */
int platapi_set_lock(int fd, int mode);
/* len bytes from 2 * len hexadecimal digits; -1 when one is missing or not hexadecimal. */
int plat_string_to_hex(const char *text, unsigned char *out, int len);
/* len bytes as 2 * len lower-case hexadecimal digits and a NUL. */
int plat_hex_to_string(const unsigned char *data, int len, char *out);
/* len bytes as 2 * len upper-case hexadecimal digits and a NUL. */
int plat_convert_bin_to_str(const unsigned char *data, int len, char *out);
/* Selects the store's interface (wlan_idx, vwlan_idx) by name: "wlanN" (N 0 or 1),
 * "wlanN-vapK" (K 0..3: vwlan K + 1) or "wlanN-vxd" (vwlan 5). SetWlan_idx returns 1, or 0
 * for any other name; set_wlan_idx_by_wlanIf returns 0 and the vwlan index, or -1. A refused
 * name changes nothing. */
int SetWlan_idx(const char *name);
int set_wlan_idx_by_wlanIf(const char *name, int *vwlan);
/* Removes every ch from text; returns 0. */
int changeMacFormatWlan(char *text, char ch);
/* 1 for six zero bytes. */
int isZeroMac(const unsigned char *mac);

#ifdef __cplusplus
}
#endif

#endif /* PLAT_SYS_H */
