/* Built as C: type numbers beyond the enumerators are ordinary values here. */
#include <libubox/blobmsg.h>
#include <libubus.h>

#include <stdio.h>

#include "blobmsg_range_c.h"

int c_parse_typed(int type, struct blob_attr *msg, int *found)
{
    struct blobmsg_policy p = { .name = "a", .type = (enum blobmsg_type)type };
    struct blob_attr *tb[1];
    int rc = blobmsg_parse(&p, 1, tb, blob_data(msg), blob_len(msg));
    *found = tb[0] != NULL;
    return rc;
}

int c_parse_array_typed(int type, struct blob_attr *array, int *found)
{
    struct blobmsg_policy p = { .name = NULL, .type = (enum blobmsg_type)type };
    struct blob_attr *tb[1];
    int rc = blobmsg_parse_array(&p, 1, tb, blobmsg_data(array), blobmsg_len(array));
    *found = tb[0] != NULL;
    return rc;
}

int c_check_array_typed(struct blob_attr *attr, int type)
{
    return blobmsg_check_array(attr, (enum blobmsg_type)type);
}

int c_check_array_len_typed(struct blob_attr *attr, int type, size_t len)
{
    return blobmsg_check_array_len(attr, (enum blobmsg_type)type, len);
}

static struct blobmsg_policy wide_policy[70];
static char wide_names[70][8];

static int wide_handler(struct ubus_context *ctx, struct ubus_object *obj,
                        struct ubus_request_data *req, const char *method, struct blob_attr *msg)
{
    (void)ctx, (void)obj, (void)req, (void)method, (void)msg;
    return 0;
}

/* The mask keeps policy entries 0, 5 and 31 of the 70 in the announced signature. Entry 31 is the
   highest bit of a 32-bit mask, so entries 32 to 69 cannot be selected. */
static const struct ubus_method wide_methods[] = {
    UBUS_METHOD_MASK("m", wide_handler, wide_policy, (1ul << 0) | (1ul << 5) | (1ul << 31)),
};
static struct ubus_object_type wide_type = UBUS_OBJECT_TYPE("wide", wide_methods);
static struct ubus_object wide_object = {
    .name = "wide",
    .type = &wide_type,
    .methods = wide_methods,
    .n_methods = ARRAY_SIZE(wide_methods),
};

int c_add_wide_object(struct ubus_context *ctx)
{
    /* Names and types must be filled in before ubus_add_object, because the method's policies are
       what the registration announces. */
    for (int i = 0; i < 70; i++) {
        /* The longest name, "p69", is 4 characters plus the NUL, so it fits the 8-byte slot. */
        snprintf(wide_names[i], sizeof(wide_names[i]), "p%d", i);
        wide_policy[i].name = wide_names[i];
        /* Entry 5 gets the number 200, which no enumerator names. Every other entry is INT32. */
        wide_policy[i].type = i == 5 ? (enum blobmsg_type)200 : BLOBMSG_TYPE_INT32;
    }
    return ubus_add_object(ctx, &wide_object);
}
