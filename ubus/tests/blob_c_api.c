/* Built as C: the libubox headers must stay usable from C programs. */
#include <libubox/blob.h>
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>

#include "blob_c_api.h"

/* Indices shared by c_policy and by the tb table in c_api_read; __C_MAX doubles as the policy
   count and the table size. */
enum { C_NUM, C_TEXT, C_NESTED, __C_MAX };

/* blobmsg_parse fills tb[i] only with a top-level member whose name and type both match entry i. */
static const struct blobmsg_policy c_policy[__C_MAX] = {
    [C_NUM] = { .name = "num", .type = BLOBMSG_TYPE_INT32 },
    [C_TEXT] = { .name = "text", .type = BLOBMSG_TYPE_STRING },
    [C_NESTED] = { .name = "nested", .type = BLOBMSG_TYPE_TABLE },
};

int c_api_build(struct blob_buf *b)
{
    void *table;

    /* Resets the root to an empty attribute with id 0. On failure it returns -1 before any member
       is written. */
    if (blob_buf_init(b, 0))
        return -1;
    blobmsg_add_u32(b, "num", 7);
    blobmsg_add_string(b, "text", "hi");
    /* The returned cookie must go back to blobmsg_close_table, which sets the table's length;
       members added in between land inside "nested". */
    table = blobmsg_open_table(b, "nested");
    blobmsg_add_u8(b, "flag", 1);
    blobmsg_printf(b, "fmt", "%d/%s", 3, "x");
    blobmsg_close_table(b, table);
    return 0;
}

long c_api_read(struct blob_attr *msg)
{
    struct blob_attr *tb[__C_MAX];
    struct blob_attr *cur;
    size_t rem;
    long sum = 0;

    /* Parses the root's payload rather than the root attribute itself. */
    if (blobmsg_parse(c_policy, __C_MAX, tb, blob_data(msg), blob_len(msg)) != 0)
        return -1;
    if (!tb[C_NUM] || !tb[C_TEXT] || !tb[C_NESTED])
        return -2;
    sum += (long)blobmsg_get_u32(tb[C_NUM]);
    sum += (long)strlen(blobmsg_get_string(tb[C_TEXT])) * 100;
    /* Counts the children of "nested", flag and fmt, giving 2000; the root walk below counts num,
       text and nested, giving 30000, for a total of 7 + 200 + 2000 + 30000 = 32207. */
    blobmsg_for_each_attr(cur, tb[C_NESTED], rem)
        sum += 1000;
    blob_for_each_attr(cur, msg, rem)
        sum += 10000;
    return sum;
}
