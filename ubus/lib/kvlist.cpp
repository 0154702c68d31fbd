// Key/value store on an avl tree; each node holds the value bytes and then the key.

#include "libubox/kvlist.h"
#include "libubox/avl-cmp.h"
#include "libubox/blob.h"
#include "libubox/utils.h"

#include <cstdlib>
#include <cstring>

// Length of a string value including its terminating NUL, so "ab" gives 3.
int kvlist_strlen(struct kvlist *, const void *data)
{
    return int(strlen(static_cast<const char *>(data)) + 1);
}

int kvlist_blob_len(struct kvlist *, const void *data)
{
    // blob_pad_len counts the attribute header and its padding, so the whole attribute is stored.
    return int(blob_pad_len(static_cast<const blob_attr *>(data)));
}

void kvlist_init(struct kvlist *kv, int (*get_len)(struct kvlist *kv, const void *data))
{
    // Keys are compared as strings and duplicates are not allowed, so each name maps to at most
    // one node.
    avl_init(&kv->avl, avl_strcmp, false, nullptr);
    kv->get_len = get_len;
}

static kvlist_node *find_node(struct kvlist *kv, const char *name)
{
    kvlist_node *node = nullptr;
    return avl_find_element(&kv->avl, name, node, avl);
}

void *kvlist_get(struct kvlist *kv, const char *name)
{
    kvlist_node *node = find_node(kv, name);
    return node ? node->data : nullptr;
}

bool kvlist_delete(struct kvlist *kv, const char *name)
{
    kvlist_node *node = find_node(kv, name);
    if (!node)
        return false;
    avl_delete(&kv->avl, &node->avl);
    free(node);
    return true;
}

bool kvlist_set(struct kvlist *kv, const char *name, const void *data)
{
    /* Without a length function values are taken as strings. */
    const int len = kv->get_len ? kv->get_len(kv, data) : kvlist_strlen(kv, data);
    // A negative length from get_len rejects the value and leaves the list unchanged.
    if (len < 0)
        return false;

    char *name_buf = nullptr;
    // Everything sits in one allocation, which is why kvlist_delete needs only a single free.
    auto *node = static_cast<kvlist_node *>(
        calloc_a(sizeof(kvlist_node) + size_t(len), &name_buf, strlen(name) + 1));
    if (!node)
        return false;

    // The old entry is removed only after allocation succeeded, so a failed set keeps the previous
    // value.
    kvlist_delete(kv, name);
    memcpy(node->data, data, size_t(len));
    node->avl.key = strcpy(name_buf, name);
    avl_insert(&kv->avl, &node->avl);
    return true;
}

void kvlist_free(struct kvlist *kv)
{
    kvlist_node *node, *tmp;

    // Removing each node frees its value and key with it.
    avl_remove_all_elements(&kv->avl, node, avl, tmp) free(node);
}
