// Derived log fields of real log entries: a combined-format profile gets its
// derived fields, and each derived value comes from the line through the
// entry's derive handler.
#include "core/globals_struct.h"
#include "import/derived_log_fields.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/log_field_info.h"
#include "configured_context.h"
#include "database/database_field_info.h"
#include "database/field_roles.h"
#include "database/post_config_setup.h"
#include "import/derived_fields.h"
#include "import/list_hooks.h"
#include "import/log_entry.h"
#include "core/debug_output.h"
#include "scoped_language_variables.h"
#include "stdout_capture.h"

namespace {

// One source field of the profile. index and subindex go straight to LogFieldInfo::init, so a
// wrong number here points the field at another part of the line.
struct FieldSpec {
  const char* name;
  const char* type;
  int index;
  int subindex;
};

// index counts the fields of a combined line from 1: in the lines below the bracketed time is 4,
// the quoted request 5 and the agent 9. method, page and protocol all have index 5 because they
// are parts of the one request, told apart by subindex 1 to 3.
const std::vector<FieldSpec> combined_fields = {
    {"host", "host", 1, 0},           {"logname", "flat", 2, 0},      {"user", "flat", 3, 0},
    {"date_time", "date/time", 4, 0}, {"method", "flat", 5, 1},       {"page", "page", 5, 2},
    {"protocol", "flat", 5, 3},       {"response", "response", 6, 0}, {"size", "size", 7, 0},
    {"referrer", "url", 8, 0},        {"agent", "agent", 9, 0},
};

// GoogleTest builds a new fixture object for every test, so the profile, its database fields and
// its configuration start afresh each time. The derive handler is the exception: it is installed
// without a context and outlives the fixture unless it is taken out.
class DerivedFieldEntries : public ::testing::Test {
 protected:
  // Puts the profile together in order: source fields and format settings first, then the derived
  // fields, then the index map through which value() finds both kinds by name, and last the texts
  // and the handler.
  void SetUp() override {
    for (const FieldSpec& spec : combined_fields) {
      auto* field = new LogFieldInfo(&unit.globals, &unit.config);
      field->init(spec.name, spec.type, spec.index, spec.subindex, "/", 1, 1, 0, 0);
      add_log_field(ctx(), field);
    }
    unit.config.log_date_format_code = unit.config.log_time_format_code = 17;
    // The time holds a space before its zone, as in "[08/Jan/2004:23:55:36 +0000]". Counting
    // brackets as quotes keeps it one field, so the request stays at index 5.
    unit.config.treat_brackets_as_quotes = unit.config.common_log_format = 1;
    create_derived_log_fields(ctx());
    build_log_field_index_map(ctx());
    load_derived_field_texts(ctx());
    install_derived_log_fields();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
    // half-built profile. TearDown still runs.
    ASSERT_EQ(take_raised(ctx()), "");
  }
  // The handler is not tied to this fixture's context, so without this call it would stay
  // installed for whichever tests run next in the same process.
  void TearDown() override { install_derive_field_handler(nullptr); }
  thread_struct* ctx() { return unit.ctx(); }
  // Reads a field of the current entry by name, so entry.reset must have been called first. The
  // check is an EXPECT because GoogleTest's ASSERT macros only compile in functions that return
  // void.
  std::string value(const char* name) {
    int slot = find_log_field_index(ctx(), sstring(name));
    EXPECT_GE(slot, 0) << name;
    return entry.field_value(ctx(), slot);
  }

