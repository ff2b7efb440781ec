// default_views: the default view list of a profile. Reads the field model,
// field roles and options of the calling context; replaces its view list. No
// lock.
#include "reports/default_views.h"

#include <string>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/request_values.h"
#include "core/thread_struct.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/post_config.h"
#include "database/xref_group.h"
#include "reports/view.h"
#include "web/request_plan.h"

namespace {

// Shared by the top-ten element and the separate view, so both list the same broken links.
constexpr const char* BROKEN_LINKS_FILTER = "incremental,singlefilter:server response:404";

// A negative index means that the profile has no field in this role; callers test for it before
// they use the index.
int role_field(thread_struct* ctx, int role) {
  return field_roles_of(ctx)->entry_field_indices[role];
}

// Page and server response fields held together by a cross-reference group.
bool broken_links_possible(thread_struct* ctx) {
  int page = role_field(ctx, page_database_field);
  int response = role_field(ctx, response_database_field);
  if (page < 0 || response < 0) return false;
  // Both fields must be in the same group; a page in one group and a response in another do not
  // count.
  for (const XrefGroup& group : field_model_of(ctx)->xref_groups)
    if (xref_group_has_field(group, page) && xref_group_has_field(group, response)) return true;
  return false;
}

// Needs the session option on, no "tsi" value of "f" in the request, and date/time, page and
// visitor fields all present.
bool sessions_possible(thread_struct* ctx) {
  return ctx->config->track_session_information && get_cgi_parameter(ctx, "tsi") != "f" &&
         role_field(ctx, date_time_database_field) >= 0 && role_field(ctx, page_database_field) >= 0 &&
         role_field(ctx, visitor_id_database_field) >= 0;
}

// With an error pending it returns an empty string, so callers check for errors before they go on
// with the result.
sstring expanded(thread_struct* ctx, const char* text) {
  const char* result = expand_text(ctx, text);
  PROPAGATE(ctx, sstring());
  return result;
}

// Builds the language key from the type's own name: a type named date_graph is looked up as
// {SUBVIEW_TYPE_date_graph}.
sstring type_label(thread_struct* ctx, int type_number) {
  return expanded(ctx, (std::string("{SUBVIEW_TYPE_") + REPORT_ELEMENT_TYPES[type_number] + "}").c_str());
}

// An element type made of "field:" and the field's name, such as "field:page", shows that field's
// table.
sstring field_type(thread_struct* ctx, int field) {
  sstring name = database_field_name(ctx, field);
  PROPAGATE(ctx, sstring());
  return sstring("field:") + name;
}

// The top-ten view's variant of a new element.
void append_top_ten_element(thread_struct* ctx, View* view, const sstring& type, const sstring& label,
                            std::initializer_list<const char*> also_shown, const char* filter = nullptr) {
  auto* e = new ReportElement(ctx, type.c_str());
  // The element joins the view before the error check, so an error raised while it is made does
  // not lose the pointer.
  view->elements.push_back(e);
  PROPAGATE(ctx);
  e->label = label;
  for (const char* name : {"HitsPieChart", "PageViewsPieChart", "BytesPieChart", "MoreFewerAllLinks",
                           "RemainderRow", "TotalsRow", "Instructions"})
    set_element_shown(e, name, false);
  set_element_shown(e, "FieldLimits", true);
  for (const char* name : {"ViewMenu", "SortMenu", "HitsEquation"}) set_element_shown(e, name, false);
  // Must come after the switches above, since the names in also_shown override what was just
  // hidden.
  for (const char* name : also_shown) set_element_shown(e, name, true);
  if (filter) e->filter = filter;
  // Hours of the day and weeks of the year keep the row limit they were made with; ten rows would
  // cut off most of the 24 hours.
  if (!e->is_role_field(hour_of_day_database_field) && !e->is_role_field(week_of_year_database_field))
    e->max_rows = 10;
}

// Builds one view holding many elements, in the order they are appended: the date graph, one or
// more tables per field, then the session tables. The view enters the list while still empty, so
// an error on the way leaves a partly filled view there.
void build_top_ten_view(thread_struct* ctx, bool broken_links, bool sessions) {
  auto* view = new View(ctx);
  view_list(ctx->config).push_back(view);
  view->name = expanded(ctx, "{TOP_TEN_LISTS_VIEW_NAME}");
  PROPAGATE(ctx);
  if (role_field(ctx, date_time_database_field) >= 0) {
    append_top_ten_element(ctx, view, "date_graph", type_label(ctx, TYPE_DATE_GRAPH), {});
    PROPAGATE(ctx);
  }
  int count = database_field_count(ctx->globals);
  for (int field = 0; field < count; field++) {
    if (field == role_field(ctx, visitor_id_database_field)) continue;
    sstring type = field_type(ctx, field);
    PROPAGATE(ctx);
    // The page field gives two tables, one of bottom-level items only and one without that
    // restriction, and a third for broken links when the caller found them possible.
    if (field == role_field(ctx, page_database_field)) {
      append_top_ten_element(ctx, view, type, expanded(ctx, "{TOP_PAGES_HEADING}"), {"OnlyBottomLevelItems"});
      PROPAGATE(ctx);
      append_top_ten_element(ctx, view, type, expanded(ctx, "{VIEW_LABEL_FOR_FIELD_page}"), {});
      PROPAGATE(ctx);
      if (broken_links) {
        append_top_ten_element(ctx, view, type, expanded(ctx, "{BROKEN_LINKS_HEADING}"),
                               {"OnlyBottomLevelItems", "FieldLimits"}, BROKEN_LINKS_FILTER);
        PROPAGATE(ctx);
      }
    } else if (field == role_field(ctx, date_time_database_field)) {
      // The date/time field gets only the list of its bottom-level items here; the graph above
      // already covers it as a whole.
      append_top_ten_element(ctx, view, type, expanded(ctx, "{TOP_DAYS_HEADING}"), {"OnlyBottomLevelItems"});
      PROPAGATE(ctx);
    } else {
      sstring label = field_view_label(ctx, field);
      PROPAGATE(ctx);
      append_top_ten_element(ctx, view, type, label, {});
      PROPAGATE(ctx);
    }
  }
  // The four elements below depend on session data, so without it the view ends with the field
  // tables.
  if (!sessions) return;
  const struct {
    const char* type;
    const char* label;
  } session_elements[] = {{"entry_pages", "{ENTRY_PAGES_HEADING}"},
                          {"exit_pages", "{EXIT_PAGES_HEADING}"},
                          {"time_per_page", "{TIME_PER_PAGE_HEADING}"},
                          {"sessions", "{SESSIONS_HEADING}"}};
  for (const auto& s : session_elements) {
    append_top_ten_element(ctx, view, s.type, expanded(ctx, s.label), {});
    PROPAGATE(ctx);
  }
}

}  // namespace

