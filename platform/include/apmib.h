/*
 * Configuration store: numbered entries, tables, Wi-Fi interface selection, commit and factory
 * defaults. C API, usable from C and C++.
 *
 * Every entry has a fixed size (APMIB_SIZEOF_MIB_x, generated with the ids from
 * apmib_entries.def). apmib_get() copies exactly that many bytes into the buffer, so the buffer
 * must be at least that large; apmib_set() copies that many bytes from it, except for text
 * entries, which are copied up to their NUL (longer text is cut to fit, always NUL-terminated).
 * Scalars are 4-byte ints or single bytes (read them into a cleared int), IPv4 addresses are
 * 4 bytes in network order, MAC addresses 6 bytes.
 *
 * Writes change this process's working copy only; apmib_update(4) commits them. Reads see this
 * process's own uncommitted writes and, for everything else, the latest committed store, also
 * when another program committed it after this one started. A table this process changed reads
 * as the latest committed rows with its own uncommitted changes made over them.
 *
 * The store lives in one file, /etc/apmib/store.bin, or the file named by the environment
 * variable APMIB_STORE (read by apmib_init and apmib_reinit).
 */
#ifndef APMIB_H
#define APMIB_H

#include <stdint.h>

#include "apmib_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interface selection for per-interface (MIB_WLAN_...) entries: radio 0 (5 GHz, wlan0) or
 * 1 (2.4 GHz, wlan1); vwlan 0 = main interface, 1..4 = virtual APs (wlanN-vap0..3),
 * 5 = repeater client (wlanN-vxd). Out-of-range values make per-interface accesses fail. */
extern int wlan_idx;
extern int vwlan_idx;

/* Loads the store; discards this process's uncommitted writes. A missing or damaged store
 * file gives the factory defaults (and one line on standard error). Non-zero on success. */
int apmib_init(void);
/* Same as apmib_init(). */
int apmib_reinit(void);

/* 1 on success, 0 on failure (unknown id, interface selection out of range, bad table index,
 * injected fault). Table adds return -1 when the table is full. */
int apmib_get(int id, void *value);
int apmib_set(int id, const void *value);

/* Commits this process's writes: each entry it wrote replaces that entry in the latest
 * committed store; entries it did not write keep what other programs committed. Table changes
 * are made again, in order, over the latest committed rows (see "Tables" below), so rows other
 * programs changed meanwhile are kept. Types 1, 2 and 4 (and their combinations) commit; other
 * values fail. Non-zero on success (also when a table change was dropped by the rules below). */
int apmib_update(int type);

/* Commits the factory defaults at once (entries marked as hardware, such as the MAC
 * addresses and the serial number, keep their values) and discards uncommitted writes.
 * The usual reset sequence apmib_updateDef(), apmib_reinit(), apmib_update(4) leaves the
 * defaults committed. Non-zero on success. */
int apmib_updateDef(void);

/* Drops this process's uncommitted writes, table changes included; reads then see the
 * committed store again. */
void apmib_discard(void);

/* Exchanges the per-interface settings of radios a and b (all six interfaces of each),
 * as uncommitted writes. Settings of the radio hardware stay. 1 on success, 0 otherwise. */
int apmib_swap_radios(int a, int b);

/* Saves and restores wlan_idx/vwlan_idx (one level). Return 1. */
int apmib_save_wlanIdx(void);
int apmib_recov_wlanIdx(void);

/* The number of bytes apmib_get() copies for an id (a table's count: 4, a row: the row size);
 * 0 for an unknown id. */
int apmib_entry_size(int id);

/*
 * Interface names of the per-interface entries, one rule for every program: "wlanN" (N = 0 or
 * 1) is radio N's main interface (vwlan 0), "wlanN-vapK" (K = 0..3) its virtual AP K
 * (vwlan K + 1), "wlanN-vxd" its repeater client (vwlan 5). Nothing else is an interface name.
 * apmib_wlan_ifname_parse() returns APMIB_WLAN_IF_OK and the two indices, or says which part
 * is wrong (indices untouched); `number` (may be NULL) gets the number found in the wrong part,
 * -1 when there is none. apmib_wlan_ifname() writes the name of radio/vwlan into buf (16 bytes
 * are enough); 1, or 0 for indices out of range or a buffer too small.
 */
