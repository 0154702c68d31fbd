// Task queue: concurrency limit, order, empty notification, stop/resume, cancel and kill
// through run/cancel timeouts, and process tasks. The loop is driven in short slices.
#include "libubox/runqueue.h"
#include "libubox/uloop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

// done is checked before each slice, so it returns true at once if already done, and false once
// max_ms has passed without done turning true.
template <class Pred> bool run_until(Pred done, int max_ms = 3000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(max_ms);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        uloop_run_timeout(20);
    }
    return true;
}

struct Log {
    std::vector<std::string> events;
    // Highest value of running_tasks seen when a task starts, used to check the limit.
    int max_running_seen = 0;
};

/* A task that stays running until the test completes it (or a cancel ends it). */
struct Task {
    // Embedded so the callbacks can recover the Task from the runqueue_task pointer with
    // container_of.
    runqueue_task t{};
    std::string name;
    Log *log = nullptr;
    // When false, task_cancel leaves the task running, so only a kill ends it.
    bool complete_on_cancel = true;
};

// Only records: the task stays running until the test or a cancel completes it.
void task_run(runqueue *q, runqueue_task *t)
{
    Task *task = container_of(t, Task, t);
    task->log->events.push_back("run " + task->name);
    task->log->max_running_seen = std::max(task->log->max_running_seen, q->running_tasks);
}

// type is 0 for runqueue_cancel in these tests and the task's cancel_type (SIGUSR1) when its run
// timeout fires.
void task_cancel(runqueue *, runqueue_task *t, int type)
{
    Task *task = container_of(t, Task, t);
    task->log->events.push_back("cancel " + task->name + " " + std::to_string(type));
    if (task->complete_on_cancel)
        runqueue_task_complete(t);
}

// Records only; the tests still expect "done" to follow, so completion comes from the queue.
void task_kill(runqueue *, runqueue_task *t)
{
    Task *task = container_of(t, Task, t);
    task->log->events.push_back("kill " + task->name);
}

void task_complete(runqueue *, runqueue_task *t)
{
    Task *task = container_of(t, Task, t);
    task->log->events.push_back("done " + task->name);
}

// No complete callback here; make sets task_complete on each task instead.
const runqueue_task_type task_type = {
    .name = "test",
    .run = task_run,
    .cancel = task_cancel,
    .kill = task_kill,
};

class RunqueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uloop_init(), 0);
        // The empty_cb lambda below captures nothing so that it converts to a function pointer,
        // and reaches the fixture through current.
        current = this;
        runqueue_init(&q);
        q.empty_cb = [](runqueue *) { current->log.events.push_back("empty"); };
    }
    void TearDown() override
    {
        // Kills tasks still queued or running before the loop is torn down.
        runqueue_kill(&q);
        uloop_done();
    }

    // Tasks are kept as unique_ptrs, so their addresses stay fixed while the queue links to them.
    Task *make(const std::string &name)
    {
        tasks.push_back(std::make_unique<Task>());
        Task *t = tasks.back().get();
        t->name = name;
        t->log = &log;
        t->t.type = &task_type;
        t->t.complete = task_complete;
        return t;
    }

    bool has(const std::string &ev)
    {
        return std::find(log.events.begin(), log.events.end(), ev) != log.events.end();
    }

    static inline RunqueueTest *current = nullptr; /* for the queue's callback */
    runqueue q{};
    Log log;
    std::vector<std::unique_ptr<Task>> tasks;
};

TEST_F(RunqueueTest, LimitOrderAndEmptyCallback)
{
    q.max_running_tasks = 2;
    Task *a = make("a"), *b = make("b"), *c = make("c"), *first = make("first");
    runqueue_task_add(&q, &a->t, false);
    runqueue_task_add(&q, &b->t, false);
    runqueue_task_add(&q, &c->t, false);
    // Added at the front, so "first" starts before a even though it was added last.
    runqueue_task_add_first(&q, &first->t, false);
    EXPECT_TRUE(log.events.empty()) << "tasks start from the loop, not inside add";

    ASSERT_TRUE(run_until([&] { return log.events.size() >= 2; }));
    // One more slice to show that no third task starts while two are running.
    uloop_run_timeout(20);
    EXPECT_EQ(log.events, (std::vector<std::string>{"run first", "run a"}));
    EXPECT_EQ(q.running_tasks, 2);

    // Frees a slot; b starts on a later loop pass, while c keeps waiting because a is still
    // running.
    runqueue_task_complete(&first->t);
    ASSERT_TRUE(run_until([&] { return has("run b"); }));
    EXPECT_FALSE(has("run c"));
    runqueue_task_complete(&a->t);
    runqueue_task_complete(&b->t);
    ASSERT_TRUE(run_until([&] { return has("run c"); }));
    runqueue_task_complete(&c->t);
    ASSERT_TRUE(run_until([&] { return has("empty"); }));
    EXPECT_EQ(log.max_running_seen, 2);
    // "done first" precedes "run b" because completion logs at once, while the next task starts
    // from the loop.
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"run first", "run a", "done first", "run b", "done a",
                                        "done b", "run c", "done c", "empty"}));
    EXPECT_TRUE(q.empty);
}

