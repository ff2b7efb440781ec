// The lf and lpf sections written and read back, the older numbered layout,
// refused layouts, field names and labels, descriptions, and the protection of
// the lists against request text.
#include "filters/filter_lists.h"

#include <gtest/gtest.h>

#include <string>

#include "config/language_module.h"
#include "config/section_rows.h"
#include "core/thread_struct.h"
#include "filter_fixture.h"
#include "scoped_language_variables.h"

namespace {

// Flattens a filter into one string so that a single comparison covers every stored text and the
// expanded state. Each text is bracketed, which keeps empty ones visible and in place: "[do_b][]"
// differs from "[][do_b]". The last character is "+" for expanded and "-" for collapsed.
std::string texts_of(const LogFilter* filter) {
  std::string out;
  for (const sstring& text : filter->texts) out += std::string("[") + text.c_str() + "]";
  return out + (filter->expanded ? "+" : "-");
}

std::vector<std::string> list_texts(FilterProfile& profile, bool parsing = false) {
  std::vector<std::string> out;
  // The loop relies on filter_list_item returning null one place past the end, so no separate
  // count is needed; an empty list gives an empty vector.
  for (int i = 0; LogFilter* filter = filter_list_item(&profile.config, i, parsing); i++)
    out.push_back(texts_of(filter));
  return out;
}

// Even an empty list is written with its layout word and its terminator. Reading such a section
// replaces the list rather than adding to it, so the do_b filter added in between has to be gone
// afterwards.
TEST(FilterSection, AnEmptyListReadsBackEmpty) {
  FilterProfile profile;
  EXPECT_EQ(profile.written(), "lf\n  standard\n  filter_end");
  EXPECT_EQ(profile.written(true, 0), "log_parsing_filters\n  standard\n  filter_end");
  profile.add_filter({"do_b"});
  EXPECT_EQ(profile.read("lf standard filter_end"), "");
  EXPECT_TRUE(list_texts(profile).empty());
}

// The round trip holds texts that could break the format: quotes, "#", "%", a tab, an apostrophe,
// and "filter_end" as a parameter. Only a filter's first word may end the section, so "filter_end"
// in the third filter must come back as plain text.
TEST(FilterSection, WrittenListsReadBackAsTheSameFilters) {
  FilterProfile profile;
  profile.add_filter({"if_a_then_b_else_c", "page", "a \"quoted\" value", "matches_using_regexp",
                      "value", "#x%41'y\tz", "replace_all", "", "it's", "page", "",
                      "goto_next_filter"})->expanded = 1;
  profile.add_filter({"do_b", "", "", "", "", "", "reject"});
  profile.add_filter({"do_b_then_c", "", "", "", "", "", "set_variable", "V", "filter_end", "",
                      "", "accept_as_hit"}, false);
  profile.add_filter({"do_b", "", "", "", "", "", "accept_as_hit"}, true);
  std::vector<std::string> before = list_texts(profile), parsing_before = list_texts(profile, true);
  std::string text = profile.written() + "\n" + profile.written(true, 0);
  // A double quote, "#", "%" and a tab are written as "%" and two hex digits, while blanks and
  // apostrophes stay as they are inside the quoted text. The "%" itself must be escaped too, or a
  // stored "%41" would read back as "A".
  EXPECT_NE(text.find("\"a %22quoted%22 value\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"%23x%2541'y%09z\""), std::string::npos) << text;

  // Both lists are emptied first, so the comparisons below can only succeed through what the read
  // puts there.
  clear_filter_list(&profile.config, false);
  clear_filter_list(&profile.config, true);
  ASSERT_EQ(profile.read(text), "");
  EXPECT_EQ(list_texts(profile), before);
  EXPECT_EQ(list_texts(profile, true), parsing_before);
  EXPECT_EQ(profile.written() + "\n" + profile.written(true, 0), text);
  // The flag in each filter follows the section it was read from, lpf or lf.
  EXPECT_EQ(filter_list_item(&profile.config, 0, true)->parsing_list, 1);
  EXPECT_EQ(filter_list_item(&profile.config, 0, false)->parsing_list, 0);
}

// As a filter's type, this word would read back as the end of the list. The writer therefore gives
// no text at all and leaves an error pending, which written() does not clear and raised() then
// collects.
TEST(FilterSection, AFilterTypedFilterEndIsNotWritten) {
  FilterProfile profile;
  profile.add_filter({"filter_end"});
  EXPECT_EQ(profile.written(), "");
  EXPECT_EQ(profile.raised(), "{ERROR_FILTER_TYPE_FILTER_END}");
}

// Line breaks carry no meaning and the "#" line is dropped. What counts is 17 words per filter:
// the type, five for the condition, an action with four parameters for each branch, and the
// expanded state. The final empty word is that state and reads as collapsed.
TEST(FilterSection, SixLinesPerFilterAndComments) {
  FilterProfile profile;
  ASSERT_EQ(profile.read("log_filters standard\n"
                         "# accept images as hits\n"
                         "  if_a_then_b_else_c\n"
                         "  page \"\" ends_with value .gif\n"
                         "  accept_as_hit \"\" \"\" \"\" \"\"\n"
                         "  goto_next_filter \"\" \"\" \"\" \"\"\n"
                         "  \"\"\n"
                         "  filter_end"),
            "");
  ASSERT_EQ(list_texts(profile).size(), 1u);
  EXPECT_EQ(list_texts(profile)[0],
            "[if_a_then_b_else_c][page][][ends_with][value][.gif][accept_as_hit][][][][]"
            "[goto_next_filter][][][][]-");
}

TEST(FilterSection, OperatorMatchesIsReadAsItsKeyword) {
  FilterProfile profile;
  ASSERT_EQ(profile.read("lf standard if_a_then_b_else_c page '' matches value x reject '' '' '' ''"
                         " goto_next_filter '' '' '' '' collapsed filter_end"),
            "");
  EXPECT_STREQ(filter_list_item(&profile.config, 0, false)->texts[TEXT_OPERATOR].c_str(),
               "matches_using_regexp");
}

TEST(FilterSection, RefusedSections) {
  // An empty raised text means that some error must appear, without fixing which one. The third
  // case is one above the highest place, 10000, which the error carries as its last parameter. The
  // last case breaks off after the first word of its second filter.
  struct {
    const char* text;
    const char* raised;
    size_t kept;  // filters in the list afterwards
  } cases[] = {
      {"lf layout2 filter_end", "{ERROR_INVALID_FILTER_LAYOUT}\n|layout2|test profile", 1},
      {"lf 3 standard", "{ERROR_EXTENDED_FILTER_REQUIRED}", 1},
      {"lf 10001 extended", "{ERROR_FILTER_PLACE_OUT_OF_RANGE}|10001|test profile|10000", 1},
      {"lf standard do_b '' '' '' '' '' reject '' '' '' '' '' '' '' '' '' collapsed do_b", "", 1},
  };
  for (auto& c : cases) {
    // A fresh profile for each case starts with exactly one filter, so a list changed by one
    // refused section cannot affect the next.
    FilterProfile profile;
    profile.add_filter({"do_b"});
    std::string raised = profile.read(c.text);
    if (*c.raised) EXPECT_EQ(raised, c.raised) << c.text;
    else EXPECT_NE(raised, "") << c.text;
    EXPECT_EQ(list_texts(profile).size(), c.kept) << c.text;
  }
}

// Reads words (one token each, "-" for an empty one) as an lf section, as the
// configuration reader hands it over. Texts in the numbered layout go on to the
// conversion of an older profile, which needs more than the filters.
std::string read_tokens(FilterProfile& profile, const std::string& words, ConfigMode mode) {
  ConfigTokenList tokens;
  size_t at = 0;
  // The bound includes words.size() so that the last word, which no blank follows, is taken as
  // well. For "lf 2" the words start at 0 and 3; then at becomes 5, past the size of 4, and the
  // loop ends.
  while (at <= words.size()) {
    size_t blank = words.find(' ', at);
    if (blank == std::string::npos) blank = words.size();
    std::string word = words.substr(at, blank - at);
    tokens.push_back(sstring(word == "-" ? "" : word.c_str()));
    at = blank + 1;
  }
  ConfigCommand* command = find_config_command_by_short_name(profile.ctx(), "lf");
  // The position starts on the section name itself, not on the word after it. It points into
  // tokens, which must stay unchanged while the reader runs.
  ConfigTokenPosition position = tokens.begin();
  read_filter_list(profile.ctx(), command, position, "old profile", tokens.end(), mode, false);
  return profile.raised();
}

// Places count from 1, so "3" lands at index 2 and two fillers go before it. This layout has three
// parameters after each action; the fourth ones come at the end, around the state word: P4,
// expanded, G4. The expected texts show P4 moved behind c and G4 behind f.
TEST(FilterSection, TheOlderNumberedLayoutPlacesOneFilter) {
  FilterProfile profile;
  ASSERT_EQ(read_tokens(profile,
                        "lf 3 extended if_a_then_b_else_c page - matches value x reject a b c "
                        "goto_next_filter d e f P4 expanded G4",
                        CONFIG_MODE_PROFILE),
            "");
  EXPECT_EQ(profile.config.converting_older_layout, 1);
  std::vector<std::string> texts = list_texts(profile);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[2],
            "[if_a_then_b_else_c][page][][matches_using_regexp][value][x][reject][a][b][c][P4]"
            "[goto_next_filter][d][e][f][G4]+");
  // The places before it hold filters that compile and do nothing.
  FakeEntry entry;
  // The value y does not match the pattern x, so the reject must not take effect and the walk runs
  // through to its ordinary end.
  entry.values = {"y"};
  EXPECT_EQ(profile.walk(entry), FILTER_NEXT);
  EXPECT_EQ(profile.raised(), "");
}

// Either section would change the list if it were applied: the empty one would leave no filters,
// and the numbered one would place a second. A count of one after both shows that scan modes only
// consume the words.
TEST(FilterSection, CheckOnlyModesLeaveTheList) {
  for (ConfigMode mode : {CONFIG_MODE_LOG_FORMAT_SCAN, CONFIG_MODE_PROFILE_SCAN}) {
    FilterProfile profile;
    profile.add_filter({"do_b", "", "", "", "", "", "reject"});
    EXPECT_EQ(profile.read("lf standard filter_end", mode), "");
    EXPECT_EQ(read_tokens(profile,
                          "lf 2 extended do_b - - - - - accept - - - goto_next_filter - - - - "
                          "collapsed -",
                          mode),
              "");
    EXPECT_EQ(list_texts(profile).size(), 1u) << mode;
  }
}

// The section is complete and well formed, so the refusal comes from the mode and not from the
// layout. Both names need the check because each fills its own list, and both lists must stay
// empty.
TEST(FilterSection, RequestTextCannotSetTheLists) {
  FilterProfile profile;
  for (const char* section : {"lf", "lpf"}) {
    std::string text = std::string(section) +
                       " standard do_b '' '' '' '' '' set_field_from_command 'rm -rf /' '' page ''"
                       " goto_next_filter '' '' '' '' collapsed filter_end";
    EXPECT_NE(profile.read(text, CONFIG_MODE_CGI_QUERY).find("{ERROR_CGI_PROTECTED}"),
              std::string::npos)
        << section;
  }
  EXPECT_TRUE(list_texts(profile).empty());
  EXPECT_TRUE(list_texts(profile, true).empty());
}

// Field names are translated wherever a field can stand, here as the left operand and as the third
// parameter of the action. The operand keyword "value" is not a field name and stays unchanged.
TEST(FilterSection, FieldNamesAreLocalizedWhenRead) {
  FilterProfile profile;
  ScopedLanguageVariables names(profile.ctx(), {{"FIELD_NAME_hostname", "Host Name"}});
  ASSERT_EQ(profile.read("lf standard if_a_then_b_else_c hostname '' equals value x reject '' '' "
                         "hostname '' goto_next_filter '' '' '' '' collapsed filter_end"),
            "");
  LogFilter* filter = filter_list_item(&profile.config, 0, false);
  EXPECT_STREQ(filter->texts[TEXT_LEFT_TYPE].c_str(), "Host Name");
  EXPECT_STREQ(filter->texts[TEXT_THEN_PARAM3].c_str(), "Host Name");
  EXPECT_STREQ(filter->texts[TEXT_RIGHT_TYPE].c_str(), "value");
}

TEST(FilterSection, LabelsTurnBackIntoKeywords) {
  FilterProfile profile;
  profile.log_fields({{"page", "page"}});
  // The filter mixes labels with words that are keywords already, such as "reject", which must
  // pass through untouched. Names are mapped as well: "path" becomes page and "datetime" becomes
  // date/time.
  LogFilter* filter = profile.add_filter({"If A is true, then do B; otherwise do C", "path", "",
                                          "value1 ends with value2", "this value:", "x", "reject",
                                          "", "",
                                          "datetime", "", "goto filter number specified by value1"});
  EXPECT_TRUE(delocalize_filter_keywords(filter, profile.ctx()));
  EXPECT_EQ(texts_of(filter),
            "[if_a_then_b_else_c][page][][ends_with][value][x][reject][][][date/time][]"
            "[goto_filter_number][][][][]-");
  // The return value tells whether any text changed. A second pass finds only keywords and returns
  // false, so converting twice does no harm to the texts.
  EXPECT_FALSE(delocalize_filter_keywords(filter, profile.ctx())) << texts_of(filter);
  EXPECT_EQ(profile.raised(), "");
}

TEST(FilterSection, DescriptionsAndResultKeywords) {
  FilterProfile profile;
  profile.log_fields({{"page", "page"}});
  LogFilter* filter = profile.add_filter({"if_a_then_b_else_c", "page", "", "ends_with", "value",
                                          ".gif", "accept_as_hit", "", "", "", "",
                                          "goto_filter_number", "3"});
  sstring text = describe_log_filter(filter, profile.ctx(), false);
  EXPECT_EQ(profile.raised(), "");
  EXPECT_STREQ(text.c_str(),
               "If the page field ends with \".gif\", then accept the entry as a hit; otherwise "
               "go to filter number 3.");
  // Negative results from -99 to -96 stand for the fixed outcomes, while zero and above are filter
  // numbers to go to. Zero is included because it sits on the border and must read as a jump.
  struct {
    FilterResult result;
    const char* keyword;
  } keywords[] = {{-99, "accept_as_page_view"}, {-98, "accept_as_hit"}, {-97, "reject"},
                  {-96, "goto_next_filter"},    {4, "goto 4"},          {0, "goto 0"}};
  for (auto& k : keywords) EXPECT_STREQ(filter_result_keyword(k.result).c_str(), k.keyword);
}

TEST(FilterSection, ListOperations) {
  FilterProfile profile;
  profile.add_filter({"if_a_then_b_else_c", "host", "PROFILE", "equals", "value", "PROFILE.x",
                      "set_field", "PROFILE", "", "PROFILE", "", "goto_next_filter"}, true);
  // The replacement works inside a text as well as on whole ones: "PROFILE.x" becomes "shop.x".
  // Texts without the word, such as host, keep their value.
  replace_text_in_filters(profile.ctx(), "PROFILE", "shop", true);
  EXPECT_EQ(list_texts(profile, true)[0],
            "[if_a_then_b_else_c][host][shop][equals][value][shop.x][set_field][shop][][shop][]"
            "[goto_next_filter][][][][]-");
  EXPECT_TRUE(filter_list_uses_field(profile.ctx(), "host", true));
  // The log filter list is empty here, so the same question about the other list has to be
  // answered no; the two lists are searched separately.
  EXPECT_FALSE(filter_list_uses_field(profile.ctx(), "host", false));
  EXPECT_FALSE(filter_list_reaches_outside(profile.ctx(), true));
  // One filter with an outside action is enough to change the answer for the whole list; the
  // set_field filter before it does not count as one.
  profile.add_filter({"do_b", "", "", "", "", "", "set_fields_from_tcpip_server"}, true);
  EXPECT_TRUE(filter_list_reaches_outside(profile.ctx(), true));
  EXPECT_EQ(filter_list_item(&profile.config, 2, true), nullptr);
}

TEST(FilterSection, ALogFieldAFilterUsesCannotBeDeleted) {
  FilterProfile profile;
  profile.log_fields({{"host", "host"}, {"page", "page"}});
  // The field appears only as the last parameter of copy_field, not in a condition, so the search
  // for uses has to cover action parameters too.
  profile.add_filter({"do_b", "", "", "", "", "", "copy_field", "", "", "visitor", "host"}, true);
  LogFieldInfo* host = (*profile.config.log_fields)[0];
  LogFieldInfo* page = (*profile.config.log_fields)[1];
  // The rule returns 0 to refuse and raises an error that names the field and the kind of list
  // using it. The page field, which no filter mentions, gets 1 and leaves no error.
  EXPECT_EQ(log_field_table().delete_rule(profile.ctx(), *host), 0);
  EXPECT_EQ(profile.raised(), "{ERROR_CANT_DELETE_LOG_FIELD_PARSING_FILTER}|host");
  EXPECT_EQ(log_field_table().delete_rule(profile.ctx(), *page), 1);
  EXPECT_EQ(profile.raised(), "");
}

}  // namespace