#define APMIB_WLAN_IF_OK 0
#define APMIB_WLAN_IF_BAD_RADIO 1   /* not "wlan" and one radio digit 0 or 1 */
#define APMIB_WLAN_IF_BAD_VIRTUAL 2 /* a suffix other than -vap0..-vap3 and -vxd */
int apmib_wlan_ifname_parse(const char *name, int *radio, int *vwlan, int *number);
int apmib_wlan_ifname(int radio, int vwlan, char *buf, unsigned int size);

/*
 * Saved configuration file: blocks of one area each (layout in platform/README.md):
 *   0  signature "COMPHS", "COMPDS" or "COMPCS" and its NUL (7 bytes)
 *   7  expansion factor F (16 bits, big-endian)
 *   9  compressed length L (32 bits, big-endian)
 *  13  L bytes compressed with Encode()
 * expanding to at most F x L bytes: a header (tag of 2 letters, 2 version digits, settings
 * length: 16 bits for HS, 32 for DS and CS, big-endian) and the settings, whose bytes sum to 0
 * modulo 256.
 */
#define APMIB_AREA_HS 1
#define APMIB_AREA_DS 2
#define APMIB_AREA_CS 4
#define APMIB_BLOCK_HEAD 13

#define APMIB_BLOCK_OK 0
#define APMIB_BLOCK_SHORT 1     /* the 13-byte head or its L bytes run past the data */
#define APMIB_BLOCK_SIGNATURE 2 /* no known signature */
#define APMIB_BLOCK_NOMEM 3     /* no room to expand it */
#define APMIB_BLOCK_DECODE 4    /* damaged, or expands beyond F x L or the area's limit */
#define APMIB_BLOCK_TAG 5       /* the content's tag is not of the block's area */
#define APMIB_BLOCK_LENGTH 6    /* the header's length runs past the content or the limit */
#define APMIB_BLOCK_CHECKSUM 7  /* the settings do not sum to 0 */
#define APMIB_BLOCK_VERSION 8   /* settings of a version this store does not read */
#define APMIB_BLOCK_SETTINGS 9  /* settings this store cannot read */

struct apmib_block_info {
    int area;               /* APMIB_AREA_x; 0 while the signature is unknown */
    int kind;               /* the tag's second letter: 'g' 1, 'f' 2, 'u' 0 */
    int version;            /* the 2 version digits; -1 when they are no number */
    unsigned long size;     /* 13 + L: where the next block starts */
    unsigned long expanded; /* bytes the compressed data expanded to */
};

/* Checks the block at data (avail bytes from there to the end of the file) whole, without
 * changing anything: one of the APMIB_BLOCK_ codes; info is filled as far as the check got. */
int apmib_check_block(const void *data, unsigned long avail, struct apmib_block_info *info);

/* Imports one block (data: the whole block, 13 + L bytes, as checked above) into the store and
 * commits it at once: HS replaces the hardware entries, CS every other entry (entries the
 * block lacks get their factory values); the process's own uncommitted writes stay
 * uncommitted. A DS block (this build's factory defaults are fixed) is checked and changes
 * nothing. kind and version are those of the block's tag; version must be 1. Non-zero on
 * success; a block that fails any check changes nothing. */
int apmib_updateFlash(int area, char *data, int len, int kind, int version);

/* The block codec (layout in platform/README.md). Encode: in_len bytes into at most out_size
 * (APMIB_ENCODE_BOUND(in_len) always suffice); the compressed size, or -1. Decode: the
 * expanded size, or -1 when the data is damaged or would expand past out_size. */
#define APMIB_ENCODE_BOUND(n) ((n) + ((n) + 127) / 128)
int Encode(const unsigned char *in, unsigned int in_len, unsigned char *out, unsigned int out_size);
int Decode(const unsigned char *in, unsigned int in_len, unsigned char *out, unsigned int out_size);

