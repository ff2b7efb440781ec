// report_element: the settings, available and shown view elements and defaults
// of report elements. Reads the configuration record and field roles of the
// element's owner; no shared state, no lock.
#include "reports/report_element.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "web/response_record.h"

// A name's position here is the number report_element_type_number returns for it, from 0 for
// "date_graph" to 13 for "calendar", so a reordering renumbers the types. Types that begin with
// "field:" are not listed and have no number.
const char* const REPORT_ELEMENT_TYPES[REPORT_ELEMENT_TYPE_COUNT] = {
    "date_graph",    "days_of_week_computed", "average_days_of_week", "hours_of_day_computed",
    "average_hours_of_day", "search_terms_computed", "sessions_summary", "sessions",
    "session_paths", "entry_pages", "exit_pages", "time_per_page", "overview", "calendar"};

// Every name build_available_list can add stands here too. canonical_element_name takes a name
// found here as it is; one missing here and not available for the element costs an expansion of
// each available label on every question.
const char* const VIEW_ELEMENT_NAMES[] = {
    "HitsColumn", "HitsPercentColumn", "HitsBarColumn", "HitsPieChart",
    "PageViewsColumn", "PageViewsPercentColumn", "PageViewsBarColumn", "PageViewsPieChart",
    "BytesColumn", "BytesPercentColumn", "BytesBarColumn", "BytesPieChart",
    "SessionsColumn", "SessionsPercentColumn", "SessionsBarColumn", "SessionsPieChart",
    "VisitorsColumn", "VisitorsPercentColumn", "VisitorsBarColumn", "VisitorsPieChart",
    "OnlyBottomLevelItems", "HitsBarGraph", "HitsCumulativeGraph", "HitsEquation",
    "PageViewsBarGraph", "PageViewsCumulativeGraph", "95thPercentileInfo", "BytesBarGraph",
    "BytesCumulativeGraph", "VisitorsBarGraph", "VisitorsCumulativeGraph", "TotalTimeColumn",
    "AverageTimeColumn", "DurationColumn", "StartTimeColumn", "EndTimeColumn",
    "VisitorIDColumn", "RowNumbers", "FilterCheckboxes", "ParenthesizedItems", "AveragesRow",
    "RemainderRow", "TotalsRow", "Weekdays", "DomainDescriptions", "Instructions", "Hints",
    "FieldLimits", "ViewMenu", "ViewSidebar", "ViewTitle", "ShowHideMenus",
    "ShowHideScopeCheckbox", "InfoBar", "AllOverviewData", "SortMenu", "MoreFewerAllLinks"};
const int VIEW_ELEMENT_NAME_COUNT = int(sizeof VIEW_ELEMENT_NAMES / sizeof VIEW_ELEMENT_NAMES[0]);

