// Obsolete option names: every dropped name is consumed with exactly its values,
// superseded names set their current option with the caller's rights, and no
// value can add commands of its own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "configured_context.h"
#include "config/text_expander.h"
#include "config/read_config_file.h"
#include "core/thread_struct.h"

namespace {

class ObsoleteOptionTest : public testing::Test {
 protected:
  void SetUp() override {
    register_all_config_commands(ctx);
    ASSERT_FALSE(ctx->error_pending);
  }
  void TearDown() override { reset_error_state(ctx); }

  // Runs text; the pending error as a user reads it (cleared), "" when none.
  std::string run_text(const std::string& text, ConfigMode mode = CONFIG_MODE_COMMAND_LINE) {
    run_config_chars(ctx, text.c_str(), "t", mode);
    if (!ctx->error_pending) return "";
    return take_message(ctx);
  }
  std::string text_option(const char* long_name) { return get_string_option(ctx, long_name, 0); }

  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
};

TEST_F(ObsoleteOptionTest, DroppedNamesConsumeExactlyTheirValues) {
  std::vector<DroppedOptionName> names = dropped_obsolete_option_names();
  std::map<std::string, int> counts;
  for (const DroppedOptionName& dropped : names) counts[dropped.name] = dropped.value_count;
  // Every name once, and samples of each group where the table must keep them.
  EXPECT_EQ(counts.size(), names.size());
  for (const auto& [name, values] : std::map<std::string, int>{{"cp", 1},
                                                                {"config_password", 1},
                                                                {"show_table_annotation_table", 1},
                                                                {"sp", 2},
                                                                {"stats_page_by_number", 2},
                                                                {"pcoc", 3},
                                                                {"date_bar_graph_bar_color", 3}})
    EXPECT_EQ(counts[name], values) << name;
  for (const DroppedOptionName& dropped : names) {
    std::string values;
    for (int i = 1; i <= dropped.value_count; i++) values += " " + std::to_string(i);
    // The token after the values must be read as the next command.
    std::string text = std::string("-") + dropped.name + values + " lff after_" + dropped.name;
    EXPECT_EQ(run_text(text), "") << text;
    EXPECT_EQ(text_option("log_file_format"), std::string("after_") + dropped.name) << text;
    // A current option of the same name would hide it.
    for (const ConfigCommand* command : *run.config.config_commands)
      EXPECT_FALSE(config_command_matches(command, dropped.name)) << command->long_name;
  }
  // Cut short at the end of the text: consumed, nothing read beyond it.
  EXPECT_EQ(run_text("pie_chart_outline_color 1 2"), "");
  // Typed on a command line, the message also says where help is.
  EXPECT_EQ(run_text("nosuch_option 1").rfind(
                "Unknown configuration command \"nosuch_option\" in \"command line\". For help:", 0),
            0u);
}

TEST_F(ObsoleteOptionTest, SupersededNamesSetTheirCurrentOption) {
  struct Case {
    const char* text;
    const char* current_option;
    const char* value;
  } cases[] = {
      {"bid /data/lai", "log_analysis_info_directory", "/data/lai"},
      {"-brindle_info_directory /d2", "log_analysis_info_directory", "/d2"},
      {"running_brindle_url http://h/x", "running_statistics_url", "http://h/x"},
      {"brindle_server_directory '/srv/my stats'", "statistics_server_directory", "/srv/my stats"},
      {"brindle_server_url http://h/", "statistics_server_url", "http://h/"},
      {"stblf true", "log_field_separator", "\t"},
      {"vertical_bar_between_log_fields true", "log_field_separator", "|"},
      {"csblf true", "log_field_separator", ", "},
      {"stblf false", "log_field_separator", ", "},  // consumed, nothing changed
      {"single_tab_between_log_fields t", "log_field_separator", ", "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_text(std::string(c.text) + " cm next"), "") << c.text;
    EXPECT_EQ(text_option(c.current_option), c.value) << c.text;
    EXPECT_EQ(text_option("configuration_mode"), "next") << c.text;
  }
  EXPECT_EQ(run_text("bidp 750 show_brindle_credit_in_information_banner false"), "");
  EXPECT_EQ(get_permissions_option(ctx, "log_analysis_info_directory_permissions", 0), 0750);
  EXPECT_EQ(get_bool_option(ctx, "show_statistics_credit_in_information_banner", 0), 0);
  // The current option's reader judges the value.
  EXPECT_EQ(run_text("bidp 999").rfind("Permissions value expected as parameter number 1", 0),
            0u);
  EXPECT_NE(run_text("bid"), "");
}

TEST_F(ObsoleteOptionTest, ValuesCannotInjectCommands) {
  struct Case {
    const char* text;
    const char* stored;
  } cases[] = {
      {"bid 'x\" cm \"injected'", "x\" cm \"injected"},
      {"bid 'y&013;cm&013;injected'", "y\rcm\rinjected"},
      {"brindle_server_url 'u&010;cm&010;injected'", nullptr},
  };
  for (const Case& c : cases) {
    run_text("cm safe");
    EXPECT_EQ(run_text(c.text), "") << c.text;
    EXPECT_EQ(text_option("configuration_mode"), "safe") << c.text;
    if (c.stored) {
      EXPECT_EQ(text_option("log_analysis_info_directory"), c.stored) << c.text;
    }
  }
}

TEST_F(ObsoleteOptionTest, ConvertedOptionsRunWithTheCallersRights) {
  run_text("bid /trusted bidp 700");
  EXPECT_EQ(run_text("bid /from/request", CONFIG_MODE_CGI_QUERY)
                .rfind("Attempt to change a protected option (log_analysis_info_directory)", 0),
            0u);
  EXPECT_EQ(text_option("log_analysis_info_directory"), "/trusted");
  // A server-wide option is not changed by a profile.
  EXPECT_EQ(run_text("bidp 777", CONFIG_MODE_PROFILE), "");
  EXPECT_EQ(get_permissions_option(ctx, "log_analysis_info_directory_permissions", 0), 0700);
}

}  // namespace
