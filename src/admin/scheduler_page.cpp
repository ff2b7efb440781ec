// scheduler_page: see scheduler_page.h. The editor's choices post their
// visible texts (admin/schedule's labels), which ScheduledItem::set_property
// maps back. A value of the file that no choice offers is shown as written,
// selected, and named above the editor; posted back, it changes nothing.
#include "admin/scheduler_page.h"

#include <string>
#include <vector>

#include "access/form_token.h"
#include "admin/authentication_pages.h"
#include "admin/main_menu.h"
#include "admin/profile_list.h"
#include "admin/schedule.h"
#include "admin/tree_editor.h"
#include "admin/wizard.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/pithreads.h"
#include "core/request_values.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_writer.h"

namespace {

// The working copy the tree editor edits during one request of this thread.
thread_local std::vector<TreeObject*>* editing = nullptr;

// One <option> per entry; the entries post their visible text.
void write_option(thread_struct* ctx, const sstring& label, bool selected) {
  // Without a value attribute a browser submits the option's text, which is what set_property
  // compares with the labels.
  write_html(ctx, selected ? html::raw("<option selected>") : html::raw("<option>"),
             html::text(label), html::raw("</option>\n"));
}

// The label of a value the editor does not offer: the text as written, said
// to be so; it is no offered label, so posted back it changes nothing.
sstring as_written_label(thread_struct* ctx, const sstring& written) {
  // The written text reaches the expander through PARAM1, so it is protected first: braces from
  // the file must show as they are, not be expanded.
  char* literal = protect_from_expansion(ctx, written.c_str());
  PROPAGATE(ctx, sstring());
  set_language_variable(ctx, "PARAM1", literal);
  PROPAGATE(ctx, sstring());
  return expand_schedule_label(ctx, "{SCHEDULE_VALUE_AS_WRITTEN}");
}

// The text that shows a time field of item, closed.
sstring time_label(thread_struct* ctx, const ScheduledItem& item, const ScheduleUnit& unit) {
  // written_times holds text only for a field marked SCHEDULE_VALUE_NOT_OFFERED; other values get
  // their label from the unit.
  int value = item.*unit.field;
  if (value == SCHEDULE_VALUE_NOT_OFFERED) return item.written_times[unit.index];
  return schedule_unit_label(ctx, unit, value);
}

// The field name joins the tree's name, the property and the item's index, as in
// "treevar_scheduledaction_hour_2" for the hour of item 2. The property part must stay equal to
// unit.name, which set_property looks for.
void write_unit_select(thread_struct* ctx, const ScheduledItem& item, const ScheduleUnit& unit,
                       int index) {
  std::string name =
      std::string("treevar_scheduledaction_") + unit.name + "_" + std::to_string(index);
  write_html(ctx, html::raw("<select"), html::attribute("name", name), html::raw(">\n"));
  int value = item.*unit.field;
  // This extra option is the sole selected one, since the loop below starts at -1 and never meets
  // the marker -2.
  if (value == SCHEDULE_VALUE_NOT_OFFERED) {
    sstring label = as_written_label(ctx, item.written_times[unit.index]);
    PROPAGATE(ctx);
    write_option(ctx, label, true);
  }
  // Starts with -1 for "any" and skips the gap below unit.first: a month gives -1 and 1 to 12, an
  // hour -1 and 0 to 23. unit_value in schedule.cpp walks the same values when it maps the posted
  // text back, so the two ranges must agree.
  for (int v = -1; v <= unit.last; v++) {
    if (v >= 0 && v < unit.first) continue;
    sstring label = schedule_unit_label(ctx, unit, v);
    PROPAGATE(ctx);
    write_option(ctx, label, v == value);
  }
  write_html(ctx, html::raw("</select>\n"));
}

// The label row of the open item's table: "<label>" then the cell of its fields.
void write_row_label(thread_struct* ctx, const char* label) {
  // The second cell stays open for the caller to fill and to close together with the row.
  write_html(ctx, html::raw("<tr><td align=\"right\" valign=\"center\"><b>"));
  write_expanded_text(ctx, label);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</b></td><td>\n"));
}

// The output begins by closing a table cell that is already open and leaves its own last cell
// open, so it fits only inside a row that the caller began and will finish.
void write_open_item(thread_struct* ctx, ScheduledItem& item, int index) {
  std::string suffix("_");
  suffix += std::to_string(index);
  write_html(ctx, html::raw("</td><td bgcolor=\"#f0f0f0\">\n<table border=\"0\">\n"));
  write_row_label(ctx, "{SCHEDULER_WHEN_LABEL}");
  PROPAGATE(ctx);
  for (const ScheduleUnit* unit : SCHEDULE_UNITS) {
    write_unit_select(ctx, item, *unit, index);
    PROPAGATE(ctx);
    // Month, weekday and day each end their line, and a colon joins hour to minute. This relies on
    // SCHEDULE_UNITS keeping hour directly before minute.
    if (unit == &SCHEDULE_HOUR) write_html(ctx, html::raw(":"));
    else if (unit != &SCHEDULE_MINUTE) write_html(ctx, html::raw("<br>\n"));
  }
  write_html(ctx, html::raw("</td></tr>\n"));

  write_row_label(ctx, "{SCHEDULER_CONFIGURATION_LABEL}");
  PROPAGATE(ctx);
  bool pattern = item.profile.starts_with("pattern:");
  std::vector<sstring> profiles = list_configuration_profiles(ctx);
  PROPAGATE(ctx);
  sstring all = get_language_text(ctx, "ALL_CONFIGURATIONS");
  PROPAGATE(ctx);
  sstring some = get_language_text(ctx, "SOME_CONFIGURATIONS");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<select"),
             html::attribute("name", "treevar_scheduledaction_configname" + suffix),
             html::raw(">\n"));
  write_option(ctx, all, item.profile == "*");
  // Posting this text back leaves the profile alone; the pattern itself comes from the text field
  // below.
  write_option(ctx, some, pattern);
  bool listed = false;
  for (const sstring& profile : profiles) {
    // Remembers whether the item's profile was among the names, so that one missing from the list
    // gets an option of its own after the loop.
    listed |= profile == item.profile;
    write_option(ctx, profile, profile == item.profile);
  }
  // A profile of the schedule that is gone from Configs stays selectable.
  if (!listed && !pattern && item.profile != "*") write_option(ctx, item.profile, true);
  // The 8 is the length of "pattern:", so "pattern:web" fills the field with "web"; set_property
  // puts the prefix back. For other profiles the field is empty, and an empty post changes
  // nothing.
  write_html(ctx, html::raw("</select>\n<input type=\"text\" size=\"20\""),
             html::attribute("name", "treevar_scheduledaction_configpattern" + suffix),
             html::attribute("value", pattern ? item.profile.substr(8) : sstring()),
             html::raw("></td></tr>\n"));

