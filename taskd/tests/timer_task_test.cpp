// Timer tasks over a private store: loading, the steps through a window, the one-shot switch-off,
// reload.
#include "test_support.h"

#include "core/reply.h"
#include "core/text.h"
#include "timer/actions.h"
#include "timer/timer_task.h"

#include <cstring>

using namespace taskd_test;
using namespace taskd::timer;

namespace
{

// Weekday numbers as LocalNow and the repeat mask use them: 0 is Sunday, so WED is bit 3 of a
// mask.
constexpr int SUN = 0, WED = 3, THU = 4;

// Builds the clock value a step sees; at(WED, 19, 0, 1) gives weekday 3 and 19 * 3600 + 1 = 68401
// seconds.
constexpr LocalNow at(int wday, int h, int m, int s = 0)
{
    return {wday, h * 3600 + m * 60 + s};
}

// Filled by the fake actions in the order the steps call them; SetUp and run() clear it.
std::vector<std::string> actions;

int fake_start(int)
{
    actions.push_back("start");
    return 0;
}
int fake_end(int)
{
    actions.push_back("end");
    return 0;
}

// Builds one store row; a mask of 0x7F covers every day, 0 none, so a never-repeat rule with mask
// 0 matches only while its one-shot is pending.
TimingScheduleEntry entry(const char *name, int enabled, int mask, const char *start,
                          const char *end, int never_repeat)
{
    TimingScheduleEntry e{};
    taskd::copy_text(e.name, name);
    e.enable = static_cast<std::uint8_t>(enabled);
    e.repeat_days = static_cast<std::uint8_t>(mask);
    taskd::copy_text(e.start_time, start);
    taskd::copy_text(e.end_time, end);
    e.never_repeat = static_cast<std::uint8_t>(never_repeat);
    return e;
}

// Works on a copy so e stays as given; a failed ASSERT here ends only this helper, not the calling
// test.
void add_entry(const TimingScheduleEntry &e)
{
    TimingScheduleEntry row = e;
    ASSERT_EQ(apmib_set(APMIB_TBL_ADD(MIB_TIMING_SCHEDULE_TBL_NUM), &row), 1);
    ASSERT_NE(apmib_update(4), 0);
}

void remove_all_entries()
{
    TimingScheduleEntry row{};
    ASSERT_EQ(apmib_set(APMIB_TBL_DELALL(MIB_TIMING_SCHEDULE_TBL_NUM), &row), 1);
    ASSERT_NE(apmib_update(4), 0);
}

// The committed table as "name:enabled" in table order.
std::vector<std::string> committed_table()
{
    // Rereading drops this process's uncommitted writes, so the rows show only what a commit
    // really stored.
    PrivateStore::reread();
    std::vector<std::string> rows;
    int count = 0;
    apmib_get(MIB_TIMING_SCHEDULE_TBL_NUM, &count);
    for (int i = 1; i <= count; i++) {
        TimingScheduleEntry e{};
        // The first byte of the row selects which 1-based row the table read returns, as
        // read_entry does in the task code.
        reinterpret_cast<unsigned char *>(&e)[0] = static_cast<unsigned char>(i);
        apmib_get(APMIB_TBL_READ(MIB_TIMING_SCHEDULE_TBL_NUM), &e);
        rows.push_back(std::string(taskd::field_text(e.name)) + ":" + std::to_string(e.enable));
    }
    return rows;
}

// Each test gets its own PrivateStore as a member, so every table starts from factory defaults.
class TimerTasks : public ::testing::Test
{
  protected:
    void SetUp() override { actions.clear(); }

    // A task of a kind with the fake actions (end action only when with_end).
    TimerTask &task(const char *name, bool with_end)
    {
        // The kind lives in the fixture because timer_task_setup takes the start and end actions
        // from it.
        kind_ = {name, fake_start, with_end ? fake_end : nullptr};
        timer_task_setup(task_, kind_);
        return task_;
    }
    // The actions the steps ran.
    std::vector<std::string> run(std::initializer_list<LocalNow> ticks)
    {
        actions.clear();
        // One call per tick, as the timer callback makes once a second; each must return true, or
        // the task would have stopped.
        for (const LocalNow &now : ticks) EXPECT_TRUE(timer_task_step(task_, now));
        return actions;
    }

    PrivateStore store_;
    TaskKind kind_{};
    TimerTask task_;
};

using Steps = std::vector<std::string>;

} // namespace

