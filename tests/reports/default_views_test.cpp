// Default views: the list the example combined profile gets, the calendar,
// session and suppressBottom rules, and a list for the profile of every
// built-in log format that writes and reads back unchanged.
#include "core/globals_struct.h"
#include "reports/default_views.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "database/post_config_setup.h"
#include "import/log_format_case.h"
#include "reports/view.h"
#include "reports/view_info.h"
#include "web/request_record.h"

namespace {

class ViewsProfile : public FormatProfile {
 public:
  ViewsProfile() { install_view_info_section(); }
  ~ViewsProfile() {
    clear_view_list(ctx());
  }
  // The views' names joined by "|".
  std::string names() {
    std::string out;
    for (TreeObject* item : view_list(&config)) out += std::string(static_cast<View*>(item)->name.c_str()) + "|";
    return out;
  }
  std::string written() { return write_view_info(ctx(), 0).c_str(); }
};

TEST(DefaultViews, TheCombinedExampleGetsItsViewsInOrder) {
  ViewsProfile profile;
  load_config_file(profile.ctx(), sstring(BRINDLE_SOURCE_DIR "/examples/profiles/combined"),
                   CONFIG_MODE_PROFILE);
  ASSERT_EQ(profile.error(), "");
  map_standard_database_fields(profile.ctx());
  create_default_views(profile.ctx());
  ASSERT_EQ(profile.error(), "");
  // No visitor id: no sessions; date/time cut below days: weekdays, no hours;
  // page and server response in one group: broken links.
  EXPECT_EQ(profile.names(),
            "Overview|Single-page summary|Graphs of traffic over time|Top days|Top date/times|"
            "Top weekdays (C)|Top weekdays, avg. (C)|Top days of week|Top hours of day|Top hostnames|"
            "Top domain descriptions|Top pages|Broken links (404s)|Top pages/directories|Top file types|"
            "Top authenticated users|Top server responses|Top referrers|Top search terms (C)|"
            "Top search phrases|Top web browsers|Top operating systems|");
  auto* summary = static_cast<View*>(view_list(&profile.config)[1]);
  std::string elements;
  for (const ReportElement* e : summary->elements) {
    elements += std::string(e->label.c_str()) + "=" + std::to_string(e->max_rows) + "|";
    EXPECT_FALSE(is_element_shown(e, "SortMenu")) << e->label.c_str();
    EXPECT_TRUE(is_element_shown(e, "FieldLimits")) << e->label.c_str();
  }
  EXPECT_EQ(elements,
            "Graphs of traffic over time=10|Top days=10|Top days of week=10|Top hours of day=24|"
            "Top hostnames=10|Top domain descriptions=10|Top pages=10|Top pages/directories=10|"
            "Broken links (404s)=10|Top file types=10|Top authenticated users=10|"
            "Top server responses=10|Top referrers=10|Top search phrases=10|Top web browsers=10|"
            "Top operating systems=10|");
  const ReportElement* broken = summary->elements[8];
  EXPECT_EQ(broken->filter, "incremental,singlefilter:server response:404");
  EXPECT_TRUE(is_element_shown(broken, "OnlyBottomLevelItems"));

  // Twice gives the same list; the list reads back as written.
  std::string first = profile.written();
  create_default_views(profile.ctx());
  EXPECT_EQ(profile.written(), first);
  clear_view_list(profile.ctx());
  run_config_text(profile.ctx(), sstring(first.c_str()), "test", CONFIG_MODE_PROFILE);
  ASSERT_EQ(profile.error(), "");
  EXPECT_EQ(profile.written(), first);
}

TEST(DefaultViews, CalendarSessionsAndTheDateHierarchy) {
  ViewsProfile profile;
  load_config_file(profile.ctx(), sstring(BRINDLE_SOURCE_DIR "/examples/profiles/combined"),
                   CONFIG_MODE_PROFILE);
  ASSERT_EQ(profile.error(), "");
  map_standard_database_fields(profile.ctx());
  auto* date_time = (*profile.globals.field_model->database_fields)[0];
  const struct {
    int bottom;
    bool weekdays, hours;
  } cases[] = {{0, true, true}, {2, false, false}, {3, true, false}, {4, true, true}};
  for (const auto& c : cases) {
    date_time->suppressBottom = c.bottom;
    create_default_views(profile.ctx());
    ASSERT_EQ(profile.error(), "");
    std::string names = profile.names();
    EXPECT_EQ(names.find("|Top weekdays (C)|") != std::string::npos, c.weekdays) << c.bottom;
    EXPECT_EQ(names.find("|Top hours (C)|Top hours, average (C)|") != std::string::npos, c.hours) << c.bottom;
  }
  EXPECT_EQ(profile.names().rfind("Overview|", 0), 0u);
  // A calendar only when the wizard asks; sessions need a visitor id field.
  request_record(&profile.globals).form_values["cgionly_xref_datetime"] = "t";
  profile.config.track_session_information = 1;
  create_default_views(profile.ctx());
  ASSERT_EQ(profile.error(), "");
  std::string names = profile.names();
  EXPECT_EQ(names.rfind("Calendar|Overview|", 0), 0u) << names;
  EXPECT_EQ(names.find("Session"), std::string::npos);
}

// Formats of different kinds of fields (web server, proxy, error log):
// applying a format and building its views costs about two seconds, so the
// whole set of formats is no unit test.
TEST(DefaultViews, FormatsOfEachKindGetAListThatReadsBack) {
  for (const std::string format :
       {"IIS Extended Log Format", "Common Error Log Format", "Combined Proxy Log Format"}) {
    SCOPED_TRACE(format);
    ViewsProfile profile;
    profile.choose(format.c_str());
    apply_log_format(profile.ctx());
    ASSERT_EQ(profile.error(), "");
    map_standard_database_fields(profile.ctx());
    // A format that brings views keeps them; any other gets the defaults.
    if (view_list(&profile.config).empty()) create_default_views(profile.ctx());
    ASSERT_EQ(profile.error(), "");
    EXPECT_FALSE(view_list(&profile.config).empty());
    std::string first = profile.written();
    clear_view_list(profile.ctx());
    run_config_text(profile.ctx(), sstring(first.c_str()), "test", CONFIG_MODE_PROFILE);
    ASSERT_EQ(profile.error(), "");
    EXPECT_EQ(profile.written(), first);
  }
}

}  // namespace