namespace {

// The roles whose fields an element type can be (is_role_field).
constexpr int FLAGGED_ROLES[] = {
    page_database_field,           host_database_field,         day_of_week_database_field,
    hour_of_day_database_field,    week_of_year_database_field, referrer_database_field,
    date_time_database_field,      web_browser_database_field,  operating_system_database_field,
    domain_description_database_field, referrer_description_database_field,
    search_phrase_database_field};

// The sort keys and the labels they are shown as, in the order they are tried.
constexpr const char* SORT_KEYS[][2] = {
    {"entries", "{SORT_BY_ENTRIES}"},
    {"bandwidth", "{SORT_BY_BANDWIDTH}"},
    {"page_views", "{SORT_BY_PAGE_VIEWS}"},
    {"visitors", "{SORT_BY_VISITORS}"},
    {"chronologically", "{SORT_BY_CHRONOLOGICALLY}"},
    {"alphabetically", "{SORT_BY_ALPHABETICALLY}"},
    {"reverse_chronologically", "{SORT_BY_REVERSE_CHRONOLOGICALLY}"},
    {"visitor_id", "{SORT_BY_VISITOR_ID}"},
    {"duration", "{SORT_BY_DURATION}"},
    {"total_time_spent", "{SORT_BY_TOTAL_TIME_SPENT}"},
    {"average_time_spent", "{SORT_BY_AVERAGE_TIME_SPENT}"},
};

// What the profile counts, as the element rules ask it.
struct Counting {
  // True only for what can really be shown: an option that is on but lacks its field in the log or
  // database counts as false.
  bool hits, page_views, bandwidth, visitors;
};

// Hits and page views follow their options alone. Bandwidth also needs a log field of type "size",
// and visitors a database field in the visitor id role. With count_bandwidth set and no such log
// field, bandwidth is false and no Bytes name is offered.
Counting counting_of(thread_struct* ctx) {
  const config_struct* config = ctx->config;
  const int* roles = field_roles_of(ctx)->entry_field_indices;
  // The values are matched by position, so their order must stay that of Counting's members.
  return {config->count_hits != 0, config->count_page_views != 0,
          config->count_bandwidth != 0 && find_log_field_index_by_type(ctx, sstring("size")) >= 0,
          config->count_visitors != 0 && roles[visitor_id_database_field] >= 0};
}

// Works out from the type string everything the list builders ask about, so it must run before
// them and again after a change of type.
void derive_type_flags(ReportElement* e) {
  thread_struct* ctx = e->owner;
  e->fixed_type = report_element_type_number(e->type);
  e->field_type = e->type.starts_with("field:");
  e->session_type = e->is(TYPE_SESSIONS_SUMMARY) || e->is(TYPE_SESSION_PATHS) ||
                    e->is(TYPE_ENTRY_PAGES) || e->is(TYPE_EXIT_PAGES) ||
                    e->is(TYPE_TIME_PER_PAGE) || e->is(TYPE_SESSIONS);
  // Means rows of items, not merely output: the sessions list, entry and exit pages and time per
  // page count as tables although they are session types. A type that is not recognised counts as
  // one as well.
  e->has_table = !(e->is(TYPE_SESSIONS_SUMMARY) || e->is(TYPE_SESSION_PATHS) ||
                   e->is(TYPE_DATE_GRAPH) || e->is(TYPE_OVERVIEW) || e->is(TYPE_CALENDAR));
  // Cleared before the early returns, so that an element changed from a field type to a fixed one
  // keeps no role or field of its former type.
  e->role_flags = 0;
  e->database_field = -1;
  if (!e->field_type) return;
  // Skips the 6 characters of "field:", so "field:page" looks up the database field "page".
  sstring name(e->type.c_str() + 6);
  e->database_field = find_database_field_index(ctx, name);
  // An unknown field leaves the index at -1 and no role set. The element is still a field type and
  // gets the general defaults, such as 10 and 20 rows.
  if (e->database_field < 0) return;
  const int* roles = field_roles_of(ctx)->entry_field_indices;
  // One field can hold several roles, so each match sets its own bit and the loop goes on. A role
  // without a field has a negative index and cannot match here. The shift needs role numbers below
  // the bit width of unsigned int.
  for (int role : FLAGGED_ROLES)
    if (roles[role] == e->database_field) e->role_flags |= 1u << role;
}

// Whether the element's field comes from a log field of a hierarchical kind.
bool has_hierarchical_field(const ReportElement* e) {
  // Covers the fixed types as well, as derive_type_flags leaves their field at -1.
  if (e->database_field < 0) return false;
  const LogFieldInfo* log_field = log_field_of_database_field(e->owner, e->database_field);
  if (!log_field) return false;
  for (const char* type : {"page", "url", "date/time", "host", "hierarchical"})
    if (log_field->type == type) return true;
  return false;
}

// A group goes in whole or not at all, behind what the list already holds. Names already present
// are not looked for.
void append_names(std::vector<sstring>& list, std::initializer_list<const char*> names, bool when) {
  if (!when) return;
  for (const char* name : names) list.emplace_back(name);
}

// Needs the flags of derive_type_flags. The order of the list matters: canonical_element_name
// tries the labels in this order, and the first match wins.
void build_available_list(ReportElement* e, const Counting& c) {
  std::vector<sstring>& a = e->available;
  a.clear();
  bool date_graph = e->is(TYPE_DATE_GRAPH), overview = e->is(TYPE_OVERVIEW),
       calendar = e->is(TYPE_CALENDAR), session = e->session_type;
  // The measure columns ruled by the profile's counts. Session types are left out here because the
  // lines below give them their own selection.
  bool columns = !date_graph && !overview && !calendar && !session;
  append_names(a, {"HitsColumn", "HitsPercentColumn", "HitsBarColumn", "HitsPieChart"},
               c.hits && columns);
  append_names(a, {"PageViewsColumn", "PageViewsPercentColumn", "PageViewsBarColumn",
                   "PageViewsPieChart"}, c.page_views && columns);
  // The sessions list offers page view columns whether or not the profile counts page views. The
  // group above excludes session types, so the names are not added twice.
  append_names(a, {"PageViewsColumn", "PageViewsPercentColumn", "PageViewsBarColumn",
                   "PageViewsPieChart"}, e->is(TYPE_SESSIONS));
  append_names(a, {"BytesColumn", "BytesPercentColumn", "BytesBarColumn", "BytesPieChart"},
               c.bandwidth && columns);
  bool entry_exit = e->is(TYPE_ENTRY_PAGES) || e->is(TYPE_EXIT_PAGES);
  // Time per page gets the session count alone; entry and exit pages get its percentage, bar and
  // pie as well.
  append_names(a, {"SessionsColumn"}, entry_exit || e->is(TYPE_TIME_PER_PAGE));
  append_names(a, {"SessionsPercentColumn", "SessionsBarColumn", "SessionsPieChart"}, entry_exit);
  append_names(a, {"VisitorsColumn", "VisitorsPercentColumn", "VisitorsBarColumn",
                   "VisitorsPieChart"},
               c.visitors && columns && !e->is(TYPE_SEARCH_TERMS_COMPUTED));
  append_names(a, {"OnlyBottomLevelItems"}, date_graph);
  append_names(a, {"HitsBarGraph", "HitsCumulativeGraph", "HitsEquation"}, date_graph && c.hits);
  append_names(a, {"PageViewsBarGraph", "PageViewsCumulativeGraph"}, date_graph && c.page_views);
  append_names(a, {"95thPercentileInfo", "BytesBarGraph", "BytesCumulativeGraph"},
               date_graph && c.bandwidth);
  append_names(a, {"VisitorsBarGraph", "VisitorsCumulativeGraph"}, date_graph && c.visitors);
  append_names(a, {"TotalTimeColumn", "AverageTimeColumn"}, e->is(TYPE_TIME_PER_PAGE));
  append_names(a, {"DurationColumn", "StartTimeColumn", "EndTimeColumn", "VisitorIDColumn"},
               e->is(TYPE_SESSIONS));
  // Rows are numbered in tables only: not in the sessions summary or the
  // paths through the site.
  append_names(a, {"RowNumbers"}, e->has_table);
  // Decided by the "field:" prefix alone, so an element whose field was not found is offered these
  // too.
  append_names(a, {"FilterCheckboxes", "ParenthesizedItems"}, e->field_type);
  // Narrower than has_table: the two average types are tables, yet they are offered no averages
  // row.
  bool averages = !date_graph && !e->is(TYPE_AVERAGE_DAYS_OF_WEEK) &&
                  !e->is(TYPE_AVERAGE_HOURS_OF_DAY) && !e->is(TYPE_SESSIONS_SUMMARY) &&
                  !e->is(TYPE_SESSION_PATHS) && !overview && !calendar;
  append_names(a, {"AveragesRow"}, averages);
  // The date graph already has this name from above, and averages is false for it, so the name
  // comes in once.
  append_names(a, {"OnlyBottomLevelItems"}, averages && has_hierarchical_field(e));
  append_names(a, {"RemainderRow", "TotalsRow"}, e->has_table);
  append_names(a, {"Weekdays"}, e->is_role_field(date_time_database_field));
  append_names(a, {"DomainDescriptions"}, e->is_role_field(host_database_field));
  append_names(a, {"Instructions", "Hints", "FieldLimits", "ViewMenu", "ViewSidebar", "ViewTitle",
                   "ShowHideMenus", "ShowHideScopeCheckbox", "InfoBar"}, true);
  append_names(a, {"AllOverviewData"}, overview);
  // The sessions summary has no rows to order, the paths keep the most
  // sessions first, and entry and exit pages always list the most sessions
  // first: a sort menu would change nothing there.
  append_names(a, {"SortMenu"}, !overview && !calendar && !e->is(TYPE_SESSION_PATHS) &&
                                    !e->is(TYPE_SESSIONS_SUMMARY) && !entry_exit);
  // Session paths keep these links although they have no table, so has_table cannot be the test
  // here.
  append_names(a, {"MoreFewerAllLinks"},
               !overview && !calendar && !e->is(TYPE_SESSIONS_SUMMARY) && !date_graph);
}

// Leaves the shown list and the row limits alone; init_available_elements sets those separately,
// even when the settings are kept.
void reset_settings(ReportElement* e, const Counting& c) {
  e->expanded = 0;
  e->label = "Untitled";
  e->filter = "nofilters";
  e->show = 1;
  e->show_offline = e->is(TYPE_SESSION_PATHS) ? 0 : 1;
  // Elements whose rows are moments or periods start in time order, whether they are computed
  // types or fields in one of the three cyclic roles. A date/time field is not among them and
  // starts by count.
  bool by_time = e->is(TYPE_DAYS_OF_WEEK_COMPUTED) || e->is(TYPE_AVERAGE_DAYS_OF_WEEK) ||
                 e->is(TYPE_HOURS_OF_DAY_COMPUTED) || e->is(TYPE_AVERAGE_HOURS_OF_DAY) ||
                 e->is(TYPE_DATE_GRAPH) || e->is_role_field(day_of_week_database_field) ||
                 e->is_role_field(hour_of_day_database_field) ||
                 e->is_role_field(week_of_year_database_field);
  // The last choice is "entries" even when hits are not counted, so sort_by is never left empty.
  if (e->is(TYPE_TIME_PER_PAGE)) e->sort_by = "total_time_spent";
  else if (by_time) e->sort_by = "chronologically";
  else e->sort_by = c.page_views ? "page_views" : "entries";
}

// The default shown list: the candidates in order, those available only.
void build_default_shown_list(ReportElement* e, const Counting& c) {
  std::vector<sstring> wanted;
  bool date_graph = e->is(TYPE_DATE_GRAPH), overview = e->is(TYPE_OVERVIEW),
       time_per_page = e->is(TYPE_TIME_PER_PAGE), paths = e->is(TYPE_SESSION_PATHS),
       entry_exit = e->is(TYPE_ENTRY_PAGES) || e->is(TYPE_EXIT_PAGES);
  append_names(wanted, {"ViewSidebar"}, true);
  // Looser than the columns test of build_available_list: the calendar and the sessions summary
  // pass here, but their available lists hold no count columns, so the filter at the end drops the
  // names again.
  bool count_columns = !date_graph && !time_per_page && !overview && !entry_exit && !paths;
  append_names(wanted, {"PageViewsColumn", "PageViewsBarColumn", "PageViewsPieChart"},
               count_columns && c.page_views);
  // Hits stand in when page views are not counted. A profile that counts both starts with the page
  // view columns, while the hits columns remain available.
  append_names(wanted, {"HitsColumn", "HitsBarColumn", "HitsPieChart"},
               count_columns && !c.page_views && c.hits);
  append_names(wanted, {"BytesColumn", "BytesPieChart"},
               c.bandwidth && !date_graph && !time_per_page && !overview && !entry_exit);
  append_names(wanted, {"SessionsColumn"}, entry_exit || time_per_page);
  append_names(wanted, {"VisitorsColumn"},
               c.visitors && !date_graph && !overview && !e->is(TYPE_SESSIONS_SUMMARY) && !paths &&
                   !e->is(TYPE_CALENDAR));
  // The profile's own counting options, not what the log allows.
  const config_struct* config = e->owner->config;
  append_names(wanted, {"HitsColumn", "HitsBarColumn"},
               !config->count_page_views && !config->count_bandwidth && !config->count_visitors);
  append_names(wanted, {"HitsBarGraph", "HitsCumulativeGraph", "HitsEquation"}, date_graph && c.hits);
  // The reverse of the columns' preference: a date graph starts with hits, and with page views
  // only when hits are not counted.
  append_names(wanted, {"PageViewsBarGraph", "PageViewsCumulativeGraph"},
               date_graph && !c.hits && c.page_views);
  // Asked for without looking at the counts: without bandwidth or visitors the name is not
  // available, and the filter below removes it.
  append_names(wanted, {"BytesBarGraph", "VisitorsBarGraph"}, date_graph);
  append_names(wanted, {"TotalTimeColumn", "AverageTimeColumn"}, time_per_page);
  append_names(wanted, {"VisitorIDColumn", "DurationColumn"}, e->is(TYPE_SESSIONS));
  append_names(wanted, {"RowNumbers"}, !date_graph && !paths && !overview);
  append_names(wanted, {"AveragesRow"},
               e->is_role_field(day_of_week_database_field) ||
                   e->is_role_field(hour_of_day_database_field) ||
                   e->is_role_field(week_of_year_database_field) ||
                   e->is_role_field(date_time_database_field));
  append_names(wanted, {"OnlyBottomLevelItems"}, date_graph);
  append_names(wanted, {"Weekdays"}, e->is_role_field(date_time_database_field));
  append_names(wanted, {"DomainDescriptions"}, e->is_role_field(host_database_field));
  append_names(wanted, {"RemainderRow", "TotalsRow", "MoreFewerAllLinks"}, e->has_table);
  append_names(wanted, {"Instructions", "Hints", "FieldLimits", "ShowHideMenus", "InfoBar"}, true);
  append_names(wanted, {"SortMenu"}, !overview && !paths);
  append_names(wanted, {"MoreFewerAllLinks"}, paths);
  e->shown.clear();
  // Keeps the order of the candidates, not that of the available list, which must already be built
  // for the same type and counts.
  for (const sstring& name : wanted)
    if (std::find(e->available.begin(), e->available.end(), name) != e->available.end())
      e->shown.push_back(name);
}

// The first matching branch decides, so a field with several roles takes the limits of the
// earliest one. Hours and weekdays get room for each value, 24 and 7, both live and offline.
void set_row_limits(ReportElement* e) {
  // The live limit comes first, the offline one second; max_table_rows chooses between them.
  auto limits = [e](int online, int offline) {
    e->max_rows = online;
    e->max_rows_offline = offline;
  };
  if (e->is_role_field(hour_of_day_database_field) || e->is(TYPE_HOURS_OF_DAY_COMPUTED) ||
      e->is(TYPE_AVERAGE_HOURS_OF_DAY))
    limits(24, 24);
  else if (e->is_role_field(week_of_year_database_field))
    limits(52, 52);
  else if (e->is_role_field(day_of_week_database_field) || e->is(TYPE_DAYS_OF_WEEK_COMPUTED) ||
           e->is(TYPE_AVERAGE_DAYS_OF_WEEK))
    limits(7, 7);
  else if (e->is_role_field(page_database_field))
    limits(10, 10);
  else if (e->is_role_field(host_database_field) || e->is_role_field(referrer_database_field))
    limits(10, 30);
  else if (e->is_role_field(web_browser_database_field) ||
           e->is_role_field(operating_system_database_field))
    limits(10, 10);
  else if (e->is_role_field(search_phrase_database_field) ||
           e->is_role_field(domain_description_database_field) ||
           e->is_role_field(referrer_description_database_field) ||
           e->is(TYPE_SEARCH_TERMS_COMPUTED))
    limits(10, 50);
  else if (e->is(TYPE_SESSION_PATHS))
    limits(10, 10);
  else
    limits(10, 20);
  e->max_depth_offline = e->is(TYPE_CALENDAR) ? 1 : 0;
}

}  // namespace

