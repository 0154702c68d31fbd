// The bus side of mgmtd: connection and object registration, the reply routine, the dispatch
// wrapper's bookkeeping and the handler of methods not built yet.
#include "core/dispatch.h"
#include "core/mgmtd_log.h"
#include "core/mgmtd_ubus.h"

#include <apmib.h>

extern "C" {

struct blob_buf reply_buf;
struct ubus_context *mgmtd_ubus_ctx;

} // extern "C"

namespace {

// errCode of the last reply sent during the current request.
int last_err_code;

} // namespace

extern "C" {

ubus_object *mgmtd_objlist[] = {&mgmtd_dbg_object, &mgmtd_system_object, &mgmtd_network_object,
                                &mgmtd_wireless_object, nullptr};

} // extern "C"

namespace mgmtd {

void request_begin() noexcept
{
    last_err_code = MGMTD_ERR_NONE;
}

int request_end(int handler_result) noexcept
{
    if (handler_result != 0 || last_err_code != MGMTD_ERR_NONE)
        apmib_discard();
    return handler_result;
}

} // namespace mgmtd

extern "C" {

int mgmtd_ubus_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_buf *buf,
                     int err_code, int keep)
{
    last_err_code = err_code;
    if (keep != 1)
        blob_buf_init(buf, 0);
    blobmsg_add_u32(buf, "errCode", uint32_t(err_code));
    if (keep != 1) {
        void *data = blobmsg_open_table(buf, "data");
        blobmsg_add_u32(buf, "loadingTime", 0);
        blobmsg_close_table(buf, data);
    }
    return ubus_send_reply(ctx, req, buf->head);
}

int mgmtd_ubus_add_objlist(struct ubus_context *ctx, struct ubus_object **list)
{
    for (; *list; list++) {
        if (ubus_add_object(ctx, *list) != 0) {
            MGMTD_ERR("Failed to add object: %s", (*list)->name);
            return -1;
        }
    }
    return 0;
}

int mgmtd_ubus_init(void)
{
    // The bus must be there at start. When the bus daemon restarts later (or drops us), the
    // library connects again and adds the objects again itself.
    static ubus_auto_conn bus;
    static bool added;
    bus.cb = [](ubus_context *ctx) {
        mgmtd_ubus_ctx = ctx;
        added = mgmtd_ubus_add_objlist(ctx, mgmtd_objlist) == 0;
        if (!added)
            MGMTD_ERR("Add object list failed!");
    };
    ubus_auto_connect(&bus);
    if (!mgmtd_ubus_ctx) {
        ubus_auto_shutdown(&bus);
        MGMTD_ERR("Connect to ubus failed!");
        return -1;
    }
    return added ? 0 : -1;
}

int mgmtd_method_not_built(struct ubus_context *, struct ubus_object *obj,
                           struct ubus_request_data *, const char *method, struct blob_attr *)
{
    MGMTD_NOTICE("%s %s: not available in this build", obj ? obj->name : "?",
                 method ? method : "?");
    return UBUS_STATUS_NOT_SUPPORTED;
}

} // extern "C"
