// Derived log fields made from a log format's fields, their role indices, and
// the standard database fields found from those roles.
#include "database/post_config_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/globals_struct.h"
#include "profile_context.h"
#include "database/field_model.h"
#include "database/field_roles.h"

namespace {

using Fields = std::vector<std::pair<const char*, const char*>>;

// Copies the names in list order, so that a whole list can be compared at once and a failure
// prints both.
std::vector<std::string> field_names(config_struct& config) {
  std::vector<std::string> names;
  for (LogFieldInfo* field : *config.log_fields) names.push_back(field->name.c_str());
  return names;
}

void add_fields(ProfileContext& profile, const Fields& fields) {
  // Fields are passed one by one and each call appends, so a field's place in the table is its
  // index in the log field list.
  for (const auto& field : fields) profile.log_fields({field});
}

// The format's own fields keep places 0 to 4 and the derived ones follow in a fixed order. Roles
// and derivedFrom hold places in this list, so a change of order would also change the numbers
// checked below.
TEST(DerivedLogFields, CombinedFormatGetsEveryDerivedFieldOnceInOrder) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  add_fields(profile, {{"page", "page"},
                       {"referrer", "url"},
                       {"agent", "agent"},
                       {"date", "date"},
                       {"time", "time"}});
  const std::vector<std::string> expected = {"page",
                                             "referrer",
                                             "agent",
                                             "date",
                                             "time",
                                             "visitor id",
                                             "search phrase",
                                             "search engine",
                                             "referrer description",
                                             "web browser",
                                             "operating system",
                                             "spider",
                                             "file type",
                                             "screen dimensions",
                                             "screen depth",
                                             "worm",
                                             "log filename",
                                             "date/time",
                                             "hour of day",
                                             "day of week",
                                             "week of year",
                                             "day of year"};
  // A role holds the place of the field that plays it, or -1 if there is none: the agent is at 2,
  // and there is no host field.
  const struct {
    int role;
    int index;
  } roles[] = {
      {page_log_field, 0},          {url_page_log_field, -1},    {referrer_log_field, 1},
      {agent_log_field, 2},         {date_log_field, 3},         {time_log_field, 4},
      {visitor_id_log_field, 5},    {search_phrase_log_field, 6}, {web_browser_log_field, 9},
      {spider_log_field, 11},       {file_type_log_field, 12},   {worm_log_field, 15},
      {log_filename_log_field, 16}, {date_time_log_field, 17},   {day_of_year_log_field, 21},
      {host_log_field, -1},         {size_range_log_field, -1},  {query_log_field, -1}};
  // The second run finds the derived fields already in the list. It must neither add them again
  // nor move a role.
  for (int run = 1; run <= 2; run++) {
    SCOPED_TRACE(run);
    create_derived_log_fields(ctx);
    ASSERT_EQ(profile.error(), "");
    EXPECT_EQ(field_names(profile.config), expected);
    for (const auto& r : roles) EXPECT_EQ(profile.globals.field_roles->derived_field_indices[r.role], r.index);
    // The format has only separate date and time fields, so the combined one was made here, and
    // the flag must say so on the second run too.
    EXPECT_EQ(profile.globals.field_roles->date_time_derived, 1);
  }
  std::vector<LogFieldInfo*>& fields = *profile.config.log_fields;
  EXPECT_STREQ(fields[5]->type.c_str(), "visitorid");
  // The visitor id is made without a source field in the list, which is marked by -1; the log
  // filename has its own mark, -2.
  EXPECT_EQ(fields[5]->derivedFrom, -1);
  LogFieldInfo* browser = fields[9];
  EXPECT_STREQ(browser->type.c_str(), "hierarchical");
  EXPECT_STREQ(browser->hierarchyDividers.c_str(), "/.");
  EXPECT_EQ(browser->leftToRightHierarchy, 1);
  // Place 2 is the agent, from which the browser is worked out. In the same way the search phrase
  // points to the referrer at 1 and the file type to the page at 0.
  EXPECT_EQ(browser->derivedFrom, 2);
  EXPECT_EQ(fields[6]->derivedFrom, 1);
  EXPECT_EQ(fields[12]->derivedFrom, 0);
  EXPECT_EQ(fields[16]->derivedFrom, -2);
  // The combined field needs two sources, the date at place 3 and the time at place 4.
  EXPECT_EQ(fields[17]->derivedFrom, 3);
  EXPECT_EQ(fields[17]->derivedFrom2, 4);
  EXPECT_STREQ(fields[20]->type.c_str(), "integer");
  EXPECT_EQ(fields[20]->caseSensitive, 1);
  // Week of year is taken from date/time at place 17, itself a derived field, so date/time has to
  // come earlier in the list.
  EXPECT_EQ(fields[20]->derivedFrom, 17);
  EXPECT_EQ(fields[8]->caseSensitive, 0);
  EXPECT_EQ(fields[8]->leadingDivider, 0);
}

