/* MD5 digests (libubox-compatible API). */
#ifndef LIBUBOX_MD5_H
#define LIBUBOX_MD5_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct md5_ctx {
    uint32_t lo, hi; /* bytes hashed so far */
    uint32_t a, b, c, d;
    unsigned char buffer[64];
} md5_ctx_t;

void md5_begin(md5_ctx_t *ctx);
void md5_hash(const void *data, size_t length, md5_ctx_t *ctx);
/* Writes the 16-byte digest to resbuf. */
void md5_end(void *resbuf, md5_ctx_t *ctx);
/* Digest of a file's contents into md5_buf (16 bytes); returns the file size, -1 on error. */
int md5sum(const char *file, void *md5_buf);

#ifdef __cplusplus
}
#endif

#endif
