// Building replies in the shared reply buffer (reply convention in core/mgmtd_ubus.h).
//
//     return mgmtd::reply_plain(ctx, req, MGMTD_ERR_READ);        // errCode, data{loadingTime 0}
//     return mgmtd::reply_loading(ctx, req, 30, MGMTD_ERR_NONE);  // data{loadingTime 30}, errCode
//
//     mgmtd::ReplyData data;                                      // resets reply_buf, opens data
//     blobmsg_add_u32(data.buf(), "mode", mode);
//     return data.send(ctx, req, MGMTD_ERR_NONE);                 // closes data, appends errCode
#pragma once

#include "core/mgmtd_ubus.h"

#include <cstdint>
#include <string_view>

namespace mgmtd {

inline int reply_plain(ubus_context *ctx, ubus_request_data *req, int err_code)
{
    return mgmtd_ubus_reply(ctx, req, &reply_buf, err_code, 0);
}

// A handler-built reply: reply_buf reset and the table `data` opened on construction; send()
// closes it and replies with errCode behind it.
class ReplyData {
public:
    ReplyData()
    {
        blob_buf_init(&reply_buf, 0);
        data_ = blobmsg_open_table(&reply_buf, "data");
    }
    ReplyData(const ReplyData &) = delete;
    ReplyData &operator=(const ReplyData &) = delete;

    blob_buf *buf() const { return &reply_buf; }

    void add_bool(const char *name, bool value) { blobmsg_add_u8(&reply_buf, name, value ? 1 : 0); }
    void add_int(const char *name, int32_t value)
    {
        blobmsg_add_u32(&reply_buf, name, static_cast<uint32_t>(value));
    }
    void add_string(const char *name, const char *value)
    {
        blobmsg_add_string(&reply_buf, name, value != nullptr ? value : "");
    }

    int send(ubus_context *ctx, ubus_request_data *req, int err_code)
    {
        blobmsg_close_table(&reply_buf, data_);
        return mgmtd_ubus_reply(ctx, req, &reply_buf, err_code, 1);
    }

private:
    void *data_ = nullptr;
};

// data { loadingTime: seconds }, then errCode.
inline int reply_loading(ubus_context *ctx, ubus_request_data *req, int32_t seconds, int err_code)
{
    ReplyData data;
    data.add_int("loadingTime", seconds);
    return data.send(ctx, req, err_code);
}

} // namespace mgmtd