  // Members are destroyed in reverse order, so the entry goes before the context it was used with,
  // and the hooks go last.
  ListFileHooks hooks;
  ConfiguredContext unit;
  LogEntry entry;
};

TEST_F(DerivedFieldEntries, ValuesOfACombinedLine) {
  // The size is 2 to the power 32: cut to 32 bits it would be 0 and land in the lowest size range
  // instead of "more than 1G".
  entry.reset(ctx(),
              "www.example.de - - [08/Jan/2004:23:55:36 +0000] \"GET /files/brindle-1.0.tar.gz "
              "HTTP/1.0\" 200 4294967296 \"http://www.google.com/search?q=Brindle+%22Logs%22&hl=en\" "
              "\"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)\"");
  struct Expected {
    const char* field;
    const char* value;
  };
  // Worked from the line: "Brindle+%22Logs%22" loses its plus and quotes and becomes lower case;
  // only the last extension of ".tar.gz" counts; hour 23 ends at midnight. Days and weeks count
  // from 0, so 8 January is day 7 and week 7 / 7 = 1. "agent" is a source field, yet it reads as a
  // summary of browser and system.
  const Expected expected[] = {
      {"search phrase", "brindle logs"},
      {"search engine", "Google"},
      {"referrer description", "Commercial (com)"},
      {"domain description", "Germany (de)"},
      {"web browser", "Internet Explorer/5.5"},
      {"operating system", "Windows 98"},
      {"spider", "(not a spider)"},
      {"size range", "more than 1G"},
      {"file type", "GZ"},
      {"screen dimensions", "(-) x (-)"},
      {"screen depth", "(-)"},
      {"worm", "(not a worm)"},
      {"hour of day", "11:00 PM - midnight"},
      {"day of week", "Thursday"},
      {"day of year", "7"},
      {"week of year", "1"},
      {"agent", "Internet Explorer 5.5 (Windows 98)"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.field);
    EXPECT_EQ(value(e.field), e.value);
  }
  EXPECT_EQ(take_raised(ctx()), "");
}

TEST_F(DerivedFieldEntries, SpidersWormsAndScreenInformation) {
  entry.reset(ctx(),
              "10.0.0.1 - - [01/Jan/2004:00:00:00 +0000] \"GET "
              "/log_analysis_screen_info.gif?width=1024&height=768&depth=24 HTTP/1.0\" 200 43 "
              "\"-\" \"Googlebot/2.1 (+http://www.google.com/bot.html)\"");
  // The screen values depend on this separate call, which has to follow each reset and come before
  // the values are read.
  find_screen_query(&entry, ctx());
  EXPECT_EQ(value("web browser"), "(spider)");
  EXPECT_EQ(value("spider"), "Googlebot");
  // The flag is read after the spider value has been asked for, so this does not show whether
  // reset alone would set it.
  EXPECT_EQ(entry.is_spider, 1);
  EXPECT_EQ(value("operating system"), "unknown/spider");
  EXPECT_EQ(value("screen dimensions"), "1024 x 768");
  EXPECT_EQ(value("screen depth"), "24 bit (full color)");
  EXPECT_EQ(value("domain description"), "(IP address)");
  EXPECT_EQ(value("referrer description"), "(not a URL)");
  EXPECT_EQ(value("search engine"), "(no search engine)");
  EXPECT_EQ(value("hour of day"), "midnight - 1:00 AM");

  // The picture's path found in pages of every length around its own: a page
  // shorter than the path is passed over before any search.
  struct ScreenCase {
    const char* page;
    const char* dimensions;
  };
  // The path is 29 characters long. The table has it at the start, behind a prefix, one character
  // short at either end, and without a query, where it matches but has no sizes to give. The cases
  // with sizes come first, so a query left over from an earlier line would show up in the later
  // ones.
  const ScreenCase screen_cases[] = {
      {"/log_analysis_screen_info.gif?width=800&height=600&depth=8", "800 x 600"},
      {"/x/log_analysis_screen_info.gif?width=1&height=2&depth=8", "1 x 2"},
      {"/log_analysis_screen_info.gi?width=800&height=600&depth=8", "(-) x (-)"},
      {"/og_analysis_screen_info.gif?width=800&height=600&depth=8", "(-) x (-)"},
      {"/a.gif?width=800&height=600&depth=8", "(-) x (-)"},
      {"/log_analysis_screen_info.gif", "(-) x (-)"},
      {"/log_analysis_screen_info.gi", "(-) x (-)"},
      {"/", "(-) x (-)"},
  };
  for (const ScreenCase& c : screen_cases) {
    SCOPED_TRACE(c.page);
    entry.reset(ctx(), std::string("10.0.0.3 - - [01/Jan/2004:00:00:00 +0000] \"GET ") + c.page +
                           " HTTP/1.0\" 200 43 \"-\" \"-\"");
    find_screen_query(&entry, ctx());
    EXPECT_EQ(value("screen dimensions"), c.dimensions);
  }

  // A size of "-" is not a number and falls into the lowest range. An agent of "-" gives
  // "unspecified" texts, which differ from those of a spider or an unknown agent.
  entry.reset(ctx(),
              "10.0.0.2 - - [01/Jan/2004:00:00:00 +0000] \"GET "
              "/scripts/root.exe?/c+dir HTTP/1.0\" 404 - \"-\" \"-\"");
  EXPECT_EQ(value("worm"), "Nimda");
  EXPECT_EQ(entry.is_worm, 1);
  EXPECT_EQ(value("size range"), "0 - 10 bytes");
  EXPECT_EQ(value("web browser"), "unspecified/unknown");
  EXPECT_EQ(value("operating system"), "unspecified");
  EXPECT_EQ(take_raised(ctx()), "");
}

// Copying an entry to its database fields makes the derived values there
// itself: each must be the value the field gives when it is asked for on its
// own, line after line on one entry, including derived values that hold a
// "%" escape (made normal once more) and an agent replaced by its summary.
TEST_F(DerivedFieldEntries, DatabaseFieldsTakeTheValuesTheFieldsGive) {
  // The order matters: fields are added in this order, and the loop below uses the position in
  // this array as the database field number. Source fields stand among the derived ones, so both
  // kinds are copied together.
  const char* const names[] = {"date_time",          "day of week", "hour of day",
                               "host",               "domain description",
                               "file type",          "search phrase",
                               "web browser",        "operating system",
                               "agent",              "worm",
                               "size range"};
  for (const char* name : names) {
    auto* field = new DatabaseFieldInfo(&unit.globals, &unit.config);
    field->name = name;
    add_database_field(ctx(), field);
  }
  // "%2541" needs two decodings: first to "%41", then to "A". The third line is both a worm and a
  // spider and the fourth is neither, so flags that stick to the reused entry would differ from
  // those of a new one.
  const char* const lines[] = {
      "www.example.de - - [08/Jan/2004:23:55:36 +0000] \"GET /files/brindle-1.0.tar.gz "
      "HTTP/1.0\" 200 4294967296 \"http://www.google.com/search?q=Brindle+%22Logs%22&hl=en\" "
      "\"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)\"",
      "10.0.0.1 - - [09/Jan/2004:00:00:01 +0000] \"GET /a.h%2541 HTTP/1.0\" 200 12 "
      "\"http://www.google.com/search?q=100%2525+sure\" \"Odd%2541Agent\"",
      "10.0.0.1 - - [09/Jan/2004:00:00:02 +0000] \"GET /scripts/root.exe?/c+dir HTTP/1.0\" 404 - "
      "\"-\" \"Googlebot/2.1 (+http://www.google.com/bot.html)\"",
      "www.example.de - - [09/Jan/2004:13:00:00 +0000] \"GET /index.html HTTP/1.0\" 200 1 \"-\" "
      "\"Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0\"",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    entry.reset(ctx(), line);
    copy_to_database_fields(&entry, ctx());
    ASSERT_EQ(take_raised(ctx()), "");
    // A new entry for each line has no earlier line to carry anything over from, while the shared
    // entry has seen all the lines before it.
    LogEntry alone;
    alone.reset(ctx(), line);
    for (size_t i = 0; i < std::size(names); i++) {
      int slot = find_log_field_index(ctx(), sstring(names[i]));
      // The two sides number fields differently: i is the position among the database fields, slot
      // the position among the log fields.
      EXPECT_STREQ(entry.database_field_value(ctx(), int(i)), alone.field_value(ctx(), slot))
          << names[i];
    }
    // names has no "spider" field, so this also checks that the flag agrees when only other
    // fields, such as the web browser, are asked for.
    EXPECT_EQ(entry.is_spider, alone.is_spider);
    EXPECT_EQ(entry.is_worm, alone.is_worm);
  }
  EXPECT_EQ(take_raised(ctx()), "");
}

// Lines in a row whose derived values repeat, change right after a
// remembered one, or hold a "%" once derived (which is decoded when the value
// is read, as for any value): each value is the one a line alone gives.
TEST_F(DerivedFieldEntries, RememberedValuesFollowEveryLine) {
  // Static because the local struct Case uses std::size(names) for its array bound, and a local
  // class may not odr-use an automatic variable of the enclosing function.
  static const char* const names[] = {"hour of day", "day of week", "domain description",
                               "file type",   "search engine", "search phrase",
                               "spider",      "web browser",   "operating system"};
  for (const char* name : names) {
    auto* field = new DatabaseFieldInfo(&unit.globals, &unit.config);
    field->name = name;
    add_database_field(ctx(), field);
  }
  struct Case {
    const char* line;
    // One text per entry of names, in the same order. A row that is too short still compiles: its
    // last pointers are null and the comparison fails.
    const char* values[std::size(names)];
  } cases[] = {
      {"www.example.de - - [08/Jan/2004:23:55:36 +0000] \"GET /a.html HTTP/1.0\" 200 1 "
       "\"http://www.google.com/search?q=Brindle\" "
       "\"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)\"",
       {"11:00 PM - midnight", "Thursday", "Germany (de)", "HTML", "Google", "brindle",
        "(not a spider)", "Internet Explorer/5.5", "Windows 98"}},
      {"www.example.de - - [08/Jan/2004:23:55:37 +0000] \"GET /a.html HTTP/1.0\" 200 1 "
       "\"http://www.google.com/search?q=Brindle\" "
       "\"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)\"",
       {"11:00 PM - midnight", "Thursday", "Germany (de)", "HTML", "Google", "brindle",
        "(not a spider)", "Internet Explorer/5.5", "Windows 98"}},
      {"www.example.fr - - [09/Jan/2004:00:00:01 +0000] \"GET /b.GIF HTTP/1.0\" 200 1 "
       "\"http://www.google.com/search?q=100%2525+sure%2541\" \"Odd%2541Agent/1%25412\"",
       {"midnight - 1:00 AM", "Friday", "France (fr)", "GIF", "Google", "100% sureA",
        "(not a spider)", "OddAAgent/1", "unknown/spider"}},
      {"10.0.0.1 - - [09/Jan/2004:00:59:59 +0000] \"GET /c.h%2541 HTTP/1.0\" 200 1 "
       "\"http://www.google.com/search?q=100%2525+sure%2541\" "
       "\"Googlebot%2541/2.1 (+http://www.google.com/bot.html)\"",
       {"midnight - 1:00 AM", "Friday", "(IP address)", "(no type)", "Google", "100% sureA",
        "Googlebot", "(spider)", "unknown/spider"}},
      {"10.0.0.1 - - [09/Jan/2004:01:00:00 +0000] \"GET /d.pdf HTTP/1.0\" 200 1 "
       "\"http://search.yahoo.com/search?p=%2541\" \"Odd%2541Agent/1%25412\"",
       {"1:00 AM - 2:00 AM", "Friday", "(IP address)", "PDF", "Yahoo", "A", "(not a spider)",
        "OddAAgent/1", "unknown/spider"}},
      {"host%2541.example.de - - [16/Dec/2026:12:00:00 +0000] \"GET /d.pdf HTTP/1.0\" 200 1 "
       "\"-\" \"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)\"",
       {"noon - 1:00 PM", "Wednesday", "Germany (de)", "PDF", "(no search engine)",
        "(no search phrase)", "(not a spider)", "Internet Explorer/5.5", "Windows 98"}},
  };
  // The second line differs from the first by one second, so every value repeats; the third
  // changes nearly all of them; the fourth keeps the hour and the phrase but changes host, page
  // and agent. "/c.h%2541" shows when the type is taken: at "h%41", which is no type, whereas a
  // further decoding first would have made it "hA".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    entry.reset(ctx(), c.line);
    copy_to_database_fields(&entry, ctx());
    ASSERT_EQ(take_raised(ctx()), "");
    LogEntry alone;
    alone.reset(ctx(), c.line);
    for (size_t i = 0; i < std::size(names); i++) {
      int slot = find_log_field_index(ctx(), sstring(names[i]));
      // Both ways are held against the written text, not just against each other, so a mistake
      // they share is caught as well.
      EXPECT_STREQ(entry.database_field_value(ctx(), int(i)), c.values[i]) << names[i];
      EXPECT_STREQ(alone.field_value(ctx(), slot), c.values[i]) << names[i];
    }
  }
  EXPECT_EQ(take_raised(ctx()), "");
}

