/* Functions of blobmsg_range_c.c: policies and checks with type numbers that no enumerator
 * names, as a C caller may pass them. */
#ifndef BLOBMSG_RANGE_C_H
#define BLOBMSG_RANGE_C_H

#include <libubox/blob.h>
#include <libubus.h>

#ifdef __cplusplus
extern "C" {
#endif

/* blobmsg_parse with one policy {"a", type} over msg's members; *found tells if it matched. */
int c_parse_typed(int type, struct blob_attr *msg, int *found);
/* blobmsg_parse_array with one unnamed policy of `type` over an array's members. */
int c_parse_array_typed(int type, struct blob_attr *array, int *found);
int c_check_array_typed(struct blob_attr *attr, int type);
int c_check_array_len_typed(struct blob_attr *attr, int type, size_t len);

/* Adds object "wide": method "m" with 70 argument policies p0..p69 of which the mask shows
 * p0, p5 and p31; p5 has type 200. */
int c_add_wide_object(struct ubus_context *ctx);

#ifdef __cplusplus
}
#endif

#endif
