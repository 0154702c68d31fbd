// Task queue: starting happens from a short timer, so adding or completing tasks inside a
// callback never starts further tasks re-entrantly.

#include "libubox/runqueue.h"

#include <csignal>
#include <cstdio>

namespace {

runqueue_task *task_of(safe_list *l)
{
    return container_of(l, runqueue_task, list);
}

// Runs from the queue's own timer, which start_next arms once both lists are empty, so empty_cb
// never runs inside a task's run or complete callback.
void notify_empty(uloop_timeout *timeout)
{
    runqueue *q = container_of(timeout, runqueue, timeout);
    if (q->empty_cb)
        q->empty_cb(q);
}

void start_next(uloop_timeout *timeout)
{
    runqueue *q = container_of(timeout, runqueue, timeout);

    // Starts the oldest pending tasks while the queue is not stopped and below its limit; a
    // max_running_tasks of zero or less means no limit. With a limit of 2, one running and three
    // pending, one task is started.
    while (!q->stopped && !list_empty(&q->tasks_inactive.list) &&
           (q->max_running_tasks <= 0 || q->running_tasks < q->max_running_tasks)) {
        runqueue_task *t = task_of(container_of(q->tasks_inactive.list.next, safe_list, list));
        // The task goes on the active list before run is called, so a run method that completes it
        // at once finds it there and decrements running_tasks.
        safe_list_del(&t->list);
        safe_list_add(&t->list, &q->tasks_active);
        t->running = true;
        q->running_tasks++;
        // A run_timeout of zero arms no timer; otherwise expiry calls task_timeout, which cancels
        // the task.
        if (t->run_timeout)
            uloop_timeout_set(&t->timeout, t->run_timeout);
        t->type->run(q, t);
    }

    // The empty flag makes the notification fire once per drain; add_task clears it again.
    if (!q->empty && list_empty(&q->tasks_active.list) && list_empty(&q->tasks_inactive.list)) {
        q->empty = true;
        if (q->empty_cb) {
            // The queue has one timer, so a later schedule_start sets its callback back to
            // start_next and the pending empty notification does not fire.
            q->timeout.cb = notify_empty;
            uloop_timeout_set(&q->timeout, 1);
        }
    }
}

void schedule_start(runqueue *q)
{
    if (q->stopped)
        return;
    // Re-arming the same timer folds several adds or completions into one start pass.
    q->timeout.cb = start_next;
    uloop_timeout_set(&q->timeout, 1);
}

void task_timeout(uloop_timeout *timeout)
{
    runqueue_task *t = container_of(timeout, runqueue_task, timeout);
    // The first expiry cancels with the task's cancel_type; if runqueue_task_cancel then arms
    // cancel_timeout, that second expiry kills it.
    if (t->cancelled)
        runqueue_task_kill(t);
    else
        runqueue_task_cancel(t, t->cancel_type);
}

int cancel_one(void *, safe_list *l)
{
    // A pending task is completed and unlinked here, which the deletion-safe walk allows; a zero
    // result keeps the walk going.
    runqueue_task_cancel(task_of(l), 0);
    return 0;
}

void add_task(runqueue *q, runqueue_task *t, bool running, bool first)
{
    // A task already queued is ignored, so adding it twice does nothing.
    if (t->queued)
        return;
    // Only tasks added as not yet running need a run method; process tasks are added as running.
    if (!running && !t->type->run) {
        fprintf(stderr, "runqueue: task '%s' queued without a run method\n",
                t->type->name ? t->type->name : "");
        return;
    }

    safe_list *head = &q->tasks_inactive;
    // Tasks added as running skip the start loop and count at once, even past max_running_tasks.
    if (running) {
        q->running_tasks++;
        head = &q->tasks_active;
    }
    t->timeout.cb = task_timeout;
    t->q = q;
    if (first)
        safe_list_add_first(&t->list, head);
    else
        safe_list_add(&t->list, head);
    t->cancelled = false;
    t->queued = true;
    t->running = running;
    q->empty = false;
    // For a task added as running, its run timer starts now, since start_next will never start it.
    if (running && t->run_timeout)
        uloop_timeout_set(&t->timeout, t->run_timeout);
    schedule_start(q);
}

void process_exited(uloop_process *p, int)
{
    runqueue_process *rp = container_of(p, runqueue_process, proc);
    runqueue_task_complete(&rp->task);
}

// Without a run method, process tasks can only be added as already running.
const runqueue_task_type process_type = {
    .name = "process",
    .run = nullptr,
    .cancel = runqueue_process_cancel_cb,
    .kill = runqueue_process_kill_cb,
};

} // namespace