// The owner must already have its configuration record, since the defaults are worked out here
// from its counting options and field roles. The filter stays at "nofilters".
ReportElement::ReportElement(thread_struct* owner) : owner(owner), type("overview") {
  init_available_elements(this, true, false);
}

// The type is not checked. An unknown one gets neither a type number nor a field, and is then
// treated as a plain table with the measure columns.
ReportElement::ReportElement(thread_struct* owner, const char* type) : owner(owner), type(type) {
  init_available_elements(this, true, false);
  // Must follow the initialisation, which writes "nofilters" into the filter.
  filter = "inherit";
}

// The comparison is exact. Field types and unknown names give -1.
int report_element_type_number(const sstring& type) {
  for (int i = 0; i < REPORT_ELEMENT_TYPE_COUNT; i++)
    if (type == REPORT_ELEMENT_TYPES[i]) return i;
  return -1;
}

// Without reset only the flags and the available list are renewed, so the shown list may hold
// names that are no longer available; is_element_shown passes over them. keep_settings matters
// only together with reset: it saves label, filter, sorting and the show options, but the shown
// list and row limits still return to their defaults.
void init_available_elements(ReportElement* element, bool reset, bool keep_settings) {
  derive_type_flags(element);
  Counting counting = counting_of(element->owner);
  build_available_list(element, counting);
  if (!reset) return;
  if (!keep_settings) reset_settings(element, counting);
  // Must come after build_available_list, because only available names are let through.
  build_default_shown_list(element, counting);
  set_row_limits(element);
}

