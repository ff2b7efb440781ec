// Report elements: the view elements each type offers and shows by default,
// its row limits, labels turned back into names and sort keys, and show/hide.
#include "reports/report_element.h"
#include "web/response_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "report_model.h"

namespace {

// A type as the tables below test it.
struct Kind {
  std::string type;
  bool is(const char* t) const { return type == t; }
  bool any(std::initializer_list<const char*> types) const {
    for (const char* t : types)
      if (type == t) return true;
    return false;
  }
  bool field(const char* name) const { return type == std::string("field:") + name; }
  bool field_type() const { return type.rfind("field:", 0) == 0; }
  bool session() const {
    return any({"sessions_summary", "session_paths", "entry_pages", "exit_pages", "time_per_page",
                "sessions"});
  }
  bool has_table() const {
    return !any({"sessions_summary", "session_paths", "date_graph", "overview", "calendar"});
  }
};

struct Rule {
  std::vector<const char*> names;
  std::function<bool(const Kind&)> when;
};

// What a type offers with every counting option on and the log counting
// bandwidth and visitors, rule by rule in the order offered.
const std::vector<Rule> AVAILABLE = {
    {{"HitsColumn", "HitsPercentColumn", "HitsBarColumn", "HitsPieChart"},
     [](const Kind& k) { return !k.any({"date_graph", "overview", "calendar"}) && !k.session(); }},
    {{"PageViewsColumn", "PageViewsPercentColumn", "PageViewsBarColumn", "PageViewsPieChart"},
     [](const Kind& k) { return !k.any({"date_graph", "overview", "calendar"}) && !k.session(); }},
    {{"PageViewsColumn", "PageViewsPercentColumn", "PageViewsBarColumn", "PageViewsPieChart"},
     [](const Kind& k) { return k.is("sessions"); }},
    {{"BytesColumn", "BytesPercentColumn", "BytesBarColumn", "BytesPieChart"},
     [](const Kind& k) { return !k.any({"date_graph", "overview", "calendar"}) && !k.session(); }},
    {{"SessionsColumn"}, [](const Kind& k) { return k.any({"entry_pages", "exit_pages", "time_per_page"}); }},
    {{"SessionsPercentColumn", "SessionsBarColumn", "SessionsPieChart"},
     [](const Kind& k) { return k.any({"entry_pages", "exit_pages"}); }},
    {{"VisitorsColumn", "VisitorsPercentColumn", "VisitorsBarColumn", "VisitorsPieChart"},
     [](const Kind& k) {
       return !k.any({"date_graph", "overview", "calendar", "search_terms_computed"}) && !k.session();
     }},
    {{"OnlyBottomLevelItems"}, [](const Kind& k) { return k.is("date_graph"); }},
    {{"HitsBarGraph", "HitsCumulativeGraph", "HitsEquation"}, [](const Kind& k) { return k.is("date_graph"); }},
    {{"PageViewsBarGraph", "PageViewsCumulativeGraph"}, [](const Kind& k) { return k.is("date_graph"); }},
    {{"95thPercentileInfo", "BytesBarGraph", "BytesCumulativeGraph"},
     [](const Kind& k) { return k.is("date_graph"); }},
    {{"VisitorsBarGraph", "VisitorsCumulativeGraph"}, [](const Kind& k) { return k.is("date_graph"); }},
    {{"TotalTimeColumn", "AverageTimeColumn"}, [](const Kind& k) { return k.is("time_per_page"); }},
    {{"DurationColumn", "StartTimeColumn", "EndTimeColumn", "VisitorIDColumn"},
     [](const Kind& k) { return k.is("sessions"); }},
    // Numbered rows and a sort menu only where they change something: no
    // rows in the sessions summary, entry and exit pages always by sessions.
    {{"RowNumbers"}, [](const Kind& k) { return k.has_table(); }},
    {{"FilterCheckboxes", "ParenthesizedItems"}, [](const Kind& k) { return k.field_type(); }},
    {{"AveragesRow"},
     [](const Kind& k) {
       return !k.any({"date_graph", "average_days_of_week", "average_hours_of_day", "sessions_summary",
                      "session_paths", "overview", "calendar"});
     }},
    // Fields from page, URL, date/time and host log fields are hierarchical.
    {{"OnlyBottomLevelItems"},
     [](const Kind& k) {
       return k.field("page") || k.field("date/time") || k.field("hostname") || k.field("referrer");
     }},
    {{"RemainderRow", "TotalsRow"}, [](const Kind& k) { return k.has_table(); }},
    {{"Weekdays"}, [](const Kind& k) { return k.field("date/time"); }},
    {{"DomainDescriptions"}, [](const Kind& k) { return k.field("hostname"); }},
    {{"Instructions", "Hints", "FieldLimits", "ViewMenu", "ViewSidebar", "ViewTitle", "ShowHideMenus",
      "ShowHideScopeCheckbox", "InfoBar"},
     [](const Kind&) { return true; }},
    {{"AllOverviewData"}, [](const Kind& k) { return k.is("overview"); }},
    {{"SortMenu"}, [](const Kind& k) {
       return !k.any({"overview", "session_paths", "calendar", "sessions_summary", "entry_pages", "exit_pages"});
     }},
    {{"MoreFewerAllLinks"},
     [](const Kind& k) { return !k.any({"overview", "calendar", "sessions_summary", "date_graph"}); }},
};

// The default shown list, rule by rule; a name counts only where offered.
const std::vector<Rule> SHOWN = {
    {{"ViewSidebar"}, [](const Kind&) { return true; }},
    {{"PageViewsColumn", "PageViewsBarColumn", "PageViewsPieChart"},
     [](const Kind& k) {
       return !k.any({"date_graph", "time_per_page", "overview", "entry_pages", "exit_pages", "session_paths"});
     }},
    {{"BytesColumn", "BytesPieChart"},
     [](const Kind& k) { return !k.any({"date_graph", "time_per_page", "overview", "entry_pages", "exit_pages"}); }},
    {{"SessionsColumn"}, [](const Kind& k) { return k.any({"entry_pages", "exit_pages", "time_per_page"}); }},
    {{"VisitorsColumn"},
     [](const Kind& k) { return !k.any({"date_graph", "overview", "sessions_summary", "session_paths", "calendar"}); }},
    {{"HitsBarGraph", "HitsCumulativeGraph", "HitsEquation", "BytesBarGraph", "VisitorsBarGraph"},
     [](const Kind& k) { return k.is("date_graph"); }},
    {{"TotalTimeColumn", "AverageTimeColumn"}, [](const Kind& k) { return k.is("time_per_page"); }},
    {{"VisitorIDColumn", "DurationColumn"}, [](const Kind& k) { return k.is("sessions"); }},
    {{"RowNumbers"}, [](const Kind& k) { return !k.any({"date_graph", "session_paths", "overview"}); }},
    {{"AveragesRow"},
     [](const Kind& k) {
       return k.field("day of week") || k.field("hour of day") || k.field("week of year") || k.field("date/time");
     }},
    {{"OnlyBottomLevelItems"}, [](const Kind& k) { return k.is("date_graph"); }},
    {{"Weekdays"}, [](const Kind& k) { return k.field("date/time"); }},
    {{"DomainDescriptions"}, [](const Kind& k) { return k.field("hostname"); }},
    {{"RemainderRow", "TotalsRow", "MoreFewerAllLinks"}, [](const Kind& k) { return k.has_table(); }},
    {{"Instructions", "Hints", "FieldLimits", "ShowHideMenus", "InfoBar"}, [](const Kind&) { return true; }},
    {{"SortMenu"}, [](const Kind& k) { return !k.any({"overview", "session_paths"}); }},
    {{"MoreFewerAllLinks"}, [](const Kind& k) { return k.is("session_paths"); }},
};

std::vector<std::string> names_by_rules(const std::vector<Rule>& rules, const Kind& kind,
                               const std::vector<std::string>* only = nullptr) {
  std::vector<std::string> out;
  for (const Rule& rule : rules) {
    if (!rule.when(kind)) continue;
    for (const char* name : rule.names) {
      if (only && std::find(only->begin(), only->end(), name) == only->end()) continue;
      out.push_back(name);
    }
  }
  return out;
}

std::vector<std::string> texts(const std::vector<sstring>& list) {
  std::vector<std::string> out;
  for (const sstring& s : list) out.push_back(s.c_str());
  return out;
}

TEST(ReportElements, EveryTypeOffersAndShowsWhatItsTablesSay) {
  ReportProfile profile;
  // type: row limits online and offline, click depth, sort order.
  struct Defaults {
    int rows, rows_offline, depth;
    const char* sort;
  };
  const std::map<std::string, Defaults> defaults = {
      {"date_graph", {10, 20, 0, "chronologically"}},
      {"days_of_week_computed", {7, 7, 0, "chronologically"}},
      {"average_days_of_week", {7, 7, 0, "chronologically"}},
      {"hours_of_day_computed", {24, 24, 0, "chronologically"}},
      {"average_hours_of_day", {24, 24, 0, "chronologically"}},
      {"search_terms_computed", {10, 50, 0, "page_views"}},
      {"sessions_summary", {10, 20, 0, "page_views"}},
      {"sessions", {10, 20, 0, "page_views"}},
      {"session_paths", {10, 10, 0, "page_views"}},
      {"entry_pages", {10, 20, 0, "page_views"}},
      {"exit_pages", {10, 20, 0, "page_views"}},
      {"time_per_page", {10, 20, 0, "total_time_spent"}},
      {"overview", {10, 20, 0, "page_views"}},
      {"calendar", {10, 20, 1, "page_views"}},
      {"field:page", {10, 10, 0, "page_views"}},
      {"field:hostname", {10, 30, 0, "page_views"}},
      {"field:referrer", {10, 30, 0, "page_views"}},
      {"field:date/time", {10, 20, 0, "page_views"}},
      {"field:day of week", {7, 7, 0, "chronologically"}},
      {"field:hour of day", {24, 24, 0, "chronologically"}},
      {"field:week of year", {52, 52, 0, "chronologically"}},
      {"field:server response", {10, 20, 0, "page_views"}},
  };
  EXPECT_EQ(VIEW_ELEMENT_NAME_COUNT, 57);
  size_t fixed = 0;
  for (const auto& [type, d] : defaults) {
    SCOPED_TRACE(type);
    fixed += type.rfind("field:", 0) != 0;
    ReportElement element(profile.ctx(), type.c_str());
    ASSERT_EQ(profile.error(), "");
    Kind kind{type};
    std::vector<std::string> available = names_by_rules(AVAILABLE, kind);
    EXPECT_EQ(texts(element.available), available);
    EXPECT_EQ(texts(element.shown), names_by_rules(SHOWN, kind, &available));
    EXPECT_EQ(element.max_rows, d.rows);
    EXPECT_EQ(element.max_rows_offline, d.rows_offline);
    EXPECT_EQ(element.max_depth_offline, d.depth);
    EXPECT_EQ(element.sort_by, d.sort);
    EXPECT_EQ(element.show_offline, type == "session_paths" ? 0 : 1);
    EXPECT_EQ(element.filter, "inherit");
    EXPECT_EQ(element.label, "Untitled");
  }
  EXPECT_EQ(fixed, size_t(REPORT_ELEMENT_TYPE_COUNT));
  // The plain constructor is an overview without a filter.
  ReportElement fresh(profile.ctx());
  EXPECT_EQ(fresh.type, "overview");
  EXPECT_EQ(fresh.filter, "nofilters");
}

TEST(ReportElements, WithNothingCountedNoCountColumnIsOfferedOrShown) {
  ReportProfile profile;
  profile.config.count_hits = profile.config.count_page_views = 0;
  profile.config.count_bandwidth = profile.config.count_visitors = 0;
  ReportElement element(profile.ctx(), "field:page");
  for (const sstring& name : element.available) EXPECT_EQ(name.find("Column"), -1) << name.c_str();
  for (const sstring& name : element.shown) EXPECT_EQ(name.find("Column"), -1) << name.c_str();
  EXPECT_EQ(element.sort_by, "entries");
}

TEST(ReportElements, LabelsAndSortLabelsTurnBackIntoNames) {
  ReportProfile profile;
  ReportElement element(profile.ctx(), "field:page");
  EXPECT_EQ(canonical_element_name(&element, "hits column"), "HitsColumn");
  EXPECT_EQ(canonical_element_name(&element, "not a label"), "not a label");
  // Showing twice keeps one entry; hiding a hidden one changes nothing.
  size_t before = element.shown.size();
  set_element_shown(&element, "hits column", true);
  set_element_shown(&element, "HitsColumn", true);
  EXPECT_EQ(element.shown.size(), before + 1);
  EXPECT_TRUE(is_element_shown(&element, "HitsColumn"));
  set_element_shown(&element, "ViewTitle", false);
  EXPECT_EQ(element.shown.size(), before + 1);
  // A type that does not offer a shown name keeps it, hidden, until it comes back.
  element.type = "overview";
  init_available_elements(&element, false, false);
  EXPECT_FALSE(is_element_shown(&element, "HitsColumn"));
  element.type = "field:page";
  init_available_elements(&element, false, false);
  EXPECT_TRUE(is_element_shown(&element, "HitsColumn"));

  const std::pair<const char*, const char*> sorts[] = {
      {"by hits", "entries"},          {"by page views", "page_views"},
      {"reverse chronologically", "reverse_chronologically"},
      {"by total time", "total_time_spent"}, {"bandwidth", "bandwidth"},
      {"by something", "by something"}};
  for (const auto& [shown, key] : sorts) {
    element.sort_by = shown;
    normalize_sort_order(&element);
    EXPECT_EQ(element.sort_by, key) << shown;
  }
  EXPECT_EQ(profile.error(), "");
}

TEST(ReportElements, RowLimitFollowsTheOutputAndCopiesKeepBoth) {
  ReportProfile profile;
  ReportElement element(profile.ctx(), "field:hostname");
  ReportElement copy(element);
  EXPECT_EQ(copy.max_rows, 10);
  EXPECT_EQ(copy.max_rows_offline, 30);
  response_record(&profile.globals).live_output = 1;
  EXPECT_EQ(max_table_rows(&copy), 10);
  response_record(&profile.globals).live_output = 0;
  EXPECT_EQ(max_table_rows(&copy), 30);
  response_record(&profile.globals).live_output = 1;
  // A field the database lacks keeps the field-type names and no field.
  ReportElement missing(profile.ctx(), "field:nothing here");
  EXPECT_EQ(missing.database_field, -1);
  EXPECT_TRUE(is_element_available(&missing, "FilterCheckboxes"));
  ReportElement terms(profile.ctx(), "search_terms_computed");
  EXPECT_EQ(report_element_field(&terms), 6);  // the referrer field
}

}  // namespace
