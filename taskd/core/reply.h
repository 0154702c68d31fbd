// Replies of every taskd method: a table { "code": int32, "message": string }, code first, the
// message looked up from the code. Each method handler parses its request with its own parser,
// which acts and returns the code; the reply is built in a buffer that lives for the one call.
#pragma once

#include <kit/bus.hpp>
#include <libubus.h>

#include <cstddef>

#ifdef API_DOC
#include "apidoc/api_doc.h"
#endif

namespace taskd
{

enum ReplyCode : int {
    kReplyOk = 0,
    kReplyParseFail = 1000,
    kReplyInvalidParam = 1001,
    kReplyReloadFail = 2000,
    kReplyFail = 99999,
};

#ifdef API_DOC
// What each code but kReplyOk tells the client (docs/api.md); the reply message is
// reply_message()'s.
inline constexpr api_doc::Code reply_code_api[] = {
    {kReplyParseFail, "", "the request does not match the method's policy"},
    {kReplyInvalidParam, "", "a required parameter is missing or out of range"},
    {kReplyReloadFail, "", "no timer task of that name"},
    {kReplyFail, "", "the action failed"},
};
#endif

// "Ok", "Parse parameter fail", ...; "Unkown msg" for a code not in the table.
const char *reply_message(int code) noexcept;

// Resets buf and adds the two fields of the reply.
void build_reply(blob_buf &buf, int code);

// A request parser: parses msg against its method's policy, performs the action and returns the
// reply code.
using RequestParser = int (*)(blob_attr *msg);

// Parses msg with a policy of n entries into tb (all optional); logs "Parse failed!" and returns
// false when the blob does not parse.
bool parse_request(const blobmsg_policy *policy, int n, blob_attr **tb, blob_attr *msg) noexcept;

// One method call: runs the parser and sends its reply; returns ubus_send_reply()'s result.
// Without a request context or message: logs "Invalid pointer!" and sends nothing.
int answer(ubus_context *ctx, ubus_request_data *req, blob_attr *msg, RequestParser parse) noexcept;

// The ubus handler of a method whose work is Parser.
template <RequestParser Parser>
int method_handler(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
                   blob_attr *msg) noexcept
{
    return answer(ctx, req, msg, Parser);
}

using kit::make_object;

} // namespace taskd
