/* System utilities of the platform: service restarts and small system facilities. */
#ifndef PLAT_SYSUTIL_H
#define PLAT_SYSUTIL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of address getInAddr() reads. */
enum plat_addr_kind {
    PLAT_ADDR_BROADCAST = 1,
    PLAT_ADDR_IPV4 = 2,    /* the interface's IPv4 address (struct in_addr) */
    PLAT_ADDR_NETMASK = 3, /* struct in_addr */
    PLAT_ADDR_HW = 4,      /* 6 bytes */
};

/* Service restarts; each returns 0, or -1 when its command could not run. */
int hwl_restart_lan(void);
int hwl_restart_wan(void);
int clean_ddns(void);
int start_ddns(void);
int clean_tr069(void);
int hwl_start_tr069(void);
int clean_lan_dhcp(void);
int start_lan_dhcp(void);

/* The pid held in a text pid file ("%d", optionally a newline); -1 when there is none or the
 * text is no pid the kernel could hand out (see ufc_parse_pid in libkit.h). */
int read_pid(const char *path);
/* 1 when the file exists, else 0. */
int isFileExist(const char *path);
/* Hands the rule of a TZ file (e.g. "CST-8") to the kernel's time zone. */
int ntp_set_tz_to_kernel(const char *path);
/* An interface's address of the given kind into out; 1 on success, 0 on failure. */
int getInAddr(const char *ifname, int kind, void *out);
/* The name of interface index into buf (len bytes); 0 or -1. */
int ifGetName(int index, char *buf, unsigned int len);
/* Installs (action 1) or removes (action 3) a parental-control time rule: the rule's bytes,
 * padded to 4, followed by the action int. 0 or -1. */
int setTimeRule(const void *rule);
/* Rebuilds the guest network's access rules; negative on failure. */
int setup_wlan_guestaccess(void);
/* Saves the current configuration (after a mesh-role change). 0 or -1. */
int save_cs_to_file(void);
/* Exchanges the per-radio settings of radio `a` and radio `b` in the store. 0 or -1. */
int swapWlanMibSetting(int a, int b);

#ifdef __cplusplus
}
#endif

#endif
