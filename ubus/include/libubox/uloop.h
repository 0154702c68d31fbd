/* Single-threaded epoll event loop: file descriptors, one-shot timeouts, intervals,
 * child processes and signals (libubox-compatible API). */
#ifndef LIBUBOX_ULOOP_H
#define LIBUBOX_ULOOP_H

#include <sys/time.h>
#include <sys/types.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include "list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct uloop_fd;
struct uloop_timeout;
struct uloop_process;
struct uloop_interval;
struct uloop_signal;

/* Each handler receives a pointer to the struct itself, so an owner that embeds the struct in a
   larger object can reach that object from it with container_of. */
typedef void (*uloop_fd_handler)(struct uloop_fd *u, unsigned int events);
typedef void (*uloop_timeout_handler)(struct uloop_timeout *t);
typedef void (*uloop_process_handler)(struct uloop_process *c, int ret);
typedef void (*uloop_interval_handler)(struct uloop_interval *t);
typedef void (*uloop_signal_handler)(struct uloop_signal *s);

#define ULOOP_READ (1 << 0)
#define ULOOP_WRITE (1 << 1)
#define ULOOP_EDGE_TRIGGER (1 << 2)
#define ULOOP_BLOCKING (1 << 3)
/* ULOOP_EVENT_MASK keeps only the read and write bits (value 3), so flags sharing the same word,
   such as ULOOP_EDGE_TRIGGER (4) or ULOOP_BLOCKING (8), can be masked off. */
#define ULOOP_EVENT_MASK (ULOOP_READ | ULOOP_WRITE)
#define ULOOP_EVENT_BUFFERED (1 << 4)
#define ULOOP_ERROR_CB (1 << 6)

struct uloop_fd {
    uloop_fd_handler cb;
    int fd;
    bool eof;
    bool error;
    bool registered;
    uint8_t flags;
};

struct uloop_timeout {
    struct list_head list;
    bool pending;
    uloop_timeout_handler cb;
    struct timeval time;
};

struct uloop_process {
    struct list_head list;
    bool pending;
    uloop_process_handler cb;
    pid_t pid;
};

struct uloop_interval {
    uloop_interval_handler cb;
    uint64_t expirations;
    /* The union overlays an fd with a fired/msecs pair, so a given interval can use only one of
       the two at a time. */
    union {
        struct uloop_fd ufd;
        struct {
            int64_t fired;
            unsigned int msecs;
        } time;
    } priv;
};

struct uloop_signal {
    struct list_head list;
    struct sigaction orig;
    bool pending;
    uloop_signal_handler cb;
    int signo;
};

/* uloop_end() below sets this flag; it is one process-wide global, not a per-loop field. */
extern bool uloop_cancelled;
extern bool uloop_handle_sigchld;

/* When set, called with the new flags whenever an fd is added or its flags change, and with
 * 0 when a registered fd is deleted; lets bindings track which fds the loop watches. */
extern uloop_fd_handler uloop_fd_set_cb;

int uloop_fd_add(struct uloop_fd *sock, unsigned int flags);
int uloop_fd_delete(struct uloop_fd *sock);

int uloop_get_next_timeout(void);
int uloop_timeout_add(struct uloop_timeout *timeout);
int uloop_timeout_set(struct uloop_timeout *timeout, int msecs);
int uloop_timeout_cancel(struct uloop_timeout *timeout);
/* It is marked deprecated, so each call draws a compiler warning pointing at
   uloop_timeout_remaining64, which returns int64_t instead of int. */
int uloop_timeout_remaining(struct uloop_timeout *timeout)
    __attribute__((deprecated("use uloop_timeout_remaining64")));
int64_t uloop_timeout_remaining64(struct uloop_timeout *timeout);

int uloop_process_add(struct uloop_process *p);
int uloop_process_delete(struct uloop_process *p);

int uloop_interval_set(struct uloop_interval *timer, unsigned int msecs);
int uloop_interval_cancel(struct uloop_interval *timer);
int64_t uloop_interval_remaining(struct uloop_interval *timer);

int uloop_signal_add(struct uloop_signal *s);
int uloop_signal_delete(struct uloop_signal *s);

bool uloop_cancelling(void);

/* This only sets uloop_cancelled and returns; the caller's code keeps running until control goes
   back to the loop. */
static inline void uloop_end(void)
{
    uloop_cancelled = true;
}

int uloop_init(void);
int uloop_run_timeout(int timeout);
static inline int uloop_run(void)
{
    return uloop_run_timeout(-1);
}
void uloop_done(void);

#ifdef __cplusplus
}
#endif

#endif