// "HitsColumn" is looked up as {VIEW_ELEMENTS_HitsColumn}. The result is empty when an error is
// pending.
sstring view_element_label(thread_struct* ctx, const sstring& name) {
  const char* label = expand_text(ctx, sstring("{VIEW_ELEMENTS_") + name + "}");
  PROPAGATE(ctx, sstring());
  return label;
}

// Accepts a view element's name or its label in the current language, trying the cheap comparisons
// first. A text that matches nothing comes back unchanged, so the result alone does not tell
// whether the element exists; is_element_available does.
sstring canonical_element_name(const ReportElement* element, const sstring& name) {
  const std::vector<sstring>& available = element->available;
  if (std::find(available.begin(), available.end(), name) != available.end()) return name;
  // A view-element name is its own canonical name; only a label needs the
  // labels expanded (every cell of every row asks by name).
  if (std::any_of(VIEW_ELEMENT_NAMES, VIEW_ELEMENT_NAMES + VIEW_ELEMENT_NAME_COUNT,
                  [&](const char* known) { return name == known; }))
    return name;
  // When two available elements have the same label, the earlier one in the list is meant.
  for (const sstring& candidate : available) {
    sstring label = view_element_label(element->owner, candidate);
    // The name is returned as it was given, with the error still pending for the caller.
    PROPAGATE(element->owner, name);
    if (label == name) return candidate;
  }
  return name;
}

