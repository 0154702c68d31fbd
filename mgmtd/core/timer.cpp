// One-shot timers for deferred work, and the periodic tick.
#include "core/mgmtd_log.h"
#include "core/mgmtd_timer.h"
#include "network/wan_rate.h"

#include <cstdlib>
#include <unordered_set>

namespace {

constexpr int tick_period_ms = 1000;

uloop_timeout periodic_timeout;

// Blocks of timers armed and not yet fired: freed at the end if their time never came.
std::unordered_set<mgmtd_timer *> &armed()
{
    static std::unordered_set<mgmtd_timer *> blocks;
    return blocks;
}

} // namespace

extern "C" {

uint32_t tick_count;

int mgmtd_set_timer(mgmtd_timer_cb callback, int msecs, void *arg)
{
    // One pending timer per callback and argument: a burst of requests for the same restart
    // moves it to the new delay. A block whose callback is running is no longer pending (its
    // callback frees it), so a request made from there arms a new one.
    for (mgmtd_timer *pending : armed())
        if (pending->timeout.pending && pending->timeout.cb == callback && pending->arg == arg)
            return uloop_timeout_set(&pending->timeout, msecs);

    mgmtd::TimerBlock block(static_cast<mgmtd_timer *>(std::calloc(1, sizeof(mgmtd_timer))));
    if (!block) {
        MGMTD_ERR("Failed to get a timeout!");
        return -1;
    }
    block->timeout.cb = callback;
    block->timeout.pending = false;
    block->arg = arg;
    int rc = uloop_timeout_set(&block->timeout, msecs);
    if (rc == 0)
        armed().insert(block.release()); // the loop holds it until the callback frees it
    return rc;
}

void *mgmtd_timer_arg(const struct uloop_timeout *timeout)
{
    return timeout ? reinterpret_cast<const mgmtd_timer *>(timeout)->arg : nullptr;
}

void mgmtd_timer_free(struct uloop_timeout *timeout)
{
    mgmtd::adopt_timer(timeout); // the temporary owner frees the block at once
}

void mgmtd_timer_block_free(struct mgmtd_timer *block)
{
    if (!block)
        return;
    armed().erase(block);
    std::free(block);
}

void mgmtd_timers_release(void)
{
    for (mgmtd_timer *block : armed()) {
        uloop_timeout_cancel(&block->timeout);
        std::free(block);
    }
    armed().clear();
}

void mgmtd_periodic_tick(struct uloop_timeout *timeout)
{
    if (tick_count++ % 2 == 0)
        mgmtd_wan_rate_sample();
    uloop_timeout_set(timeout, tick_period_ms);
}

int mgmtd_periodic_start(void)
{
    periodic_timeout.cb = mgmtd_periodic_tick;
    return uloop_timeout_set(&periodic_timeout, tick_period_ms);
}

} // extern "C"
