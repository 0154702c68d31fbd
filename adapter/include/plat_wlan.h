/*
 * libplatadapter: Wi-Fi settings and state by interface name.
 *
 * Interface names: "wlan0" (5 GHz radio) and "wlan1" (2.4 GHz radio), their virtual access
 * points "wlanN-vap0".."wlanN-vap3" (store interface 1..4; vap1 is the guest network) and
 * their repeater client interface "wlanN-vxd" (store interface 5). Any other name is refused
 * (-1) before it reaches the store, a file path or a command line.
 *
 * Stored settings go through the configuration store with the interface chosen by the name;
 * the caller's store selection (wlan_idx, vwlan_idx) is the same after every call. Writes are
 * not committed: the caller commits (apmib_update(4)). Live state comes from the Wi-Fi driver
 * (libkit's plat_wlan_ioctl) and its /proc/IFNAME files.
 *
 * Functions return 0 on success and -1 on failure (null arguments, an unknown interface, a
 * failed store or driver access) unless stated otherwise. Messages go to standard output,
 * except those of platapi_wlan_get_sta_info, which go to the system log.
 */
#ifndef PLAT_WLAN_H
#define PLAT_WLAN_H

#include <stdint.h>

#include "plat_sys.h" /* if_stats */

/* Exported from the library whatever its default symbol visibility. */
#if defined(__GNUC__)
#define PLAT_WLAN_API __attribute__((visibility("default")))
#else
#define PLAT_WLAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* At most this many stations on one interface: every station copy and count stops there. */
#define PLAT_WLAN_MAX_STA 64
/* Interface names, with their NUL. */
#define PLAT_WLAN_IFNAME_SIZE 16
/* SSID text with its NUL. */
#define PLAT_WLAN_SSID_SIZE 33
/* MAC address as 12 upper-case hex digits and a NUL (plat_wlan_getLanMacAddr). */
#define PLAT_WLAN_MAC_TEXT_SIZE 13

/* Kinds of plat_wlan_mib_get/set and plat_link_get_apmib: 0, 1 and 7 are scalars read and
 * written through a 4-byte int; the others pass the caller's buffer, sized for the entry. */
#define PLAT_WLAN_KIND_BYTE 0
#define PLAT_WLAN_KIND_WORD 1
#define PLAT_WLAN_KIND_STRING 2
#define PLAT_WLAN_KIND_DWORD 7

/* Security of an interface (the layout is part of the interface; offsets in comments). */
typedef struct wlan_encryption_cfg {
    uint8_t type;      /* 0: MIB_WLAN_ENCRYPT: 0 none, 1 WEP, 2 WPA, 4 WPA2, 6 WPA/WPA2 */
    uint8_t reserved1;
    uint8_t enable_1x; /* 2: MIB_WLAN_ENABLE_1X */
    uint8_t reserved3;
    union {
        uint32_t rs_ip; /* 4: with 802.1X: RADIUS server (MIB_WLAN_RS_IP, network order) */
        uint8_t auth;   /* 4: without: WEP MIB_WLAN_AUTH_TYPE or WPA MIB_WLAN_WPA_AUTH */
    } a;
    uint16_t rs_port;       /* 8: MIB_WLAN_RS_PORT */
    char rs_password[65];   /* 10: MIB_WLAN_RS_PASSWORD */
    uint8_t reserved75;
    union {
        uint8_t wep_size;   /* 76: WEP: MIB_WLAN_WEP (1 64-bit, 2 128-bit) */
        uint8_t wpa_cipher; /* 76: WPA: MIB_WLAN_WPA_CIPHER_SUITE */
    } c1;
    union {
        uint8_t wep_key_type; /* 77: WEP: MIB_WLAN_WEP_KEY_TYPE */
        uint8_t wpa2_cipher;  /* 77: WPA: MIB_WLAN_WPA2_CIPHER_SUITE */
    } c2;
    union {
        struct {
            uint8_t key64[5];   /* 78: 64-bit key */
            uint8_t key128[13]; /* 83: 128-bit key */
        } wep;
        struct {
            uint8_t psk_format; /* 78: MIB_WLAN_PSK_FORMAT */
            char psk[64];       /* 79: pre-shared key, NUL-terminated unless 64 characters */
        } wpa;
    } key;
} wlan_encryption_cfg;

