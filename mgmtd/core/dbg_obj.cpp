// Object `mgmtd`: reads and sets the daemon's own log level.
#include "core/dispatch.h"
#include "core/mgmtd_log.h"
#include "core/mgmtd_ubus.h"

#include <cstring>

namespace {

struct LevelName {
    int32_t level;
    const char *name;
};

// Syslog priorities and their names; these four are the only levels logLevel.set accepts, so level
// 7 can never be set through it.
constexpr LevelName level_names[] = {
    {3, "error"},
    {4, "warn"},
    {5, "notice"},
    {6, "info"},
};

const char *level_to_name(int32_t level)
{
    for (const LevelName &l : level_names)
        if (l.level == level)
            return l.name;
    // Any threshold outside the table, such as 7, is reported as "undefined".
    return "undefined";
}

// Exact, case-sensitive match; -1 for any other text.
int32_t name_to_level(const char *name)
{
    // strcmp, so "Error" or "warn " gives -1; name must not be null.
    for (const LevelName &l : level_names)
        if (std::strcmp(l.name, name) == 0)
            return l.level;
    return -1;
}

// Policies list their members in the order of the index enum.
enum { LOGLEVEL_SET_LEVEL, __LOGLEVEL_SET_MAX };

// blobmsg_parse fills tb[LOGLEVEL_SET_LEVEL] only when a "level" string attribute is present and
// leaves it null otherwise.
const blobmsg_policy loglevel_set_policy[__LOGLEVEL_SET_MAX] = {
    {"level", BLOBMSG_TYPE_STRING},
};

} // namespace

extern "C" {

int mgmtd_dbg_loglevel_get(struct ubus_context *ctx, struct ubus_object *,
                           struct ubus_request_data *req, const char *, struct blob_attr *)
{
    // reply_buf is reset before building data { loglevel }, so nothing from an earlier reply is
    // carried into this one.
    blob_buf_init(&reply_buf, 0);
    void *data = blobmsg_open_table(&reply_buf, "data");
    blobmsg_add_string(&reply_buf, "loglevel", level_to_name(mgmtd_log_level));
    blobmsg_close_table(&reply_buf, data);
    return mgmtd_ubus_reply(ctx, req, &reply_buf, MGMTD_ERR_NONE, 1);
}

int mgmtd_dbg_loglevel_set(struct ubus_context *ctx, struct ubus_object *,
                           struct ubus_request_data *req, const char *, struct blob_attr *msg)
{
    blob_attr *tb[__LOGLEVEL_SET_MAX];
    int rc =
        blobmsg_parse(loglevel_set_policy, __LOGLEVEL_SET_MAX, tb, blob_data(msg), blob_len(msg));
    // A nonzero parse result ends the request with MGMTD_ERR_PARSE before any field is read.
    if (rc != 0) {
        MGMTD_ERR("Blob parse failed!");
        return mgmtd_ubus_reply(ctx, req, &reply_buf, MGMTD_ERR_PARSE, 0);
    }
    if (!tb[LOGLEVEL_SET_LEVEL]) {
        MGMTD_ERR("Not found para: %s", "loglevel");
        return mgmtd_ubus_reply(ctx, req, &reply_buf, MGMTD_ERR_MISSING_PARAM, 0);
    }
    const char *text = blobmsg_get_string(tb[LOGLEVEL_SET_LEVEL]);
    int32_t level = name_to_level(text);
    // name_to_level gives -1 for every text outside the four names, the only negative value it
    // returns.
    if (level < 0) {
        MGMTD_ERR("Invalid para: %s=%s", "loglevel", text);
        return mgmtd_ubus_reply(ctx, req, &reply_buf, MGMTD_ERR_INVALID_PARAM, 0);
    }
    // The new threshold applies from the next mgmtd_log call on; nothing is written to the store.
    mgmtd_log_level = level;
    return mgmtd_ubus_reply(ctx, req, &reply_buf, MGMTD_ERR_NONE, 0);
}

} // extern "C"

namespace {

using mgmtd::guarded;

// Both handlers go through guarded, which clears the errCode before the call and inspects the
// result after it; only logLevel.set has a policy.
const ubus_method dbg_methods[] = {
    UBUS_METHOD_NOARG("logLevel.get", guarded<mgmtd_dbg_loglevel_get>),
    UBUS_METHOD("logLevel.set", guarded<mgmtd_dbg_loglevel_set>, loglevel_set_policy),
};

ubus_object_type dbg_object_type = UBUS_OBJECT_TYPE("mgmtd", dbg_methods);

} // namespace

extern "C" {
// The object is built from the same name, type and method table as dbg_object_type.
struct ubus_object mgmtd_dbg_object = mgmtd::make_object("mgmtd", &dbg_object_type, dbg_methods);
}

#ifdef API_DOC
// What each method does, what it answers and with which errCodes (docs/api.md).
namespace {

// clang-format off
constexpr api_doc::Method dbg_api[] = {
    {.name = "logLevel.get",
     .does = "Tells mgmtd's log threshold.",
     .reply = "`data` { `loglevel`: \"error\", \"warn\", \"notice\" or \"info\" }."},
    {.name = "logLevel.set",
     .does = "Sets mgmtd's log threshold until the daemon restarts; it is not stored.",
     .required = "level",
     .args = "`level` is \"error\", \"warn\", \"notice\" or \"info\" (exact case); lines of a "
             "lower priority than that are dropped.",
     .reply = "plain.",
     .errors = {MGMTD_ERR_INVALID_PARAM, MGMTD_ERR_MISSING_PARAM, MGMTD_ERR_PARSE}},
};
// clang-format on

} // namespace

// Built only with API_DOC, pairing the object with the method descriptions above.
const api_doc::Object mgmtd_dbg_api{&mgmtd_dbg_object, "The daemon's own log level.", dbg_api};
#endif
