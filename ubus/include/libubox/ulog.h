/* Logging to the kernel log, syslog and/or stderr (libubox-compatible API). */
#ifndef LIBUBOX_ULOG_H
#define LIBUBOX_ULOG_H

#include <syslog.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ULOG_KMSG = (1 << 0),
    ULOG_SYSLOG = (1 << 1),
    ULOG_STDIO = (1 << 2),
};

/*
 * Chooses the channels, the syslog facility and the name messages carry. Without a call,
 * the first message picks: the kernel log for process 1, stderr when it is a terminal,
 * syslog otherwise. `ident` is copied.
 */
void ulog_open(int channels, int facility, const char *ident);
void ulog_close(void);
/* Messages less important than `threshold` (a LOG_* level, default LOG_DEBUG) are dropped. */
void ulog_threshold(int threshold);

void ulog(int priority, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#define ULOG_DBG(fmt, ...) ulog(LOG_DEBUG, fmt, ##__VA_ARGS__)
#define ULOG_INFO(fmt, ...) ulog(LOG_INFO, fmt, ##__VA_ARGS__)
#define ULOG_NOTE(fmt, ...) ulog(LOG_NOTICE, fmt, ##__VA_ARGS__)
#define ULOG_WARN(fmt, ...) ulog(LOG_WARNING, fmt, ##__VA_ARGS__)
#define ULOG_ERR(fmt, ...) ulog(LOG_ERR, fmt, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