  write_row_label(ctx, "{SCHEDULER_WHAT_TO_DO_LABEL}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<select"),
             html::attribute("name", "treevar_scheduledaction_configmode" + suffix),
             html::raw(">\n"));
  // A row of SCHEDULED_ACTIONS or null. The loop below compares addresses with it, so it must take
  // the rows by reference: a copy would never be equal and nothing would be selected.
  const ScheduledActionLabel* offered = offered_action(item.action);
  if (!offered) {
    sstring label = as_written_label(ctx, item.action);
    PROPAGATE(ctx);
    write_option(ctx, label, true);
  }
  for (const ScheduledActionLabel& action : SCHEDULED_ACTIONS) {
    sstring label = expand_schedule_label(ctx, action.label);
    PROPAGATE(ctx);
    write_option(ctx, label, &action == offered);
  }
  write_html(ctx, html::raw("</select>\n</td></tr>\n</table>\n"));
}

// The closed item: when, then what for which profiles.
void write_closed_item(thread_struct* ctx, ScheduledItem& item) {
  // Month 3, hour 4 and minute 5 with the rest at -1 give the label of month 3, then "; " and " at
  // 04:05".
  std::string when;
  for (const ScheduleUnit* unit : {&SCHEDULE_MONTH, &SCHEDULE_WEEKDAY, &SCHEDULE_MONTHDAY}) {
    // A date field that matches everything is left out, whereas hour and minute are always
    // written, with "*" for any.
    if (item.*unit->field == -1) continue;
    sstring label = time_label(ctx, item, *unit);
    PROPAGATE(ctx);
    when += std::string(label.c_str()) + "; ";
  }
  sstring hour = time_label(ctx, item, SCHEDULE_HOUR);
  PROPAGATE(ctx);
  sstring minute = time_label(ctx, item, SCHEDULE_MINUTE);
  PROPAGATE(ctx);
  when += std::string(" at ") + hour.c_str() + ":" + minute.c_str();
  const char* which = "{SCHEDULER_CONFIGURATION}";
  sstring name = item.profile;
  if (item.profile == "*") {
    which = "{SCHEDULER_ALL_CONFIGURATIONS}";
  } else if (item.profile.starts_with("pattern:")) {
    which = "{SCHEDULER_SOME_CONFIGURATIONS}";
    name = item.profile.substr(8);
  }
  // The profile name is data: it goes in as literal text, escaped where written.
  sstring profiles = expand_schedule_label(ctx, which);
  PROPAGATE(ctx);
  const ScheduledActionLabel* offered = offered_action(item.action);
  // An action the editor does not offer has no label, so its text from the file is shown.
  sstring action = offered ? expand_schedule_label(ctx, offered->label) : item.action;
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td><td>\n"), html::text(when), html::raw("<br>"),
             html::text(action), html::raw(" - "), html::text(profiles));
  // Leaves out the name when the profile is "*", as the text for all profiles says enough. For a
  // pattern the name differs from the profile because its prefix was cut off, so even "pattern:*"
  // shows its "*".
  if (name != item.profile || item.profile != "*")
    write_html(ctx, html::raw(" <b>"), html::text(name), html::raw("</b>"));
  write_html(ctx, html::raw("\n"));
}

