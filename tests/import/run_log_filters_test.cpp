// The import pipeline's door to the filters, on real log entries: a reject
// filter on one field takes away exactly the lines whose field matches, a
// value a filter sets is what later filters and the database see, and a
// replace on the entire line re-extracts every field.
#include "core/globals_struct.h"
#include "import/run_log_filters.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <regex>
#include <string>
#include <vector>

#include "configured_context.h"
#include "database/field_roles.h"
#include "filters/filter_lists.h"
#include "filters/log_filter.h"
#include "import/log_entry.h"
#include "config/log_field_info.h"
#include "sources/log_source_reading.h"

namespace {

// The index counts tokens of a log line from 1. A subindex above 0 picks a part inside that token,
// and 0 takes the token whole: the quoted request is token 5, with method, page and protocol as
// parts 1, 2 and 3.
struct FieldSpec {
  const char* name;
  const char* type;
  int index;
  int subindex;
};

// The order here fixes each field's slot, counted from 0: host is 0, date_time 3, method 4, page 5
// and referrer 9. The constructor and some tests use those numbers directly, so a row inserted or
// moved means changing them too.
const FieldSpec combined_fields[] = {
    {"host", "host", 1, 0},          {"logname", "flat", 2, 0},      {"user", "flat", 3, 0},
    {"date_time", "date/time", 4, 0}, {"method", "flat", 5, 1},      {"page", "page", 5, 2},
    {"protocol", "flat", 5, 3},      {"response", "response", 6, 0}, {"size", "size", 7, 0},
    {"referrer", "url", 8, 0},       {"agent", "agent", 9, 0},
};

class CombinedProfile : public ConfiguredContext {
 public:
  CombinedProfile() {
    for (const FieldSpec& spec : combined_fields) {
      auto* field = new LogFieldInfo(&globals, &config);
      field->init(spec.name, spec.type, spec.index, spec.subindex, "/", 1, 1, 0, 0);
      add_log_field(ctx(), field);
    }
    // Both values are slots in combined_fields, not token indices: date_time is row 3 although it
    // is token 4.
    globals.field_roles->derived_field_indices[date_time_log_field] = 3;
    globals.field_roles->derived_field_indices[host_log_field] = 0;
    config.log_date_format_code = config.log_time_format_code = 17;
    // The bracketed date holds a space, so it has to be read as one token. Otherwise the request
    // and everything after it would move one token on from the index given in combined_fields.
    config.treat_brackets_as_quotes = config.common_log_format = 1;
    build_log_field_index_map(ctx());
  }
  // A test can leave early through a failed ASSERT with an error still pending. This body runs
  // before the base class is destroyed, so the context is still there to be cleared.
  ~CombinedProfile() { reset_error_state(ctx()); }

  // Texts are positional: 0 is the kind of filter, 1 the tested field, 3 the comparison, 5 the
  // value compared, 6 the action, 7 to 10 the action's arguments and 11 the action otherwise. A
  // do_b filter leaves 1 to 5 empty. Filters run in the order they are appended, and the tests
  // call prepare_log_filters after the last one.
  void filter(const std::vector<const char*>& texts) {
    auto* filter = new LogFilter;
    int i = 0;
    for (const char* text : texts) filter->texts[i++] = text;
    append_to_filter_list(&config, filter, false);
  }
  // Returns -97 for a rejected line, -98 for a hit and -99 for a page view. The one entry is
  // reused, so it must be reset for each line, and its field values belong to the latest line
  // passed here.
  int verdict(const std::string& line) {
    entry.reset(ctx(), line);
    return run_log_filters(ctx(), &entry, false);
  }

