/* Compiled on its own: what a program gets from <libubox/blobmsg.h> alone. */
#include <libubox/blobmsg.h>

int use_blobmsg_h(struct blob_buf *b, const char *fmt, ...);

int use_blobmsg_h(struct blob_buf *b, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char text[32];
    int n = vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    bool named = strlen(text) > 0;
    void *copy = malloc((size_t)n + 1);
    free(copy);
    return blobmsg_add_string(b, named ? text : NULL, text);
}
