/*
 * The router's time-zone table: 139 rows, index 0 to 138, each with a zone group, the rule
 * written to /etc/TZ (POSIX form: "GMT-8" is eight hours east of UTC) and the offset as users
 * read it ("GMT+08:00").
 */
#ifndef MGMTD_TIMEZONE_H
#define MGMTD_TIMEZONE_H

#ifdef __cplusplus
extern "C" {
#endif

#define TIMEZONE_ROWS 139
/* The row used for an index outside the table (GMT-8). */
#define TIMEZONE_DEFAULT_ROW 104

typedef struct timezone_row {
    int index;
    int group;
    const char *tz;      /* /etc/TZ rule */
    const char *display; /* "GMT+08:00" */
} timezone_row;

/* The row of an index; rows outside 0..138 give NULL. */
const timezone_row *timezone_row_of(int index);

/* The /etc/TZ rule of a time-zone index, and stores its offset part (from its first sign or
 * digit, at most 8 characters) as MIB_NTP_TIMEZONE (uncommitted). An index outside the table
 * logs "timezoneidx:%d is big sys_tz_db:%d,set it default 13" and uses row 104. */
const char *get_timezone_string(int index);

#ifdef __cplusplus
}
#endif

#endif
