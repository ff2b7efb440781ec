// schedule: see schedule.h. The editor's choices post their visible texts;
// set_property maps a text back by comparing it with the label of each value,
// so the page and the handler agree in every language. A value of the file
// that the editor does not offer is kept as written (written_times, action),
// never turned into one it offers.
#include "admin/schedule.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config_action.h"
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

const ScheduleUnit SCHEDULE_MONTH{"month", 1, 12, &ScheduledItem::month, 0},
    SCHEDULE_WEEKDAY{"weekday", 1, 7, &ScheduledItem::weekday, 1},
    SCHEDULE_MONTHDAY{"monthday", 1, 31, &ScheduledItem::monthday, 2},
    SCHEDULE_HOUR{"hour", 0, 23, &ScheduledItem::hour, 3},
    SCHEDULE_MINUTE{"minute", 0, 59, &ScheduledItem::minute, 4};
const ScheduleUnit* const SCHEDULE_UNITS[5] = {&SCHEDULE_MONTH, &SCHEDULE_WEEKDAY,
                                               &SCHEDULE_MONTHDAY, &SCHEDULE_HOUR,
                                               &SCHEDULE_MINUTE};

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
      action(other.action),
      line(other.line) {
  for (int field = 0; field < 5; field++) written_times[field] = other.written_times[field];
}

TreeObject* ScheduledItem::clone() const { return new ScheduledItem(*this); }

bool ScheduledItem::same_entry(const ScheduledItem& other) const {
  for (int field = 0; field < 5; field++)
    if (written_times[field] != other.written_times[field]) return false;
  return month == other.month && weekday == other.weekday && monthday == other.monthday &&
         hour == other.hour && minute == other.minute && profile == other.profile &&
         action == other.action;
}

const ScheduledActionLabel* offered_action(const sstring& action) {
  ConfigAction named = find_config_action(action.c_str());
  if (named == ConfigAction::None || named == ConfigAction::Unknown) return nullptr;
  for (const ScheduledActionLabel& row : SCHEDULED_ACTIONS)
    if (find_config_action(row.action) == named) return &row;
  return nullptr;
}

