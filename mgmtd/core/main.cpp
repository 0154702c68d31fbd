// mgmtd: the management daemon behind the objects `mgmtd`, `system`, `network` and `wireless`.
// Takes no arguments; the bus socket comes from UBUS_SOCKET (else the default path) and the
// configuration store from APMIB_STORE (else its default file).
#include "core/mgmtd_log.h"
#include "core/mgmtd_timer.h"
#include "core/mgmtd_ubus.h"

#include <apmib.h>

#include <cstdio>

int main()
{
    // Log lines go to standard output; keep them whole and prompt also when it is a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    if (uloop_init() < 0) {
        MGMTD_ERR("Uloop init failed!");
        return -1;
    }
    if (!apmib_init()) {
        printf("Initialize AP MIB failed !\n");
        return -1;
    }
    if (mgmtd_ubus_init() < 0)
        return -1;

    mgmtd_periodic_start();
    uloop_run();
    uloop_done();
    mgmtd_timers_release();
    return 0;
}
