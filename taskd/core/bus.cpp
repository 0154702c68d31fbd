// The bus connection and object registration.
#include "core/bus.h"

#include "core/log.h"

#include <memory>

namespace taskd
{
namespace
{

struct ContextFree {
    void operator()(ubus_context *ctx) const noexcept { ubus_free(ctx); }
};

std::unique_ptr<ubus_context, ContextFree> connection;

ubus_object *const objects[] = {&taskd_timertask_object, &taskd_debug_object, &taskd_led_object,
                                &taskd_dst_object, &taskd_mesh_object};

} // namespace

int ubus_init() noexcept
{
    connection.reset(ubus_connect(nullptr));
    if (!connection) {
        TASKD_ERR("Connect to ubus failed!");
        return 1;
    }
    ubus_add_uloop(connection.get());
    int rc = 0;
    for (ubus_object *obj : objects) {
        if (ubus_add_object(connection.get(), obj) != 0) {
            TASKD_ERR("Failed to add object: %s", obj->name);
            rc = 1;
        }
    }
    return rc;
}

void ubus_done() noexcept
{
    connection.reset();
}

std::span<ubus_object *const> registered_objects() noexcept
{
    return objects;
}

} // namespace taskd