// Each row gives a minimal format and lists only the fields appended to it, which ties every
// derived field to the source or option that brings it. With count_bandwidth on, a host-only log
// gets a size field, while one that already has a field of type size gets just the size range.
TEST(DerivedLogFields, EachSourceFieldBringsItsOwnFields) {
  const struct {
    const char* label;
    Fields fields;
    int count_bandwidth;
    const char* log_format;
    std::vector<std::string> appended;
    int date_time_derived;
  } cases[] = {
      {"empty list", {}, 0, "", {"visitor id", "log filename"}, 1},
      {"url as the page",
       {{"url", "url"}},
       0,
       "",
       {"visitor id", "search phrase", "search engine", "referrer description", "file type",
        "screen dimensions", "screen depth", "worm", "log filename"},
       1},
      {"size counted",
       {{"host", "host"}},
       1,
       "",
       {"visitor id", "size", "domain description", "size range", "log filename"},
       1},
      {"size read", {{"bytes", "size"}}, 1, "", {"visitor id", "size range", "log filename"}, 1},
      // An IAS log's own fields tell its users apart: no visitor id is made.
      {"no visitor id for IAS", {{"cs-uri-query", "flat"}}, 0, "IAS", {"log filename"}, 1},
      {"date only",
       {{"day", "DATE"}},
       0,
       "",
       {"visitor id", "log filename", "date/time", "hour of day", "day of week", "week of year",
        "day of year"},
       1},
      {"date/time read",
       {{"date/time", "date/time"}},
       0,
       "",
       {"visitor id", "log filename", "hour of day", "day of week", "week of year", "day of year"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new profile for each row, so derived fields and roles of one format cannot reach the next.
    ProfileContext profile;
    add_fields(profile, c.fields);
    profile.config.count_bandwidth = c.count_bandwidth;
    profile.config.log_file_format = c.log_format;
    create_derived_log_fields(profile.ctx());
    ASSERT_EQ(profile.error(), "");
    std::vector<std::string> names = field_names(profile.config);
    // Skips the format's own fields, which stand first, and compares everything after them.
    EXPECT_EQ(std::vector<std::string>(names.begin() + int(c.fields.size()), names.end()),
              c.appended);
    // The flag is 0 only for the row whose format supplies date/time itself; it is 1 even where no
    // date field exists at all.
    EXPECT_EQ(profile.globals.field_roles->date_time_derived, c.date_time_derived);
  }
}

// Shows roles given by type and by name: "bytes" becomes the size through its type, while the flat
// field cs-uri-query, at place 3, takes the query role.
TEST(DerivedLogFields, RolesOfSpecialFields) {
  ProfileContext profile;
  add_fields(profile, {{"url", "url"},
                       {"host", "host"},
                       {"day", "date"},
                       {"cs-uri-query", "flat"},
                       {"bytes", "size"},
                       {"status", "response"}});
  profile.config.count_bandwidth = 1;
  create_derived_log_fields(profile.ctx());
  ASSERT_EQ(profile.error(), "");
  const int* roles = profile.globals.field_roles->derived_field_indices;
  // Without a page field, the one url field at place 0 serves as page, url page and referrer
  // together.
  EXPECT_EQ(roles[page_log_field], 0);
  EXPECT_EQ(roles[url_page_log_field], 0);
  EXPECT_EQ(roles[referrer_log_field], 0);
  EXPECT_EQ(roles[host_log_field], 1);
  EXPECT_EQ(roles[report_host_log_field], 1);
  EXPECT_EQ(roles[query_log_field], 3);
  EXPECT_EQ(roles[size_log_field], 4);
  EXPECT_EQ(roles[response_log_field], 5);
  // The place is taken from the role, because it depends on how many derived fields were added
  // before date/time.
  LogFieldInfo* date_time = (*profile.config.log_fields)[roles[date_time_log_field]];
  EXPECT_EQ(date_time->derivedFrom, 2);
  // The format has a date but no time field, so the second source stays at -1.
  EXPECT_EQ(date_time->derivedFrom2, -1);
  EXPECT_EQ(find_log_field_index(profile.ctx(), sstring("size")), -1);  // "bytes" is the size
}

// The fields are handled in list order. The visitor id is made first and host brings its domain
// description; the bogus type then ends the work, so agent gets no role and not even the log
// filename is added.
TEST(DerivedLogFields, UnknownTypeStopsAndKeepsWhatWasMade) {
  ProfileContext profile;
  add_fields(profile, {{"host", "host"}, {"odd", "bogus"}, {"agent", "agent"}});
  create_derived_log_fields(profile.ctx());
  EXPECT_EQ(profile.error(), "Unknown log field type \"bogus\".");
  EXPECT_EQ(field_names(profile.config),
            (std::vector<std::string>{"host", "odd", "agent", "visitor id", "domain description"}));
  EXPECT_EQ(profile.globals.field_roles->derived_field_indices[host_log_field], 0);
  EXPECT_EQ(profile.globals.field_roles->derived_field_indices[agent_log_field], -1);
}

TEST(StandardDatabaseFields, FollowTheLogFieldRoles) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  globals_struct& globals = profile.globals;
  add_fields(profile, {{"page", "page"},
                       {"hostname", "host"},
                       {"date/time", "date/time"},
                       {"visitor id", "visitorid"},
                       {"referrer", "url"}});
  // The order here differs from that of the log fields on purpose of the checks below: a database
  // role holds a place in this list, so date/time is 0 although its log field is at 2.
  profile.database_fields({"date/time", "page", "hostname", "referrer", "day of week"});
  map_standard_database_fields(ctx);  // before the roles exist: nothing
  EXPECT_EQ(globals.field_roles->entry_field_indices[page_database_field], -1);
  EXPECT_EQ(globals.field_roles->has_session_fields, 0);
  create_derived_log_fields(ctx);
  ASSERT_EQ(profile.error(), "");
  // Now that the log field roles exist, the same call finds the database fields that belong to
  // them.
  map_standard_database_fields(ctx);
  const int* roles = globals.field_roles->entry_field_indices;
  EXPECT_EQ(roles[date_time_database_field], 0);
  EXPECT_EQ(roles[page_database_field], 1);
  EXPECT_EQ(roles[host_database_field], 2);
  EXPECT_EQ(roles[referrer_database_field], 3);
  EXPECT_EQ(roles[day_of_week_database_field], 4);
  EXPECT_EQ(roles[visitor_id_database_field], -1);
  EXPECT_EQ(globals.field_roles->has_session_fields, 0);  // no visitor-id database field
  for (DatabaseFieldInfo* field : *globals.field_model->database_fields)
    EXPECT_EQ(field->logFieldIndex, -1);  // looked up again on next use
  // These are appended to the five fields already there, so the visitor id gets place 5.
  profile.database_fields({"visitor id", "pages"});
  // The roles do not follow a change of the database fields by themselves, so the mapping is run
  // again.
  map_standard_database_fields(ctx);
  EXPECT_EQ(roles[visitor_id_database_field], 5);
  // The visitor id was the one missing field; with it in the database, the session fields count as
  // present.
  EXPECT_EQ(globals.field_roles->has_session_fields, 1);
  // A log field named "pages" is now found at the very end of the list, behind the derived ones.
  EXPECT_EQ(find_log_field_index(ctx, sstring("pages")),
            int(profile.config.log_fields->size()) - 1);
}

}  // namespace
