// Reply codes and the one reply routine.
#include "core/reply.h"

#include "core/log.h"

namespace taskd
{
namespace
{

struct CodeMessage {
    int code;
    const char *message;
};

// Pairs each reply code with its message; reply_message() scans it, so a code missing here gets
// the fallback text.
constexpr CodeMessage code_messages[] = {
    {kReplyOk, "Ok"},
    {kReplyParseFail, "Parse parameter fail"},
    {kReplyInvalidParam, "Invalid parameter"},
    {kReplyReloadFail, "Timer task reload fail"},
    {kReplyFail, "Fail"},
};

} // namespace

const char *reply_message(int code) noexcept
{
    for (const CodeMessage &cm : code_messages)
        if (cm.code == code) return cm.message;
    return "Unkown msg";
}

void build_reply(blob_buf &buf, int code)
{
    // Resetting first keeps fields from an earlier reply out of this one.
    blob_buf_init(&buf, 0);
    kit::add_code_message(buf, code, reply_message(code));
}

bool parse_request(const blobmsg_policy *policy, int n, blob_attr **tb, blob_attr *msg) noexcept
{
    if (blobmsg_parse(policy, n, tb, blob_data(msg), blob_len(msg)) != 0) {
        TASKD_ERR("Parse failed!");
        return false;
    }
    return true;
}

int answer(ubus_context *ctx, ubus_request_data *req, blob_attr *msg, RequestParser parse) noexcept
{
    // Checked before the parser runs, so a parser never gets a null message; nothing is sent then.
    if (ctx == nullptr || req == nullptr || msg == nullptr) {
        TASKD_WARN("Invalid pointer!");
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    kit::ReplyBuffer reply;
    // The parser acts and yields the code, and failures are answered too: 1000 gives code 1000
    // with "Parse parameter fail".
    build_reply(reply.get(), parse(msg));
    return reply.send(ctx, req);
}

} // namespace taskd
