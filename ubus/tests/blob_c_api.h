/* Functions of blob_c_api.c, a C translation unit using the libubox headers. */
#ifndef BLOB_C_API_H
#define BLOB_C_API_H

#include <libubox/blob.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Builds {"num":7,"text":"hi","nested":{"flag":true,"fmt":"3/x"}}; 0 on success. */
int c_api_build(struct blob_buf *b);
/* Parses that message back; returns num + 100*strlen(text) + 1000*|nested| + 10000*|root|. */
long c_api_read(struct blob_attr *msg);

#ifdef __cplusplus
}
#endif

#endif