// A suppressBottom of 0 lets every level pass; otherwise it is the deepest level that passes. With
// 3, level 3 passes and level 4 does not.
bool date_field_keeps_level(thread_struct* ctx, int level) {
  int field = role_field(ctx, date_time_database_field);
  if (field < 0) return false;
  int bottom = (*field_model_of(ctx)->database_fields)[size_t(field)]->suppressBottom;
  return bottom == 0 || bottom >= level;
}

// Appends a view with a single element, both under the same label. The argument is either one of
// the DEFAULT_VIEW_ constants or, in the default case, a field index. type_number is read only for
// DEFAULT_VIEW_OF_TYPE, which is why callers pass 0 with the others.
void default_report_element(thread_struct* ctx, int type_number, int argument) {
  // Returning without an error lets create_default_views ask for this view without testing first.
  if (argument == DEFAULT_VIEW_BROKEN_LINKS && !broken_links_possible(ctx)) return;
  sstring label, type;
  switch (argument) {
    case DEFAULT_VIEW_OF_TYPE:
      label = type_label(ctx, type_number);
      type = REPORT_ELEMENT_TYPES[type_number];
      break;
    case DEFAULT_VIEW_TOP_PAGES:
      label = expanded(ctx, "{TOP_PAGES_HEADING}");
      type = field_type(ctx, role_field(ctx, page_database_field));
      break;
    case DEFAULT_VIEW_TOP_DAYS:
      label = expanded(ctx, "{TOP_DAYS_HEADING}");
      type = field_type(ctx, role_field(ctx, date_time_database_field));
      break;
    case DEFAULT_VIEW_BROKEN_LINKS:
      label = expanded(ctx, "{BROKEN_LINKS_HEADING}");
      type = field_type(ctx, role_field(ctx, page_database_field));
      break;
    default:
      // The page field takes its label from a language text of its own, the same one the top-ten
      // view uses.
      label = argument == role_field(ctx, page_database_field)
                  ? expanded(ctx, "{VIEW_LABEL_FOR_FIELD_page}")
                  : field_view_label(ctx, argument);
      PROPAGATE(ctx);
      type = field_type(ctx, argument);
  }
  // Covers the label and type of every case before anything is allocated, so a failed text adds no
  // view.
  PROPAGATE(ctx);
  auto* view = new View(ctx);
  view->name = label;
  view_list(ctx->config).push_back(view);
  auto* e = new ReportElement(ctx, type.c_str());
  view->elements.push_back(e);
  PROPAGATE(ctx);
  e->label = label;
  // These three list single items instead of the levels of the hierarchy.
  if (argument == DEFAULT_VIEW_TOP_PAGES || argument == DEFAULT_VIEW_TOP_DAYS ||
      argument == DEFAULT_VIEW_BROKEN_LINKS)
    set_element_shown(e, "OnlyBottomLevelItems", true);
  if (argument == DEFAULT_VIEW_BROKEN_LINKS) {
    set_element_shown(e, "FieldLimits", true);
    e->filter = BROKEN_LINKS_FILTER;
  }
}

