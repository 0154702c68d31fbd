/*
 * libkit - small shared services of the router daemons: the common logger,
 * running commands, files and uptime, conversions, IPv4/IPv6 address rules,
 * interface queries and the encrypted credential string.
 *
 * Conventions: functions return 0 on success and -1 on failure unless stated;
 * truth-valued functions return 1 or 0.  IPv4 values passed as numbers are in
 * network byte order (as inet_aton gives them).  Address families are the
 * socket ones: 2 (AF_INET) and 10 (AF_INET6).
 *
 * Every command the library starts (shell lines and argument vectors) is
 * appended, one line per command, to the file named by the environment
 * variable KIT_COMMAND_LOG when it is set and not empty.  Argument vectors are
 * written as their words joined by single blanks; line breaks inside a
 * command are written as blanks.
 */
#ifndef LIBKIT_H
#define LIBKIT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/time.h>
#include <time.h>

#if defined(__GNUC__)
#define KIT_API __attribute__((visibility("default")))
#define KIT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KIT_API
#define KIT_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ logging
 * _uf_syslog() drops a message whose level is above the threshold (initially
 * 6, info), sends it to the system log (identity = application name, LOG_PID,
 * LOG_USER) and, while mirroring is on (the default), prints the same text to
 * the mirror stream (standard error unless another stream was set).
 * Callers put the whole line into the format: colour, "[%s](%d): " with the
 * function name and line, the text, the reset code and a newline.
 */
KIT_API void _uf_syslog(int level, const char *format, ...) KIT_PRINTF(2, 3);
/* Identity for the system log; cut at 255 characters; NULL is ignored. */
KIT_API void uf_syslog_set_appname(const char *name);
/* Threshold 0..7; other values are ignored. */
KIT_API void uf_syslog_set_priority(int priority);
/* Mirror flag and stream; a NULL stream means standard error. */
KIT_API void uf_syslog_set_std_stream(unsigned char enable, FILE *stream);

/* ----------------------------------------------------------------- commands */

/* Bits of the redirect argument of ufc_run_cmd(). */
#define UFC_REDIRECT_STDOUT 0x01
#define UFC_REDIRECT_STDERR 0x02

/*
 * Formats a shell command line (at most 1023 characters) and runs it with
 * /bin/sh -c, waiting for it.  Returns the wait status as system() does
 * (use WIFEXITED/WEXITSTATUS), or -1 when the line could not be run; a line
 * that does not fit is refused (-1) rather than run cut short.
 */
KIT_API int ufc_do_system(const char *format, ...) KIT_PRINTF(1, 2);

/*
 * Runs a shell command line and stores up to len - 1 characters of its
 * standard output in buf, NUL-terminated, without one trailing newline.
 * Output beyond that is not read.  Returns 0 once the command has been run
 * and waited for (whatever its exit status), -1 on bad arguments or when it
 * could not be started or waited for.
 */
KIT_API int ufc_popen(const char *command, char *buf, int len);

/*
 * Starts the program path (no PATH search) with nparams string parameters
 * and does not wait for it.  The child closes every descriptor above 2,
 * sends standard output and/or standard error to out_path (opened read-write,
 * created with mode 0666, neither truncated nor appended to) as the redirect
 * bits say, sleeps delay_us microseconds and executes the program.
 * At most 62 parameters.  Returns the process id of the program, or -1 when
 * nothing was started (bad arguments, out_path cannot be opened, path is not
 * an executable file, fork failure).  The library reaps whatever it starts:
 * callers never get zombies and must not wait for the id.
 */
KIT_API pid_t ufc_run_cmd(const char *path, int delay_us, const char *out_path,
                          unsigned char redirect, int nparams, ...);

/*
 * Runs the argument vector argv (NULL-terminated; argv[0] is the program,
 * looked up in PATH when it has no '/') without a shell.  The child closes
 * every descriptor above 2.
 * wait != 0: waits and returns the wait status (as ufc_do_system), or -1.
 * wait == 0: returns the process id of the program at once, or -1; the
 * library reaps it (no zombies; do not wait for the id).
 */
KIT_API int ufc_run_argv(const char *const argv[], int wait);

/*
 * ufc_run_argv() with the program's whole environment given: envp (NULL-
 * terminated "NAME=value" entries) replaces ours.  argv[0] is the program's
 * file; it is not looked up in PATH.  -1 for a NULL envp.
 */
KIT_API int ufc_run_argv_env(const char *const argv[], const char *const envp[], int wait);

/*
 * For a forked worker that is not going to exec: closes every descriptor from
 * `first` up (the parent's bus and loop descriptors are not the worker's), as
 * the runner does in its children.
 */