/* A WEP setting (plat_wlan_set_encryption_wep). */
typedef struct wlan_wep_cfg {
    uint8_t enable_1x; /* 1: 802.1X; the stored RADIUS settings stay */
    uint8_t auth_type; /* without 802.1X: 0 open, 1 shared key, 2 both */
    uint8_t size;      /* 1: 64-bit key (5 bytes), 2: 128-bit key (13 bytes) */
    uint8_t key_type;  /* 0 ASCII, 1 hexadecimal */
    uint8_t key_len;   /* 5 or 13, as the size says */
    uint8_t key[13];
} wlan_wep_cfg;

/* Traffic counters of an interface's "stats" file. */
typedef struct plat_wlan_stats {
    uint64_t tx_bytes;
    uint64_t tx_packets;
    uint64_t tx_drops;
    uint64_t tx_fails;
    uint64_t rx_bytes;
    uint64_t rx_packets;
    uint64_t rx_data_drops;
    uint64_t rx_errors;
} plat_wlan_stats;

/* The driver's station table record (48 bytes, passed through as the driver gives it). */
typedef struct plat_wlan_sta_info {
    uint16_t aid;
    uint8_t addr[6]; /* station MAC */
    uint32_t tx_packets;
    uint32_t rx_packets;
    uint32_t expired_time;
    uint16_t flags; /* 0x04: associated */
    uint8_t tx_rate;
    uint8_t rssi;       /* signal 0..100 (dBm + 100) */
    uint32_t link_time; /* seconds connected */
    uint32_t tx_fail;
    uint32_t tx_bytes;
    uint32_t rx_bytes;
    uint8_t network;
    uint8_t ht_info;
    uint8_t rx_rate;
    uint8_t reserved[5];
} plat_wlan_sta_info;

/* Station extra records (plat_wlan_get_wlan_sta_extra_info): record i (1..count) of
 * PLAT_WLAN_STA_EXTRA_SIZE bytes holds the station MAC at byte 2 and its signal at byte 23. */
#define PLAT_WLAN_STA_EXTRA_SIZE 88
#define PLAT_WLAN_STA_EXTRA_BUF (PLAT_WLAN_STA_EXTRA_SIZE * (PLAT_WLAN_MAX_STA + 1))

/* The link state of an interface (44 bytes, as the driver gives it). */
typedef struct plat_wlan_bss_info {
    int32_t state; /* 4 = connected */
    uint8_t bssid[6];
    uint8_t reserved;
    char ssid[33];
} plat_wlan_bss_info;

/* The block-station request: 12 bytes, the station's MAC first; passed to the driver as is. */
#define PLAT_WLAN_BLOCK_REQ_SIZE 12

/* A roaming candidate (plat_wlan_get_roaming_sta). */
typedef struct plat_wlan_roaming_sta {
    uint8_t mac[6];
    int32_t sta_num; /* first record: the number of records filled */
    int32_t rssi;
    int32_t rx_rate;
    int32_t tx_rate;
    int32_t low_qos;
    int32_t channel;
    int32_t bw;
    int32_t retry_ratio;
    int32_t fail_ratio;
    uint32_t tx_pkts;
} plat_wlan_roaming_sta;

/* One station's details (plat_wlan_get_sta_info). */
#define PLAT_WLAN_MAX_SNR 8
typedef struct plat_wlan_sta_detail {
    char mac_text[13];  /* 12 lower-case hex digits */
    char mac_colon[18]; /* aa:bb:cc:dd:ee:ff */
    uint8_t mac[6];
    char tx_rate[16];
    char rx_rate[16];
    int32_t rssi; /* dBm */
    int32_t snr[PLAT_WLAN_MAX_SNR];
    int32_t snr_num;
    uint64_t tx_bytes_1s;
    uint64_t rx_bytes_1s;
} plat_wlan_sta_detail;

