// schedule: see schedule.h. The editor's choices post their visible texts;
// set_property maps a text back by comparing it with the label of each value,
// so the page and the handler agree in every language.
#include "admin/schedule.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "config/config_text.h"
#include "config/language_module.h"
#include "config/locate_log_analysis_info.h"
#include "config/profile_names.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/post_config.h"

LockRecord scheduler_lock;

const ScheduleUnit SCHEDULE_MONTH{"month", 1, 12}, SCHEDULE_WEEKDAY{"weekday", 1, 7},
    SCHEDULE_MONTHDAY{"monthday", 1, 31}, SCHEDULE_HOUR{"hour", 0, 23},
    SCHEDULE_MINUTE{"minute", 0, 59};

const ScheduledActionLabel SCHEDULED_ACTIONS[6] = {
    {"update_database", "{SCHEDULER_UPDATE_DATABASE}"},
    {"create_database", "{SCHEDULER_BUILD_DATABASE}"},
    {"expire_database", "{SCHEDULER_EXPIRE_DATABASE}"},
    {"send_view_by_email", "{SCHEDULER_SEND_VIEW_BY_EMAIL}"},
    {"generate_html_files", "{SCHEDULER_GENERATE_HTML_FILES}"},
    {"convert_61_database", "{SCHEDULER_CONVERT_61_DATABASE}"},
};

ScheduledItem::ScheduledItem(const ScheduledItem& other)
    : TreeObject(other),
      month(other.month),
      weekday(other.weekday),
      monthday(other.monthday),
      hour(other.hour),
      minute(other.minute),
      profile(other.profile),
      action(other.action) {}

TreeObject* ScheduledItem::clone() const { return new ScheduledItem(*this); }

bool ScheduledItem::same_entry(const ScheduledItem& other) const {
  return month == other.month && weekday == other.weekday && monthday == other.monthday &&
         hour == other.hour && minute == other.minute && profile == other.profile &&
         action == other.action;
}

namespace {

// What identifies the file the list was read from: a rewrite through a
// temporary name changes the inode even within the same second.
struct FileIdentity {
  sstring path;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modified_ns = 0;

