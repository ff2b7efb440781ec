// report_element: ReportElement, one block of a view's page (a table of a
// database field, date graphs, a computed weekday or hour table, the search
// terms, a session report, the overview or the calendar): its stored settings,
// the view elements its type offers and those it shows, and its defaults. An
// element belongs to its view, which belongs to the configuration record of
// one unit of work; no lock.
#pragma once

#include <vector>

#include "core/sstring.h"

struct thread_struct;

// The fixed element types, in the order of the type menu; any other element
// type is "field:" + a database field name.
constexpr int REPORT_ELEMENT_TYPE_COUNT = 14;
extern const char* const REPORT_ELEMENT_TYPES[REPORT_ELEMENT_TYPE_COUNT];
enum ReportElementType {
  TYPE_DATE_GRAPH,
  TYPE_DAYS_OF_WEEK_COMPUTED,
  TYPE_AVERAGE_DAYS_OF_WEEK,
  TYPE_HOURS_OF_DAY_COMPUTED,
  TYPE_AVERAGE_HOURS_OF_DAY,
  TYPE_SEARCH_TERMS_COMPUTED,
  TYPE_SESSIONS_SUMMARY,
  TYPE_SESSIONS,
  TYPE_SESSION_PATHS,
  TYPE_ENTRY_PAGES,
  TYPE_EXIT_PAGES,
  TYPE_TIME_PER_PAGE,
  TYPE_OVERVIEW,
  TYPE_CALENDAR,
};

// Every view-element name an element can offer (57), in the order they are
// offered.
extern const char* const VIEW_ELEMENT_NAMES[];
extern const int VIEW_ELEMENT_NAME_COUNT;

class ReportElement {
 public:
  // Type "overview" with every setting at its default; filter "nofilters".
  explicit ReportElement(thread_struct* owner);
  // The given type with its defaults; filter "inherit".
  ReportElement(thread_struct* owner, const char* type);
  // Every stored field and both lists as they stand.
  ReportElement(const ReportElement&) = default;
  ReportElement& operator=(const ReportElement&) = delete;

  // Whether the type is the fixed type number.
  bool is(int type_number) const { return fixed_type == type_number; }
  // Whether the type is "field:" + the name of the database field playing the
  // standard role (an EntryFieldRole).
  bool is_role_field(int role) const { return (role_flags >> role) & 1u; }

  thread_struct* owner;
  sstring label = "Untitled";
  sstring type;
  int expanded = 0;
  sstring filter = "nofilters";  // page-descriptor text; "inherit": the view's
  int show = 1;                  // on pages for the browser
  int show_offline = 1;          // static pages, mailed views, command line
  sstring sort_by;
  int max_rows = 10;
  int max_rows_offline = 20;
  int max_depth_offline = 0;     // click depth of the static export
  std::vector<sstring> shown;      // stored
  std::vector<sstring> available;  // follows from the type, never stored

  // Derived from the type by init_available_elements.
  int fixed_type = -1;        // a ReportElementType, -1 for a field type
  bool field_type = false;    // "field:..."
  bool session_type = false;
  bool has_table = false;
  unsigned role_flags = 0;    // bit r: the type is the field of role r
  int database_field = -1;    // the field a "field:" type names, -1 when none

  int end_marker = 0;  // the reader's placeholder for "subview_end"
};

// The number of a fixed type, -1 for any other text.
int report_element_type_number(const sstring& type);
// Recomputes the derived flags, the database field and the available list from
// the type; with reset, the defaults (label, filter, visibility and sort order
// only without keep_settings), the default shown list, row limits and click
// depth. Errors of the field lookups stay pending (the lists may be partial).
void init_available_elements(ReportElement* element, bool reset, bool keep_settings);
// name when it is available; else the first available name whose label
// ({VIEW_ELEMENTS_<name>}) is name; else name.
sstring canonical_element_name(const ReportElement* element, const sstring& name);
bool is_element_available(const ReportElement* element, const sstring& name);
bool is_element_shown(const ReportElement* element, const sstring& name);
// Adds (once) or removes the canonical name in the shown list; availability is
// not tested. An empty name or one with a comma changes nothing: no view
// element is named so, and the stored list is joined by commas.
void set_element_shown(ReportElement* element, const sstring& name, bool on);
// A shown sort label ({SORT_BY_...}) turned back into its key.
void normalize_sort_order(ReportElement* element);
// The element's own database field; else the referrer field for the search
// terms, the date/time field for the date graph and the weekday and hour
// types; else -1.
int report_element_field(const ReportElement* element);
// The field whose items label the rows of a table element: its own field; the
// page field for the entry pages, exit pages and time per page, whose rows are
// pages; else 0, for tables whose rows carry labels of their own.
int table_item_field(const ReportElement* element);
// The row limit of the current output: online or offline (the globals
// record's live_output).
int max_table_rows(const ReportElement* element);
// The label of a view element, {VIEW_ELEMENTS_<name>} expanded.
sstring view_element_label(thread_struct* ctx, const sstring& name);
