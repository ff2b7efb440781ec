// The option use check: the first saved value that was never set or never read
// is reported by option name; lists, templates and obsolete options are exempt.
#include "config/check_config_error.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_types.h"
#include "configured_context.h"
#include "config/language_module.h"

namespace {

// Registers six hand-made commands in a new command list, gives two of them the set and used flags
// of each table row, and compares the error that check_config_errors raises with the option name
// and message the row expects. The other four keep the flags they were made with, so the row that
// expects no error also shows that they are exempt.
TEST(CheckConfigErrors, ReportsTheFirstValueNeverSetOrNeverRead) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  run.config.config_commands = new std::vector<ConfigCommand*>;
  auto add = [&](int saved, int category, const char* long_name, const char* short_name,
                 int values) {
    ConfigCommand* command =
        new ConfigCommand(saved, 0, 0, category, nullptr, long_name, short_name);
    for (int i = 0; i < values; i++) command->add_argument(new ConfigBool());
    register_config_command(ctx, command);
    return command;
  };
  // Exempt although never set.
  add(0, 18, "pie_chart_slice_color", "pcsc", 1);
  add(1, 25, "old_option", "oo", 1);
  add(1, 6, "log_source_url", "lsu", 1);
  add(1, 23, "filters", "f", 1);
  ConfigCommand* first = add(1, 5, "first_option", "fo", 1);
  ConfigCommand* second = add(1, 5, "second_option", "so", 2);

  // In the third row both options are at fault and first_option is the one named, because it was
  // registered before second_option: its missing use is reported although second_option was not
  // even set.
  struct Case {
    int first_set, first_used, second_set, second_used;
    const char* raised;
    const char* option;
  } cases[] = {
      {1, 1, 1, 1, "", ""},
      {1, 1, 1, 0, "{ERROR_CONFIG_VAR_NOT_USED}", "second_option"},
      {1, 0, 0, 0, "{ERROR_CONFIG_VAR_NOT_USED}", "first_option"},
      {0, 0, 1, 1, "{ERROR_CONFIG_VAR_NOT_SET}", "first_option"},
      {1, 1, 0, 1, "{ERROR_CONFIG_VAR_NOT_SET}", "second_option"},
  };
  for (const Case& c : cases) {
    first->arguments[0]->set_flag = c.first_set;
    first->arguments[0]->used_flag = c.first_used;
    // The first value of second_option stays set and used in each row, so an error naming that
    // option can come from its second value alone.
    second->arguments[0]->set_flag = 1;
    second->arguments[0]->used_flag = 1;
    second->arguments[1]->set_flag = c.second_set;
    second->arguments[1]->used_flag = c.second_used;
    check_config_errors(ctx);
    EXPECT_EQ(error_param(ctx, 1), c.option);
    EXPECT_EQ(take_raised(ctx), c.raised) << c.option;
  }
}

}  // namespace