// The copy the editor works on, owning its elements.
struct WorkingCopy {
  // Raw pointers, each owned by this struct and deleted in its destructor.
  std::vector<TreeObject*> items;
  // Walks the shared list, so scheduler_lock must be held. Edits go to clones, and a form that
  // fails halfway leaves the schedule untouched.
  WorkingCopy() {
    for (const auto& item : schedule_items()) items.push_back(item->clone());
    editing = &items;
  }
  // The thread's pointer is cleared before the items go, so scheduled_actions_being_edited never
  // returns a list of deleted elements.
  ~WorkingCopy() {
    editing = nullptr;
    for (TreeObject* item : items) delete item;
  }
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;

  // Copies of the edited items become the schedule; the page still shows these.
  void commit() {
    // Each item is cloned again because the shared pointers will own what they get; handing over
    // the pointers in items would delete them twice. replace_schedule then swaps unchanged entries
    // for their old items, which keeps their running state.
    ScheduleItems fresh;
    for (TreeObject* item : items)
      fresh.emplace_back(static_cast<ScheduledItem*>(item->clone()));
    replace_schedule(std::move(fresh));
  }
};

// The hidden field that write_page puts in the form tells a post of the editor from a plain
// opening of the page.
bool posts_editor_form(thread_struct* ctx) {
  return !get_cgi_parameter(ctx, "using_scheduler").empty();
}

// Applies the editor's form under the locks held by the caller; saves the
// schedule when the form came with the login's token.
void apply_scheduler_form(thread_struct* ctx, WorkingCopy& copy) {
  if (!posts_editor_form(ctx)) return;
  // The token is checked before any edit is applied, so a refused form changes neither the copy
  // nor the file.
  if (!accept_posted_form_token(ctx)) {
    request_record(ctx).error_status = "403 Forbidden";
    RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN}", "scheduling");
    return;
  }
  apply_tree_editor_form(ctx, "scheduledaction");
  PROPAGATE(ctx);
  // Must come before the write, since write_schedule_file takes its entries from the process's
  // list and not from the copy.
  copy.commit();
  write_schedule_file(ctx);
  PROPAGATE(ctx);
}

