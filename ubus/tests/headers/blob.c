/* Compiled on its own: what a program gets from <libubox/blob.h> alone. */
#include <libubox/blob.h>

int use_blob_h(const char *s);

int use_blob_h(const char *s)
{
    bool ok = s != NULL;
    size_t n = strlen(s);
    char *copy = malloc(n + 1);
    if (!copy)
        return -ENOMEM;
    memcpy(copy, s, n + 1);
    uint32_t be = cpu_to_be32((uint32_t)n);
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    struct timeval tv = {0, 0};
    ssize_t w = write(-1, copy, 0);
    snprintf(copy, n + 1, "%u", (unsigned)be);
    free(copy);
    return ok + (int)w + (int)tv.tv_sec + (int)ts.tv_sec;
}