KIT_API void ufc_close_descriptors_from(int first);

/* ----------------------------------------------------------- files and time */

/* 1 if path is not NULL and stat() succeeds on it, else 0. */
KIT_API int ufc_is_file_exist(const char *path);
/* Seconds since boot (monotonic uptime), 0 if it cannot be read. */
KIT_API long ufc_get_systime(void);

struct ifreq;
/* One interface ioctl (SIOCGIFADDR, SIOCGIFFLAGS, ...) on a short-lived socket: the name
 * (1 to 15 characters, never cut) goes into ifr; the result lands there too. 0 or -1. */
KIT_API int ufc_if_ioctl(const char *ifname, unsigned long request, struct ifreq *ifr);

/* The name of process pid (second word of the first line of /proc/<pid>/status) into out
 * (len bytes, cut to fit); 0, or -1 when there is no such process. */
KIT_API int ufc_get_process_name(int pid, char *out, size_t len);
/* The pid of the first process named name; 1 for "init"; 0 when there is none. */
KIT_API int ufc_find_pid_by_name(const char *name);

/* The largest process id the kernel ever hands out: its hard limit is 4194304 ids, 0 unused
 * (a system's pid_max may be lower). */
#define UFC_PID_MAX 4194303
/* 1 when value could be a process id (1..UFC_PID_MAX), else 0. */
KIT_API int ufc_pid_valid(long long value);
/* The pid held in the text of a pid file: the len bytes of text must be the pid's decimal
 * digits as "%d" writes them, optionally followed by one newline, and nothing else.  Refused
 * (-1, *pid unchanged): no digits, any other character (blanks, a sign, a NUL, a second line),
 * leading zeros, 0, values above UFC_PID_MAX however long.  0 on success. */
KIT_API int ufc_parse_pid(const char *text, size_t len, int *pid);
/* Reads a text pid file (see ufc_parse_pid) into *pid.  -1 (and *pid unchanged) when the file
 * is missing or unreadable, or its content is no pid (one log line).  0 on success. */
KIT_API int ufc_read_pid_file(const char *path, int *pid);

/* -------------------------------------------------------------- conversions */

/*
 * Decimal text to int: leading blanks and a sign are accepted, characters
 * after the digits are ignored ("12ab" gives 12).  -1 (and *out unchanged)
 * when there are no digits or the value does not fit in an int.
 */
KIT_API int ufc_atoi(const char *text, int *out);

/* Styles of ufc_mac2string(). */
#define UFC_MAC_COLON 0      /* aa:bb:cc:dd:ee:ff */
#define UFC_MAC_HYPHEN 1     /* aa-bb-cc-dd-ee-ff */
#define UFC_MAC_PLAIN 2      /* aabbccddeeff */
#define UFC_MAC_DOT 3        /* aa.bb.cc.dd.ee.ff */
#define UFC_MAC_UNDERSCORE 4 /* aa_bb_cc_dd_ee_ff */

/* Six bytes as text, at most size bytes with the NUL; upper != 0 for upper
 * case.  A style outside 0..4 writes nothing. */
KIT_API void ufc_mac2string(const unsigned char *mac, char *buf, size_t size, int style,
                            int upper);

/* Lower-case hexadecimal of data, NUL-terminated; writes only whole pairs that
 * fit together with the terminator (byte i if 2i + 3 <= buflen). */
KIT_API void ufc_data_to_hexstr(const void *data, size_t len, char *buf, size_t buflen);

/* count bytes as 2 * count lower-case hex characters and a NUL; buf holds
 * 2 * count + 1 bytes. */
KIT_API void bin2str(const unsigned char *data, size_t count, char *buf);

/* count pairs of hex characters into count bytes; a character that is not a
 * hex digit counts as 0; the text's terminating NUL ends the reading (the
 * remaining bytes become 0). */
KIT_API void str2bin(const char *text, size_t count, unsigned char *buf);

/* New zero-filled block of size bytes holding the first len bytes of src (at
 * most size); free() it.  NULL when out of memory. */
KIT_API void *crypto_dup(const void *src, size_t len, size_t size);

/* Random token of 32 lower-case hex characters and a NUL (buflen >= 33). */
KIT_API int ufc_random_32(char *buf, size_t buflen);

/* RFC 1071 ones' complement checksum, 16-bit words read little-endian. */
KIT_API uint16_t ufc_calc_cksum(const void *data, size_t len);

/* In-place ascending sorts. */
KIT_API void uf_sort_bubble_uint64(uint64_t *values, size_t count);
KIT_API void uf_sort_bubble_int64(int64_t *values, size_t count);

