// The action names: every spelling a user may give and the canonical name each
// action is written as.
#include "config/config_action.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
  EXPECT_STREQ(config_action_name(ConfigAction::None), "");
  EXPECT_STREQ(config_action_name(ConfigAction::Unknown), "");
  EXPECT_EQ(find_config_action(""), ConfigAction::None);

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

}  // namespace