TEST_F(RunqueueTest, StopHoldsPendingTasksUntilResume)
{
    Task *a = make("a");
    runqueue_stop(&q);
    runqueue_task_add(&q, &a->t, false);
    // About 50 ms of loop time with the queue stopped and still no "run a".
    for (int i = 0; i < 5; ++i) uloop_run_timeout(10);
    EXPECT_TRUE(log.events.empty());
    runqueue_resume(&q);
    ASSERT_TRUE(run_until([&] { return has("run a"); }));
}

// After 30 ms the run timeout cancels with SIGUSR1; slow ignores it, and 30 ms later the cancel
// timeout kills it, after which it completes.
TEST_F(RunqueueTest, RunTimeoutCancelsThenCancelTimeoutKills)
{
    Task *slow = make("slow");
    slow->complete_on_cancel = false; /* ignores the cancel request */
    slow->t.run_timeout = 30;
    slow->t.cancel_timeout = 30;
    slow->t.cancel_type = SIGUSR1;
    runqueue_task_add(&q, &slow->t, false);
    ASSERT_TRUE(run_until([&] { return has("done slow"); }));
    std::string cancelled = "cancel slow ";
    cancelled += std::to_string(SIGUSR1);
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"run slow", cancelled, "kill slow", "done slow"}));
    EXPECT_FALSE(slow->t.queued);
    EXPECT_EQ(q.running_tasks, 0);
}

TEST_F(RunqueueTest, CancelAndKill)
{
    Task *pending = make("pending"), *running = make("running"), *stuck = make("stuck");
    // Two slots: running and stuck start, pending waits.
    q.max_running_tasks = 2;
    stuck->complete_on_cancel = false;
    runqueue_task_add(&q, &running->t, false);
    runqueue_task_add(&q, &stuck->t, false);
    runqueue_task_add(&q, &pending->t, false);
    ASSERT_TRUE(run_until([&] { return has("run stuck"); }));

    // Acts at once, which is why the checks follow without running the loop.
    runqueue_cancel(&q);
    /* Pending tasks are dropped without running, running ones are asked to stop. */
    EXPECT_TRUE(has("done pending"));
    EXPECT_FALSE(has("run pending"));
    EXPECT_TRUE(has("cancel running 0"));
    EXPECT_TRUE(has("done running"));
    // stuck ignored the cancel and is still running.
    EXPECT_TRUE(stuck->t.running);

    // Ends stuck even though it never completed itself, leaving no running tasks.
    runqueue_kill(&q);
    EXPECT_TRUE(has("kill stuck"));
    EXPECT_TRUE(has("done stuck"));
    EXPECT_EQ(q.running_tasks, 0);
}

TEST_F(RunqueueTest, ProcessTasksFinishWithTheChild)
{
    struct Proc {
        runqueue_process p{};
        bool done = false;
    };
    Proc quick, hang;
    auto on_done = [](runqueue *, runqueue_task *t) {
        // p.task is a nested member, so container_of steps back from it to the whole Proc.
        container_of(t, Proc, p.task)->done = true;
    };
    quick.p.task.complete = on_done;
    hang.p.task.complete = on_done;

    // The child exits at once; quick completes once the loop has seen it exit.
    const pid_t q1 = fork();
    if (q1 == 0)
        _exit(0);
    runqueue_process_add(&q, &quick.p, q1);
    ASSERT_TRUE(run_until([&] { return quick.done; }));

    const pid_t q2 = fork();
    if (q2 == 0) {
        signal(SIGTERM, SIG_DFL); /* the loop's handler came along with fork */
        for (;;) pause();
    }
    hang.p.task.run_timeout = 30; /* cancelled with SIGTERM, which ends it */
    runqueue_process_add(&q, &hang.p, q2);
    // A process task is running as soon as it is added.
    EXPECT_TRUE(hang.p.task.running);
    ASSERT_TRUE(run_until([&] { return hang.done; }));
    // waitpid fails with -1 because the child was already reaped.
    EXPECT_EQ(waitpid(q2, nullptr, WNOHANG), -1) << "reaped by the loop";
}

TEST_F(RunqueueTest, KillingAProcessTaskSendsSigkill)
{
    runqueue_process p{};
    const pid_t child = fork();
    if (child == 0) {
        // Ignoring SIGTERM leaves SIGKILL as the only thing that ends this child.
        signal(SIGTERM, SIG_IGN);
        for (;;) pause();
    }
    runqueue_process_add(&q, &p, child);
    // Acts at once: the task is off the queue immediately, and the signal is checked through
    // waitpid below.
    runqueue_task_kill(&p.task);
    EXPECT_FALSE(p.task.queued);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

} // namespace