// A language text that holds a "%" is decoded when the value is read, as any
// derived value is, while one without is taken as it is.
TEST_F(DerivedFieldEntries, LanguageTextsHoldingAPercentAreDecoded) {
  // "%41" stands for "A", "%20" for a space and "%2F" for a slash. The two texts without a "%" are
  // there for comparison.
  ScopedLanguageVariables texts(ctx(), {{"NO_SEARCH_ENGINE", "(none%41)"},
                                        {"NO_SEARCH_PHRASE", "(no phrase)"},
                                        {"IP_ADDRESS", "(IP%20address)"},
                                        {"NO_FILE_TYPE", "(no%2Ftype)"},
                                        {"NO_WORM", "(no worm)"}});
  // SetUp loaded the texts before these replacements existed, so they have to be loaded again.
  load_derived_field_texts(ctx());
  // Chosen so that each field falls back to its text: no referrer, a numeric host, a page ending
  // in a slash and no worm request.
  const char* line =
      "10.0.0.1 - - [08/Jan/2004:23:55:36 +0000] \"GET /dir/ HTTP/1.0\" 200 1 \"-\" "
      "\"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)\"";
  // The second round meets whatever the first one left remembered, and must still give the text
  // decoded exactly once.
  for (int round = 0; round < 2; round++) {
    entry.reset(ctx(), line);
    EXPECT_EQ(value("search engine"), "(noneA)");
    EXPECT_EQ(value("search phrase"), "(no phrase)");
    EXPECT_EQ(value("domain description"), "(IP address)");
    EXPECT_EQ(value("file type"), "(no/type)");
    EXPECT_EQ(value("worm"), "(no worm)");
  }
  EXPECT_EQ(take_raised(ctx()), "");
}