// Replaces the view list; the order of the calls below is the order of the views. Each call may
// leave an error pending, and the check after it stops the build with the views made so far still
// in the list.
void create_default_views(thread_struct* ctx) {
  clear_view_list(ctx);
  // The fields are set up before their roles and groups are read below. A false result ends the
  // build only if an error is pending.
  if (!set_up_fields_and_formats(ctx, wizard_position(ctx))) PROPAGATE(ctx);
  bool broken_links = broken_links_possible(ctx);
  bool sessions = sessions_possible(ctx);
  int date_time = role_field(ctx, date_time_database_field);
  // The calendar is added, as the first view, only when the request carries this value as "t".
  if (date_time >= 0 && get_cgi_parameter(ctx, "cgionly_xref_datetime") == "t") {
    default_report_element(ctx, TYPE_CALENDAR, DEFAULT_VIEW_OF_TYPE);
    PROPAGATE(ctx);
  }
  default_report_element(ctx, TYPE_OVERVIEW, DEFAULT_VIEW_OF_TYPE);
  PROPAGATE(ctx);
  int page_log = field_roles_of(ctx)->derived_field_indices[page_log_field];
  if (page_log >= 0) {
    // Done before the top-ten and page views are built, so that their labels are expanded with the
    // log field's name already in FIELD_NAME_page. The name goes through protect_from_expansion
    // because it becomes part of expanded text.
    char* name = protect_from_expansion(ctx, log_field_name(ctx, page_log).c_str());
    PROPAGATE(ctx);
    set_language_variable(ctx, "FIELD_NAME_page", name);
    PROPAGATE(ctx);
  }
  build_top_ten_view(ctx, broken_links, sessions);
  PROPAGATE(ctx);
  int count = database_field_count(ctx->globals);
  for (int field = 0; field < count; field++) {
    if (field == role_field(ctx, visitor_id_database_field)) continue;
    // The page field ends up with up to three views: top pages, broken links where possible, and
    // the plain field view added further down for every field but the visitor one.
    if (field == role_field(ctx, page_database_field)) {
      default_report_element(ctx, 0, DEFAULT_VIEW_TOP_PAGES);
      PROPAGATE(ctx);
      default_report_element(ctx, 0, DEFAULT_VIEW_BROKEN_LINKS);
      PROPAGATE(ctx);
    }
    if (field == date_time) {
      default_report_element(ctx, TYPE_DATE_GRAPH, DEFAULT_VIEW_OF_TYPE);
      PROPAGATE(ctx);
      default_report_element(ctx, 0, DEFAULT_VIEW_TOP_DAYS);
      PROPAGATE(ctx);
    }
    default_report_element(ctx, 0, field);
    PROPAGATE(ctx);
    // Placed here so that the search terms follow directly after the referrer view they belong
    // with.
    if (field == role_field(ctx, referrer_database_field)) {
      default_report_element(ctx, TYPE_SEARCH_TERMS_COMPUTED, DEFAULT_VIEW_OF_TYPE);
      PROPAGATE(ctx);
    }
    if (field != date_time) continue;
    const struct {
      bool wanted;
      int types[2];
    } computed[] = {{date_field_keeps_level(ctx, DATE_LEVEL_DAYS), {TYPE_DAYS_OF_WEEK_COMPUTED, TYPE_AVERAGE_DAYS_OF_WEEK}},
                    {date_field_keeps_level(ctx, DATE_LEVEL_HOURS), {TYPE_HOURS_OF_DAY_COMPUTED, TYPE_AVERAGE_HOURS_OF_DAY}}};
    // Weekday views need the day level and hour views the hour level. A date field that keeps days
    // but not hours gets the two weekday views and no hour view.
    for (const auto& c : computed) {
      if (!c.wanted) continue;
      for (int type : c.types) {
        default_report_element(ctx, type, DEFAULT_VIEW_OF_TYPE);
        PROPAGATE(ctx);
      }
    }
  }
  if (!sessions) return;
  for (int type : {TYPE_SESSIONS_SUMMARY, TYPE_SESSION_PATHS, TYPE_ENTRY_PAGES, TYPE_EXIT_PAGES,
                   TYPE_TIME_PER_PAGE, TYPE_SESSIONS}) {
    default_report_element(ctx, type, DEFAULT_VIEW_OF_TYPE);
    PROPAGATE(ctx);
  }
}

// Only switches columns on: a column whose measure is not counted keeps the state it had.
void show_counted_columns(thread_struct* ctx) {
  const config_struct* config = ctx->config;
  const struct {
    int counted;
    const char* column;
  } kinds[] = {{config->count_hits, "HitsColumn"},
               {config->count_page_views, "PageViewsColumn"},
               {config->count_bandwidth, "BytesColumn"},
               {config->count_visitors, "VisitorsColumn"}};
  for (TreeObject* item : view_list(ctx->config))
    for (ReportElement* element : static_cast<View*>(item)->elements) {
      // The counting options may have changed since the element was made.
      init_available_elements(element, false, false);
      PROPAGATE(ctx);
      // Availability is asked after the refresh above, so it reflects the present options; a
      // column the element cannot offer is skipped.
      for (const auto& kind : kinds)
        if (kind.counted && is_element_available(element, kind.column))
          set_element_shown(element, kind.column, true);
    }
}
