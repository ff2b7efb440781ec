// scheduler_page: see scheduler_page.h. The editor's choices post their
// visible texts; set_property maps a text back by comparing it with the label
// of each value, so the page and the handler agree in every language.
#include "core/process_record.h"
#include "core/request_values.h"
#include "engine/scheduler_page.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admin/main_menu.h"
#include "admin/profile_list.h"
#include "admin/tree_editor.h"
#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/locate_log_analysis_info.h"
#include "config/profile_names.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/pithreads.h"
#include "core/thread_struct.h"
#include "engine/authentication.h"
#include "core/login_sessions.h"
#include "engine/routes.h"
#include "engine/scheduler.h"
#include "engine/http/server_supervisor.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_writer.h"

namespace {

// The working copy the tree editor edits during one request of this thread.
thread_local std::vector<TreeObject*>* editing = nullptr;

struct Unit {
  const char* name;  // the property
  int first, last;   // the values offered besides "any"
};
// These five constants are recognised by address, not by name, so they must be passed by reference
// or pointer. A copied Unit would match none of the comparisons in unit_label, which would then
// label its values as days of the month.
const Unit MONTH{"month", 1, 12}, WEEKDAY{"weekday", 1, 7}, MONTHDAY{"monthday", 1, 31},
    HOUR{"hour", 0, 23}, MINUTE{"minute", 0, 59};

// action is the word kept in ScheduledItem::action; label is a placeholder expanded in the current
// language. Only the expanded label travels through the form, and set_property turns it back into
// action.
struct ActionLabel {
  const char* action;
  const char* label;
};
// In the order the editor offers them.
const ActionLabel ACTIONS[] = {
    {"update_database", "{SCHEDULER_UPDATE_DATABASE}"},
    {"create_database", "{SCHEDULER_BUILD_DATABASE}"},
    {"expire_database", "{SCHEDULER_EXPIRE_DATABASE}"},
    {"send_view_by_email", "{SCHEDULER_SEND_VIEW_BY_EMAIL}"},
    {"generate_html_files", "{SCHEDULER_GENERATE_HTML_FILES}"},
    {"convert_61_database", "{SCHEDULER_CONVERT_61_DATABASE}"},
};

// An error left pending by the expansion yields an empty string, so callers check for the error
// before they use or compare the text.
sstring expand_label(thread_struct* ctx, const std::string& text) {
  const char* result = expand_text(ctx, text.c_str());
  PROPAGATE(ctx, sstring());
  return result;
}

// The text a unit's choice shows for value (-1: any); error pending on failure.
sstring unit_label(thread_struct* ctx, const Unit& unit, int value) {
  // Clock units need no language text: any is "*", and numbers are padded to two digits, so 5
  // becomes "05". The posted text must have that same form to match again in unit_value.
  bool clock = &unit == &HOUR || &unit == &MINUTE;
  if (clock) {
    if (value == -1) return "*";
    char text[16];
    snprintf(text, sizeof text, "%02d", value);
    return text;
  }
  if (value == -1) {
    // The unit's own name is expanded first and stored as UNIT_NAME, because the second expansion,
    // of the "any" text, comes after it and can then refer to it.
    sstring name = expand_label(ctx, std::string("{SCHED_UNIT_NAME_") + unit.name + "}");
    PROPAGATE(ctx, sstring());
    set_language_variable(ctx, "UNIT_NAME", name);
    PROPAGATE(ctx, sstring());
    return expand_label(ctx, "{ANY_UNIT_NAME}");
  }
  if (&unit == &MONTH) return expand_label(ctx, "{MONTH_" + std::to_string(value) + "}");
  // A weekday is expanded to its name, while a day of the month stays a plain number. Either goes
  // into PARAM1 before the surrounding sentence is expanded: weekday 2 uses {WEEKDAY_2} inside
  // {EVERY_WEEKDAY}, and day 15 puts "15" into {DAY_N_OF_THE_MONTH}.
  sstring day = &unit == &WEEKDAY ? expand_label(ctx, "{WEEKDAY_" + std::to_string(value) + "}")
                                  : sstring(std::to_string(value).c_str());
  PROPAGATE(ctx, sstring());
  set_language_variable(ctx, "PARAM1", day);
  PROPAGATE(ctx, sstring());
  return expand_label(ctx, &unit == &WEEKDAY ? "{EVERY_WEEKDAY}" : "{DAY_N_OF_THE_MONTH}");
}

// The value whose label is text, -1 for "any", -2 when none matches.
int unit_value(thread_struct* ctx, const Unit& unit, const char* text) {
  // Tries the same values that write_unit_select offers, building each label anew. For month that
  // is -1, then 1 to 12, with 0 skipped; for hour nothing is skipped, since first is 0. The first
  // equal label wins, so the labels of one unit must differ from each other.
  for (int value = -1; value <= unit.last; value++) {
    if (value >= 0 && value < unit.first) continue;
    sstring label = unit_label(ctx, unit, value);
    // The result is -2 here too, so a caller must look at the pending error before it reads -2 as
    // "no match".
    PROPAGATE(ctx, -2);
    if (label == text) return value;
  }
  return -2;
}

// One <option> per entry; the entries post their visible text.
void write_option(thread_struct* ctx, const sstring& label, bool selected) {
  write_html(ctx, selected ? html::raw("<option selected>") : html::raw("<option>"),
             html::text(label), html::raw("</option>\n"));
}

void write_unit_select(thread_struct* ctx, const Unit& unit, int value, int index) {
  // The middle part is the property name that set_property compares, and the index keeps the
  // fields of different items apart: the month of item 0 is treevar_scheduledaction_month_0.
  std::string name =
      std::string("treevar_scheduledaction_") + unit.name + "_" + std::to_string(index);
  write_html(ctx, html::raw("<select"), html::attribute("name", name), html::raw(">\n"));
  for (int v = -1; v <= unit.last; v++) {
    if (v >= 0 && v < unit.first) continue;
    // The label has to come from unit_label, as it does in unit_value; text produced in another
    // way would not be recognised when it is posted back.
    sstring label = unit_label(ctx, unit, v);
    PROPAGATE(ctx);
    write_option(ctx, label, v == value);
  }
  write_html(ctx, html::raw("</select>\n"));
}

// The label row of the open item's table: "<label>" then the cell of its fields.
void write_row_label(thread_struct* ctx, const char* label) {
  write_html(ctx, html::raw("<tr><td align=\"right\" valign=\"center\"><b>"));
  write_expanded_text(ctx, label);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</b></td><td>\n"));
}

void write_open_item(thread_struct* ctx, ScheduledItem& item, int index) {
  std::string suffix("_");
  suffix += std::to_string(index);
  // The markup begins by closing a cell, so it relies on the caller having one open, and it leaves
  // its own new cell open after the inner table.
  write_html(ctx, html::raw("</td><td bgcolor=\"#f0f0f0\">\n<table border=\"0\">\n"));
  write_row_label(ctx, "{SCHEDULER_WHEN_LABEL}");
  PROPAGATE(ctx);
  // The three date choices stand on lines of their own; hour and minute follow together, joined by
  // a colon.
  for (const Unit* unit : {&MONTH, &WEEKDAY, &MONTHDAY}) {
    int value = unit == &MONTH ? item.month : unit == &WEEKDAY ? item.weekday : item.monthday;
    write_unit_select(ctx, *unit, value, index);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<br>\n"));
  }
  write_unit_select(ctx, HOUR, item.hour, index);
  PROPAGATE(ctx);
  write_html(ctx, html::raw(":"));
  write_unit_select(ctx, MINUTE, item.minute, index);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr>\n"));

  write_row_label(ctx, "{SCHEDULER_CONFIGURATION_LABEL}");
  PROPAGATE(ctx);
  // A profile field holds "*" for all, "pattern:" plus a text, or a profile name. The prefix is 8
  // characters long, which is why substr(8) below turns "pattern:web" into "web".
  bool pattern = item.profile.starts_with("pattern:");
  std::vector<sstring> profiles = list_configuration_profiles(ctx);
  PROPAGATE(ctx);
  // These two texts are fetched by the same keys in set_property, which recognises the choices by
  // them. Changing a key in one place only would break the way back.
  sstring all = get_language_text(ctx, "ALL_CONFIGURATIONS");
  PROPAGATE(ctx);
  sstring some = get_language_text(ctx, "SOME_CONFIGURATIONS");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<select"),
             html::attribute("name", "treevar_scheduledaction_configname" + suffix),
             html::raw(">\n"));
  write_option(ctx, all, item.profile == "*");
  write_option(ctx, some, pattern);
  bool listed = false;
  for (const sstring& profile : profiles) {
    listed |= profile == item.profile;
    write_option(ctx, profile, profile == item.profile);
  }
  // A profile of the schedule that is gone from Configs stays selectable.
  if (!listed && !pattern && item.profile != "*") write_option(ctx, item.profile, true);
  // The pattern field is written even when no pattern is set, with an empty value; set_property
  // ignores an empty configpattern, so the blank field does not replace the profile.
  write_html(ctx, html::raw("</select>\n<input type=\"text\" size=\"20\""),
             html::attribute("name", "treevar_scheduledaction_configpattern" + suffix),
             html::attribute("value", pattern ? item.profile.substr(8) : sstring()),
             html::raw("></td></tr>\n"));

