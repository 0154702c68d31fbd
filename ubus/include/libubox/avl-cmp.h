/* Ready-made comparators for avl trees (libubox-compatible). */
#ifndef LIBUBOX_AVL_CMP_H
#define LIBUBOX_AVL_CMP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Keys are NUL-terminated strings, ordered as by strcmp. */
int avl_strcmp(const void *k1, const void *k2, void *ptr);
/* Keys are blob attributes: ordered by raw length, then by their bytes. */
int avl_blobcmp(const void *k1, const void *k2, void *ptr);

#ifdef __cplusplus
}
#endif

#endif
