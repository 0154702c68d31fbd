/* Key/value store: string keys, values copied into the node (libubox-compatible API). */
#ifndef LIBUBOX_KVLIST_H
#define LIBUBOX_KVLIST_H

#include <stdbool.h>

#include "avl.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kvlist {
    struct avl_tree avl;
    /* Size in bytes of a value (kvlist_strlen, kvlist_blob_len or the caller's own). */
    int (*get_len)(struct kvlist *kv, const void *data);
};

struct kvlist_node {
    struct avl_node avl;
    char data[] __attribute__((aligned(4)));
};

#define __ptr_to_kv(_ptr) container_of(((char *)(_ptr)), struct kvlist_node, data)
#define __avl_list_to_kv(_l) container_of(_l, struct kvlist_node, avl.list)

/* Visits every entry in key order: `name` (const char *) and `value` (a pointer). */
#define kvlist_for_each(kv, name, value)                                                        \
    for (value = (__typeof__(value))__avl_list_to_kv((kv)->avl.list_head.next)->data,          \
        name = (const char *)__ptr_to_kv(value)->avl.key, (void)name;                           \
         &__ptr_to_kv(value)->avl.list != &(kv)->avl.list_head;                                 \
         value = (__typeof__(value))(__avl_list_to_kv(__ptr_to_kv(value)->avl.list.next))->data, \
        name = (const char *)__ptr_to_kv(value)->avl.key)

void kvlist_init(struct kvlist *kv, int (*get_len)(struct kvlist *kv, const void *data));
void kvlist_free(struct kvlist *kv);
/* The stored copy of the value of `name`, or NULL. */
void *kvlist_get(struct kvlist *kv, const char *name);
/* Stores a copy of `data` under `name`, replacing any earlier value; false without memory. */
bool kvlist_set(struct kvlist *kv, const char *name, const void *data);
/* Removes `name`; false if it was not there. */
bool kvlist_delete(struct kvlist *kv, const char *name);

int kvlist_strlen(struct kvlist *kv, const void *data);
int kvlist_blob_len(struct kvlist *kv, const void *data);

#ifdef __cplusplus
}
#endif

#endif
