// taskd as the API document describes it: its registered objects with the documentation beside
// their tables and its reply codes with their messages.
#include "apidoc/daemons.h"

#include "core/bus.h"
#include "core/reply.h"

#include <vector>

namespace api_doc
{

Daemon taskd_daemon()
{
    static const Object *const objects[] = {&taskd_timertask_api, &taskd_debug_api, &taskd_led_api,
                                            &taskd_dst_api, &taskd_mesh_api};
    static std::vector<Code> codes;
    if (codes.empty()) {
        for (Code c : taskd::reply_code_api) {
            c.name = taskd::reply_message(c.code);
            codes.push_back(c);
        }
    }

    Daemon d{};
    d.name = "taskd";
    d.about =
        "The control daemon: LEDs, the timer tasks, the daylight-saving rule and the mesh key. "
        "`mgmtd` reaches it through `ubus call` command lines. Every reply is a table with an "
        "INT32 `code` (0 on success, else one of the codes below) followed by the string "
        "`message` that goes with the code (\"Ok\" for 0). No method replies anything else.";
    d.registered = taskd::registered_objects();
    d.objects = objects;
    d.codes = codes;
    d.code_name_heading = "message";
    return d;
}

} // namespace api_doc
