// The bus connection and object registration.
#include "core/bus.h"

#include "core/log.h"

namespace taskd
{
namespace
{

// The bus must be there at start. When the bus daemon restarts later (or drops us), the
// library connects again and adds the objects again itself.
ubus_auto_conn bus;
bool started;
bool connected;
int add_failures;

ubus_object *const objects[] = {&taskd_timertask_object, &taskd_debug_object, &taskd_led_object,
                                &taskd_dst_object, &taskd_mesh_object};

void on_connected(ubus_context *ctx) noexcept
{
    connected = true;
    for (ubus_object *obj : objects) {
        if (ubus_add_object(ctx, obj) != 0) {
            TASKD_ERR("Failed to add object: %s", obj->name);
            add_failures++;
        }
    }
}

} // namespace

int ubus_init() noexcept
{
    bus.cb = on_connected;
    ubus_auto_connect(&bus);
    started = true;
    if (!connected) {
        ubus_done();
        TASKD_ERR("Connect to ubus failed!");
        return 1;
    }
    return add_failures ? 1 : 0;
}

void ubus_done() noexcept
{
    if (started)
        ubus_auto_shutdown(&bus);
    started = false;
}

std::span<ubus_object *const> registered_objects() noexcept
{
    return objects;
}

} // namespace taskd