/* ---------------------------------------------------------------- addresses */

/* Text to binary address (4 bytes for family 2, 16 for family 10). */
KIT_API int uf_inet_pton(int family, const char *text, void *out, size_t outlen);
/* Binary address to text; NULL on failure. */
KIT_API const char *uf_inet_ntop(int family, const void *addr, char *buf, size_t size);
/* 1 if text is an address of the family (2 or 10). */
KIT_API int uf_inet_is_valid_ipaddr(int family, const char *text);

/* IPv4 rules; every rule is false for a text that is no dotted-quad address. */
/* A host address a LAN device may use: not 0.x, multicast/reserved, loopback,
 * link-local, nor ending in .255. */
KIT_API int uf_inet_ipv4_is_valid_ipaddr_strict(const char *text);
/* Contiguous netmask of prefix length 2..32. */
KIT_API int uf_inet_ipv4_is_valid_netmask(const char *text);
/* The network number of ip under mask is neither all zeros nor all ones. */
KIT_API int uf_inet_ipv4_is_valid_netid(const char *ip, const char *mask);
/* The host number of ip under mask is neither all zeros nor all ones (any
 * address is valid under 255.255.255.255). */
KIT_API int uf_inet_ipv4_is_valid_hostid(const char *ip, const char *mask);
/* *out = ip AND mask in network byte order (texts parsed with inet_aton). */
KIT_API int uf_inet_ipv4_calc_subnet(const char *ip, const char *mask, uint32_t *out);
/* 1 if addr1 and addr2 agree in every bit of the shorter mask. */
KIT_API int uf_inet_ipv4_is_same_net(uint32_t addr1, uint32_t mask1, uint32_t addr2,
                                     uint32_t mask2);

/* Kinds of uf_inet_ipv4_getaddr(). */
#define UF_INET_ADDR_HW 0      /* 16-byte struct sockaddr; MAC in sa_data[0..5] */
#define UF_INET_ADDR_IPV4 1    /* 4 bytes, network byte order */
#define UF_INET_ADDR_NETMASK 2 /* 4 bytes, network byte order */

/* Reads an interface's address; -1 when the interface does not exist, the
 * name is longer than 15 characters or the query fails. */
KIT_API int uf_inet_ipv4_getaddr(const char *ifname, int kind, void *out);
/* 1 if the interface exists and is administratively up. */
KIT_API int uf_inet_is_interface_up(const char *ifname);
/* Default gateway of the interface from the kernel routing table, as text
 * into buf; 0 when found, else -1 (with "0.0.0.0" written when the table was
 * read but had no default route for the interface). */
KIT_API int uf_inet_ipv4_get_gateway(const char *ifname, char *buf, size_t size);

/* ------------------------------------------------- encrypted credential text
 * Hexadecimal text of AES-128-CBC (fixed key and IV) over the clear text
 * zero-filled to whole 16-byte blocks; 32 characters per block.
 */

/* Encrypts len bytes at clear into out (2 * blocks * 16 + 1 bytes needed,
 * at most outsize).  An empty clear text gives an empty string.  -1 when out
 * is too small or the cipher fails. */
KIT_API int uf_aes_encrypt_str(const char *clear, int len, char *out, size_t outsize);

/* Decrypts hexlen hex characters (a positive multiple of 32, upper or lower
 * case) into out as a NUL-terminated text of at most outsize bytes.  0 when
 * the clear text is a non-empty printable text that fits; otherwise -1, and
 * out is left untouched.  hex and out may be the same buffer. */
KIT_API int uf_aes_decrypt_str(const char *hex, int hexlen, char *out, size_t outsize);

/*
 * Driver files (/proc/wlanN/..., /proc/hwl865x/..., /proc/bootbank, /proc/led_ctrl,
 * /proc/eth1/link_status, /proc/phyPower, /dev/mtdblockN, ...) are named only
 * through these.  On the router they are the paths themselves; in a host build
 * they lead into the folder of driver fixtures ($PLAT_DRIVER_ROOT, by default
 * /var/sim/drivers).  Shell lines run by the command runner get the same
 * mapping (the command log keeps the line as written).
 */

/* Writes the real location of path into out (at most size bytes); returns out,
 * or NULL when it does not fit. */
KIT_API const char *plat_driver_path(const char *path, char *out, size_t size);
/* Non-zero when path names a driver file. */
KIT_API int plat_is_driver_path(const char *path);
/* open(2) / fopen(3) of a driver file. */
KIT_API int plat_driver_open(const char *path, int flags, unsigned int mode);
KIT_API FILE *plat_driver_fopen(const char *path, const char *mode);