TEST_F(TimerTasks, OneShotWindowRunsOnceAndIsSwitchedOffInTheStore)
{
    add_entry(entry("led", 1, 0, "20:00", "21:00", 1));
    add_entry(entry("reboot", 1, 0x7F, "03:00", "", 0));
    task("led", true);

    // The first step loads the rule; loaded outside the window, the end action runs once.
    EXPECT_EQ(run({at(WED, 19, 0, 0)}), Steps{});
    // The first step only loads the rule and switches the task to running.
    EXPECT_EQ(task_.state, kStateRunning);
    // At 19:00:01 the clock is outside the window and ended is still false, so the end action runs
    // once; started is false, so the one-shot is not switched off.
    EXPECT_EQ(run({at(WED, 19, 0, 1), at(WED, 19, 30)}), Steps{"end"});
    // Any weekday will do for a one-shot rule; the window opens after 20:00:00.
    EXPECT_EQ(run({at(WED, 20, 0, 0), at(WED, 20, 0, 1), at(WED, 20, 30)}), Steps{"start"});
    // Starting does not touch the store: the switch-off happens only when a started one-shot
    // leaves its window.
    EXPECT_EQ(committed_table(), (Steps{"led:1", "reboot:1"}));
    // Closing the window switches the entry off (it moves to the end of the table).
    EXPECT_EQ(run({at(WED, 21, 0, 0)}), Steps{"end"});
    // The disable deletes the row and adds it again with enable 0, which puts it after the others.
    EXPECT_EQ(committed_table(), (Steps{"reboot:1", "led:0"}));
    // Nothing the next day, and a reload finds the rule off.
    EXPECT_EQ(run({at(THU, 19, 59), at(THU, 20, 30), at(THU, 21, 30)}), Steps{});
    // Setting the state by hand makes the next step reload the rule from the store.
    task_.state = kStateReload;
    // The first tick loads enable 0; the second finds the rule disabled and runs nothing.
    EXPECT_EQ(run({at(THU, 20, 30), at(THU, 20, 31)}), Steps{});
    EXPECT_FALSE(task_.rule.enabled);
}

TEST_F(TimerTasks, RepeatingDoubleTaskFollowsItsWindowAcrossMidnight)
{
    add_entry(entry("wifi_master", 1, 1 << 5, "23:00", "07:00", 0));
    task("wifi_master", true);
    // The mask is Friday only and end < start. 22:59:58 loads; 22:59:59 is outside, so the end
    // runs; 23:00:00 is not strictly after the start; 23:00:01 starts. Saturday 06:59:59 still
    // hits through the previous-day check, 07:00:00 runs the end, and Saturday 23:30 does not
    // match.
    EXPECT_EQ(run({at(5, 22, 59, 58), at(5, 22, 59, 59), at(5, 23, 0, 0), at(5, 23, 0, 1),
                   at(5, 23, 30), at(6, 6, 59, 59), at(6, 7, 0, 0), at(6, 7, 0, 1), at(6, 23, 30)}),
              (Steps{"end", "start", "end"}));
    // Repeating rules are never switched off.
    EXPECT_EQ(committed_table(), Steps{"wifi_master:1"});
}

TEST_F(TimerTasks, SingleTaskRunsOnlyItsStartActionOncePerWindow)
{
    // No end text: a single task even for a kind with an end action.
    add_entry(entry("wifi_guest", 1, 0x7F, "03:00", "", 0));
    // There is no end text, so this is a single task even though the kind has an end action.
    task("wifi_guest", true);
    // 03:00:00 hits and sets the latch, and the next five ticks return no hit, the fifth clearing
    // the latch. 03:00:06 is past start + 5, so nothing runs again.
    EXPECT_EQ(run({at(SUN, 2, 59, 58), at(SUN, 2, 59, 59), at(SUN, 3, 0, 0), at(SUN, 3, 0, 1),
                   at(SUN, 3, 0, 2), at(SUN, 3, 0, 3), at(SUN, 3, 0, 4), at(SUN, 3, 0, 5),
                   at(SUN, 3, 0, 6), at(SUN, 4, 0)}),
              Steps{"start"});
    // A single one-shot is switched off when it fires.
    remove_all_entries();
    // Mask 0 with never_repeat: only the pending one-shot makes a day match.
    add_entry(entry("wifi_guest", 1, 0, "03:00", "", 1));
    task_.state = kStateReload;
    // 03:00:03 hits, switching the entry off and then running the start; the latch counts ticks
    // rather than seconds, so it swallows 03:10 to 03:14. On Thursday nothing matches, since the
    // one-shot is no longer pending.
    EXPECT_EQ(run({at(WED, 2, 59), at(WED, 3, 0, 3), at(WED, 3, 10), at(WED, 3, 11), at(WED, 3, 12),
                   at(WED, 3, 13), at(WED, 3, 14), at(THU, 3, 0, 3)}),
              Steps{"start"});
    EXPECT_EQ(committed_table(), Steps{"wifi_guest:0"});
}