  LogEntry entry;
};

// A log that can't be opened gives an empty vector, which the caller has to catch by checking the
// size.
std::vector<std::string> shared_log_lines(const char* name) {
  std::vector<std::string> lines;
  gzFile in = gzopen(shared_test_log(name).c_str(), "rb");
  if (!in) return lines;
  char buffer[65536];
  while (gzgets(in, buffer, sizeof buffer)) {
    // gzgets keeps the line ending, so "\n" and "\r\n" are both stripped below. A last line
    // without an ending is kept as well.
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  gzclose(in);
  return lines;
}

TEST(RunLogFilters, ARejectFilterTakesAwayExactlyTheMatchingLines) {
  std::vector<std::string> lines = shared_log_lines("apache-combined-ashioto-weblog.log.gz");
  ASSERT_GT(lines.size(), 1000u);
  // Counted apart from the engine: the status after the quoted request.
  const std::regex not_found("^[^\"]*\"[^\"]*\" 404 ");
  // The pattern is anchored at the start and crosses exactly one quoted part, so a 404 inside the
  // URL or in the size column is not counted.
  size_t matching = 0;
  for (const std::string& line : lines) matching += std::regex_search(line, not_found);
  // Without a single 404 line the final count would hold even if the filter did nothing.
  ASSERT_GT(matching, 0u);

  CombinedProfile profile;
  size_t accepted_without = 0;
  for (const std::string& line : lines) accepted_without += profile.verdict(line) != -97;
  // The baseline: with no filters yet, no line is rejected, so every later rejection is due to the
  // filter added below.
  ASSERT_EQ(accepted_without, lines.size());

  profile.filter({"if_a_then_b_else_c", "response", "", "equals", "value", "404", "reject", "", "",
                  "", "", "goto_next_filter"});
  ASSERT_TRUE(prepare_log_filters(profile.ctx()));
  size_t accepted = 0;
  for (const std::string& line : lines) {
    int verdict = profile.verdict(line);
    ASSERT_FALSE(profile.ctx()->error_pending) << line;
    accepted += verdict != -97;
    EXPECT_EQ(profile.entry.filter_verdict, verdict);
  }
  EXPECT_EQ(accepted, lines.size() - matching);
}

// The first line's page becomes "/a?(parameters)", but the last filter then turns POST into GET in
// the entire line, so the page is extracted again as "/a?x=" and a decoded quote. The second line
// has no POST, so its earlier writes stay. The third shows ".GIF" matching "/logo.gif" regardless
// of case.
TEST(RunLogFilters, ValuesSetByFiltersAreFinalAndEntireLineReplacesReExtract) {
  CombinedProfile profile;
  profile.filter({"do_b", "", "", "", "", "", "replace_after", "?", "(parameters)", "page"});
  profile.filter({"if_a_then_b_else_c", "referrer", "", "equals", "value", "-", "set_field",
                  "(no referrer)", "", "referrer", "", "goto_next_filter"});
  profile.filter({"if_a_then_b_else_c", "page", "", "ends_with", "value", ".GIF", "accept_as_hit",
                  "", "", "", "", "goto_next_filter"});
  profile.filter({"do_b", "", "", "", "", "", "replace_first", "POST", "GET", "entire_line"});
  ASSERT_TRUE(prepare_log_filters(profile.ctx()));
  EXPECT_EQ(profile.verdict("1.2.3.4 - - [11/Sep/2015:20:01:25 +0000] \"POST /a?x=%22 HTTP/1.1\" "
                            "200 5 \"-\" \"agent\""),
            -99);
  EXPECT_STREQ(profile.entry.field_value(profile.ctx(), 4), "GET");
  EXPECT_STREQ(profile.entry.field_value(profile.ctx(), 5), "/a?x=\"");
  EXPECT_EQ(profile.verdict("1.2.3.4 - - [11/Sep/2015:20:01:25 +0000] \"GET /a.gif?%22 HTTP/1.1\" "
                            "200 5 \"-\" \"agent\""),
            -99);
  EXPECT_STREQ(profile.entry.field_value(profile.ctx(), 5), "/a.gif?(parameters)");
  EXPECT_STREQ(profile.entry.field_value(profile.ctx(), 9), "(no referrer)");
  EXPECT_EQ(profile.verdict("1.2.3.4 - - [11/Sep/2015:20:01:25 +0000] \"GET /logo.gif HTTP/1.1\" "
                            "200 5 \"-\" \"agent\""),
            -98);
  EXPECT_FALSE(profile.ctx()->error_pending);
}

// Each kind of write the walk makes into a real entry, then what later
// filters and the entry see: two lines of a case, so that the second finds
// the sets' short way ready.
TEST(RunLogFilters, WritesAreWhatLaterFiltersAndTheEntrySee) {
  // Vectors, not initializer lists: a list's array would not outlive the
  // table's own initialisation.
  using Filter = std::vector<const char*>;
  struct Case {
    const char* label;
    std::vector<Filter> filters;
    int verdict;
    std::vector<std::pair<const char*, const char*>> values;  // field, value after the walk
  };
  const Filter referrer_none = {"if_a_then_b_else_c", "referrer", "", "equals", "value", "-",
                                "set_field", "(none)", "", "referrer", "", "goto_next_filter"};
  // In the copy case, user is token 3 and is written before it is read. The referrer test then
  // reads on to token 8, which must not put "jo" back. In the replace case, "/a.gif?(p)" no longer
  // ends in ".gif", so the reject does not fire. In the last case the reject ends the walk: the
  // accept_as_hit after it would otherwise change -97 to -98.
  const Case cases[] = {
      {"a set, then a test of the same field",
       {referrer_none,
        {"if_a_then_b_else_c", "referrer", "", "equals", "value", "(none)", "accept_as_hit", "",
         "", "", "", "goto_next_filter"}},
       -98,
       {{"referrer", "(none)"}, {"page", "/a.gif?x=A"}}},
      {"a set of a field not yet read, then a suffix test of it",
       {{"do_b", "", "", "", "", "", "set_field", "/x.GIF", "", "page"},
        {"if_a_then_b_else_c", "page", "", "ends_with", "value", ".gif", "accept_as_hit", "", "",
         "", "", "goto_next_filter"}},
       -98,
       {{"page", "/x.GIF"}, {"method", "GET"}}},
      {"a replace that finds nothing",
       {{"do_b", "", "", "", "", "", "replace_first", "zzz", "y", "page"}},
       -99,
       {{"page", "/a.gif?x=A"}}},
      {"a replace that finds",
       {{"do_b", "", "", "", "", "", "replace_after", "?", "(p)", "page"},
        {"if_a_then_b_else_c", "page", "", "ends_with", "value", ".gif", "reject", "", "", "", "",
         "goto_next_filter"}},
       -99,
       {{"page", "/a.gif?(p)"}}},
      {"a copy onto a field not yet read, then a read past its token",
       {{"do_b", "", "", "", "", "", "copy_field", "", "", "user", "host"}, referrer_none},
       -99,
       {{"user", "1.2.3.4"}, {"referrer", "(none)"}, {"host", "1.2.3.4"}, {"agent", "agent"}}},
      {"a reject after a write",
       {{"do_b", "", "", "", "", "", "set_field", "(gone)", "", "agent"},
        {"if_a_then_b_else_c", "agent", "", "starts_with", "value", "(go", "reject", "", "", "",
         "", "goto_next_filter"},
        {"do_b", "", "", "", "", "", "accept_as_hit"}},
       -97,
       {{"agent", "(gone)"}, {"user", "jo"}}},
  };
  for (const Case& c : cases) {
    // A fresh profile for each case, because filters are only ever appended and would pile up.
    CombinedProfile profile;
    for (const Filter& filter : c.filters) profile.filter(filter);
    ASSERT_TRUE(prepare_log_filters(profile.ctx())) << c.label;
    for (int line = 0; line < 2; line++) {
      EXPECT_EQ(profile.verdict("1.2.3.4 - jo [11/Sep/2015:20:01:25 +0000] "
                                "\"GET /a.gif?x=%41 HTTP/1.1\" 200 5 \"-\" \"agent\""),
                c.verdict)
          << c.label;
      for (const auto& [name, value] : c.values) {
        // Some of these fields, such as agent in the copy case, are named by no filter, so this
        // also checks reading a field after the walk has ended.
        int slot = find_log_field_index(profile.ctx(), sstring(name));
        EXPECT_STREQ(profile.entry.field_value(profile.ctx(), slot), value)
            << c.label << ", field " << name << ", line " << line;
      }
      EXPECT_FALSE(profile.ctx()->error_pending) << c.label;
    }
  }
}

// Without log parsing filters every line is a page view, unless the profile
// parses only with filters; the log filters' verdict is apart.
TEST(RunLogFilters, AnEmptyListDecidesWithoutAWalk) {
  CombinedProfile profile;
  // This reject sits in the log filter list, while passing true below asks for the parsing list,
  // which is empty. A mix-up of the two would give -97 instead of -99.
  profile.filter({"do_b", "", "", "", "", "", "reject"});
  ASSERT_TRUE(prepare_log_filters(profile.ctx()));
  const std::string line = "1.2.3.4 - jo [11/Sep/2015:20:01:25 +0000] \"GET / HTTP/1.1\" 200 5";
  profile.entry.reset(profile.ctx(), line);
  EXPECT_EQ(run_log_filters(profile.ctx(), &profile.entry, true), -99);
  EXPECT_EQ(profile.entry.filter_verdict, -99);
  profile.config.parse_only_with_filters = 1;
  EXPECT_EQ(run_log_filters(profile.ctx(), &profile.entry, true), -97);
  // Here -97 comes from the reject filter itself, not from the parse_only_with_filters setting.
  EXPECT_EQ(run_log_filters(profile.ctx(), &profile.entry, false), -97);
  EXPECT_FALSE(profile.ctx()->error_pending);
}

}  // namespace
