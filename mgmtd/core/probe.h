/*
 * Status probes and helpers shared by the platform operations: the WAN interface and its IPv4
 * settings, interface queries, the default gateway and its MAC, switch ports, link and Internet
 * state, processes (lookup by name, names, pid files, the program runner), DHCP leases with the
 * vendor ("brand") of their MAC, the neighbour table and MAC texts.
 *
 * Driver files (/proc/eth1/..., /proc/hwl865x/...) are opened through libkit's driver seam.
 * Return values follow each declaration; failures log one line with the "[mgmtd] " prefix.
 */
#ifndef MGMTD_PROBE_H
#define MGMTD_PROBE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROBE_IFNAME_SIZE 16

/* The WAN interface of the current WAN type and operating mode into name (at least 16 bytes):
 * "ppp0" for PPP types (3, 4, 6), else "br0" in bridge mode, "wlan0" or "wlan0-vxd" in wireless
 * ISP mode (by radio 0's role), "eth1" otherwise; other WAN types leave name untouched.
 * 1, or 0 when a store read fails or name is NULL. */
int getInterfaces(char *name);

/* The WAN's IPv4 settings for the LAN conflict checks. */
typedef struct wan_ipv4_info {
    char ifname[PROBE_IFNAME_SIZE]; /* empty when there is no WAN interface (PPP not linked) */
    char ip[16];                    /* "0.0.0.0" when the interface has none */
    char mask[16];
    char mac[20]; /* "AA-BB-CC-DD-EE-FF", or "00:00:00:00:00:00" when unreadable */
} wan_ipv4_info;
/* 0, or -1 when the store cannot be read. */
int get_wan_ipv4_info(wan_ipv4_info *info);

/* Kinds of get_if_addr(). */
enum probe_if_addr_kind {
    PROBE_IF_ADDR = 0,    /* struct in_addr */
    PROBE_IF_DSTADDR = 1, /* struct in_addr */
    PROBE_IF_NETMASK = 2, /* struct in_addr */
    PROBE_IF_HWADDR = 4,  /* struct sockaddr (16 bytes), MAC in sa_data[0..5] */
};
/* An address of an existing interface; 1 on success, 0 otherwise. */
int get_if_addr(const char *ifname, int kind, void *out);

/* The default gateway of an interface from the routing table, as text into out ("0.0.0.0"
 * when there is none). 1 when found, 0 otherwise. */
int get_gateway(const char *ifname, char *out, size_t len);

/* The MAC of the LAN's default gateway ("aa:bb:cc:dd:ee:ff"): /tmp/gateway_mac_addr when it
 * exists, else the ARP entry of br0's gateway. 0 or -1. */
int get_gateway_mac(char *out, size_t len);

/* Switch port (0..) on which the MAC text has been learnt, -1 when unknown. */
int get_switch_port_of_mac(const char *mac_text);

typedef struct switch_port_status {
    uint8_t link_up;
    uint8_t full_duplex;
    int32_t speed_mbps; /* 10, 100, 1000; 0 when unknown */
} switch_port_status;
/* Link, duplex and speed of a switch port. 0, or -1 when the port is not listed. */
int get_switch_port_status(int port, switch_port_status *status);

/* "up" or "down": the WAN port's link, and the WAN's Internet state (/var/net_status). */
int get_link_status(char *out, size_t len);
int get_net_status(char *out, size_t len);
/* The number in /var/net_status, 0 when unreadable. */
int get_net_status_value(void);

/* First process of that name (1 for "init"); 0 when none. */
int find_pid_by_name(const char *name);
/* Name of a process into out. 0 or -1. */
int get_process_name(int pid, char *out, size_t len);

/* Starts the program `path` with the argument vector argv (argv[0] is replaced by path) through
 * the command runner, with the environment "PATH=/bin:/usr/bin:/etc:/sbin:/usr/sbin" alone. wait != 0: waits and returns the raw wait status; wait == 0: returns 0
 * once started (the runner reaps it). -1 for a NULL path, a vector without a first entry, or a
 * program that could not be started. */
int do_cmd(const char *path, char *const argv[], int wait);
/* do_cmd() with `count` string arguments after the program's own slot. */
int run_program(const char *path, int count, int wait, ...);

/* One lease of the LAN DHCP server. */
#define DHCP_LEASES_MAX 64
typedef struct dhcp_lease {
    char host_name[64]; /* "null" when the client sent none, then replaced by the brand */
    uint8_t ip[4];      /* network order */
    uint8_t mac[6];
    int32_t remaining; /* seconds; 0 for an infinite lease */
    char brand[64];    /* vendor of the MAC, "unknown" when not listed */
} dhcp_lease;
/* Reads up to max leases from /var/lib/misc/udhcpd.leases into leases; *count gets the number
 * read. Leases beyond max are left out (one warning). 0, or -1 when the file cannot be read. */
int get_dhcp_leases(dhcp_lease *leases, int max, int *count);
/* Vendor of a MAC from /etc/device_mac_brand.txt ("unknown" when not listed). 0 or -1. */
int lookup_mac_brand(const uint8_t mac[6], char *brand, size_t len);

/* MAC of a LAN host from the neighbour table ("aa:bb:cc:dd:ee:ff"); ip is IPv4 or IPv6 text.
 * 0 or -1. */
int get_local_host_mac(const char *ip, char *out, size_t len);

/* A MAC text of 12 hex digits, or 17 characters with ':' or '-' between the pairs. 0 or -1. */
int mac_text_parse(const char *text, uint8_t mac[6]);
/* 1 when the text is a MAC a client may have: parses, not multicast, not all zero. */
int is_valid_client_mac(const char *text);

#ifdef __cplusplus
}

#include <string>

namespace mgmtd::probe {

// The readers above with their files named, for tests and for other callers' fixtures.
int read_leases(const char *lease_path, const char *brand_path, dhcp_lease *leases, int max,
                int *count);
int lookup_brand(const char *brand_path, const uint8_t mac[6], char *brand, size_t len);
int gateway_from_route_table(const char *route_path, const char *ifname, char *out, size_t len);
int mac_from_neighbour_table(const char *table_path, const char *ip, char *out, size_t len);
int port_of_mac_in(const char *l2_path, const char *mac_text);
int port_status_in(const char *status_path, int port, switch_port_status *status);

// The own process's name ("mgmtd" for the daemon).
const std::string &own_process_name();

} // namespace mgmtd::probe
#endif

#endif
