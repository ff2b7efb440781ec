// The dispatcher's table of actions: one row per action, and what each needs.
#include "engine/do_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ActionTable, OneRowPerActionWithWhatItNeeds) {
  const struct {
    ConfigAction action;
    unsigned needs;
    bool prepares, outputs, records_operation;
  } expected[] = {
      {ConfigAction::CreateDatabase,
       NEEDS_DATABASE_FOLDER | NEEDS_LOG_IMPORT | NEEDS_CONFIGURATION_PAGE, false, false, true},
      {ConfigAction::UpdateDatabase,
       NEEDS_EXISTING_DATABASE | NEEDS_DATABASE_FOLDER | NEEDS_LOG_IMPORT |
           NEEDS_CONFIGURATION_PAGE,
       false, false, true},
      {ConfigAction::ExpireDatabase, NEEDS_DATABASE_FOLDER | NEEDS_CONFIGURATION_PAGE, true, false,
       false},
      {ConfigAction::Convert61Database, NEEDS_CONFIGURATION_PAGE, true, false, true},
      {ConfigAction::ViewStatistics, NEEDS_EXISTING_DATABASE | NEEDS_DATABASE_CONNECTION, false,
       false, false},
      {ConfigAction::GenerateHtmlFiles, NEEDS_DATABASE_CONNECTION | NEEDS_CONFIGURATION_PAGE, false,
       true, true},
      {ConfigAction::SendViewByEmail, NEEDS_DATABASE_CONNECTION, false, true, false},
      {ConfigAction::ExportViewTable, NEEDS_DATABASE_CONNECTION, false, true, false},
  };
  EXPECT_EQ(action_rows().size(), std::size(expected));
  std::set<int> seen;
  for (const ActionRow& row : action_rows()) {
    EXPECT_TRUE(seen.insert(int(row.action)).second) << config_action_name(row.action);
    EXPECT_EQ(find_action_row(row.action), &row);
  }
  for (const auto& e : expected) {
    SCOPED_TRACE(config_action_name(e.action));
    const ActionRow* row = find_action_row(e.action);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->needs, e.needs);
    EXPECT_EQ(row->prepare != nullptr, e.prepares);
    EXPECT_EQ(row->output != nullptr, e.outputs);
    EXPECT_EQ(row->last_operation_key != nullptr, e.records_operation);
  }
  EXPECT_EQ(find_action_row(ConfigAction::None), nullptr);
  EXPECT_EQ(find_action_row(ConfigAction::Unknown), nullptr);
}

}  // namespace
