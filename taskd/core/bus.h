// taskd on the bus: the connection and its five objects.
#pragma once

#include <libubus.h>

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
// failed. There is no reconnection.
int ubus_init() noexcept;

// Closes the connection (at exit).
void ubus_done() noexcept;

} // namespace taskd
