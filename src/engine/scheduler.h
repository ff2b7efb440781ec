// scheduler: actions run at set times. Checks the process's schedule
// (admin/schedule) for due minutes and starts their runs. In the web server
// scheduler_lock guards the schedule (the periodic thread's pass and the
// scheduler page take it); a one-shot -scheduler run has one thread.
// Due actions run as child engines started by fork and exec of an argument
// array, never through a shell; a task touches only its own item's running
// flag and its own unit of work.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "admin/schedule.h"
#include "core/sstring.h"

struct thread_struct;

// Whether item's five time fields match the broken-down local time.
bool scheduled_item_is_due(const ScheduledItem& item, const struct tm& local);

// What one checker of the schedule remembers between its passes.
struct ScheduleCheck {
  // The last minute handled (minutes since 1970); none before the first pass.
  long long last_minute = -1;
};

// Missed minutes made good by the next pass: a pass that comes late (after a
// slow pass or a long hold of scheduler_lock) also starts the items due in the
// minutes since the last one handled, up to this many; after a longer gap only
// the current minute counts. Each item starts at most once per pass.
constexpr int SCHEDULE_CATCH_UP_MINUTES = 10;

// One pass of check at time now: reload_schedule, then start every idle item
// due in a minute not yet handled, in list order, writing RUN_SCHEDULED_TASK
// first. A minute is handled once (also when the clock steps back a little);
// an item still running is skipped. With ctx->run_tasks_inline the tasks run
// one after the other here and a failed run leaves
// {ERROR_SCHEDULED_ACTIONS_FAILED} pending at the end; otherwise each task
// gets a thread of its own. Nothing starts once the server is terminating.
// Without a failure, an entry whose time or date never comes (an hour 24) is
// named (report_schedule_damage) once after the file was read.
void check_schedule(thread_struct* ctx, ScheduleCheck& check, time_t now);
// check_schedule with the process's own checker at the process clock.
void run_due_scheduled_items(thread_struct* ctx);

// Runs the action of item for each of its profiles, one child engine after
// the other, in a unit of work of its own; each failed run is reported there
// (TaskLog ERROR with the action and the profile) and the next profile still
// runs. Clears item's running flag at the end. Returns the number of failed
// runs (a profile pattern that does not compile counts as one); the profiles
// of the failed runs (the pattern itself when it fails) go to failed, when
// given.
int run_scheduled_task(const std::shared_ptr<ScheduledItem>& item, const sstring& profile,
                       const sstring& action, std::vector<sstring>* failed = nullptr);

// The argument vector of the child engine that runs action for one profile.
// The profile name is %XX-encoded where the engine would otherwise change it
// ("%", "+", "\", CR, LF), so that the child loads exactly that profile.
std::vector<std::string> scheduled_run_arguments(const sstring& profile, const sstring& action);