  write_row_label(ctx, "{SCHEDULER_WHAT_TO_DO_LABEL}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<select"),
             html::attribute("name", "treevar_scheduledaction_configmode" + suffix),
             html::raw(">\n"));
  // Selection compares the stored action word, not its label. An action missing from the table
  // leaves no option marked.
  for (const ActionLabel& action : ACTIONS) {
    sstring label = expand_label(ctx, action.label);
    PROPAGATE(ctx);
    write_option(ctx, label, item.action == action.action);
  }
  write_html(ctx, html::raw("</select>\n</td></tr>\n</table>\n"));
}

// The closed item: when, then what for which profiles.
void write_closed_item(thread_struct* ctx, ScheduledItem& item) {
  std::string when;
  // Units set to any are left out of the date part, but hour and minute are shown regardless.
  // Weekday 2 at hour 3, minute 5 gives the weekday's label, "; " and then " at 03:05"; with any
  // hour the time reads "*:05".
  for (const Unit* unit : {&MONTH, &WEEKDAY, &MONTHDAY}) {
    int value = unit == &MONTH ? item.month : unit == &WEEKDAY ? item.weekday : item.monthday;
    if (value == -1) continue;
    sstring label = unit_label(ctx, *unit, value);
    PROPAGATE(ctx);
    when += std::string(label.c_str()) + "; ";
  }
  sstring hour = unit_label(ctx, HOUR, item.hour);
  PROPAGATE(ctx);
  sstring minute = unit_label(ctx, MINUTE, item.minute);
  PROPAGATE(ctx);
  when += std::string(" at ") + hour.c_str() + ":" + minute.c_str();
  // Starts from the single-profile case; the two special forms of the field replace the wording,
  // and a pattern also loses its prefix in name.
  const char* which = "{SCHEDULER_CONFIGURATION}";
  sstring name = item.profile;
  if (item.profile == "*") {
    which = "{SCHEDULER_ALL_CONFIGURATIONS}";
  } else if (item.profile.starts_with("pattern:")) {
    which = "{SCHEDULER_SOME_CONFIGURATIONS}";
    name = item.profile.substr(8);
  }
  // The profile name is data: it goes in as literal text, escaped where written.
  sstring profiles = expand_label(ctx, which);
  PROPAGATE(ctx);
  // The question mark stays when the stored action matches no row of the table.
  sstring action = "?";
  for (const ActionLabel& row : ACTIONS)
    if (item.action == row.action) action = expand_label(ctx, row.label);
  // One check after the loop is enough: the action words in the table differ, so at most one row
  // is expanded.
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td><td>\n"), html::text(when), html::raw("<br>"),
             html::text(action), html::raw(" - "), html::text(profiles));
  // For "*" name equals the profile, so both tests fail and no name follows; a pattern or a named
  // profile is shown in bold.
  if (name != item.profile || item.profile != "*")
    write_html(ctx, html::raw(" <b>"), html::text(name), html::raw("</b>"));
  write_html(ctx, html::raw("\n"));
}

