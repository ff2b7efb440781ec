// Row collection through the real program: the rows of a folder table as the
// exported table (-cm evt) shows them, with and without optimize_items.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "brindle_run.h"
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
TEST(ElementRows, OptimizedItemsStandForTheDeepestSingleItemBelowThem) {
  ScratchDir run;
  prepare_run_folder(run.path(), "combined");
  std::string log = run.file("chain.log");
  write_whole_file(log, kChainLog);
  BrindleRun build = run_brindle(run.path(), {"-rfcf", "combined", "-lsu", log, "-cm", "cd"});
  ASSERT_EQ(build.status, 0) << build.output;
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

}  // namespace