TEST_F(TimerTasks, DisabledRuleRunsNothing)
{
    // A disabled rule makes every running step return before the hit test.
    add_entry(entry("led", 0, 0x7F, "20:00", "21:00", 0));
    task("led", true);
    EXPECT_EQ(run({at(WED, 19, 0), at(WED, 20, 30), at(WED, 21, 30)}), Steps{});
}

TEST_F(TimerTasks, MissingEntryStopsTheTaskAndBadTextsAreRetried)
{
    // With no entry the load fails: the step returns false and the state stays at load.
    task("led", true);
    EXPECT_FALSE(timer_task_step(task_, at(WED, 12, 0)));
    EXPECT_EQ(task_.state, kStateLoad);

    // A text that does not convert keeps the task loading every second until it does.
    add_entry(entry("led", 1, 0x7F, "24:00", "21:00", 0));
    EXPECT_TRUE(timer_task_step(task_, at(WED, 12, 0)));
    EXPECT_EQ(task_.state, kStateLoad);
    remove_all_entries();
    add_entry(entry("led", 1, 0x7F, "20:00", "21:00", 0));
    EXPECT_TRUE(timer_task_step(task_, at(WED, 12, 0)));
    EXPECT_EQ(task_.state, kStateRunning);
}

TEST_F(TimerTasks, EntryFieldsWithoutTerminatorAreReadWithinTheirSize)
{
    // All twelve expected characters are the whole field, so the read stops at the field's end
    // rather than at a NUL.
    TimingScheduleEntry e = entry("led", 1, 0x7F, "", "", 0);
    std::memset(e.start_time, '1', sizeof e.start_time); // no NUL in the field
    add_entry(e);
    TimeRule rule;
    taskd::copy_text(rule.name, "led");
    ASSERT_EQ(platfm_load_time_rule(&rule), 0);
    EXPECT_STREQ(rule.start_time, "111111111111");
    // Mask 0x7F expands to all seven days.
    EXPECT_STREQ(rule.repeat_day, "0,1,2,3,4,5,6");
}

TEST_F(TimerTasks, ReloadByNameWakesStoppedTasks)
{
    // Two kinds give two tasks, in this order.
    const TaskKind kinds[] = {{"led", fake_start, fake_end}, {"reboot", fake_start, nullptr}};
    {
        Scheduler empty;
        // With no tasks even the empty name matches nothing.
        EXPECT_EQ(empty.reload(""), taskd::kReplyReloadFail);
    }
    Scheduler scheduler;
    // init arms each task's timer, so each timeout is pending.
    ASSERT_EQ(scheduler.init(kinds), 0);
    for (TimerTask &t : scheduler.tasks()) {
        EXPECT_TRUE(t.timeout.pending);
        // No entries: the first step stops each task.
        EXPECT_FALSE(timer_task_step(t, at(WED, 12, 0)));
        // Cancelling the timer leaves the task as a stopped one; started is set to see whether the
        // reload keeps it.
        uloop_timeout_cancel(&t.timeout);
        t.started = true;
    }
    // A name that matches no task fails.
    EXPECT_EQ(scheduler.reload("upgrade"), taskd::kReplyReloadFail);
    EXPECT_EQ(scheduler.reload("led"), taskd::kReplyOk);
    TimerTask &led = scheduler.tasks().front();
    TimerTask &reboot = scheduler.tasks().back();
    EXPECT_EQ(led.state, kStateReload);
    EXPECT_TRUE(led.timeout.pending);
    EXPECT_TRUE(led.started); // flags stay
    EXPECT_EQ(reboot.state, kStateLoad);
    // A named reload leaves other tasks untouched.
    EXPECT_FALSE(reboot.timeout.pending);

    add_entry(entry("led", 1, 0x7F, "20:00", "21:00", 0));
    EXPECT_TRUE(timer_task_step(led, at(WED, 12, 0)));
    EXPECT_EQ(led.state, kStateRunning);

    // An empty name reloads every task; led's timer is already pending, so only reboot's timer is
    // armed again.
    EXPECT_EQ(scheduler.reload(""), taskd::kReplyOk);
    EXPECT_EQ(reboot.state, kStateReload);
    EXPECT_TRUE(reboot.timeout.pending);
}

TEST(TimeStatus, OnlyASynchronisedClockAllowsTheReboot)
{
    TempDir dir;
    const std::string path = dir.file("timeStatus");
    // A missing file counts as not synchronised.
    EXPECT_FALSE(time_synchronised(path.c_str()));
    const struct {
        const char *content;
        bool synchronised;
    } cases[] = {{"2", true},    {"2\n", true}, {" 2", true},  {"", false},
                 {"1\n", false}, {"22", false}, {"x2", false}, {"99999999999999999999", false}};
    for (const auto &c : cases) {
        write_file(path, c.content);
        EXPECT_EQ(time_synchronised(path.c_str()), c.synchronised) << '"' << c.content << '"';
    }
}