void write_item(thread_struct* ctx, TreeObject& element, int index) {
  // The cast is unchecked. It holds because the elements are clones of schedule items or come from
  // the factory in install_scheduler_page, which makes ScheduledItem objects.
  auto& item = static_cast<ScheduledItem&>(element);
  if (item.expanded) write_open_item(ctx, item, index);
  else write_closed_item(ctx, item);
}

// The schedule's lock across processes: an exclusive flock of
// LogAnalysisInfo/ScheduleLock, released when the holder ends.
class ScheduleFileLock {
 public:
  explicit ScheduleFileLock(thread_struct* ctx) {
    sstring path = get_log_analysis_info_dir() + "ScheduleLock";
    // O_NOFOLLOW makes the open fail if the lock's name is a symbolic link, and O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile, which would otherwise hold the lock on
    // after this object is gone.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", path, errno_text(errno));
      return;
    }
    // flock waits until the other holder lets go; a signal can interrupt that wait with EINTR, and
    // then it is started again.
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~ScheduleFileLock() {
    // Closing the descriptor is what releases the flock. fd_ is still -1 after a failed open, so
    // there is nothing to close then.
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time and drop the lock while the other object
  // still counts on it.
  ScheduleFileLock(const ScheduleFileLock&) = delete;
  ScheduleFileLock& operator=(const ScheduleFileLock&) = delete;

 private:
  int fd_ = -1;
};

// The copy the editor works on, owning its elements.
struct WorkingCopy {
  std::vector<TreeObject*> items;
  // Editing clones means that a form failing halfway leaves the live schedule as it was. The
  // vector is published through editing once it is filled, and the tree editor then works on this
  // very vector.
  WorkingCopy() {
    for (const auto& item : schedule_items()) items.push_back(item->clone());
    editing = &items;
  }
  ~WorkingCopy() {
    // Cleared before the elements are deleted, so the editor's callback cannot hand out a vector
    // whose items are gone.
    editing = nullptr;
    for (TreeObject* item : items) delete item;
  }
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;

