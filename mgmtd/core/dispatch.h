// The dispatch wrapper that every method of every mgmtd object is registered through:
//
//     UBUS_METHOD("ntp.set", mgmtd::guarded<mgmtd_system_ntp_set>, ntp_set_policy)
//
// A request that fails leaves the configuration store as it was: when the handler returned
// non-zero, or its last reply carried a non-zero errCode, the writes it made and did not commit
// are dropped (apmib_discard) before control goes back to the bus library, which then completes
// the request. Handlers therefore need no clean-up path of their own for uncommitted writes.
#pragma once

#include <libubus.h>

namespace mgmtd {

// Forgets the errCode of any earlier reply; called before each handler.
void request_begin() noexcept;

// Decides, from the handler's result and the errCode of its last reply, whether the request
// failed, and if so drops the uncommitted store writes. Returns handler_result unchanged.
int request_end(int handler_result) noexcept;

template <ubus_handler_t Handler>
int guarded(ubus_context *ctx, ubus_object *obj, ubus_request_data *req, const char *method,
            blob_attr *msg) noexcept
{
    request_begin();
    return request_end(Handler(ctx, obj, req, method, msg));
}

} // namespace mgmtd
