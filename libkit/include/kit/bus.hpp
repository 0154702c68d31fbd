// What every daemon's bus side needs the same way: a static object over its method table, and
// the reply of one call built in a buffer that lives for that call. Header-only, so that it
// builds as well against the router's own libubox/libubus as against ours; libkit itself does
// not link the bus.
#pragma once

#include <libubus.h>

#include <cstddef>
#include <cstdint>

namespace kit {

// A static object over its type and method table:
//     ubus_object my_object = kit::make_object("my.object", &my_object_type, my_methods);
template <std::size_t N>
constexpr ubus_object make_object(const char *name, ubus_object_type *type,
                                  const ubus_method (&methods)[N])
{
    ubus_object obj{};
    obj.name = name;
    obj.type = type;
    obj.methods = methods;
    obj.n_methods = int(N);
    return obj;
}

// The reply buffer of one call: initialised empty, freed when the call is done.
class ReplyBuffer {
public:
    ReplyBuffer() { blob_buf_init(&buf_, 0); }
    ~ReplyBuffer() { blob_buf_free(&buf_); }
    ReplyBuffer(const ReplyBuffer &) = delete;
    ReplyBuffer &operator=(const ReplyBuffer &) = delete;

    blob_buf &get() noexcept { return buf_; }
    int send(ubus_context *ctx, ubus_request_data *req) noexcept
    {
        return ubus_send_reply(ctx, req, buf_.head);
    }

private:
    blob_buf buf_{};
};

// The two closing fields of a "code and message" reply (taskd, the upgrade agent): "code"
// (int32) then "message" (string; NULL is sent as empty).
inline void add_code_message(blob_buf &buf, int code, const char *message)
{
    blobmsg_add_u32(&buf, "code", static_cast<std::uint32_t>(code));
    blobmsg_add_string(&buf, "message", message != nullptr ? message : "");
}

} // namespace kit