// A known name can still be unavailable: "FilterCheckboxes" is false for the overview, which is
// not a field type.
bool is_element_available(const ReportElement* element, const sstring& name) {
  sstring canonical = canonical_element_name(element, name);
  const std::vector<sstring>& available = element->available;
  return std::find(available.begin(), available.end(), canonical) != available.end();
}

// Both lists must hold the name. If bandwidth stops being counted, "BytesColumn" may stay in the
// shown list but is reported as hidden, and it returns once bandwidth is counted again and the
// available list renewed.
bool is_element_shown(const ReportElement* element, const sstring& name) {
  if (!is_element_available(element, name)) return false;
  sstring canonical = canonical_element_name(element, name);
  return std::find(element->shown.begin(), element->shown.end(), canonical) != element->shown.end();
}

// Availability is not checked, so an element can be switched on before it is available;
// is_element_shown hides it until then. Switching on a name already in the list changes nothing.
void set_element_shown(ReportElement* element, const sstring& name, bool on) {
  sstring canonical = canonical_element_name(element, name);
  // An empty name, or one with a comma in it, is ignored without an error and the list stays as it
  // was.
  if (canonical.empty() || strchr(canonical.c_str(), ',')) return;
  std::vector<sstring>& shown = element->shown;
  auto found = std::find(shown.begin(), shown.end(), canonical);
  if (on && found == shown.end()) shown.push_back(canonical);
  if (!on && found != shown.end()) shown.erase(found);
}

