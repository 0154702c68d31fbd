// The object `taskd.timertask`: reload of the timer tasks' rules by name.
#include "core/log.h"
#include "core/reply.h"
#include "core/text.h"
#include "timer/timer_task.h"

namespace
{

enum { RELOAD_NAME, __RELOAD_MAX };

constexpr blobmsg_policy reload_policy[__RELOAD_MAX] = {
    {"name", BLOBMSG_TYPE_STRING},
};

// A name reloads that task; no name (or an empty one) reloads every task.
int taskd_timertask_reload_parse(blob_attr *msg)
{
    blob_attr *tb[__RELOAD_MAX] = {};
    if (!taskd::parse_request(reload_policy, __RELOAD_MAX, tb, msg)) return taskd::kReplyParseFail;
    char name[32] = {};
    if (tb[RELOAD_NAME] != nullptr) taskd::copy_text(name, blobmsg_get_string(tb[RELOAD_NAME]));
    return taskd::timer::scheduler().reload(taskd::text_of(name));
}

const ubus_method timertask_methods[] = {
    UBUS_METHOD("reload", taskd::method_handler<taskd_timertask_reload_parse>, reload_policy),
};

ubus_object_type timertask_object_type = UBUS_OBJECT_TYPE("taskd.timertask", timertask_methods);

} // namespace

ubus_object taskd_timertask_object =
    taskd::make_object("taskd.timertask", &timertask_object_type, timertask_methods);

#ifdef API_DOC
#include "core/bus.h"

// What the method does and which codes it answers (docs/api.md).
namespace
{

constexpr api_doc::Method timertask_api[] = {
    {.name = "reload",
     .does = "Has a timer task read its rule from the store again: the task `name`, or every "
             "task when no name (or an empty one) is given.",
     .args = "`name`: \"reboot\", \"led\", \"wifi_master\" or \"wifi_guest\".",
     .reply = "`code`, `message`.",
     .errors = {taskd::kReplyParseFail, taskd::kReplyReloadFail}},
};

} // namespace

const api_doc::Object taskd_timertask_api{
    &taskd_timertask_object,
    "The timer tasks (scheduled reboot, LEDs, Wi-Fi and guest Wi-Fi on and off); mgmtd calls "
    "it after changing a timing schedule.",
    timertask_api};
#endif
