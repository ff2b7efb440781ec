// The words of a report link read into a typed request: a table of word
// lists that are links (with and without their filters and view) and of
// lists that are not, which stay the query language's.
#include "web/view_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<sstring> words_of(const std::vector<std::string>& list) {
  std::vector<sstring> words;
  for (const std::string& w : list) words.push_back(w.c_str());
  return words;
}

TEST(ViewRequest, LinksAreReadAndOtherQueriesAreNot) {
  struct Case {
    std::vector<std::string> words;
    bool link;
    const char* profile;
    bool limited;
    const char* filters;
    const char* view;
    size_t used;
  } cases[] = {
      {{"rfcf", "site", "cm", "vs"}, true, "site", false, "", "", 4},
      {{"rfcf", "/info/TempConfigs/1/10.0.0.1/site", "cm", "vs", "filters", "date_time:1", "asv", "3"},
       true, "/info/TempConfigs/1/10.0.0.1/site", true, "date_time:1", "3", 8},
      {{"rfcf", "site", "cm", "vs", "filters", "", "asv", "overview", "gb", "t"},
       true, "site", true, "", "overview", 8},
      // A link's own words after its fixed part stay for the query language.
      {{"rfcf", "site", "cm", "vs", "shmaav", "f"}, true, "site", false, "", "", 4},
      {{"rfcf", "site", "cm", "vs", "filters", "x"}, true, "site", false, "", "", 4},
      {{"rfcf", "site", "cm", "cd"}, false, "", false, "", "", 0},
      {{"cm", "vs", "rfcf", "site"}, false, "", false, "", "", 0},
      {{"-rfcf", "site", "cm", "vs"}, false, "", false, "", "", 0},
      {{"rfcf", "site", "cm"}, false, "", false, "", "", 0},
      {{}, false, "", false, "", "", 0},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += w + " ";
    SCOPED_TRACE(shown);
    std::vector<sstring> words = words_of(c.words);
    ViewRequest view;
    ASSERT_EQ(read_view_request(words, view), c.link);
    if (!c.link) continue;
    EXPECT_EQ(view.profile, c.profile);
    EXPECT_EQ(view.limited, c.limited);
    EXPECT_EQ(view.filters, c.filters);
    EXPECT_EQ(view.view, c.view);
    EXPECT_EQ(view.words_used, c.used);
  }
}

}  // namespace
