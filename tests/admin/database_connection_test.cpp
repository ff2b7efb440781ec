// Connecting a profile's database: the refusals that come before anything is
// made on disk, and the confirmation a browser gives before a database that
// exists is built again.
#include "database/database_connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "brindle_run.h"
#include "brindle_server.h"
#include "config/config_action.h"
#include "config/config_types.h"
#include "core/md5.h"
#include "database/database_lock.h"
#include "lock_probe.h"
#include "profile_context.h"

namespace {

TEST(DatabaseConnection, RefusesBeforeMakingAnything) {
  const struct {
    const char* label;
    bool fields;
    bool folder_is_file;
    ConfigAction action;
    const char* message;
  } cases[] = {
      {"no database fields", false, false, ConfigAction::ViewStatistics,
       "The profile has no database fields"},
      {"a file where the folder goes", true, true, ConfigAction::ViewStatistics,
       "is not a directory; it is a file."},
      {"a file where a new folder goes", true, true, ConfigAction::CreateDatabase,
       "it is a file.  Remove or rename the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProfileContext p;
    p.log_fields({{"page", "page"}});
    if (c.fields) p.database_fields({"page"});
    std::string folder = p.path("site-db");
    if (c.folder_is_file) write_whole_file(folder, "not a database\n");
    p.config.database_directory = folder.c_str();
    p.config.action = c.action;
    set_string_option(p.ctx(), "log_date_format", 0, "mm/dd/yy");
    set_string_option(p.ctx(), "log_time_format", 0, "hh:mm:ss");
    EXPECT_EQ(connect_profile_database(p.ctx(), false, WizardPosition()),
              DatabaseConnection::Failed);
    std::string message = p.error();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    if (c.folder_is_file) {
      EXPECT_NE(message.find(folder), std::string::npos) << message;
    }
    EXPECT_FALSE(std::filesystem::exists(p.path("Databases")));
  }
}

// The value of the first input called name in a page; "" when there is none.
std::string field_value(const std::string& page, const std::string& name) {
  std::string start = "name=\"" + name + "\" value=\"";
  size_t at = page.find(start);
  if (at == std::string::npos) return "";
  at += start.size();
  return page.substr(at, page.find('"', at) - at);
}

// A browser's rebuild of a database that exists first shows the wizard's
// page that asks for the administrator password; only that page's POST with
// the password and the form's token erases and builds it. A wrong password, a
// POST without the token, or a post that skips the page leaves the database
// as it was.
TEST(DatabaseConnection, ABrowserRebuildsAnExistingDatabaseOnlyAfterItsConfirmation) {
  ServerUnderTest server;
  write_whole_file(server.info("AdminPassword"), md5_hex_of_string(sstring("secret")).c_str());
  server.set_preference("trusted_hosts", "127.0.0.1");
  server.set_preference("server_hostname", "127.0.0.1");
  std::filesystem::create_directories(server.info("Configs"));
  std::filesystem::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined",
                             server.info("Configs/combined"));
  std::string log = server.folder.file("access.log");
  ASSERT_TRUE(make_sample_log(log, 120, 7));
  const std::string folder = server.folder.path();
  ASSERT_EQ(run_brindle(folder, {"-rfcf", "combined", "-lsu", log, "-wtcf",
                                 server.info("Configs/combined")}).status, 0);
  ASSERT_EQ(run_brindle(folder, {"-rfcf", "combined", "-cm", "cd"}).status, 0);
  auto hits = [&] { return shown_hits(run_brindle(folder, {"-rfcf", "combined", "-gh", "t"}).output); };
  const long long built = hits();
  ASSERT_GT(built, 0);
  // The log grows: a rebuild would count more.
  ASSERT_TRUE(make_sample_log(log, 200, 7));
  server.start();

  std::string menu = post_form(server, {{"i", "deleteconfig"}, {"ip", "start"}, {"iso", "combined"}});
  const std::string token = field_value(menu, "cgionly_form_token");
  ASSERT_EQ(token.size(), 32u) << menu;
  std::string asked = post_form(server, {{"cgionly_configmenuoption", "rebuilddb"},
                                         {"rfcf", "combined"},
                                         {"cgionly_form_token", token}});
  for (const char* shown : {"name=\"i\" value=\"verifydbdelete\"", "type=\"password\"",
                            "LogAnalysisInfo/Databases/"})
    EXPECT_NE(asked.find(shown), std::string::npos) << shown << "\n" << asked;
  EXPECT_EQ(hits(), built);
  const std::string working = field_value(asked, "rfcf");
  ASSERT_FALSE(working.empty()) << asked;

  using Fields = std::vector<std::pair<std::string, std::string>>;
  auto confirm = [&](const char* password, bool with_token) {
    Fields fields = {{"i", "verifydbdelete"}, {"ip", "verifydbdelete"}, {"rfcf", working},
                     {"password", password},  {"check_password", "t"},   {"next", "Next"}};
    if (with_token) fields.push_back({"cgionly_form_token", token});
    return fields;
  };
  const struct {
    const char* what;
    Fields fields;
    const char* shown;
  } refused[] = {
      {"a wrong password", confirm("wrong", true), "is not correct"},
      {"no token (a page of another site)", confirm("secret", false), "anti-forgery token"},
      {"a post that skips the page",
       {{"i", "verifydbdelete"}, {"ip", "done"}, {"rfcf", working},
        {"cgionly_form_token", token}},
       "name=\"ip\" value=\"verifydbdelete\""},
  };
  for (const auto& c : refused) {
    std::string page = post_form(server, c.fields);
    EXPECT_NE(page.find(c.shown), std::string::npos) << c.what << "\n" << page;
    EXPECT_EQ(hits(), built) << c.what;
  }
  std::string page = post_form(server, confirm("secret", true));
  EXPECT_EQ(page.find("is not correct"), std::string::npos) << page;
  EXPECT_EQ(hits(), 200) << page;
}

}  // namespace

