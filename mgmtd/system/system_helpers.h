/*
 * Helpers of the `system` handlers, shared with the parental-control rules of `network`:
 * the repeat-day text (days 0 = Sunday to 6 = Saturday, e.g. "1,3,5") and its bit mask, the
 * time-of-day check ("H", "H:M" or "H:M:S"), and the feature-support table of "deviceInfo.get".
 */
#ifndef MGMTD_SYSTEM_HELPERS_H
#define MGMTD_SYSTEM_HELPERS_H

#include <libubox/blobmsg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the days of `mask` (bit d = day d) as "d,d,..." into buffer. Needs room for each
 * digit, its comma and the terminator; when the buffer is too small logs "No enough space to
 * store the repeat day string!" and returns -1. With no day set the buffer is left as it was
 * (callers pass it zeroed). 0 on success. */
int mgmtd_repeat_day_to_string(uint8_t mask, char *buffer, size_t size);

/* Reads a repeat-day text (at most 15 characters are looked at; up to 7 comma-separated
 * numbers) into a mask. A number outside 0..6 logs "the day(%d) out of the range [0-6]!" and
 * gives -1 with *mask unchanged; an empty text gives mask 0. */
int mgmtd_repeat_day_string_to_bin(const char *text, uint8_t *mask);

/* 0 when `text` is a time of day: hours 0..23, minutes and seconds 0..59 (missing fields are
 * 0; at most 23 characters are looked at); -1 otherwise. */
int time_of_day_check(const char *text);

/* Adds the table `featureSupport` holding the members of the JSON object `json_text`; an
 * absent or unparsable text gives an empty table. */
void mgmtd_system_featuresupport_add(struct blob_buf *buf, const char *json_text);

#ifdef __cplusplus
}
#endif

#endif
