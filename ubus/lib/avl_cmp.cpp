// Comparators for avl trees keyed by strings or blob attributes.

#include "libubox/avl-cmp.h"
#include "libubox/blob.h"

#include <cstring>

// Orders NUL-terminated string keys as strcmp does; the context pointer is ignored.
int avl_strcmp(const void *k1, const void *k2, void *)
{
    return strcmp(static_cast<const char *>(k1), static_cast<const char *>(k2));
}

// Orders by raw length first and by bytes only when lengths are equal, so a shorter attribute
// sorts first whatever its content.
int avl_blobcmp(const void *k1, const void *k2, void *)
{
    const auto *a1 = static_cast<const blob_attr *>(k1);
    const auto *a2 = static_cast<const blob_attr *>(k2);
    const size_t len1 = blob_raw_len(a1);
    const size_t len2 = blob_raw_len(a2);

    if (len1 != len2)
        return len1 < len2 ? -1 : 1;
    return memcmp(a1, a2, len1);
}
