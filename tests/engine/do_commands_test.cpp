// The dispatcher: the action rows of the route table, one per action with
// what each needs, and the dispatcher as the boundary of a unit of work.
#include "engine/do_commands.h"
#include "engine/routes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "brindle_server.h"

#include "config/config_defaults.h"
#include "config/config_types.h"
#include "config/init.h"
#include "config/read_config_file.h"
#include "default_options_run.h"
#include "database/database_lock.h"
#include "database/field_model.h"
#include "lock_probe.h"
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

namespace {

// A view builds a missing database and updates one older than
// automatically_update_when_older_than only as the profile says: the options
// that steer an import come from no request's words or form. A GET or a POST
// without the token that names one is refused; the administrator's own form
// that names one shows the database as it is and builds none; a plain view
// still updates and builds with the profile's options. Through the real
// server, as the administrator of a trusted host.
TEST(ViewRun, AViewReadsTheLogOnlyWithTheProfilesOwnOptions) {
  namespace fs = std::filesystem;
  ServerUnderTest server;
  server.trust_local_requests();
  server.set_preference("use_progress_bar", "false");
  std::string log = server.build_sample_profile("combined", "victim", 200, 3);
  ASSERT_NE(log, "");
  server.add_example_profile("combined", "unbuilt");
  for (const char* profile : {"victim", "unbuilt"}) {
    std::string file = server.info(std::string("Configs/") + profile);
    write_whole_file(file, read_whole_file(file) + "\nlog_source_url \"" + log +
                               "\"\nautomatically_update_when_older_than 60\n");
  }
  // 100 lines the database has not read yet, and a database an hour old.
  ASSERT_TRUE(make_sample_log(server.folder.file("more.log"), 100, 4));
  write_whole_file(log, read_whole_file(log) + read_whole_file(server.folder.file("more.log")));
  std::string stamp = server.info("Databases/victim/config");
  ASSERT_TRUE(fs::exists(stamp));
  fs::last_write_time(stamp, fs::last_write_time(stamp) - std::chrono::hours(1));
  auto hits = [&](const char* profile) {
    return shown_hits(run_brindle(server.folder.path(), {"-rfcf", profile, "-gh", "t"}).output);
  };
  ASSERT_EQ(hits("victim"), 200);
  server.start();

  const std::string forged = "/?rfcf+victim+cm+vs+auwot+1+do+-100000";
  const std::string unbuilt = "/?rfcf+unbuilt+cm+vs+do+-100000";
  std::string form = server.folder.file("form.txt");
  write_whole_file(form, "cgionly_viewstats=1");
  const std::string foreign = " -H 'Origin: http://127.0.0.1:1'";
  const std::string posted = " --data-binary @" + form;
  const struct {
    const char* label;
    std::string answer;
    const char* status;
  } cases[] = {
      {"a link", server.curl(forged), "403 Forbidden"},
      {"a foreign form", server.curl(forged, "-i" + foreign + posted), "403 Forbidden"},
      {"a foreign text/plain form",
       server.curl(forged, "-i" + foreign + " -H 'Content-Type: text/plain'" + posted),
       "403 Forbidden"},
      {"a form without the token", server.curl(forged, "-i" + posted), "403 Forbidden"},
      {"the administrator's own form",
       post_from_own_page(server, forged, {{"cgionly_viewstats", "1"}}), "200 OK"},
      {"a link to an unbuilt profile", server.curl(unbuilt), "403 Forbidden"},
      {"the administrator's own form for an unbuilt profile",
       post_from_own_page(server, unbuilt, {{"cgionly_viewstats", "1"}}), "409 Conflict"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.answer.rfind(std::string("HTTP/1.1 ") + c.status + "\r\n", 0), 0u)
        << c.answer.substr(0, 3000);
    EXPECT_EQ(c.answer.find("Report It"), std::string::npos);
  }
  EXPECT_EQ(hits("victim"), 200);
  EXPECT_FALSE(fs::exists(server.info("Databases/unbuilt")));
  // The profile's own options still update an old database and build a
  // missing one when a view asks.
  EXPECT_EQ(server.curl("/?view+victim").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(hits("victim"), 300);
  EXPECT_EQ(server.curl("/?rfcf+unbuilt+cm+vs").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(hits("unbuilt"), 300);
}

}  // namespace

// ---- Builds and updates of one database at once.

namespace {

// A build and an update of one profile's database, the second started while
// the first holds the database's write lock: a reader of the database (this
// test, holding its lock file shared) keeps the first run waiting with the
// write lock held until the second waits for that lock. What the second run
// does is decided once it holds the lock: an update that came during the
// first build adds to that build, a view shows it, a build replaces whatever
// it finds, and every run ends with a whole database.
TEST(ConcurrentRuns, EachRunDecidesWhatItDoesOnceItHoldsTheWriteLock) {
  namespace fs = std::filesystem;
  ScratchDir scratch;
  const std::string folder = scratch.path();
  prepare_run_folder(folder, "combined");
  const struct {
    const char* log;
    int lines;
  } logs[] = {{"old.log", 150}, {"first.log", 400}, {"second.log", 250}};
  for (int n = 0; n < 3; n++)
    ASSERT_TRUE(make_sample_log(folder + "/" + logs[n].log, logs[n].lines, n + 20));
  auto run = [&](const char* action, const char* log) {
    return std::vector<std::string>{"-rfcf", "combined", "-lsu", folder + "/" + log, "-cm", action};
  };
  const struct {
    const char* label;
    bool built_before;  // from old.log
    const char* first_action;
    const char* second_action;
    long long hits;
  } cases[] = {
      // The update finds the first build's database once it holds the lock.
      {"a first build, then an update", false, "cd", "ud", 400 + 250},
      // A view that would build the missing database shows the new one.
      {"a first build, then a view", false, "cd", "vs", 400},
      // The update finds no database and builds one; the build replaces it.
      {"an update with no database, then a build", false, "ud", "cd", 250},
      {"a rebuild, then an update", true, "cd", "ud", 400 + 250},
      {"an update, then a rebuild", true, "ud", "cd", 250},
  };
  const std::string database = folder + "/LogAnalysisInfo/Databases/combined";
  const std::string lock_file = database + "/flock", write_lock = database + "/writeLock";
  thread_struct* ctx = test_context();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(database);
    if (c.built_before) {
      ASSERT_EQ(run_brindle(folder, run("cd", "old.log")).status, 0);
      ASSERT_EQ(shown_hits(run_brindle(folder, {"-rfcf", "combined", "-gh", "t"}).output), 150);
    }
    fs::create_directories(database);
    PILockFile reading(lock_file.c_str());
    ASSERT_TRUE(reading.lock_shared(ctx));
    pid_t first = start_brindle(folder, run(c.first_action, "first.log"));
    // The first run holds the write lock and waits for the reader.
    ASSERT_TRUE(eventually([&] { return writers_gate_closed(lock_file); })) << "first run never waited";
    pid_t second = start_brindle(folder, run(c.second_action, "second.log"));
    ASSERT_TRUE(eventually([&] { return waiting_for_lock(write_lock); })) << "second run never waited";
    ASSERT_TRUE(reading.unlock(ctx));
    EXPECT_EQ(finish_brindle(first), 0);
    EXPECT_EQ(finish_brindle(second), 0) << read_whole_file(folder + "/output.txt");
    BrindleRun totals = run_brindle(folder, {"-rfcf", "combined", "-gh", "t"});
    EXPECT_EQ(shown_hits(totals.output), c.hits) << totals.output;
  }
}

}  // namespace
