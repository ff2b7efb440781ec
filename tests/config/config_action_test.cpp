// The action names: every spelling a user may give and the canonical name each
// action is written as.
#include "config/config_action.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns actions into names with config_action_name and names back into actions with
// find_config_action, and checks that the two agree for the default and the short spelling. Tables
// of fixed words pin further accepted spellings and some near misses, which come back as Unknown.
TEST(ConfigAction, CanonicalNamesRoundTripAndOnlyExactSpellingsAreKnown) {
  const ConfigAction actions[] = {ConfigAction::CreateDatabase,  ConfigAction::UpdateDatabase,
                                  ConfigAction::ExpireDatabase,  ConfigAction::Convert61Database,
                                  ConfigAction::ViewStatistics,  ConfigAction::GenerateHtmlFiles,
                                  ConfigAction::SendViewByEmail, ConfigAction::ExportViewTable};
  for (ConfigAction action : actions) {
    std::string name = config_action_name(action);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(find_config_action(name), action) << name;
  }
  // None and Unknown are both written as the empty string, which reads back as None. Unknown
  // therefore cannot make the round trip and is left out of the array above.
  EXPECT_STREQ(config_action_name(ConfigAction::None), "");
  EXPECT_STREQ(config_action_name(ConfigAction::Unknown), "");
  EXPECT_EQ(find_config_action(""), ConfigAction::None);

  // Near misses are not mended: vs names ViewStatistics, while VS in capitals and vs with a
  // trailing space both give Unknown.
  const struct {
    const char* text;
    ConfigAction action;
  } spellings[] = {
      {"ud", ConfigAction::UpdateDatabase},
      {"c61d", ConfigAction::Convert61Database},
      {"browselog", ConfigAction::ViewStatistics},
      {"ghf", ConfigAction::GenerateHtmlFiles},
      {"svbe", ConfigAction::SendViewByEmail},
      {"evt", ConfigAction::ExportViewTable},
      {"VS", ConfigAction::Unknown},
      {"vs ", ConfigAction::Unknown},
      {"view", ConfigAction::Unknown},
      {"{PARAM1}", ConfigAction::Unknown},
  };
  for (const auto& s : spellings) EXPECT_EQ(find_config_action(s.text), s.action) << s.text;
}

// The short spelling is the one a report link's words and a menu's words use;
// it reads back as the same action.
TEST(ConfigAction, ShortSpellingsAreTheShortestAndReadBack) {
  const struct {
    ConfigAction action;
    const char* text;
  } cases[] = {
      {ConfigAction::CreateDatabase, "cd"},     {ConfigAction::UpdateDatabase, "ud"},
      {ConfigAction::ExpireDatabase, "ed"},     {ConfigAction::Convert61Database, "c61d"},
      {ConfigAction::ViewStatistics, "vs"},     {ConfigAction::GenerateHtmlFiles, "ghf"},
      {ConfigAction::SendViewByEmail, "svbe"},  {ConfigAction::ExportViewTable, "evt"},
      {ConfigAction::None, ""},                 {ConfigAction::Unknown, ""},
  };
  for (const auto& c : cases) {
    std::string text = config_action_name(c.action, ActionSpelling::Short);
    EXPECT_EQ(text, c.text);
    // An empty text is not read back: it would give None, which is the wrong answer for the
    // Unknown row.
    if (!text.empty()) {
      EXPECT_EQ(find_config_action(text), c.action) << text;
    }
  }
}

}  // namespace