/* ------------------------------------------------------------- interfaces */

/* set_wlan_idx_by_wlanIf() (select the store interface of a name) is in plat_sys.h. */
/* The name of radio 0/1 and vwlan 0..5 into buf (PLAT_WLAN_IFNAME_SIZE bytes). */
PLAT_WLAN_API int plat_wlan_get_ifname_by_idx(int radio, int vwlan, char *buf);
/* *flag = MIB_WLAN_AX_SUPPORT: the interface runs on the 802.11ax driver. */
PLAT_WLAN_API int plat_wlan_get_ax_support(const char *name, int *flag);
/* 1 when /proc/net/plat_wifi6/NAME exists (the ax driver lists its stations), else 0. */
PLAT_WLAN_API int platapi_wlan_is_ax_interface(const char *name);

/* ------------------------------------------------------------ store access */

PLAT_WLAN_API int plat_wlan_mib_get(const char *name, int entry, void *out, int kind);
PLAT_WLAN_API int plat_wlan_mib_set(const char *name, int entry, const void *value, int kind);
/* A store entry of no interface (kinds as above). */
PLAT_WLAN_API int plat_link_get_apmib(int entry, int kind, void *out);

PLAT_WLAN_API int plat_wlan_get_rf_band(const char *name, int *band);
PLAT_WLAN_API int plat_wlan_get_channel(const char *name, int *channel);
PLAT_WLAN_API int plat_wlan_set_channel(const char *name, int channel);
PLAT_WLAN_API int plat_wlan_get_channel_bandwidth(const char *name, int *bandwidth);
PLAT_WLAN_API int plat_wlan_set_channel_bandwidth(const char *name, int bandwidth);
PLAT_WLAN_API int plat_wlan_get_hidden_ssid(const char *name, int *hidden);
PLAT_WLAN_API int plat_wlan_set_hidden_ssid(const char *name, int hidden);
PLAT_WLAN_API int plat_wlan_get_hw_led_type(const char *name, int *type);
PLAT_WLAN_API int plat_wlan_set_hw_led_type(const char *name, int type);
PLAT_WLAN_API int plat_wlan_get_link_rssi_th(const char *name, int *threshold);
PLAT_WLAN_API int plat_wlan_set_link_rssi_th(const char *name, int threshold);
PLAT_WLAN_API int plat_wlan_get_link_sta_num(const char *name, int *count);
PLAT_WLAN_API int plat_wlan_set_link_sta_num(const char *name, int count);
PLAT_WLAN_API int plat_wlan_get_mode(const char *name, int *mode);
PLAT_WLAN_API int plat_wlan_set_mode(const char *name, int mode);
PLAT_WLAN_API int plat_wlan_get_coexist(const char *name, int *enabled);
PLAT_WLAN_API int plat_wlan_set_coexist(const char *name, int enabled);
PLAT_WLAN_API int plat_wlan_set_acl_mode(const char *name, int mode);
PLAT_WLAN_API int plat_wlan_set_guestaccess(const char *name, int restricted);
/* Transmit power in percent (100 when the store cannot say). */
PLAT_WLAN_API int plat_wlan_get_rfpower(const char *name, int *percent);
/* percent 1..100; also the power level: 0 for 100, 2 for 60..99, 4 below 60. */
PLAT_WLAN_API int plat_wlan_set_rfpower(const char *name, int percent);
/* ssid: PLAT_WLAN_SSID_SIZE bytes. The setter takes at most 32 characters (longer: -1); on a
 * "-vxd" interface it also sets the radio's repeater SSID. */
