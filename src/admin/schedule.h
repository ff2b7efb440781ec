// schedule: the process's list of scheduled actions. Owns the items read from
// the file `schedule` of LogAnalysisInfo (layout in docs/run_files.md), the
// identity of the file they came from, the locks that guard them and the
// texts the editor shows for their fields. In the web server scheduler_lock
// guards the list (the periodic pass of engine/scheduler and the scheduler
// page take it); a one-shot -scheduler run has one thread.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "core/pithreads.h"
#include "core/sstring.h"
#include "core/tree_object.h"

struct thread_struct;

// A time field whose text in the file is no value the editor offers (an hour
// 24, a minute 60, a word): it never matches, and the text stays as written.
constexpr int SCHEDULE_VALUE_NOT_OFFERED = -2;

// One scheduled action. A time field of -1 matches any value.
class ScheduledItem : public TreeObject {
 public:
  ScheduledItem() = default;
  // A copy starts idle.
  ScheduledItem(const ScheduledItem& other);
  ScheduledItem& operator=(const ScheduledItem&) = delete;
  TreeObject* clone() const override;
  // One field of the scheduler page's editor, posted as the text its choice
  // showed (schedule_unit_label, SCHEDULED_ACTIONS); a text the editor does
  // not offer (the choice that shows a value as written) changes nothing.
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
  // The text of each time field, month to minute, as the file wrote it when
  // that field is SCHEDULE_VALUE_NOT_OFFERED; empty otherwise.
  sstring written_times[5];
  // The line of the schedule file the entry begins on; 0 for a new entry.
  int line = 0;
  // A run of this item is going on; set by the check, cleared by its task.
  std::atomic<int> running{0};
};

using ScheduleItems = std::vector<std::shared_ptr<ScheduledItem>>;

// Guards the schedule between the web server's periodic pass and the
// scheduler page.
extern LockRecord scheduler_lock;

// The process's schedule as last read or as the editor changed it. The caller
// holds scheduler_lock when other threads may use the schedule. Items are
// shared: a task keeps its item alive after the list dropped it.
ScheduleItems& schedule_items();

// LogAnalysisInfo/schedule.
sstring schedule_path();

// Installs the schedule-file reader of the configuration interpreter.
// Start-up only.
void install_schedule_reader();

// Whether a schedule file that could not be read whole raises its error again
// while it stays unchanged, or only when it is read.
enum class UnreadSchedule { EveryTime, WhenRead };

// Makes the schedule match the file: when the file's identity (path, inode,
// size, modification time) changed since the last read, the list is read
// afresh; a missing file gives an empty list. An item the same as one of the
// old list keeps the old item, and so its running state. A file that cannot
// be read whole leaves the list empty and the error pending
// ({ERROR_EXPECTED_SCHEDULE_FILE_END} with the path and the line of an entry
// cut short); it is not read again until it changes, and its error is raised
// again as report says.
void reload_schedule(thread_struct* ctx, UnreadSchedule report = UnreadSchedule::EveryTime);

// Makes fresh the schedule; an item the same as one of the old list keeps the
// old item, and so its running state. The caller holds the schedule's locks.
void replace_schedule(ScheduleItems fresh);

// Raises {ERROR_SCHEDULE_VALUE_NOT_OFFERED} (the file, the line, the field,
// its text) for the first entry of the list with a time or date that never
// comes, once after each read of the file; nothing otherwise. Such entries
// stay in the list as written (schedule_damage names them and the other
// values the editor does not offer; an action the engine does not know is
// refused when it is due).
void report_schedule_damage(thread_struct* ctx);

// One value of an entry that the Scheduler page offers no choice for.
struct ScheduleDamage {
  int line;             // of the schedule file
  const char* field;    // a language text naming the field ("{SCHED_UNIT_NAME_hour}")
  sstring written;      // the value as the file wrote it
  bool never_due;       // a time field: the entry never runs while it has it
};
// The values of item that the Scheduler page offers no choice for, in the
// order of its fields.
std::vector<ScheduleDamage> schedule_damage(const ScheduledItem& item);

// Writes the list to `schedule` (through a temporary name, default
// permissions). {ERROR_CREATE_FILE} or {ERROR_WRITE_FILE} when it cannot; the
// error of the read, and nothing written, while the file is one that could not
// be read whole.
void write_schedule_file(thread_struct* ctx);

// The schedule's lock across processes: an exclusive flock of
// LogAnalysisInfo/ScheduleLock, released when the holder ends.
// {ERROR_CREATE_FILE} pending when the lock file cannot be opened.
class ScheduleFileLock {
 public:
  explicit ScheduleFileLock(thread_struct* ctx);
  ~ScheduleFileLock();
  ScheduleFileLock(const ScheduleFileLock&) = delete;
  ScheduleFileLock& operator=(const ScheduleFileLock&) = delete;

 private:
  int fd_ = -1;
};

// A time field of ScheduledItem as the editor offers it.
struct ScheduleUnit {
  const char* name;  // the property
  int first, last;   // the values offered besides "any"
  int ScheduledItem::*field;
  int index;         // of ScheduledItem::written_times
};
extern const ScheduleUnit SCHEDULE_MONTH, SCHEDULE_WEEKDAY, SCHEDULE_MONTHDAY, SCHEDULE_HOUR,
    SCHEDULE_MINUTE;
// The five, in the order of the file.
extern const ScheduleUnit* const SCHEDULE_UNITS[5];

// The text a unit's choice shows for value (-1: any); error pending on failure.
sstring schedule_unit_label(thread_struct* ctx, const ScheduleUnit& unit, int value);

struct ScheduledActionLabel {
  const char* action;
  const char* label;  // a language text
};
// The actions the editor offers, in its order.
extern const ScheduledActionLabel SCHEDULED_ACTIONS[6];
// The row of SCHEDULED_ACTIONS that action names (any spelling of that
// configuration_mode); null when the editor offers none.
const ScheduledActionLabel* offered_action(const sstring& action);

// The expansion of a language text; error pending on failure.
sstring expand_schedule_label(thread_struct* ctx, const char* text);
