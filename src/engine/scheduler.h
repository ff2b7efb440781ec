// scheduler: actions run at set times. Owns the process's schedule: the items
// read from the file `schedule` of LogAnalysisInfo (layout in
// docs/run_files.md) and the identity of the file they came from. In the web
// server scheduler_lock guards the schedule (the periodic thread's pass and
// the scheduler's pages take it); a one-shot -scheduler run has one thread.
// Due actions run as child engines started by fork and exec of an argument
// array, never through a shell; a task touches only its own item's running
// flag and its own unit of work.
#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/sstring.h"
#include "core/tree_object.h"

struct thread_struct;

// One scheduled action. A time field of -1 matches any value.
class ScheduledItem : public TreeObject {
 public:
  ScheduledItem() = default;
  // A copy starts idle.
  ScheduledItem(const ScheduledItem& other);
  ScheduledItem& operator=(const ScheduledItem&) = delete;
  TreeObject* clone() const override;
  // One field of the scheduler page's editor, posted as the text its choice
  // showed (scheduler_page); a text the editor does not offer changes nothing.
  void set_property(thread_struct* ctx, const char* property, const char* value,
                    int index) override;

  // The same entry of the schedule file (the editor's open or closed state aside).
  bool same_entry(const ScheduledItem& other) const;

  int month = -1;         // 1-12
  int weekday = -1;       // 1-7, Sunday = 1
  int monthday = -1;      // 1-31
  int hour = 0;           // 0-23
  int minute = 0;         // 0-59
  sstring profile = "*";  // a profile, "*" for all, "pattern:" + wildcard for the matching ones
  sstring action = "update_database";  // a configuration_mode
  // A run of this item is going on; set by the check, cleared by its task.
  std::atomic<int> running{0};
};

using ScheduleItems = std::vector<std::shared_ptr<ScheduledItem>>;

// The process's schedule as last read or as the editor changed it. The caller
// holds scheduler_lock when other threads may use the schedule. Items are
// shared: a task keeps its item alive after the list dropped it.
ScheduleItems& schedule_items();

// Installs the schedule-file reader of the configuration interpreter and the
// web server's periodic pass. Start-up only.
void install_scheduler();

// Makes the schedule match the file: when the file's identity (path, inode,
// size, modification time) changed since the last read, the list is read
// afresh; a missing file gives an empty list. An item the same as one of the
// old list keeps the old item, and so its running state. A file that cannot
// be read whole leaves the list empty and the error pending
// ({ERROR_EXPECTED_SCHEDULE_FILE_END} for an entry cut short); it is not read
// again until it changes.
void reload_schedule(thread_struct* ctx);

// Makes fresh the schedule; an item the same as one of the old list keeps the
// old item, and so its running state. The caller holds the schedule's locks.
void replace_schedule(ScheduleItems fresh);

// Writes the list to `schedule` (through a temporary name, default
// permissions). {ERROR_CREATE_FILE} or {ERROR_WRITE_FILE} when it cannot.
void write_schedule_file(thread_struct* ctx);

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