  // Copies of the edited items become the schedule; the page still shows these.
  void commit() {
    // The items are cloned a second time because replace_schedule takes over what it is given,
    // while this object still deletes its own items and write_page still shows them.
    ScheduleItems fresh;
    for (TreeObject* item : items)
      fresh.emplace_back(static_cast<ScheduledItem*>(item->clone()));
    replace_schedule(std::move(fresh));
  }
};

// The hidden field is written by write_page, so its presence tells a posted form from a first
// visit, where nothing is applied and no token is asked for.
bool posts_editor_form(thread_struct* ctx) {
  return !get_cgi_parameter(ctx, "using_scheduler").empty();
}

// Applies the editor's form under the locks held by the caller; saves the
// schedule when the form came with the login's token.
void apply_scheduler_form(thread_struct* ctx, WorkingCopy& copy) {
  if (!posts_editor_form(ctx)) return;
  // The token is checked before any field is read into the working copy, so a refused form changes
  // neither the copy nor the schedule.
  if (!accept_posted_form_token(ctx)) {
    request_record(ctx).error_status = "403 Forbidden";
    RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN}", "scheduling");
    return;
  }
  apply_tree_editor_form(ctx, "scheduledaction");
  // Leaving here on an error skips commit, so half-applied edits are dropped with the working
  // copy.
  PROPAGATE(ctx);
  // write_schedule_file is given no items, so the edited ones must have become the schedule before
  // it runs.
  copy.commit();
  write_schedule_file(ctx);
  PROPAGATE(ctx);
}

void write_page(thread_struct* ctx) {
  begin_html_page(ctx, "{SCHEDULER_TITLE}", TitleBar::Admin);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<form method=\"POST\""), html::attribute("action", script_name(ctx)),
             html::raw(">\n<input type=\"hidden\" name=\"using_scheduler\" "
                       "value=\"using_scheduler\">\n"));
  // The token has to be inside the form, because apply_scheduler_form refuses a post that comes
  // without a valid one.
  write_form_token_field(ctx);
  write_html(ctx, html::raw("<table align=\"center\" border=\"0\">\n<tr>\n<td>"));
  write_expanded_between(ctx,
                         html::raw("<input type=\"submit\" name=\"cgionly_schedmainmenu\" value=\""),
                         "{BACK_TO_ADMIN_MENU_BUTTON}",
                         html::raw("\"></td>\n<td>&nbsp;&nbsp;&nbsp;&nbsp;"));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{CLICK_BUTTON_SAVE_NOTE}", html::raw("</td>\n"));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</tr>\n</table>\n<hr><br>\n"));
  write_tree_editor_page(ctx, "scheduledaction");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<p align=\"center\"><input type=\"submit\" name=\"cgionly_schedsave\""
                            " id=\"save\""));
  write_expanded_between(ctx, html::raw(" value=\""), "{SAVE_CHANGES_BUTTON}",
                         html::raw("\"></p>\n</form>\n<p><center>"));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{SCHEDULING_NOTE}", html::raw("</center><p>\n"));
  PROPAGATE(ctx);
  end_html_page(ctx);
  PROPAGATE(ctx);
  // A finished page leaves NO_ERROR_EXIT pending, so callers that check with PROPAGATE stop there
  // and add nothing after the end of the page.
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

}  // namespace