// Turns a sort order given as a menu label into its key. A value that equals no label, such as a
// key already in place or a label of another language, is left unchanged.
void normalize_sort_order(ReportElement* element) {
  // The labels as the menus showed them: "by hits" names the entries.
  set_entry_name_variable(element->owner);
  PROPAGATE(element->owner);
  // If two labels read the same in the current language, the key listed first is taken.
  for (const auto& [key, label] : SORT_KEYS) {
    const char* text = expand_text(element->owner, label);
    PROPAGATE(element->owner);
    if (element->sort_by == text) {
      element->sort_by = key;
      return;
    }
  }
}

// The database field the element's figures come from, or -1 for types without one, such as the
// overview and the session types. A role's index can itself be negative when the profile has no
// such field, so callers must test the result in either case.
int report_element_field(const ReportElement* element) {
  if (element->database_field >= 0) return element->database_field;
  const int* roles = field_roles_of(element->owner)->entry_field_indices;
  // Search terms have no field of their own here; they are tied to the referrer field.
  if (element->is(TYPE_SEARCH_TERMS_COMPUTED)) return roles[referrer_database_field];
  if (element->is(TYPE_DAYS_OF_WEEK_COMPUTED) || element->is(TYPE_AVERAGE_DAYS_OF_WEEK) ||
      element->is(TYPE_HOURS_OF_DAY_COMPUTED) || element->is(TYPE_AVERAGE_HOURS_OF_DAY) ||
      element->is(TYPE_DATE_GRAPH))
    return roles[date_time_database_field];
  return -1;
}

// Unlike report_element_field this never returns a negative index: 0 is the fallback. With the
// page field at 3, entry pages give 3; without a page field they give 0, as the search terms do
// even when a referrer field exists.
int table_item_field(const ReportElement* element) {
  if (element->database_field >= 0) return element->database_field;
  int page_field = field_roles_of(element->owner)->entry_field_indices[page_database_field];
  bool page_rows =
      element->is(TYPE_ENTRY_PAGES) || element->is(TYPE_EXIT_PAGES) || element->is(TYPE_TIME_PER_PAGE);
  return page_rows && page_field >= 0 ? page_field : 0;
}

// A host table shows at most 10 rows in live output and 30 otherwise, unless its limits were
// changed after set_row_limits.
int max_table_rows(const ReportElement* element) {
  return response_record(element->owner).live_output ? element->max_rows : element->max_rows_offline;
}