/*
 * Requests to the Wi-Fi driver (wireless-extension and private ioctls) go only
 * through plat_wlan_ioctl().  On the router it issues the ioctl on a short-lived
 * UDP socket with a wireless request naming the interface, whose data block is
 * req (NULL for requests without one, such as PLAT_WLAN_GET_NAME); the length
 * and flags the driver leaves in the block are copied back into req.  In a host
 * build the simulated driver answers from its state under the fixture folder:
 * $PLAT_DRIVER_ROOT/wifi/IFNAME/ (the interface exists while that folder does;
 * mib/NAME holds driver setting NAME as text; "blocked" lists blocked stations)
 * and the station table /proc/IFNAME/sta_info (a fixture file as on the
 * router).  It bounds every answer by req->length, and the requests that
 * remove or block a station are written to the command log as
 * "@ wifi-driver IFNAME disassoc|block aa:bb:cc:dd:ee:ff".
 *
 * The name must be 1 to 15 characters of letters, digits, '.', '_' and '-'
 * (and not "." or "..").  Returns the ioctl's result (0 or more), or -1 with
 * errno set (ENODEV: no such Wi-Fi interface; EINVAL: bad name, block too
 * small or unreadable; EOPNOTSUPP: a request the driver does not know).
 */
struct plat_wlan_req {
    void *pointer;   /* the request block, read and filled by the driver */
    uint16_t length; /* its size in bytes */
    uint16_t flags;  /* PLAT_WLAN_GET_MIB on the 802.11ax driver: the request carried */
};
KIT_API int plat_wlan_ioctl(const char *ifname, unsigned long request, struct plat_wlan_req *req);

/* Request numbers of the Wi-Fi drivers. */
#define PLAT_WLAN_GET_NAME 0x8B01      /* SIOCGIWNAME: does the interface exist */
#define PLAT_WLAN_GET_STA_TABLE 0x8B30 /* station table: a leading record, then 48-byte records */
#define PLAT_WLAN_GET_STA_NUM 0x8B31   /* number of stations (an int; the driver writes it) */
#define PLAT_WLAN_START_SCAN 0x8B33    /* site survey start: 1 status byte */
#define PLAT_WLAN_GET_SCAN 0x8B34      /* site survey results */
#define PLAT_WLAN_GET_BSS_INFO 0x8B37  /* the interface's own link state, 44 bytes */
#define PLAT_WLAN_GET_STA_EXTRA 0x8B40 /* station records: 65 records of length / 65 bytes */
#define PLAT_WLAN_AX_BLOCK_STA 0x8B25  /* block a station (802.11ax driver), 12 bytes */
#define PLAT_WLAN_BLOCK_STA 0x8B9A     /* block a station (classic driver), 12 bytes */
#define PLAT_WLAN_GET_MIB 0x89F2       /* driver setting by name; the ax driver's carrier */
#define PLAT_WLAN_DEL_STA 0x89F7       /* disassociate: text "aabbccddeeffno" */
#define PLAT_WLAN_DRV_CMD 0x89FF       /* driver command; 9 = disassociate (10-byte block) */

/*
 * The wall clock, local time and reboot.  Every read and set of the router's
 * time goes through these.  On the router they are the system clock and
 * reboot(2); in a host build the clock is the host's plus an offset kept in
 * $PLAT_CLOCK_FILE (by default /var/sim/clock.offset), and a reboot is a
 * request ($PLAT_REBOOT_FILE, by default /var/sim/reboot.request, gets the
 * caller's pid as a line) that the simulated router's init answers by ending
 * every program of the router and starting them again; the command log shows
 * "reboot".  As with reboot(2), plat_reboot() does not return once the
 * request is out (the caller waits to be ended, whatever its signal
 * handlers); it returns -1 where there is no router to ask.  A host build
 * never reboots the machine it runs on.  Local time follows the rule in
 * /etc/TZ, read again whenever the file changes.
 */
KIT_API time_t plat_time(time_t *out);
KIT_API int plat_gettimeofday(struct timeval *tv);
KIT_API int plat_settimeofday(const struct timeval *tv);
KIT_API struct tm *plat_localtime(const time_t *t, struct tm *out);
KIT_API time_t plat_mktime(struct tm *tm);
/* Hands the time-zone offset to the kernel (never the host's kernel). */
KIT_API int plat_set_kernel_tz(int minutes_west);
KIT_API int plat_reboot(void);

#ifdef __cplusplus
}
#endif

#endif /* LIBKIT_H */
