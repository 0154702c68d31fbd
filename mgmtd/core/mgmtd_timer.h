/*
 * One-shot deferred work and the 1-second periodic tick of mgmtd.
 *
 * mgmtd_set_timer() allocates a block { uloop_timeout, arg } and arms it; the loop later calls
 * the callback with a pointer to the block's uloop_timeout. The callback owns the block: it
 * reads the argument (mgmtd_timer_arg), does its work and frees the block (mgmtd_timer_free,
 * or in C++ by holding it in mgmtd::adopt_timer()).
 *
 * There is at most one pending timer per callback and argument: asking again while one waits
 * moves that one to the new delay (counted from now) instead of arming a second, so a burst of
 * changes makes one restart of each kind, after the last of them. Timers of other callbacks, or
 * of the same callback with another argument, are never touched. Nothing cancels a timer.
 */
#ifndef MGMTD_TIMER_H
#define MGMTD_TIMER_H

#include <libubox/uloop.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The block behind a one-shot timer: the uloop timeout, then one word holding the argument. */
struct mgmtd_timer {
    struct uloop_timeout timeout;
    void *arg;
};

typedef void (*mgmtd_timer_cb)(struct uloop_timeout *timeout);

/* Arms `callback` to run once after `msecs` with `arg`; when a timer of the same callback and
 * argument is pending, moves it to run after `msecs` instead. Returns uloop_timeout_set()'s
 * result; -1 (with the log line "Failed to get a timeout!") when no block could be allocated. */
int mgmtd_set_timer(mgmtd_timer_cb callback, int msecs, void *arg);

/* The argument stored behind the callback's timeout. */
void *mgmtd_timer_arg(const struct uloop_timeout *timeout);

/* Frees the block of a fired timer; NULL is ignored. */
void mgmtd_timer_free(struct uloop_timeout *timeout);

/* Frees the blocks of timers still armed; for the end of the program, after uloop_done(). */
void mgmtd_timers_release(void);

/* Releases one block and forgets it (what freeing a fired timer's block comes down to). */
void mgmtd_timer_block_free(struct mgmtd_timer *block);

/* Number of periodic ticks so far. */
extern uint32_t tick_count;

/* The periodic callback: counts the tick, runs the WAN rate sampler on every other tick
 * (the first one included) and re-arms itself for 1000 ms. */
void mgmtd_periodic_tick(struct uloop_timeout *timeout);

/* Arms the periodic tick for the first time (1000 ms). */
int mgmtd_periodic_start(void);

#ifdef __cplusplus
}

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace mgmtd {

struct TimerBlockFree {
    void operator()(mgmtd_timer *block) const noexcept { mgmtd_timer_block_free(block); }
};
using TimerBlock = std::unique_ptr<mgmtd_timer, TimerBlockFree>;

// Takes ownership of a fired timer's block inside its callback:
//     void restart_cb(uloop_timeout *t) { auto block = mgmtd::adopt_timer(t); ... }
inline TimerBlock adopt_timer(uloop_timeout *timeout) noexcept
{
    static_assert(offsetof(mgmtd_timer, timeout) == 0);
    return TimerBlock(reinterpret_cast<mgmtd_timer *>(timeout));
}

} // namespace mgmtd
#endif

#endif
