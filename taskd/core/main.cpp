// taskd: the control daemon behind `taskd.timertask`, `taskd.debug`, `taskd.led`, `taskd.dst`
// and `taskd.mesh`. Takes no arguments; the bus socket comes from UBUS_SOCKET (else the default
// path) and the configuration store from APMIB_STORE (else its default file).
#include "core/bus.h"
#include "core/log.h"
#include "dst/dst.h"
#include "timer/timer_task.h"

#include <apmib.h>
#include <libubox/uloop.h>

int main()
{
    if (uloop_init() < 0) {
        TASKD_ERR("Uloop init failed!");
        return -1;
    }
    // The store, the timer tasks and the bus are each tried, whatever the others gave.
    bool failed = false;
    if (!apmib_init()) {
        TASKD_ERR("Initialize AP MIB failed !");
        failed = true;
    }
    if (taskd::timer::taskd_timer_task_init() != 0) failed = true;
    (void)taskd::dst::taskd_dst_init();
    if (taskd::ubus_init() != 0) failed = true;
    if (failed) {
        taskd::ubus_done();
        uloop_done();
        return -1;
    }

    uloop_run();
    taskd::ubus_done();
    uloop_done();
    return 0;
}