std::vector<ScheduleDamage> schedule_damage(const ScheduledItem& item) {
  static const char* const FIELD_NAMES[5] = {
      "{SCHED_UNIT_NAME_month}", "{SCHED_UNIT_NAME_weekday}", "{SCHED_UNIT_NAME_monthday}",
      "{SCHED_UNIT_NAME_hour}", "{SCHED_UNIT_NAME_minute}"};
  std::vector<ScheduleDamage> damage;
  for (const ScheduleUnit* unit : SCHEDULE_UNITS)
    if (item.*unit->field == SCHEDULE_VALUE_NOT_OFFERED)
      damage.push_back(
          {item.line, FIELD_NAMES[unit->index], item.written_times[unit->index], true});
  if (!offered_action(item.action))
    damage.push_back({item.line, "{SCHED_UNIT_NAME_action}", item.action, false});
  return damage;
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
// Whether the values the editor does not offer were reported since the read.
bool damage_reported = true;  // guarded by scheduler_lock
// The error of the last read when it did not read the file whole: while the
// file stays as it is, the list is not the schedule and is never written.
bool schedule_unread = false;   // guarded by scheduler_lock
SavedError unread_error;        // guarded by scheduler_lock

// The list being filled by the schedule-file reader on this thread.
thread_local ScheduleItems* items_being_read = nullptr;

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

// A time field's value as written: -1 for "*" (or "-1"), a number the editor
// offers for unit, else SCHEDULE_VALUE_NOT_OFFERED.
int offered_time_value(const ScheduleUnit& unit, const sstring& text) {
  if (text == "*" || text == "-1") return -1;
  std::string_view digits(text.c_str(), size_t(text.size()));
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return SCHEDULE_VALUE_NOT_OFFERED;
  int value = atoi(text.c_str());
  return value >= unit.first && value <= unit.last ? value : SCHEDULE_VALUE_NOT_OFFERED;
}

void add_scheduled_item(thread_struct* ctx, const ScheduleEntry& entry) {
  if (!items_being_read) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  auto item = std::make_shared<ScheduledItem>();
  item->profile = entry.profile;
  item->action = entry.action;
  for (const ScheduleUnit* unit : SCHEDULE_UNITS) {
    const sstring& text = entry.times[unit->index];
    int value = offered_time_value(*unit, text);
    (*item).*unit->field = value;
    if (value == SCHEDULE_VALUE_NOT_OFFERED) item->written_times[unit->index] = text;
  }
  item->expanded = entry.expanded;
  items_being_read->push_back(std::move(item));
}

// The line of text on which each entry begins (entry k at token 9k), for k
// from 0 to entries (the last: the one after them), each line cut on its
// own; 0 where a line cannot be cut so (a quote open across lines).
std::vector<int> entry_lines(thread_struct* ctx, const sstring& text, size_t entries) {
  std::vector<int> lines(entries + 1, 0);
  std::string_view rest(text.c_str(), size_t(text.size()));
  size_t seen = 0, next = 0;
  for (int line = 1; !rest.empty() && next <= entries; line++) {
    size_t end = rest.find('\n');
    std::string one(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ConfigTokenList tokens;
    cut_config_tokens(ctx, one.c_str(), "", CONFIG_MODE_SCHEDULE, tokens);
    if (ctx->error_pending) {
      reset_error_state(ctx);
      break;
    }
    seen += tokens.size();
    while (next <= entries && seen > next * 9) lines[next++] = line;
  }
  return lines;
}

// Reads the file into items, each with the line it begins on; the error
// stays pending. An entry cut short is named by the file and its line.
void read_schedule_file(thread_struct* ctx, const sstring& path, ScheduleItems& items) {
  sstring text;
  read_file_into_string(ctx, text, path);
  PROPAGATE(ctx);
  items_being_read = &items;
  run_config_text(ctx, text, path.c_str(), CONFIG_MODE_SCHEDULE);
  items_being_read = nullptr;
  SavedError error;
  bool failed = ctx->error_pending;
  if (failed) error = set_error_aside(ctx);
  std::vector<int> lines = entry_lines(ctx, text, items.size());
  for (size_t i = 0; i < items.size(); i++) items[i]->line = lines[i];
  if (!failed) return;
  if (error.text == "{ERROR_EXPECTED_SCHEDULE_FILE_END}") {
    // Each entry read took nine tokens: the one cut short begins after them.
    int line = lines[items.size()];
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

// The text of one value in the file: the number and a blank, "* ", or the
// text the file gave a value the editor does not offer.
void append_time_field(std::string& line, int value, const sstring& written) {
  if (value == SCHEDULE_VALUE_NOT_OFFERED)
    append_config_token(line, std::string_view(written.c_str(), size_t(written.size())));
  else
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

sstring schedule_path() { return get_log_analysis_info_dir() + "schedule"; }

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
  damage_reported = false;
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
  int line = 0;
  for (const auto& item : schedule) {
    text += "scheduled ";
    append_quoted(text, item->profile);
    text += ' ';
    append_quoted(text, item->action);
    text += ' ';
    for (const ScheduleUnit* unit : SCHEDULE_UNITS)
      append_time_field(text, (*item).*unit->field, item->written_times[unit->index]);
    text += item->expanded ? "\"expanded\"\n" : "\"collapsed\"\n";
    item->line = ++line;  // one line per entry
  }
  create_file_with_text(ctx, schedule_path().c_str(), text.c_str());
  PROPAGATE(ctx);
}

void report_schedule_damage(thread_struct* ctx) {
  if (damage_reported) return;
  damage_reported = true;
  for (const auto& item : schedule) {
    for (const ScheduleDamage& damage : schedule_damage(*item)) {
      if (!damage.never_due) continue;
      sstring field = expand_schedule_label(ctx, damage.field);
      PROPAGATE(ctx);
      RAISE_ERROR(ctx, "{ERROR_SCHEDULE_VALUE_NOT_OFFERED}", schedule_file.path,
                  std::to_string(damage.line), field, damage.written);
      return;
    }
  }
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
  for (const ScheduleUnit* unit : SCHEDULE_UNITS) {
    if (name != unit->name) continue;
    int chosen = unit_value(ctx, *unit, value);
    PROPAGATE(ctx);
    if (chosen == -2) return;  // not one of the offered texts: unchanged
    this->*unit->field = chosen;
    written_times[unit->index] = sstring();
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