// Names each value of the schedule that the editor shows only as written,
// with the file's line, above the editor.
void write_schedule_damage(thread_struct* ctx) {
  // After a save the line numbers already fit the new file, because write_schedule_file renumbers
  // the items as it writes one line for each.
  sstring path = schedule_path();
  for (const auto& item : schedule_items()) {
    for (const ScheduleDamage& damage : schedule_damage(*item)) {
      sstring field = expand_schedule_label(ctx, damage.field);
      PROPAGATE(ctx);
      set_html_text_variable(ctx, "PARAM1", path);
      PROPAGATE(ctx);
      set_html_text_variable(ctx, "PARAM2", sstring(std::to_string(damage.line).c_str()));
      PROPAGATE(ctx);
      set_html_text_variable(ctx, "PARAM3", field);
      PROPAGATE(ctx);
      set_html_text_variable(ctx, "PARAM4", damage.written);
      PROPAGATE(ctx);
      // A time field such as hour "24" gets the first text, as the entry never runs with it; an
      // action gets the second.
      write_expanded_between(ctx, html::raw("<p class=\"schedule_damage\"><b>"),
                             damage.never_due ? "{ERROR_SCHEDULE_VALUE_NOT_OFFERED}"
                                              : "{SCHEDULE_ACTION_NOT_OFFERED}",
                             html::raw("</b></p>\n"));
      PROPAGATE(ctx);
    }
  }
}

// The form encloses the menu button as well as the save button, so either one posts the edits
// along with the hidden marker and the token.
void write_page(thread_struct* ctx) {
  begin_html_page(ctx, "{SCHEDULER_TITLE}", TitleBar::Admin);
  PROPAGATE(ctx);
  write_schedule_damage(ctx);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<form method=\"POST\""), html::attribute("action", script_name(ctx)),
             html::raw(">\n<input type=\"hidden\" name=\"using_scheduler\" "
                       "value=\"using_scheduler\">\n"));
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
  // The tree name must be the one apply_scheduler_form passes and the treevar_ field names carry.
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
  // Raised once the page is complete: callers that check for a pending error then stop and write
  // nothing after it.
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

}  // namespace

// Null unless a WorkingCopy is alive on the calling thread.
std::vector<TreeObject*>* scheduled_actions_being_edited() { return editing; }

void write_scheduled_action_row(thread_struct* ctx, TreeObject& element, int index) {
  // The cast holds because the edited elements are clones of ScheduledItem objects.
  auto& item = static_cast<ScheduledItem&>(element);
  if (item.expanded) write_open_item(ctx, item, index);
  else write_closed_item(ctx, item);
}

// Under both locks the schedule is brought up to date, copied, edited by a posted form and shown.
// The exception is the menu button, which leads on to the main menu after the same save.
void write_scheduler_page(thread_struct* ctx) {
  require_administrator(ctx);
  PROPAGATE(ctx);
  RequestRecord& request = request_record(ctx);
  // The request needs its token before the form is written.
  if (request.form_token.empty()) {
    request.form_token = request_form_token(ctx);
    PROPAGATE(ctx);
  }
  {
    // Reading, editing and writing happen under one hold of the file lock, so another process
    // taking the same lock cannot change the schedule in between. It is taken before
    // scheduler_lock, and other code needing both should keep that order to avoid a deadlock.
    ScheduleFileLock file_lock(ctx);
    PROPAGATE(ctx);
    MutexLockHolder hold(ctx, &scheduler_lock);
    // Precedes the copy, so edits start from the file as it is now. By default the error of an
    // unreadable file is raised on each visit, which ends the request here instead of offering an
    // empty list to edit.
    reload_schedule(ctx);
    PROPAGATE(ctx);
    WorkingCopy copy;
    apply_scheduler_form(ctx, copy);
    PROPAGATE(ctx);
    // Tested after the form was applied, so leaving through the menu button also saves the edits.
    if (get_cgi_parameter(ctx, "cgionly_schedmainmenu").empty()) {
      write_page(ctx);
      return;
    }
  }
  // Reached with the block above closed, so the working copy is gone and the locks are released
  // before the menu is built.
  plan_wizard_page(ctx, "", "");
  generate_main_menu_page(ctx);
}