PLAT_WLAN_API int plat_wlan_get_ssid(const char *name, char *ssid);
PLAT_WLAN_API int plat_wlan_set_ssid(const char *name, const char *ssid);
/* On a "-vxd" interface the radio's repeater switch decides (and is set too). */
PLAT_WLAN_API int plat_wlan_get_wlan_enable(const char *name, int *enabled);
PLAT_WLAN_API int plat_wlan_set_wlan_enable(const char *name, int enabled);
PLAT_WLAN_API int plat_wlan_get_wps_enabled(const char *name, int *enabled);
PLAT_WLAN_API int plat_wlan_set_wps_enabled(const char *name, int enabled);
/* Empties the access-control table of the interface the store has selected. */
PLAT_WLAN_API int plat_wlan_delall_macfilter(void);

PLAT_WLAN_API int plat_wlan_get_encryption(const char *name, wlan_encryption_cfg *cfg);
PLAT_WLAN_API int plat_wlan_set_encryption(const char *name, wlan_encryption_cfg cfg);
PLAT_WLAN_API int plat_wlan_set_encryption_none(const char *name);
PLAT_WLAN_API int plat_wlan_set_encryption_wep(const char *name, const wlan_wep_cfg *wep);

/* New backhaul SSID ("EasyMeshBH-" and 9 random characters) and key (30 characters) on the
 * interface the store has selected. */
PLAT_WLAN_API int plat_system_set_up_backhaul_credentials(void);

/* ----------------------------------------------------------- driver access */

/* Driver setting mib (at most 30 characters) into buf (len bytes, 1..256). */
PLAT_WLAN_API int apmib_get_wlan_drv(const char *name, const char *mib, void *buf, int len);
/* Current channel from the driver. */
PLAT_WLAN_API int plat_wlan_get_currentchannel(const char *name, int *channel);
PLAT_WLAN_API int plat_wlan_get_channel_drv(const char *name, int *channel);
/* PHY band, 802.11 mode bits, channel width, sideband, stored channel, current channel. */
PLAT_WLAN_API int plat_wlan_get_band_info(const char *name, uint8_t out[6]);
PLAT_WLAN_API int plat_wlan_get_monitor_mode(const char *name, int *mode);
/* Runs "iwpriv NAME set_mib monitor_sta_enabled=MODE". */
PLAT_WLAN_API int plat_wlan_set_monitor_mode(const char *name, int mode);

/* Number of stations (at most PLAT_WLAN_MAX_STA). */
PLAT_WLAN_API int plat_wlan_get_wlan_sta_num(const char *name, int *count);
/* Station extra records into buf (PLAT_WLAN_STA_EXTRA_BUF bytes). */
PLAT_WLAN_API int plat_wlan_get_wlan_sta_extra_info(const char *name, void *buf);
/* The signal (0..100) of the station mac (6 bytes); -1 when it is not on the interface. */
PLAT_WLAN_API int plat_wlan_get_Rssi(const char *name, const uint8_t *mac, uint8_t *rssi);
/* Up to max station records into buf; *count = records copied. */
/* The counters of a Wi-Fi interface (plat_system_get_ifstat), with its name; -1 for a name
 * that is not a Wi-Fi interface or an interface the kernel does not count. */
PLAT_WLAN_API int platapi_wlan_get_statistics(const char *name, if_stats *out);
PLAT_WLAN_API int platapi_wlan_get_sta_info(const char *name, plat_wlan_sta_info *buf, int max, int *count);
PLAT_WLAN_API int plat_wlan_get_WlBssInfo(const char *name, plat_wlan_bss_info *info);
/* The link state, and 0 only while the interface is connected (state 4). */
PLAT_WLAN_API int getWlBssInfo_andlink(const char *name, plat_wlan_bss_info *info);
/* request: PLAT_WLAN_BLOCK_REQ_SIZE bytes. */
PLAT_WLAN_API int plat_wlan_block_sta(const char *name, const void *request);
/* Disassociates the station mac (6 bytes), which must be on the interface. */
PLAT_WLAN_API int plat_wlan_del_sta_by_mac(const char *name, const uint8_t *mac);

/* ------------------------------------------------------ the driver's files */

