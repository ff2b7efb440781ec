// The dispatcher: the action rows of the route table, one per action with
// what each needs, and the dispatcher as the boundary of a unit of work.
#include "engine/do_commands.h"
#include "engine/routes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/config_types.h"
#include "config/init.h"
#include "config/read_config_file.h"
#include "default_options_run.h"
#include "database/field_model.h"
#include "core/smalloc.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "stdout_capture.h"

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
       true},
      {ConfigAction::Convert61Database, NEEDS_CONFIGURATION_PAGE, true, false, true},
      {ConfigAction::ViewStatistics, NEEDS_EXISTING_DATABASE | NEEDS_DATABASE_CONNECTION, false,
       false, false},
      {ConfigAction::GenerateHtmlFiles, NEEDS_DATABASE_CONNECTION | NEEDS_CONFIGURATION_PAGE, false,
       true, true},
      {ConfigAction::SendViewByEmail, NEEDS_DATABASE_CONNECTION, false, true, false},
      {ConfigAction::ExportViewTable, NEEDS_DATABASE_CONNECTION, false, true, false},
  };
  std::set<int> seen;
  for (const Route& route : routes()) {
    if (route.match.kind != RouteKind::Action) continue;
    const ActionSteps* row = route.action;
    EXPECT_TRUE(seen.insert(int(row->action)).second) << config_action_name(row->action);
    EXPECT_EQ(find_action_route(row->action), &route);
  }
  // Every action, and the row of a spelling no action has.
  EXPECT_EQ(seen.size(), std::size(expected) + 1);
  for (const auto& e : expected) {
    SCOPED_TRACE(config_action_name(e.action));
    const Route* route = find_action_route(e.action);
    ASSERT_NE(route, nullptr);
    const ActionSteps* row = route->action;
    EXPECT_EQ(row->needs, e.needs);
    EXPECT_EQ(row->prepare != nullptr, e.prepares);
    EXPECT_EQ(row->output != nullptr, e.outputs);
    EXPECT_EQ(row->last_operation_key != nullptr, e.records_operation);
  }
  EXPECT_EQ(find_action_route(ConfigAction::None), nullptr);
  EXPECT_EQ(find_action_route(ConfigAction::Unknown)->action->needs, 0u);
}

}  // namespace

TEST(Dispatcher, EveryRunEndsWithTheTemporaryPoolsReset) {
  DefaultOptionsRun unit;
  thread_struct* ctx = unit.ctx();
  StdoutCapture capture;
  // Runs that fail and runs that succeed: the reset is on every path.
  const std::vector<std::string> runs[] = {{"-cm", "ud", "-cn", "nosuchprofile"}, {"-v", "eg"}};
  for (int run = 0; run < 40; run++) {
    unit.set_words(runs[run % 2]);
    // Temporary texts made before the run (three pools' worth) belong to the
    // run's caller's unit of work, which the run ends.
    for (int i = 0; i < 3000; i++) temp_string_copy(ctx, std::string(100, 'x').c_str());
    run_dispatcher(ctx);
    std::string raised = take_raised(ctx);
    ASSERT_LE(temp_string_bytes_held(ctx), TEMP_POOL_HELD_AFTER_RESET) << run << raised;
    ASSERT_TRUE(ctx->temp_retired->empty()) << run << raised;
    ASSERT_EQ(ctx->temp_used, 0u) << run << raised;
  }
  capture.finish();
}
