// taskd on the bus: the connection and its five objects.
#pragma once

#include <libubus.h>

#include <span>

// The objects, registered in this order.
extern ubus_object taskd_timertask_object; // "taskd.timertask"
extern ubus_object taskd_debug_object;     // "taskd.debug"
extern ubus_object taskd_led_object;       // "taskd.led"
extern ubus_object taskd_dst_object;       // "taskd.dst"
extern ubus_object taskd_mesh_object;      // "taskd.mesh"

namespace taskd
{

// Connects to the bus (socket from UBUS_SOCKET, else the default path), puts the connection on
// the loop and adds the five objects; every object is attempted. 0, or 1 after logging what
// failed. After a loss of the bus later on, the library connects again (once a second) and adds
// the objects again.
int ubus_init() noexcept;

// Closes the connection (at exit).
void ubus_done() noexcept;

// The five objects in registration order.
std::span<ubus_object *const> registered_objects() noexcept;

} // namespace taskd

#ifdef API_DOC
#include "apidoc/api_doc.h"

// The documentation beside each object's method table (docs/api.md).
extern const api_doc::Object taskd_timertask_api, taskd_debug_api, taskd_led_api, taskd_dst_api,
    taskd_mesh_api;
#endif