// The derivers a thread looked up by slot are looked up again when the roles
// of the fields change between two entries: whichever thread changed them,
// and whether the thread that copies the entries is the one that changed them.
TEST_F(DerivedFieldEntries, DatabaseFieldsFollowChangedRoles) {
  // Both values come from the same time stamp but never look alike, so a swap of their roles is
  // plain to see.
  for (const char* name : {"hour of day", "day of week"}) {
    auto* field = new DatabaseFieldInfo(&unit.globals, &unit.config);
    field->name = name;
    add_database_field(ctx(), field);
  }
  const char* line =
      "10.0.0.1 - - [08/Jan/2004:23:55:36 +0000] \"GET / HTTP/1.0\" 200 1 \"-\" \"-\"";
  // The two database fields of line as the copy on context leaves them.
  auto copied = [&](thread_struct* context, LogEntry& copy) {
    copy.reset(context, line);
    copy_to_database_fields(&copy, context);
    return std::string(copy.database_field_value(context, 0)) + " | " +
           copy.database_field_value(context, 1);
  };
  // Exchanges the log field slots of the two roles, so each database field keeps its name but gets
  // the other's value. Running it twice restores the start.
  auto swap_roles = [&] {
    int* roles = unit.globals.field_roles->derived_field_indices;
    std::swap(roles[hour_of_day_log_field], roles[day_of_week_log_field]);
    // The array is written directly, so the change has to be announced; code that alters these
    // indices elsewhere needs the same call.
    unit.globals.field_roles->derived_roles_changed();
  };
  const std::string before = "11:00 PM - midnight | Thursday";
  const std::string after = "Thursday | 11:00 PM - midnight";
  struct Case {
    const char* label;
    bool changed_by_another_thread;
    bool copied_by_another_thread;
  } cases[] = {
      {"changed and copied here", false, false},
      {"changed by another thread, copied here", true, false},
      {"changed here, copied by another thread", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string first, second;
    // Both copies use one context on one thread, with the change in between, so the second copy
    // starts with derivers already looked up under the old roles.
    auto copy_twice = [&](thread_struct* context, auto change) {
      LogEntry copy;
      first = copied(context, copy);
      change();
      second = copied(context, copy);
    };
    if (c.copied_by_another_thread) {
      // The other thread copies, waits for the change made here, copies again.
      std::promise<void> first_done, changed;
      std::thread copier([&] {
        // A context of its own over the same globals and configuration: the roles are shared,
        // while anything kept per context is not.
        thread_struct other(&unit.globals, &unit.config);
        copy_twice(&other, [&] {
          first_done.set_value();
          changed.get_future().wait();
        });
      });
      // The roles are plain integers, so they are swapped only while the copier is parked between
      // its two copies. The promises give that order and keep the threads from touching the array
      // at once.
      first_done.get_future().wait();
      swap_roles();
      changed.set_value();
      // The copier writes first and second; joining it makes both strings complete and visible
      // before they are compared.
      copier.join();
    } else {
      copy_twice(ctx(), [&] {
        // Joined at once, so the change is finished before the second copy begins.
        if (c.changed_by_another_thread) std::thread(swap_roles).join();
        else swap_roles();
      });
    }
    EXPECT_EQ(first, before);
    EXPECT_EQ(second, after);
    swap_roles();  // as they were for the next case
  }
  EXPECT_EQ(take_raised(ctx()), "");
}

// The found-value line of a derived field follows the log-parsing debug
// output as it was when the line began.
TEST_F(DerivedFieldEntries, FoundValueLinesFollowTheLogParsingDebugOutput) {
  const char* line =
      "www.example.de - - [08/Jan/2004:23:55:36 +0000] \"GET / HTTP/1.0\" 200 1 \"-\" \"-\"";
  // Set before the reset, since the setting counts as it stands when the line begins.
  unit.config.verbose = DEBUG_LOG_PARSING;
  StdoutCapture out;
  entry.reset(ctx(), line);
  EXPECT_EQ(value("domain description"), "Germany (de)");
  // The same line and value again with the output off, so a second found-value line could only
  // come from a setting that was not followed.
  unit.config.verbose = 0;
  entry.reset(ctx(), line);
  EXPECT_EQ(value("domain description"), "Germany (de)");
  std::string written = out.finish();
  EXPECT_NE(written.find("Found domain description field: Germany (de)\n"), std::string::npos)
      << written;
  // The first and the last match are the same, so the line was written exactly once. Two failed
  // searches would be equal too, which is why the check above is needed.
  EXPECT_EQ(written.find("Found domain description field: Germany (de)\n") ,
            written.rfind("Found domain description field: Germany (de)\n"));
  EXPECT_EQ(take_raised(ctx()), "");
}

}  // namespace
