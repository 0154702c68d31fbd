// Timer tasks: creation, the once-a-second step, reload, and the rule in the store.
#include "timer/timer_task.h"

#include "core/log.h"
#include "core/reply.h"
#include "core/store.h"
#include "core/text.h"

#include <libkit.h>

#include <cstring>
#include <ctime>
#include <new>
#include <type_traits>

namespace taskd::timer
{
namespace
{

// Every task steps once a second.
constexpr int kTickMs = 1000;

// Table id used for the row reads and for the delete and add.
constexpr int kTableCount = MIB_TIMING_SCHEDULE_TBL_NUM;

void timer_task_start(TimerTask &task) noexcept;

// Uloop hands back the timeout; the cast works because the timeout is TimerTask's first member,
// which the static_assert checks.
void taskd_timer_task_timeout_cb(uloop_timeout *timeout)
{
    static_assert(std::is_standard_layout_v<TimerTask> && offsetof(TimerTask, timeout) == 0);
    TimerTask &task = *reinterpret_cast<TimerTask *>(timeout);
    LocalNow now{};
    // The clock is read only in the running state; when it cannot be read, the tick is skipped and
    // armed again. Load states ignore now.
    if (task.state == kStateRunning && !local_now(now)) {
        uloop_timeout_set(&task.timeout, kTickMs);
        return;
    }
    // A false step leaves the timer unarmed, so the task stays stopped until a reload arms it.
    if (timer_task_step(task, now)) uloop_timeout_set(&task.timeout, kTickMs);
}

void timer_task_start(TimerTask &task) noexcept
{
    TASKD_INFO("(%s) timer task run!", task.rule.name);
    task.timeout.cb = taskd_timer_task_timeout_cb;
    uloop_timeout_set(&task.timeout, kTickMs);
}

// State 0 and 2: load the rule and derive its numbers. False when the task must stop.
bool load_rule(TimerTask &task) noexcept
{
    TimeRule &rule = task.rule;
    // task.load is set by timer_task_setup to platfm_load_time_rule.
    if (task.load == nullptr || task.load(rule) != 0) {
        TASKD_WARN("(%s) timer task init fail!", rule.name);
        return false;
    }
    TASKD_INFO("(%s) timer task load conf ok! never_repeat=%s repeat_day=%s start %s to end %s",
               rule.name, rule.never_repeat ? "true" : "false", rule.repeat_day, rule.start_time,
               rule.end_time);
    // Every load re-arms a never-repeat rule from the store flag, so a reload of a rule still
    // marked never-repeat makes it pending again.
    rule.oneshot_pending = rule.never_repeat;
    // A failed conversion keeps the state at load or reload so the next tick retries; values
    // converted before the failure stay written.
    if (repeat_day_string_to_bin(text_of(rule.repeat_day), rule.repeat_mask) != 0 ||
        time_str_to_seconds(text_of(rule.start_time), rule.start) != 0 ||
        time_str_to_seconds(text_of(rule.end_time), rule.end) != 0) {
        TASKD_ERR("(%s) convert time string to seconds fail!", rule.name);
        return true; // tried again next second
    }
    task.state = kStateRunning;
    return true;
}

// The rule fired for the last time: its entry is switched off.
void retire_oneshot(TimerTask &task) noexcept
{
    // Cleared before the store write and regardless of its result, so afterwards only the mask
    // decides which days match.
    task.rule.oneshot_pending = false;
    (void)platfm_disable_timer_task(&task.rule);
}

void run_action(TaskAction action) noexcept
{
    // The action's result is ignored.
    if (action != nullptr) (void)action(0);
}

void step_running(TimerTask &task, const LocalNow &now) noexcept
{
    TimeRule &rule = task.rule;
    // A disabled rule clears both flags, so after a reload re-enables it the first tick outside
    // the window runs the end action again.
    if (!rule.enabled) {
        task.started = false;
        task.ended = false;
        return;
    }
    const bool hit = timer_task_hit_time(rule, task.start != nullptr, task.end != nullptr, task.hit,
                                         now.wday, now.second);
    // hit.single is only updated when the rule has a start action and start text; otherwise it
    // keeps its last value.
    if (task.hit.single) {
        if (!hit) {
            TASKD_DEBUG("single task(%s): wday=%d out of the time: %s", rule.name, now.wday,
                        rule.start_time);
            return;
        }
        TASKD_NOTICE("single task run(%s): wday=%d hit the time: %s", rule.name, now.wday,
                     rule.start_time);
        // The one-shot is switched off before its action runs.
        if (rule.oneshot_pending) retire_oneshot(task);
        run_action(task.start);
        return;
    }
    if (hit) {
        TASKD_DEBUG("double task(%s): wday=%d hit the time: %s to %s", rule.name, now.wday,
                    rule.start_time, rule.end_time);
        // The start action runs only on entering the window, once per stay.
        if (!task.started) {
            TASKD_NOTICE("(%s) run start task", rule.name);
            task.started = true;
            task.ended = false;
            run_action(task.start);
        }
        return;
    }
    TASKD_DEBUG("double task(%s): wday=%d out range of the time: %s to %s", rule.name, now.wday,
                rule.start_time, rule.end_time);
    // Leaving the window runs the end action once; ended starts false, so the first running tick
    // outside the window also runs it.
    if (!task.ended) {
        TASKD_NOTICE("(%s) run end task", rule.name);
        // Only a started one-shot is switched off, so the end run right after loading leaves an
        // unfired rule in place.
        if (rule.oneshot_pending && task.started) retire_oneshot(task);
        task.started = false;
        task.ended = true;
        run_action(task.end);
    }
}

// Reads row index (1-based) of the timing schedule table.
bool read_entry(int index, TimingScheduleEntry &entry) noexcept
{
    entry = TimingScheduleEntry{};
    // The zeroed row's first byte selects the 1-based row to read.
    reinterpret_cast<unsigned char *>(&entry)[0] = static_cast<unsigned char>(index);
    return apmib_get(APMIB_TBL_READ(kTableCount), &entry) == 1;
}

bool entry_is(const TimingScheduleEntry &entry, std::string_view name) noexcept
{
    return field_text(entry.name) == name;
}

} // namespace

void timer_task_setup(TimerTask &task, const TaskKind &kind) noexcept
{
    // Resets everything, including the flags and the hit latch.
    task = TimerTask{};
    copy_text(task.rule.name, kind.name);
    task.load = [](TimeRule &rule) { return platfm_load_time_rule(&rule); };
    task.start = kind.start;
    task.end = kind.end;
    task.state = kStateLoad;
}

// Reload differs from load only by its log line; an unknown state keeps the timer ticking without
// doing anything.
bool timer_task_step(TimerTask &task, const LocalNow &now) noexcept
{
    switch (task.state) {
    case kStateReload:
        TASKD_NOTICE("Reload (%s) time rule!", task.rule.name);
        return load_rule(task);
    case kStateLoad:
        return load_rule(task);
    case kStateRunning:
        step_running(task, now);
        return true;
    default:
        return true;
    }
}

bool local_now(LocalNow &now) noexcept
{
    const time_t t = plat_time(nullptr);
    struct tm tm {
    };
    if (t == static_cast<time_t>(-1) || plat_localtime(&t, &tm) == nullptr) return false;
    now.wday = tm.tm_wday;
    // Seconds since local midnight: 20:30:15 gives 73815.
    now.second = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return true;
}

int platfm_load_time_rule(TimeRule *rule) noexcept
{
    if (rule == nullptr) {
        TASKD_WARN("Invalid pointer!");
        return 1;
    }
    int count = 0;
    if (!store::get_int(TASKD_MIB(TIMING_SCHEDULE_TBL_NUM), count)) return 1;
    TASKD_DEBUG("time rule num=%d", count);
    // Unreadable rows are skipped; the first row with the rule's name wins, and no match returns
    // 1.
    for (int i = 1; i <= count; i++) {
        TimingScheduleEntry entry;
        if (!read_entry(i, entry) || !entry_is(entry, text_of(rule->name))) continue;
        rule->enabled = entry.enable == 1;
        rule->never_repeat = entry.never_repeat == 1;
        // Cleared because repeat_day_to_string writes nothing for an empty mask.
        std::memset(rule->repeat_day, 0, sizeof rule->repeat_day);
        (void)repeat_day_to_string(entry.repeat_days, rule->repeat_day);
        copy_text(rule->start_time, field_text(entry.start_time));
        copy_text(rule->end_time, field_text(entry.end_time));
        return 0;
    }
    return 1;
}

// Returns 0 on success, -1 on a store error, and 1 for a null rule or no matching row.
int platfm_disable_timer_task(const TimeRule *rule) noexcept
{
    if (rule == nullptr) {
        TASKD_WARN("Invalid pointer!");
        return 1;
    }
    int count = 0;
    if (!store::get_int(TASKD_MIB(TIMING_SCHEDULE_TBL_NUM), count)) {
        TASKD_ERR("Can not get timing schedule tbl!");
        return -1;
    }
    for (int i = 1; i <= count; i++) {
        TimingScheduleEntry entry;
        if (!read_entry(i, entry)) {
            TASKD_ERR("Can not get timing schedule tbl!");
            return -1;
        }
        if (!entry_is(entry, text_of(rule->name))) continue;
        // The row is deleted and added again with enable 0, which puts it at the end of the table;
        // only the first match is changed.
        store::Change change;
        if (apmib_set(APMIB_TBL_DEL(kTableCount), &entry) != 1) {
            TASKD_ERR("Failed to del timing schedule entry!");
            return -1;
        }
        entry.enable = 0;
        if (apmib_set(APMIB_TBL_ADD(kTableCount), &entry) != 1) {
            TASKD_ERR("Failed to del timing schedule entry!");
            return -1;
        }
        return change.commit() ? 0 : -1;
    }
    return 1;
}

Scheduler::~Scheduler()
{
    // Cancels every pending timer so uloop holds no timeout that belongs to these tasks.
    for (TimerTask &task : tasks_) uloop_timeout_cancel(&task.timeout);
}

int Scheduler::init(std::span<const TaskKind> kinds)
{
    TASKD_INFO("Timer task init");
    for (const TaskKind &kind : kinds) {
        TimerTask *task = nullptr;
        try {
            task = &tasks_.emplace_back();
        } catch (const std::bad_alloc &) {
            TASKD_ERR("Out of memory!");
            TASKD_WARN("Can not create the (%s) timer task!", kind.name);
            // Tasks created before the failure are already running.
            return 1;
        }
        timer_task_setup(*task, kind);
        timer_task_start(*task);
    }
    // An empty kind list is an error.
    if (tasks_.empty()) {
        TASKD_WARN("No timer task!");
        return 1;
    }
    return 0;
}

int Scheduler::reload(std::string_view name) noexcept
{
    bool any = false;
    for (TimerTask &task : tasks_) {
        // An empty name selects every task.
        if (!name.empty() && text_of(task.rule.name) != name) continue;
        any = true;
        task.state = kStateReload;
        // A pending timer is left as it is; a task stopped by a failed load is armed again. The
        // started and ended flags are kept.
        if (!task.timeout.pending) timer_task_start(task);
    }
    return any ? kReplyOk : kReplyReloadFail;
}

Scheduler &scheduler() noexcept
{
    // Created on the first call and shared by every later caller.
    static Scheduler instance;
    return instance;
}

int taskd_timer_task_init()
{
    return scheduler().init(task_kinds());
}

} // namespace taskd::timer