/*
 * Tables. A table with count id N (MIB_x_TBL_NUM) is used through these ids:
 *   count        apmib_get(N, &int)
 *   read row     apmib_get(APMIB_TBL_READ(N), row)     row[0] = 1-based index on input
 *   add row      apmib_set(APMIB_TBL_ADD(N), row)      -1 when the table is full
 *   delete row   apmib_set(APMIB_TBL_DEL(N), row)      row exactly as read; 0 if not found
 *   delete all   apmib_set(APMIB_TBL_DELALL(N), row)   any row-sized buffer
 *   modify row   apmib_set(APMIB_TBL_MOD(N), rows)     the row as read, then its replacement
 * The plain ids N+1 (read, with apmib_get) and N+2, N+3, N+4 (add, delete, delete all, with
 * apmib_set) work too; MIB_x_TBL is N+1.
 *
 * Several programs: a table change is kept as the operation it was, and apmib_update() makes it
 * again over the rows committed at that moment, so two programs that each add a row both keep
 * it. A delete or modify names its row by the bytes it had when read and takes effect only
 * while a row with exactly those bytes is still there:
 *   add         appended; if the table is full by then, the row is dropped (one line on
 *               standard error) and the table keeps the rows it has
 *   delete      the row is removed; if it is gone already (or another program changed it),
 *               nothing happens
 *   modify      the row is replaced; if another program changed or removed it meanwhile, this
 *               change is dropped (one line on standard error): the other program's newer
 *               knowledge of that row stands, and no deleted row comes back
 *   delete all  empties the table as committed by then, rows other programs added included
 * The results apmib_set() returns (-1 full, 0 not found) are judged on this process's view at
 * the time of the call.
 */
#define APMIB_TBL_READ(n) (0x8000 + (n) + 1)
#define APMIB_TBL_ADD(n) (0x10000 + (n) + 2)
#define APMIB_TBL_DEL(n) (0x20000 + (n) + 3)
#define APMIB_TBL_DELALL(n) (0x40000 + (n) + 4)
#define APMIB_TBL_MOD(n) (0x100000 + 0x20000 + (n) + 3)

/* Row of MIB_DHCPS_SERVING_POOL_TBL: one additional DHCP serving pool. Texts are
 * NUL-terminated, addresses in network byte order, other numbers in host order. */
#pragma pack(push, 1)
typedef struct apmib_dhcps_pool {
    uint8_t enabled;
    uint32_t pool_order;
    char pool_name[32];
    uint8_t source_interface;
    char vendor_class[64];
    uint8_t vendor_class_flag;
    char vendor_class_mode[16];
    char client_id[64];
    uint8_t client_id_flag;
    char user_class[64];
    uint8_t user_class_flag;
    char chaddr[18];
    char chaddr_mask[18];
    uint8_t chaddr_flag;
    uint32_t start_addr;
    uint32_t end_addr;
    uint32_t subnet_mask;
    uint32_t router;
    uint32_t dns1;
    uint32_t dns2;
    uint32_t dns3;
    char domain_name[64];
    uint32_t lease_minutes;
    uint32_t reserved_addrs[16];
} apmib_dhcps_pool;
#pragma pack(pop)

/* Row of MIB_TIMING_SCHEDULE_TBL, written by mgmtd and run by taskd. On a read the first byte
 * of `name` carries the 1-based index. */
#pragma pack(push, 1)
typedef struct apmib_timing_schedule {
    char name[32];        /* "wifi_master", "wifi_guest", "led", "upgrade", "reboot" */
    uint8_t type;
    uint8_t enable;       /* 1 = on */
    uint8_t repeat_days;  /* bit d = weekday d, 0 = Sunday */
    char start_time[12];  /* "HH:MM[:SS]" */
    char end_time[12];    /* empty: the schedule has only a start */
    uint8_t never_repeat; /* 1 = one-shot */
    uint8_t orig_state;   /* what the schedule switched, to restore it */
} apmib_timing_schedule;
#pragma pack(pop)

#ifdef __cplusplus
}
#endif

#endif
