// mgmtd as the API document describes it: its registered objects with the documentation beside
// their tables, its errCode table and the handler of the methods not built yet.
#include "apidoc/daemons.h"

#include "core/dispatch.h"
#include "core/mgmtd_log.h"
#include "core/mgmtd_ubus.h"

#include <cstddef>
#include <string>

namespace api_doc
{

Daemon mgmtd_daemon()
{
    static const Object *const objects[] = {&mgmtd_dbg_api, &mgmtd_system_api, &mgmtd_network_api,
                                            &mgmtd_wireless_api};
    std::size_t n = 0;
    while (mgmtd_objlist[n] != nullptr) ++n;

    // What a method not built yet answers, from its handler (quietly: it logs a notice).
    const int32_t level = mgmtd_log_level;
    mgmtd_log_level = 0;
    const int status = mgmtd_method_not_built(nullptr, nullptr, nullptr, nullptr, nullptr);
    mgmtd_log_level = level;
    static const std::string answer = "Every call answers the bus status " +
                                      std::to_string(status) + " (" + ubus_strerror(status) +
                                      ") and no reply body.";

    Daemon d{};
    d.name = "mgmtd";
    d.about =
        "The management daemon: the router's settings and status for the web interface and the "
        "app. Every reply is a table with an INT32 `errCode` (0 on success, else one of the "
        "codes below) and a table `data`. A reply marked \"plain\" is `errCode` followed by "
        "`data` { `loadingTime`: 0 }; any other reply has its `data` first and `errCode` last. "
        "`loadingTime` is the number of seconds the client should wait before it reads again, "
        "while a change is being applied. Passwords and keys cross the bus only as encrypted "
        "credential strings (hexadecimal text). A request that fails drops the settings it "
        "wrote and had not committed.";
    d.registered = {mgmtd_objlist, n};
    d.objects = objects;
    d.codes = mgmtd_err_api;
    d.code_name_heading = "constant";
    d.not_built = mgmtd::guarded<mgmtd_method_not_built>;
    d.not_built_answer = answer.c_str();
    return d;
}

} // namespace api_doc