  bool operator==(const FileIdentity& other) const {
    return path == other.path && exists == other.exists && device == other.device &&
           inode == other.inode && size == other.size && modified_ns == other.modified_ns;
  }
};

ScheduleItems schedule;       // guarded by scheduler_lock
FileIdentity schedule_file;   // guarded by scheduler_lock; the file schedule came from
bool schedule_read = false;   // guarded by scheduler_lock
// The error of the last read when it did not read the file whole: while the
// file stays as it is, the list is not the schedule and is never written.
bool schedule_unread = false;   // guarded by scheduler_lock
SavedError unread_error;        // guarded by scheduler_lock

// The list being filled by the schedule-file reader on this thread.
thread_local ScheduleItems* items_being_read = nullptr;

sstring schedule_path() { return get_log_analysis_info_dir() + "schedule"; }

FileIdentity identify(const sstring& path) {
  FileIdentity identity;
  identity.path = path;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return identity;
  identity.exists = true;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modified_ns = (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
  return identity;
}

void add_scheduled_item(thread_struct* ctx, const ScheduleEntry& entry) {
  if (!items_being_read) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  auto item = std::make_shared<ScheduledItem>();
  item->profile = entry.profile;
  item->action = entry.action;
  item->month = entry.month;
  item->weekday = entry.weekday;
  item->monthday = entry.day_of_month;
  item->hour = entry.hour;
  item->minute = entry.minute;
  item->expanded = entry.expanded;
  items_being_read->push_back(std::move(item));
}

// The line of text on which token number token (from 0) begins, each line
// cut on its own; 0 when a line cannot be cut so (a quote open across lines).
int line_of_token(thread_struct* ctx, const sstring& text, size_t token) {
  std::string_view rest(text.c_str(), size_t(text.size()));
  size_t seen = 0;
  for (int line = 1; !rest.empty(); line++) {
    size_t end = rest.find('\n');
    std::string one(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ConfigTokenList tokens;
    cut_config_tokens(ctx, one.c_str(), "", CONFIG_MODE_SCHEDULE, tokens);
    if (ctx->error_pending) {
      reset_error_state(ctx);
      return 0;
    }
    seen += tokens.size();
    if (seen > token) return line;
  }
  return 0;
}

// Reads the file into items; the error stays pending. An entry cut short is
// named by the file and the line it begins on.
void read_schedule_file(thread_struct* ctx, const sstring& path, ScheduleItems& items) {
  sstring text;
  read_file_into_string(ctx, text, path);
  PROPAGATE(ctx);
  items_being_read = &items;
  run_config_text(ctx, text, path.c_str(), CONFIG_MODE_SCHEDULE);
  items_being_read = nullptr;
  if (!ctx->error_pending) return;
  SavedError error = set_error_aside(ctx);
  if (error.text == "{ERROR_EXPECTED_SCHEDULE_FILE_END}") {
    // Each entry read took nine tokens: the one cut short begins after them.
    int line = line_of_token(ctx, text, items.size() * 9);
    error.params = {path, line > 0 ? sstring(std::to_string(line).c_str()) : sstring("?")};
  }
  put_error_back(ctx, error);
  PROPAGATE(ctx);
}

// Item of the new list takes the place of the same entry of the old one, so
// that a run going on still counts for it. Each old item is taken once.
void keep_old_items(ScheduleItems& fresh, ScheduleItems& old) {
  for (auto& item : fresh) {
    for (auto& previous : old) {
      if (!previous || !previous->same_entry(*item)) continue;
      previous->expanded = item->expanded;
      item = std::move(previous);
      break;
    }
  }
}

// The text of one value in the file: the number and a blank, or "* ".
void append_time_field(std::string& line, int value) {
  line += value == -1 ? std::string("*") : std::to_string(value);
  line += ' ';
}

// A value between double quotes. Bytes that the reader would act on are
// written %XX (config_token_text), so any name reads back unchanged; other
// names are written as they are.
void append_quoted(std::string& line, const sstring& value) {
  std::string token;
  append_config_token(token, std::string_view(value.c_str(), size_t(value.size())));
  if (token.empty() || token[0] != '"') token = "\"" + token + "\"";
  line += token;
}

// The value whose label is text, -1 for "any", -2 when none matches.
int unit_value(thread_struct* ctx, const ScheduleUnit& unit, const char* text) {
  for (int value = -1; value <= unit.last; value++) {
    if (value >= 0 && value < unit.first) continue;
    sstring label = schedule_unit_label(ctx, unit, value);
    PROPAGATE(ctx, -2);
    if (label == text) return value;
  }
  return -2;
}

}  // namespace

ScheduleItems& schedule_items() { return schedule; }

void install_schedule_reader() { config_interpreter_hooks.add_scheduled_item = add_scheduled_item; }

void reload_schedule(thread_struct* ctx, UnreadSchedule report) {
  sstring path = schedule_path();
  FileIdentity identity = identify(path);
  if (schedule_read && identity == schedule_file) {
    if (schedule_unread && report == UnreadSchedule::EveryTime) put_error_back(ctx, unread_error);
    return;
  }
  schedule_file = identity;
  schedule_read = true;
  schedule_unread = false;
  ScheduleItems fresh;
  if (identity.exists) read_schedule_file(ctx, path, fresh);
  // A file that cannot be read whole runs nothing rather than a part of it.
  if (ctx->error_pending) {
    fresh.clear();
    unread_error = set_error_aside(ctx);
    put_error_back(ctx, unread_error);
    schedule_unread = true;
  }
  replace_schedule(std::move(fresh));
  PROPAGATE(ctx);
}

void replace_schedule(ScheduleItems fresh) {
  keep_old_items(fresh, schedule);
  schedule = std::move(fresh);
}

void write_schedule_file(thread_struct* ctx) {
  // What was not read whole would lose the rest of the file.
  if (schedule_unread && identify(schedule_path()) == schedule_file) {
    put_error_back(ctx, unread_error);
    return;
  }
  std::string text;
  for (const auto& item : schedule) {
    text += "scheduled ";
    append_quoted(text, item->profile);
    text += ' ';
    append_quoted(text, item->action);
    text += ' ';
    for (int value : {item->month, item->weekday, item->monthday, item->hour, item->minute})
      append_time_field(text, value);
    text += item->expanded ? "\"expanded\"\n" : "\"collapsed\"\n";
  }
  create_file_with_text(ctx, schedule_path().c_str(), text.c_str());
  PROPAGATE(ctx);
}

ScheduleFileLock::ScheduleFileLock(thread_struct* ctx) {
  sstring path = get_log_analysis_info_dir() + "ScheduleLock";
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    RAISE_ERROR_OF(ctx, system_error_kind(errno), "{ERROR_CREATE_FILE}", path, errno_text(errno));
    return;
  }
  while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

ScheduleFileLock::~ScheduleFileLock() {
  if (fd_ >= 0) close(fd_);
}

sstring expand_schedule_label(thread_struct* ctx, const char* text) {
  const char* result = expand_text(ctx, text);
  PROPAGATE(ctx, sstring());
  return result;
}

sstring schedule_unit_label(thread_struct* ctx, const ScheduleUnit& unit, int value) {
  bool clock = &unit == &SCHEDULE_HOUR || &unit == &SCHEDULE_MINUTE;
  if (clock) {
    if (value == -1) return "*";
    char text[16];
    snprintf(text, sizeof text, "%02d", value);
    return text;
  }
  if (value == -1) {
    std::string unit_name = std::string("{SCHED_UNIT_NAME_") + unit.name + "}";
    sstring name = expand_schedule_label(ctx, unit_name.c_str());
    PROPAGATE(ctx, sstring());
    set_language_variable(ctx, "UNIT_NAME", name);
    PROPAGATE(ctx, sstring());
    return expand_schedule_label(ctx, "{ANY_UNIT_NAME}");
  }
  std::string number = std::to_string(value);
  if (&unit == &SCHEDULE_MONTH)
    return expand_schedule_label(ctx, ("{MONTH_" + number + "}").c_str());
  sstring day = &unit == &SCHEDULE_WEEKDAY
                    ? expand_schedule_label(ctx, ("{WEEKDAY_" + number + "}").c_str())
                    : sstring(number.c_str());
  PROPAGATE(ctx, sstring());
  set_language_variable(ctx, "PARAM1", day);
  PROPAGATE(ctx, sstring());
  return expand_schedule_label(
      ctx, &unit == &SCHEDULE_WEEKDAY ? "{EVERY_WEEKDAY}" : "{DAY_N_OF_THE_MONTH}");
}

void ScheduledItem::set_property(thread_struct* ctx, const char* property, const char* value,
                                 int) {
  std::string_view name(property);
  for (const ScheduleUnit* unit : {&SCHEDULE_MONTH, &SCHEDULE_WEEKDAY, &SCHEDULE_MONTHDAY,
                                   &SCHEDULE_HOUR, &SCHEDULE_MINUTE}) {
    if (name != unit->name) continue;
    int chosen = unit_value(ctx, *unit, value);
    PROPAGATE(ctx);
    if (chosen == -2) return;  // not one of the offered texts: unchanged
    int& field = unit == &SCHEDULE_MONTH      ? month
                 : unit == &SCHEDULE_WEEKDAY  ? weekday
                 : unit == &SCHEDULE_MONTHDAY ? monthday
                 : unit == &SCHEDULE_HOUR     ? hour
                                              : minute;
    field = chosen;
    return;
  }
  if (name == "configname") {
    sstring all = get_language_text(ctx, "ALL_CONFIGURATIONS");
    PROPAGATE(ctx);
    sstring some = get_language_text(ctx, "SOME_CONFIGURATIONS");
    PROPAGATE(ctx);
    if (all == value) profile = "*";
    else if (some != value && is_valid_profile_name(value)) profile = value;
  } else if (name == "configpattern") {
    // Only a profile name's characters: the pattern stands for names.
    if (*value && is_valid_profile_name(value))
      profile = sstring("pattern:") + value;
  } else if (name == "configmode") {
    for (const ScheduledActionLabel& row : SCHEDULED_ACTIONS) {
      sstring label = expand_schedule_label(ctx, row.label);
      PROPAGATE(ctx);
      if (label == value) action = row.action;
    }
  }
}
