/* Task queue on top of uloop: runs queued tasks with an optional limit on how many run at
 * once, per-task run and cancel timeouts, and process tasks (libubox-compatible API). */
#ifndef LIBUBOX_RUNQUEUE_H
#define LIBUBOX_RUNQUEUE_H

#include <stdbool.h>
#include <sys/types.h>

#include "list.h"
#include "safe_list.h"
#include "uloop.h"

#ifdef __cplusplus
extern "C" {
#endif

struct runqueue;
struct runqueue_task;
struct runqueue_task_type;

struct runqueue {
    struct safe_list tasks_active;
    struct safe_list tasks_inactive;
    struct uloop_timeout timeout;

    int running_tasks;
    int max_running_tasks; /* 0 = no limit */
    bool stopped;
    bool empty;

    /* Called (from the loop) once the queue has run dry. */
    void (*empty_cb)(struct runqueue *q);
};

struct runqueue_task_type {
    const char *name;

    /* Starts a queued task; it is already on the active list. It must eventually lead to
     * runqueue_task_complete(). */
    void (*run)(struct runqueue *q, struct runqueue_task *t);

    /* Asks a running task to stop (`type` is a hint such as a signal number); the task calls
     * runqueue_task_complete() when done. Without it, only the cancel timeout (if any)
     * ends the task, by killing it. */
    void (*cancel)(struct runqueue *q, struct runqueue_task *t, int type);

    /* Stops a running task at once. Must not call runqueue_task_complete(): the queue
     * completes the task itself right after. */
    void (*kill)(struct runqueue *q, struct runqueue_task *t);
};

struct runqueue_task {
    struct safe_list list;
    const struct runqueue_task_type *type;
    struct runqueue *q;

    /* Called when the task has left the queue (finished, cancelled or killed). */
    void (*complete)(struct runqueue *q, struct runqueue_task *t);

    struct uloop_timeout timeout;
    int run_timeout;    /* ms a running task may take before it is cancelled; 0 = none */
    int cancel_timeout; /* ms a cancelled task may take before it is killed; 0 = none */
    int cancel_type;    /* hint passed to cancel() when the run timeout expires */

    bool queued;
    bool running;
    bool cancelled;
};

struct runqueue_process {
    struct runqueue_task task;
    struct uloop_process proc;
};

#define RUNQUEUE_INIT(_name, _max_running)                                                      \
    {                                                                                           \
        .tasks_active = SAFE_LIST_INIT(_name.tasks_active),                                     \
        .tasks_inactive = SAFE_LIST_INIT(_name.tasks_inactive),                                 \
        .max_running_tasks = _max_running                                                       \
    }

#define RUNQUEUE(_name, _max_running) struct runqueue _name = RUNQUEUE_INIT(_name, _max_running)

void runqueue_init(struct runqueue *q);
/* Cancels the pending tasks, then the running ones. */
void runqueue_cancel(struct runqueue *q);
void runqueue_cancel_active(struct runqueue *q);
void runqueue_cancel_pending(struct runqueue *q);
/* Kills every running task and drops the pending ones. */
void runqueue_kill(struct runqueue *q);

/* No new task starts until runqueue_resume(). */
void runqueue_stop(struct runqueue *q);
void runqueue_resume(struct runqueue *q);

/* Queues a task; with `running` it counts as already started (its run() is not called, its
 * run timeout starts now). */
void runqueue_task_add(struct runqueue *q, struct runqueue_task *t, bool running);
void runqueue_task_add_first(struct runqueue *q, struct runqueue_task *t, bool running);
void runqueue_task_complete(struct runqueue_task *t);

void runqueue_task_cancel(struct runqueue_task *t, int type);
void runqueue_task_kill(struct runqueue_task *t);

/* Adds a running task for child `pid`; it completes when the child exits. Cancelling sends
 * the signal given as type (SIGTERM for 0), killing sends SIGKILL. */
void runqueue_process_add(struct runqueue *q, struct runqueue_process *p, pid_t pid);

/* The cancel/kill methods of process tasks, for task types that extend them. */
void runqueue_process_cancel_cb(struct runqueue *q, struct runqueue_task *t, int type);
void runqueue_process_kill_cb(struct runqueue *q, struct runqueue_task *t);

#ifdef __cplusplus
}
#endif

#endif
