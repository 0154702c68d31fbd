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

/* Importing a configuration section from an uploaded file is not supported by this store:
 * always returns 0. */
int apmib_updateFlash(int area, char *data, int len, int kind, int version);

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
