// Row collection through the real program: the rows of a folder table as the
// exported table (-cm evt) shows them, with and without optimize_items; report
// filters that match nothing, through the server, the table export and the
// static export.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "brindle_server.h"
#include "export_folder.h"
#include "test_context.h"

namespace {

// /a/ leads to one page through one folder; /x/ holds two pages.
const char kChainLog[] =
    "10.0.0.1 - - [11/Mar/2024:10:00:00 +0000] \"GET /a/b/c.html HTTP/1.1\" 200 100 \"-\" \"UA\"\n"
    "10.0.0.2 - - [11/Mar/2024:10:01:00 +0000] \"GET /a/b/c.html HTTP/1.1\" 200 100 \"-\" \"UA\"\n"
    "10.0.0.1 - - [11/Mar/2024:10:02:00 +0000] \"GET /x/one.html HTTP/1.1\" 200 100 \"-\" \"UA\"\n"
    "10.0.0.3 - - [12/Mar/2024:10:03:00 +0000] \"GET /x/two.html HTTP/1.1\" 200 100 \"-\" \"UA\"\n"
    "10.0.0.3 - - [12/Mar/2024:10:04:00 +0000] \"GET /top.html HTTP/1.1\" 200 100 \"-\" \"UA\"\n";

// With optimize_items a row stands for the deepest item reached through
// levels of a single item with data, with the same counts; a folder of two
// pages and a page stay as they are, and without the option nothing changes.
// The combined example profile in run, its database built from kChainLog.
void build_chain(ScratchDir& run) {
  prepare_run_folder(run.path(), "combined");
  std::string log = run.file("chain.log");
  write_whole_file(log, kChainLog);
  BrindleRun build = run_brindle(run.path(), {"-rfcf", "combined", "-lsu", log, "-cm", "cd"});
  ASSERT_EQ(build.status, 0) << build.output;
}

TEST(ElementRows, OptimizedItemsStandForTheDeepestSingleItemBelowThem) {
  ScratchDir run;
  ASSERT_NO_FATAL_FAILURE(build_chain(run));
  const struct {
    const char* label;
    std::vector<std::string> words;
    const char* rows;
  } cases[] = {
      {"off by default", {}, "\"/a/\",\"2\",\"200\",\n\"/x/\",\"2\",\"200\",\n\"/top.html\",\"1\",\"100\",\n"},
      {"off", {"-oi", "f"}, "\"/a/\",\"2\",\"200\",\n\"/x/\",\"2\",\"200\",\n\"/top.html\",\"1\",\"100\",\n"},
      {"on",
       {"-oi", "t"},
       "\"/a/b/c.html\",\"2\",\"200\",\n\"/x/\",\"2\",\"200\",\n\"/top.html\",\"1\",\"100\",\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> words = {"-rfcf", "combined", "-cm", "evt", "-asv", "Top pages/directories",
                                      "-iso", "exportall", "-upb", "f", "-v", "0"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    BrindleRun shown = run_brindle(run.path(), words);
    ASSERT_EQ(shown.status, 0) << shown.output;
    std::string lines = shown.output;  // the export ends its lines with CR LF
    lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
    // The table alone: no blank line after its last row.
    EXPECT_EQ(lines, std::string("\"Page\",\"Page views\",\"Bytes\",\n") + c.rows);
  }
}

// A view without a table has nothing to export: the run says so and fails,
// instead of printing an empty table.
TEST(ElementRows, ExportOfAViewWithoutATableSaysSo) {
  ScratchDir run;
  ASSERT_NO_FATAL_FAILURE(build_chain(run));
  BrindleRun shown = run_brindle(run.path(), {"-rfcf", "combined", "-cm", "evt", "-asv", "Overview",
                                              "-iso", "exportall", "-upb", "f", "-v", "0"});
  EXPECT_NE(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("The view \"Overview\" has no table to export"), std::string::npos)
      << shown.output;
}

// Report filters that match no item, in the forms of a report link and of the
// filters editor (wildcard, regular expression, one and several item texts, a
// date, a host, beside a filter that matches), each over a table of its own
// field and of another.
const char* const kFiltersMatchingNothing[] = {
    "matches:page:/zzzz*",
    "regexp:page:^/zzzz",
    "singlefilter:page:/nosuchA",
    "singlefilter:page:/nosuchA;/nosuchB",
    "singlefilter:date/time:01/Jan/1999",
    "matches:date/time:*1999*",
    "singlefilter:hostname:10.255.255.254",
    "regexp:hostname:^nosuch\\.example$",
    "matches:hostname:*,matches:page:/zzzz*",
    "matches:page:/zzzz*,matches:hostname:*",
};

// The status line of an answer, "" when nothing came.
std::string status_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// A server with an administrator password and no trusted host, so that every
// request is an anonymous reader's, and a profile "site" built from a sample log.
void start_reader_server(ServerUnderTest& server) {
  server.serve_readers_only();
  server.set_preference("use_progress_bar", "false");
  ASSERT_NE(server.build_sample_profile("combined", "site", 600, 5), "");
  server.start();
}

// The view numbers a report page's sidebar links to.
std::set<std::string> linked_views(const std::string& page) {
  std::set<std::string> views;
  std::regex view("\\+asv\\+([0-9]+)");
  for (std::sregex_iterator it(page.begin(), page.end(), view), end; it != end; ++it)
    views.insert((*it)[1].str());
  return views;
}

// Every view of a reader's link whose filter matches nothing answers its page
// (an empty table, a graph of no days), and the serving process is the one
// that answered first: none of them ended it.
TEST(ElementRows, FiltersThatMatchNothingShowEveryViewEmptyToAReader) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(start_reader_server(server));
  pid_t serving = server.child_pid();
  std::string overview = server.curl("/brindle?rfcf+site+cm+vs");
  ASSERT_EQ(status_of(overview), "HTTP/1.1 200 OK") << overview.substr(0, 2000);
  std::set<std::string> views = linked_views(overview);
  ASSERT_GT(views.size(), 10u) << overview;
  for (const char* filter : kFiltersMatchingNothing) {
    for (const std::string& view : views) {
      SCOPED_TRACE(std::string(filter) + " in view " + view);
      std::string answer =
          server.curl("/brindle?rfcf+site+cm+vs+filters+" + percent_encoded(filter) + "+asv+" + view);
      ASSERT_EQ(status_of(answer), "HTTP/1.1 200 OK") << answer.substr(0, 3000);
      EXPECT_NE(answer.find("</html>"), std::string::npos) << answer.substr(0, 3000);
    }
  }
  // The page table shows no page of the log under a filter of pages that
  // matches nothing.
  std::string pages = body_of(
      server.curl("/brindle?rfcf+site+cm+vs+filters+" + percent_encoded("matches:page:/zzzz*") + "+asv+2"));
  EXPECT_EQ(pages.find(".html</a>"), std::string::npos) << pages;
  EXPECT_EQ(server.child_pid(), serving);
  EXPECT_EQ(read_whole_file(server.info("TaskLog")).find("RESTART"), std::string::npos);
  EXPECT_EQ(status_of(server.curl("/brindle?rfcf+site+cm+vs")), "HTTP/1.1 200 OK");
}

// The table export of a filter that matches nothing is its heading alone, and
// a static export of a profile with a view whose stored filter matches nothing
// writes that view's page with the others.
TEST(ElementRows, FiltersThatMatchNothingExportEmptyTables) {
  ScratchDir run;
  prepare_run_folder(run.path(), "combined");
  std::string log = run.file("access.log");
  ASSERT_TRUE(make_sample_log(log, 300, 9));
  BrindleRun build = run_brindle(run.path(), {"-rfcf", "combined", "-lsu", log, "-cm", "cd"});
  ASSERT_EQ(build.status, 0) << build.output;
  for (const char* filter : kFiltersMatchingNothing) {
    for (const char* view : {"Top pages/directories", "Top hostnames", "Single-page summary"}) {
      SCOPED_TRACE(std::string(filter) + " in " + view);
      BrindleRun shown = run_brindle(run.path(), {"-rfcf", "combined", "-cm", "evt", "-asv", view,
                                                  "-f", filter, "-iso", "exportall", "-upb", "f",
                                                  "-v", "0"});
      ASSERT_EQ(shown.status, 0) << shown.output;
      // Headings at most: no row, and so no count.
      EXPECT_EQ(shown.output.find_first_of("0123456789"), std::string::npos) << shown.output;
    }
  }

  std::string profile = run.file("LogAnalysisInfo/Configs/combined");
  write_whole_file(profile, read_whole_file(profile) +
                                "\nvi\n  standard\n  \"Nothing here\"\n    \"matches:page:/zzzz*\"\n"
                                "    expanded\n"
                                "    \"No pages\" field:page inherit t t \"\" \"(defaults)\" 30 30 0 expanded\n"
                                "    \"No hosts\" field:hostname inherit t t \"\" \"(defaults)\" 30 30 0 expanded\n"
                                "    subview_end\n  view_end\n");
  std::string folder = run.file("export");
  BrindleRun exported = run_brindle(
      run.path(), {"-rfcf", "combined", "-cm", "ghf", "-ghtd", folder, "-upb", "f"}, 240);
  ASSERT_EQ(exported.status, 0) << exported.output;
  bool found = false;
  for (const std::string& page : exported_html_pages(folder))
    found |= read_whole_file(page).find("Nothing&nbsp;here") != std::string::npos &&
             read_whole_file(page).find("There is no data in this table for the current filters.") !=
                 std::string::npos;
  EXPECT_TRUE(found);
  EXPECT_TRUE(export_link_faults(folder).empty());
}

// Random filter texts of the link syntax, a reader's each: none ends the
// serving process, and each is answered with a whole page (a report, or the
// page that says what is wrong with the filter).
TEST(ElementRows, RandomFilterTextsOfAReaderNeverStopTheServer) {
  ServerUnderTest server;
  ASSERT_NO_FATAL_FAILURE(start_reader_server(server));
  pid_t serving = server.child_pid();
  const std::vector<std::string> pieces = {
      "matches:", "regexp:", "singlefilter:", "singlelimit:", "recentdays:", "incremental",
      "root",     "nofilter", "yesterday",   "lastmonth",    "page",        "hostname",
      "date/time", "referrer", "*",          "*1",           "*0",          "*99999",
      ":",        ",",        ";",           "/",            "/zzzz",       "^",
      "$",        "(",        ")",           "[",            "]",           "?",
      "\\",      "|",        "{",           "}",            "+",           ".",
      "0",        "-1",       "1999",        "%",            " ",           "''",
  };
  std::mt19937 random(92);
  std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1), length(1, 8);
  std::uniform_int_distribution<int> view(0, 12);
  for (int i = 0; i < 250; i++) {
    std::string filter;
    for (size_t n = length(random); n > 0; n--) filter += pieces[piece(random)];
    SCOPED_TRACE(filter);
    std::string answer = server.curl("/brindle?rfcf+site+cm+vs+filters+" + percent_encoded(filter) +
                                     "+asv+" + std::to_string(view(random)));
    ASSERT_EQ(status_of(answer).rfind("HTTP/1.1 ", 0), 0u) << answer.substr(0, 2000);
    EXPECT_NE(answer.find("</html>"), std::string::npos) << answer.substr(0, 3000);
    ASSERT_EQ(server.child_pid(), serving);
  }
  EXPECT_EQ(read_whole_file(server.info("TaskLog")).find("RESTART"), std::string::npos);
}

}  // namespace