PLAT_WLAN_API int plat_wlan_get_uptime(const char *name, int *seconds);
PLAT_WLAN_API int plat_wlan_get_terminalNum(const char *name, int *count);
/* The SSID the client interface looks for: PLAT_WLAN_SSID_SIZE bytes. */
PLAT_WLAN_API int plat_wlan_get_wlan_sta_config(const char *name, char *ssid);
PLAT_WLAN_API int plat_wlan_get_wlan_wsc_info(const char *name, int *enabled);
/* Counters of a stats file (a driver path such as /proc/wlan0/stats). */
PLAT_WLAN_API int plat_wlan_get_wifi_stats(const char *path, plat_wlan_stats *stats);
/* The interface (main or vap0..3 of either radio) the station mac is on, into name
 * (PLAT_WLAN_IFNAME_SIZE bytes); empty when it is on none. Returns 0 in both cases. */
PLAT_WLAN_API int plat_wlan_get_interface_by_sta_mac(const uint8_t *mac, char *name);
/* MAC of "br0" / of the interface as 12 upper-case hex digits (PLAT_WLAN_MAC_TEXT_SIZE). */
PLAT_WLAN_API int plat_wlan_getLanMacAddr(char *buf);
PLAT_WLAN_API int plat_wlan_get_WlanMacAddr(char *buf, const char *name);
/* Signal (dBm + 100) of a station from /var/NAME/monitor_sta_info; 0 when it is not listed. */
PLAT_WLAN_API int plat_wlan_get_staRssi(const char *name, const uint8_t *mac, uint8_t *rssi);
/* The first station of a station table file (any path; driver paths lead to the driver). */
PLAT_WLAN_API int plat_wlan_get_sta_info(const char *unused, const char *path, plat_wlan_sta_detail *rec);
/* The roaming candidates of /var/roaming_info_NAME (read under its lock, then removed) into
 * recs, which holds PLAT_WLAN_MAX_STA records. */
PLAT_WLAN_API int plat_wlan_get_roaming_sta(const char *name, plat_wlan_roaming_sta *recs);
/* Seconds since boot, from /proc/uptime; -1 when it cannot be read. */
PLAT_WLAN_API long get_online_time(void);

/* ------------------------------------------------------------- rate texts */

/* The rate of driver rate id in Mb/s as text into buf (10 bytes): 802.11ax ids 384..443 and
 * 802.11ac ids 256..313 (width min(width, 2): 20/40/80 MHz, 0.8 us guard interval), 802.11n
 * ids 128..159 (width min(width, 1), guard interval gi: 0 long, 1 short), legacy ids 0..11.
 * Other ids: -1 and an empty text. */
PLAT_WLAN_API int plat_wlan_get_rate_by_id_ax(int width, int gi, int rate_id, char *buf);

/* --------------------------------------------------------------------- WPS */

/* Push button on an enabled interface with WPS on: when flag is 0, first marks the start
 * with "echo 1 > /var/wps_start_interfaceINDEX"; then "wscd -sig_pbc NAME". Returns 0 (also
 * when the interface is off); -1 for an unknown interface. */
PLAT_WLAN_API int plat_wlan_trigger_wps(const char *name, int flag, int index);
PLAT_WLAN_API int plat_wlan_get_wps_status(const char *name, int *status);
PLAT_WLAN_API int plat_wlan_update_wps_mib(const char *name);

/* ------------------------------------------------------------ not supported */

PLAT_WLAN_API int plat_wlan_get_pmf_info(const char *name, int *pmf);
PLAT_WLAN_API int plat_wlan_set_pmf_info(const char *name, int pmf);
PLAT_WLAN_API int plat_wlan_set_isolation(const char *name, int isolated);
PLAT_WLAN_API int plat_wlan_set_preferbssid(const char *name, const char *bssid);
PLAT_WLAN_API int plat_wlan_get_preferbssid(const char *name, char *bssid);
PLAT_WLAN_API int plat_wlan_set_macfilter_req(const char *name, const void *request);
PLAT_WLAN_API int plat_wlan_get_macfilter_info(const char *name, void *info);

#ifdef __cplusplus
}
#endif

#endif /* PLAT_WLAN_H */