// Handles one posted field: first the five time units, then configname, configpattern and
// configmode; other names are ignored. A posted hour "05" is stored as 5, and "*" as -1.
void ScheduledItem::set_property(thread_struct* ctx, const char* property, const char* value,
                                 int) {
  std::string_view name(property);
  for (const Unit* unit : {&MONTH, &WEEKDAY, &MONTHDAY, &HOUR, &MINUTE}) {
    if (name != unit->name) continue;
    int chosen = unit_value(ctx, *unit, value);
    // This check comes first because unit_value also returns -2 when it fails, which would
    // otherwise pass for an unknown text.
    PROPAGATE(ctx);
    if (chosen == -2) return;  // not one of the offered texts: unchanged
    int& field = unit == &MONTH      ? month
                 : unit == &WEEKDAY  ? weekday
                 : unit == &MONTHDAY ? monthday
                 : unit == &HOUR     ? hour
                                     : minute;
    field = chosen;
    return;
  }
  if (name == "configname") {
    sstring all = get_language_text(ctx, "ALL_CONFIGURATIONS");
    PROPAGATE(ctx);
    sstring some = get_language_text(ctx, "SOME_CONFIGURATIONS");
    PROPAGATE(ctx);
    // Choosing "some" changes nothing here, since the pattern itself arrives in the separate
    // configpattern field. A name that is not valid leaves the profile as it was too.
    if (all == value) profile = "*";
    else if (some != value && is_valid_profile_name(value)) profile = value;
  } else if (name == "configpattern") {
    // Only a profile name's characters: the pattern stands for names.
    if (*value && is_valid_profile_name(value))
      profile = sstring("pattern:") + value;
  } else if (name == "configmode") {
    // An unknown text leaves the action unchanged. The loop does not stop at a match, so with two
    // equal labels the later row would win.
    for (const ActionLabel& row : ACTIONS) {
      sstring label = expand_label(ctx, row.label);
      PROPAGATE(ctx);
      if (label == value) action = row.action;
    }
  }
}

void install_scheduler_page() {
  // The editor reaches this page through three callbacks: the list being edited, a maker of new
  // items, and the writer of one item. The list is null unless a WorkingCopy exists on the calling
  // thread.
  install_scheduled_action_editor(ScheduledActionEditor{
      [](thread_struct*) { return editing; },
      []() -> TreeObject* { return new ScheduledItem(); },
      write_item,
  });
}

void write_scheduler_page(thread_struct* ctx) {
  require_authentication_page(ctx);
  PROPAGATE(ctx);
  RequestRecord& request = request_record(ctx);
  // A token already in the request record is kept; a new one is obtained before either lock is
  // taken.
  if (request.form_token.empty()) {
    request.form_token = request_form_token(ctx);
    PROPAGATE(ctx);
  }
  {
    // The file lock is taken before the mutex, so waiting for another process does not block
    // threads of this one that need scheduler_lock. Both are held from the reload to the save;
    // otherwise a change saved in between by someone else would be overwritten.
    ScheduleFileLock file_lock(ctx);
    PROPAGATE(ctx);
    MutexLockHolder hold(ctx, &scheduler_lock);
    reload_schedule(ctx);
    PROPAGATE(ctx);
    // The clones must be made after the reload, or the form would be applied to outdated items.
    WorkingCopy copy;
    apply_scheduler_form(ctx, copy);
    PROPAGATE(ctx);
    // The menu button submits the same form, so edits on the page have been applied and saved by
    // now. Leaving the block then frees the copy and both locks before the menu is built.
    if (get_cgi_parameter(ctx, "cgionly_schedmainmenu").empty()) {
      write_page(ctx);
      return;
    }
  }
  set_string_options(ctx, {{"interview", ""}, {"interview_page", ""}});
  PROPAGATE(ctx);
  generate_main_menu_page(ctx);
}