void runqueue_init(struct runqueue *q)
{
    INIT_SAFE_LIST(&q->tasks_active);
    INIT_SAFE_LIST(&q->tasks_inactive);
}

void runqueue_cancel_active(struct runqueue *q)
{
    safe_list_for_each(&q->tasks_active, cancel_one, nullptr);
}

void runqueue_cancel_pending(struct runqueue *q)
{
    safe_list_for_each(&q->tasks_inactive, cancel_one, nullptr);
}

void runqueue_cancel(struct runqueue *q)
{
    runqueue_cancel_pending(q);
    runqueue_cancel_active(q);
}

void runqueue_kill(struct runqueue *q)
{
    // The head is taken again on each pass because each kill completes the task and unlinks it.
    while (!list_empty(&q->tasks_active.list))
        runqueue_task_kill(task_of(container_of(q->tasks_active.list.next, safe_list, list)));
    runqueue_cancel_pending(q);
    // Completions above armed the queue timer through schedule_start; cancelling it here stops any
    // later start or empty notification.
    uloop_timeout_cancel(&q->timeout);
}

void runqueue_stop(struct runqueue *q)
{
    // Only new starts are held back; running tasks go on until they complete.
    q->stopped = true;
}

void runqueue_resume(struct runqueue *q)
{
    q->stopped = false;
    schedule_start(q);
}

void runqueue_task_add(struct runqueue *q, struct runqueue_task *t, bool running)
{
    add_task(q, t, running, false);
}

void runqueue_task_add_first(struct runqueue *q, struct runqueue_task *t, bool running)
{
    add_task(q, t, running, true);
}

void runqueue_task_cancel(struct runqueue_task *t, int type)
{
    if (!t->queued)
        return;
    // A task that has not started yet has nothing to stop, so it is completed at once.
    if (!t->running) {
        runqueue_task_complete(t);
        return;
    }
    t->cancelled = true;
    // This re-arms the task's timer, replacing the run timeout, so its expiry now kills the task.
    if (t->cancel_timeout)
        uloop_timeout_set(&t->timeout, t->cancel_timeout);
    if (t->type->cancel)
        t->type->cancel(t->q, t, type);
}

void runqueue_task_kill(struct runqueue_task *t)
{
    if (!t->queued)
        return;
    // The type's kill hook runs only for a running task, but every queued task is completed.
    if (t->running && t->type->kill)
        t->type->kill(t->q, t);
    runqueue_task_complete(t);
}

void runqueue_task_complete(struct runqueue_task *t)
{
    runqueue *q = t->q;

    if (!t->queued)
        return;
    // Decremented only for running tasks, matching the increments in start_next and add_task.
    if (t->running)
        q->running_tasks--;
    uloop_timeout_cancel(&t->timeout);
    safe_list_del(&t->list);
    // Flags are cleared before the callback so it can add the task again.
    t->queued = false;
    t->running = false;
    t->cancelled = false;
    /* The callback may free or re-queue the task: it is not touched afterwards. */
    if (t->complete)
        t->complete(q, t);
    schedule_start(q);
}

void runqueue_process_cancel_cb(struct runqueue *, struct runqueue_task *t, int type)
{
    runqueue_process *p = container_of(t, runqueue_process, task);
    // A type of 0, as used by cancel_one, sends SIGTERM.
    kill(p->proc.pid, type ? type : SIGTERM);
}

void runqueue_process_kill_cb(struct runqueue *, struct runqueue_task *t)
{
    runqueue_process *p = container_of(t, runqueue_process, task);
    // The watcher is removed first so a later exit does not call process_exited;
    // runqueue_task_kill completes the task itself.
    uloop_process_delete(&p->proc);
    kill(p->proc.pid, SIGKILL);
}

void runqueue_process_add(struct runqueue *q, struct runqueue_process *p, pid_t pid)
{
    // A process still being watched is ignored.
    if (p->proc.pending)
        return;
    p->proc.pid = pid;
    p->proc.cb = process_exited;
    if (!p->task.type)
        p->task.type = &process_type;
    uloop_process_add(&p->proc);
    // A task already running is not added again.
    if (!p->task.running)
        runqueue_task_add(q, &p->task, true);
}
