// The object `taskd.debug`.
#include "debug/debug_obj.h"

#include "core/log.h"
#include "core/reply.h"
#include "core/text.h"

namespace
{

enum { DEBUG_LEVEL, __DEBUG_MAX };

// Only the "level" member is published and parsed. Its slot in the parse result is DEBUG_LEVEL, so
// this table and the enum above must list their members in the same order.
constexpr blobmsg_policy setlevel_policy[__DEBUG_MAX] = {
    {"level", BLOBMSG_TYPE_STRING},
};

struct LevelName {
    std::string_view name;
    int level;
};

// Levels 3 and 4 each have two spellings. Lookup stops at the first exact match, so the order only
// matters if a name is listed twice.
constexpr LevelName level_names[] = {
    {"err", 3}, {"error", 3}, {"warn", 4}, {"warning", 4}, {"notice", 5}, {"info", 6}, {"debug", 7},
};

} // namespace

namespace taskd::debug
{

int level_by_name(std::string_view name) noexcept
{
    // This is a linear search on exact bytes. "Debug" or "debug " find nothing and give -1.
    for (const LevelName &l : level_names)
        if (l.name == name) return l.level;
    return -1;
}

int taskd_debug_level_parse(blob_attr *msg) noexcept
{
    blob_attr *tb[__DEBUG_MAX] = {};
    if (!parse_request(setlevel_policy, __DEBUG_MAX, tb, msg)) return kReplyParseFail;
    // parse_request succeeding does not make "level" present. A request with no members still
    // arrives here and is answered kReplyInvalidParam.
    if (tb[DEBUG_LEVEL] == nullptr) {
        TASKD_ERR("require the (%s) paramter!", "level");
        return kReplyInvalidParam;
    }
    // The longest known name, "warning", needs 8 bytes with its NUL, so every listed name fits in
    // this buffer.
    char text[12];
    copy_text(text, blobmsg_get_string(tb[DEBUG_LEVEL]));
    const int level = level_by_name(text_of(text));
    // An unknown name gives -1, which leaves the threshold unchanged, and the reply is still
    // kReplyOk.
    if (level >= 0) uf_syslog_set_priority(level);
    return kReplyOk;
}

} // namespace taskd::debug

namespace
{

int taskd_debug_level_set(blob_attr *msg)
{
    return taskd::debug::taskd_debug_level_parse(msg);
}

// The same setlevel_policy is published with the method and used by the parse, so callers are told
// exactly the member that is read.
const ubus_method debug_methods[] = {
    UBUS_METHOD("setlevel", taskd::method_handler<taskd_debug_level_set>, setlevel_policy),
};

ubus_object_type debug_object_type = UBUS_OBJECT_TYPE("taskd.debug", debug_methods);

} // namespace

ubus_object taskd_debug_object =
    taskd::make_object("taskd.debug", &debug_object_type, debug_methods);

#ifdef API_DOC
#include "core/bus.h"

// What the method does and which codes it answers (docs/api.md).
namespace
{

constexpr api_doc::Method debug_api[] = {
    {.name = "setlevel",
     .does = "Sets taskd's log threshold; a level it does not know leaves the threshold as it is.",
     .required = "level",
     .args = "`level`: \"err\" or \"error\", \"warn\" or \"warning\", \"notice\", \"info\", "
             "\"debug\" (exact case).",
     .reply = "`code`, `message`.",
     .errors = {taskd::kReplyParseFail, taskd::kReplyInvalidParam}},
};

} // namespace

const api_doc::Object taskd_debug_api{&taskd_debug_object, "taskd's log level.", debug_api};
#endif