namespace {

// The output of ./brindle args run in folder (its own process, to its end).
std::string program_output(const std::string& folder, const std::string& args) {
  return command_output("cd '" + folder + "' && ./brindle " + args + " 2>&1");
}

TEST(DatabaseConnectionLocks, AReportAskedWhileAnUpdateWaitsShowsTheUpdatedDatabase) {
  ScratchDir scratch;
  const std::string folder = scratch.path();
  prepare_run_folder(folder, "combined");
  const std::string first = folder + "/first.log", second = folder + "/second.log";
  ASSERT_TRUE(make_sample_log(first, 300, 3));
  ASSERT_TRUE(make_sample_log(second, 200, 4));
  ASSERT_EQ(run_brindle(folder, {"-rfcf", "combined", "-lsu", first, "-cm", "cd"}).status, 0);
  const long long before = shown_hits(program_output(folder, "-rfcf combined -gh t"));
  ASSERT_GT(before, 0);
  const std::string lock_file = folder + "/LogAnalysisInfo/Databases/combined/flock";
  ASSERT_TRUE(std::filesystem::exists(lock_file));

  // A report being read holds the database shared while the update comes to
  // put its new database in place.
  auto reading = std::make_unique<PILockFile>(lock_file.c_str());
  thread_struct* ctx = test_context();
  ASSERT_TRUE(reading->lock_shared(ctx));
  pid_t update = start_brindle(folder, {"-rfcf", "combined", "-lsu", second, "-cm", "ud"});
  EXPECT_TRUE(eventually([&] { return writers_gate_closed(lock_file); }))
      << "the update never waited for the database";
  // A report asked for now waits for the update, shows that it waits (each
  // reading of the stepping clock a second later, so the display is due
  // once the wait has lasted its first second), and then its totals on
  // lines of their own.
  std::string later;
  const std::string report_output = folder + "/report.txt";
  std::thread report([&] {
    later = command_output("cd '" + folder + "' && BRINDLE_TEST_STEPPING_PROGRESS_CLOCK=1 ./brindle " +
                           "-rfcf combined -gh t > report.txt 2>&1; cat report.txt");
  });
  EXPECT_TRUE(eventually([&] { return waiting_at_gate(lock_file); }))
      << "the report did not wait behind the update";
  EXPECT_TRUE(eventually([&] { return read_whole_file(report_output).find("W[") != std::string::npos; }))
      << "the waiting report showed nothing: " << read_whole_file(report_output);
  EXPECT_TRUE(reading->unlock(ctx));
  EXPECT_EQ(finish_brindle(update), 0) << read_whole_file(folder + "/output.txt");
  report.join();
  EXPECT_EQ(shown_hits(later), before + 200) << later;
  EXPECT_NE(later.find("\nhits: "), std::string::npos) << later;
}

}  // namespace
