// Timer tasks: one per kind of schedule (reboot, LEDs, main Wi-Fi, guest Wi-Fi). Each task loads
// its entry of the store's timing schedule table, wakes once a second, and runs its kind's start
// action when the window opens and its end action when it closes.
//
// Task states: 0 load the rule, 1 running, 2 reload the rule. A task whose entry cannot be read
// stops (idle) until a reload; a rule whose texts do not convert is loaded again every second.
#pragma once

#include "timer/schedule.h"

#include <apmib.h>
#include <libubox/uloop.h>

#include <cstdint>
#include <list>
#include <span>
#include <string_view>

namespace taskd::timer
{

// A row of the store's timing schedule table.
using TimingScheduleEntry = apmib_timing_schedule;

// An action of a kind; the argument is always 0. 0 on success.
using TaskAction = int (*)(int arg);
// Fills a rule (its name already set) from the store. 0, or 1 when there is no entry.
using RuleLoader = int (*)(TimeRule &rule);

struct TaskKind {
    const char *name;
    TaskAction start;
    TaskAction end; // may be null: the kind has single tasks only
};

enum TaskState : std::int32_t { kStateLoad = 0, kStateRunning = 1, kStateReload = 2 };

struct TimerTask {
    uloop_timeout timeout{}; // first member: the callback finds its task from it
    bool started = false;    // a double task's start action has run
    bool ended = false;      // its end action has run
    HitState hit{};
    std::int32_t state = kStateLoad;
    TimeRule rule{};
    RuleLoader load = nullptr;
    TaskAction start = nullptr;
    TaskAction end = nullptr;
};

// The router's local time as the tasks see it.
struct LocalNow {
    int wday;            // 0 = Sunday
    std::int32_t second; // seconds since midnight
};

// Fills a new record for the kind: name (cut at 31 characters), the store loader, the actions,
// state 0, all flags cleared. Does not start it.
void timer_task_setup(TimerTask &task, const TaskKind &kind) noexcept;

// One tick of a task at the given time. Returns false when the task stops (its rule could not
// be loaded), true when it must be woken again in a second.
bool timer_task_step(TimerTask &task, const LocalNow &now) noexcept;

// The router's local time now (plat_time, plat_localtime); false when it cannot be read.
bool local_now(LocalNow &now) noexcept;

// Rule of the store entry named like the rule (platfm_load_time_rule).
int platfm_load_time_rule(TimeRule *rule) noexcept;

// Switches the rule's store entry off and commits: the entry is deleted, its enabled byte
// cleared and added again (so it moves to the end of the table). 0 done, 1 no entry of that
// name, -1 store failure (nothing of it is left uncommitted).
int platfm_disable_timer_task(const TimeRule *rule) noexcept;

// The tasks of the process.
class Scheduler
{
  public:
    Scheduler() = default;
    ~Scheduler(); // stops every task
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Creates and starts one task per kind, in order. 0, or 1 when no task exists.
    int init(std::span<const TaskKind> kinds);

    // Marks the task of that name (every task when name is empty) for reloading its rule and
    // wakes a stopped one. kReplyOk, or kReplyReloadFail when no task matched.
    int reload(std::string_view name) noexcept;

    std::list<TimerTask> &tasks() noexcept { return tasks_; }

  private:
    std::list<TimerTask> tasks_;
};

// The scheduler of the daemon.
Scheduler &scheduler() noexcept;

// The kinds of the daemon, in order: "reboot", "led", "wifi_master", "wifi_guest".
std::span<const TaskKind> task_kinds() noexcept;

// Creates the daemon's tasks (taskd_timer_task_init). 0 or 1.
int taskd_timer_task_init();

} // namespace taskd::timer
