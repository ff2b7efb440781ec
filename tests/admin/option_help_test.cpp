// The option help: every registered option documented, the built-in defaults
// shown whatever the unit's own values, secret values never shown.
#include "admin/option_help.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "config/config_defaults.h"
#include "config/config_types.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "configured_context.h"
#include "option_context.h"

namespace {

// Checks the option help against the registry itself: texts for every row, defaults as the help
// page prints them, and lookup by name. SetUp registers the commands on the unit's context, and
// each test then works through ctx, where failures show up as error_pending or a false return with
// the message fetched by take_raised. Tests that need defaults load them into an OptionDefaults
// first and either pass it to help_of or read its texts directly.
class OptionHelpTest : public testing::Test {
 protected:
  void SetUp() override { register_all_config_commands(ctx); }
  // Members are initialized in declaration order, so unit has to stay above ctx, which is taken
  // from it.
  SectionStandIns sections;  // the defaults name list sections
  ConfiguredContext unit;
  thread_struct* ctx = unit.ctx();

  // A failed append is recorded as a test failure but does not stop the caller, which still gets
  // whatever text was written to out.
  std::string help_of(const char* long_name, const OptionDefaults& defaults) {
    std::string out;
    EXPECT_TRUE(append_option_help(ctx, find_config_command(ctx, long_name), defaults, out))
        << take_raised(ctx);
    return out;
  }
};

// A missing short description would break the all-documentation page and every
// search, so every row of the registry is checked, obsolete ones included.
TEST_F(OptionHelpTest, EveryRegisteredOptionHasLabelShortAndLongDescription) {
  int checked = 0;
  for (const OptionRow& row : option_rows()) {
    ConfigCommand* option = find_config_command(ctx, row.long_name);
    ASSERT_NE(option, nullptr) << row.long_name;
    sstring texts[] = {option_label(ctx, option), option_short_description(ctx, option),
                       option_long_description(ctx, option)};
    ASSERT_FALSE(ctx->error_pending) << row.long_name << ": " << take_raised(ctx);
    // A label that merely repeats its own key, such as OPTION_LABEL_sf, counts as undocumented.
    EXPECT_NE(std::string(texts[0].c_str()), std::string("OPTION_LABEL_") + row.short_name)
        << row.long_name;
    for (const sstring& text : texts) {
      const char* expanded = expand_text(ctx, text);
      // The pending error is checked before the expanded text is read.
      ASSERT_FALSE(ctx->error_pending) << row.long_name << ": " << take_raised(ctx);
      EXPECT_GT(std::string(expanded).size(), 3u) << row.long_name;
    }
    checked++;
  }
  EXPECT_EQ(checked, REGISTERED_OPTION_COUNT);
  // Rows pinned by name, so that a table that lost rows still fails.
  std::string label(option_label(ctx, find_config_command(ctx, "web_server_port")).c_str());
  EXPECT_EQ(label, "Web server port");
}

TEST_F(OptionHelpTest, DefaultRowShowsBuiltInDefaultsAndHidesSecrets) {
  // These values differ from the defaults and are set before the defaults are loaded, so a page
  // built from the unit's own settings would show 4321 or one of the passwords.
  run_config_text(ctx, "wsp 4321 cvsp \"hunter2xyz\" clp \"swordfish9\"", "test",
                  CONFIG_MODE_COMMAND_LINE);
  ASSERT_FALSE(ctx->error_pending) << take_raised(ctx);
  OptionDefaults defaults;
  ASSERT_TRUE(load_option_defaults(ctx, defaults)) << take_raised(ctx);

  std::string port = help_of("web_server_port", defaults);
  EXPECT_NE(port.find("web_server_port 8987"), std::string::npos) << port;
  EXPECT_EQ(port.find("4321"), std::string::npos);
  for (const char* secret : {"config_view_statistics_password", "command_line_password"}) {
    std::string help = help_of(secret, defaults);
    EXPECT_NE(help.find("not shown"), std::string::npos) << secret;
    EXPECT_EQ(help.find("hunter2xyz"), std::string::npos) << secret;
    EXPECT_EQ(help.find("swordfish9"), std::string::npos) << secret;
  }
}

// A long description that names a number as its default names the one the
// option really has: the page shows both, one above the other.
TEST_F(OptionHelpTest, DefaultsNamedInDescriptionsAreTheRegisteredOnes) {
  OptionDefaults defaults;
  ASSERT_TRUE(load_option_defaults(ctx, defaults)) << take_raised(ctx);
  // The number must be followed by a full stop, a semicolon or a space and bracket: "default 20;"
  // captures 20, while "default 20 seconds" is not compared.
  std::regex claim("[Dd]efault (-?[0-9]+)(\\.|;| \\()");
  int compared = 0;
  for (const ConfigCommand* option : documented_options(ctx)) {
    std::string text(expand_text(ctx, option_long_description(ctx, option)));
    std::smatch found;
    auto registered = defaults.texts.find(option->long_name);
    // Options without such a claim, without a defaults entry, or with other than exactly one
    // default line are skipped.
    if (!std::regex_search(text, found, claim) || registered == defaults.texts.end() ||
        registered->second.size() != 1)
      continue;
    // The stored line is the long name, one separator and the value: "web_server_port 8987" is cut
    // at 15 + 1, leaving 8987.
    std::string value = registered->second[0].substr(strlen(option->long_name) + 1);
    // A quoted value loses both quotes, so "20" with its quotes, four characters, becomes the two
    // inside.
    if (value.size() > 1 && value.front() == '"') value = value.substr(1, value.size() - 2);
    EXPECT_EQ(found[1].str(), value) << option->long_name << ": " << text;
    compared++;
  }
  // Keeps the test from passing when the pattern or the skips leave almost nothing to compare.
  EXPECT_GT(compared, 50);
}

TEST_F(OptionHelpTest, HelpNamesFindOptionsAndCategories) {
  struct Case {
    const char* name;
    const char* long_name;  // null: no option
  } cases[] = {
      {"sf", "statistics_font"},  {"statistics_font", "statistics_font"},
      {"-SF", "statistics_font"}, {"Web_Server_Port", "web_server_port"},
      {"nosuchoption", nullptr},  {"{ADMIN_PASSWORD}", nullptr},
  };
  for (const Case& c : cases) {
    ConfigCommand* option = find_help_option(ctx, c.name);
    // Unknown names and a braced text variable must both give null.
    if (!c.long_name) {
      EXPECT_EQ(option, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(option, nullptr) << c.name;
    EXPECT_STREQ(option->long_name, c.long_name) << c.name;
  }
  EXPECT_EQ(option_category_number("global_server"), 1);
  EXPECT_EQ(option_category_number("obsolete"), 25);
  // Zero is the answer for names that are no category.
  EXPECT_EQ(option_category_number("all"), 0);
  EXPECT_EQ(option_category_number("menu"), 0);
  for (const ConfigCommand* option : documented_options(ctx))
    EXPECT_NE(option_category_number("obsolete"), option->category) << option->long_name;
}

}  // namespace
