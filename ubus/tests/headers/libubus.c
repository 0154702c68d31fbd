/* Compiled on its own: what a program gets from <libubus.h> alone. */
#include <libubus.h>

int use_libubus_h(struct ubus_context *ctx, const char *path);

int use_libubus_h(struct ubus_context *ctx, const char *path)
{
    uint32_t id = 0;
    bool named = strlen(path) > 0;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char *copy = strdup(path);
    free(copy);
    return named ? ubus_lookup_id(ctx, path, &id) : (int)ts.tv_sec;
}
