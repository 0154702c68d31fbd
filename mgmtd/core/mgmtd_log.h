/*
 * mgmtd's console logger: one line per message on standard output, coloured by level, with the
 * tag "[mgmtd] ", the logging function's name and the source line.
 *
 * Call sites use MGMTD_LOG (or the MGMTD_ERR/WARN/NOTICE/INFO shorthands), which put the colour,
 * the prefix "[mgmtd] [%s](%d): ", the reset code and the newline into the format, so
 * mgmtd_log() always receives a complete line.
 */
#ifndef MGMTD_LOG_H
#define MGMTD_LOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Current threshold: messages with a level above it are dropped. Starts at 6 (info); changed
 * at run time through "logLevel.set" of the object `mgmtd`, never stored. */
extern int32_t mgmtd_log_level;

/* Prints the formatted text with vprintf when level <= mgmtd_log_level and returns 0;
 * returns 1 without printing otherwise. */
int mgmtd_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

/* Levels are syslog priorities: 3 error (red), 4 warning (yellow), 5 notice (blue), 6 info
 * (green); 7 debug lines carry no colour and no reset. */
#define MGMTD_COLOUR_3 "\033[0;31m"
#define MGMTD_COLOUR_4 "\033[0;33m"
#define MGMTD_COLOUR_5 "\033[0;34m"
#define MGMTD_COLOUR_6 "\033[0;32m"
#define MGMTD_COLOUR_7 ""
#define MGMTD_RESET_3 "\033[0m"
#define MGMTD_RESET_4 "\033[0m"
#define MGMTD_RESET_5 "\033[0m"
#define MGMTD_RESET_6 "\033[0m"
#define MGMTD_RESET_7 ""

/* The one place that writes the line prefix. `level` must be a literal 3 to 7. */
#define MGMTD_LOG(level, fmt, ...)                                                                 \
    mgmtd_log(level, MGMTD_COLOUR_##level "[mgmtd] [%s](%d): " fmt MGMTD_RESET_##level "\n",       \
              __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define MGMTD_ERR(fmt, ...) MGMTD_LOG(3, fmt __VA_OPT__(, ) __VA_ARGS__)
#define MGMTD_WARN(fmt, ...) MGMTD_LOG(4, fmt __VA_OPT__(, ) __VA_ARGS__)
#define MGMTD_NOTICE(fmt, ...) MGMTD_LOG(5, fmt __VA_OPT__(, ) __VA_ARGS__)
#define MGMTD_INFO(fmt, ...) MGMTD_LOG(6, fmt __VA_OPT__(, ) __VA_ARGS__)

#endif
