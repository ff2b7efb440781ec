// Deleting a profile with its database, as the administrator's form does it
// through CGI runs of the real program: all or nothing beside the database's
// readers, beside an update, and when the deleting run is killed at any step.
#include "admin/profile_deletion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "core/md5.h"
#include "database/database_lock.h"
#include "lock_probe.h"
#include "sanitized_build.h"
#include "test_context.h"

namespace fs = std::filesystem;

namespace {

// The administrator's password "secret" as AdminPassword keeps it, and the
// installation's form secret.
constexpr char SECRET_DIGEST[] = "5ebe2294ecd0e0f08eab7690d2a6ee69";
constexpr char FORM_SECRET[] = "00112233445566778899aabbccddeeff";

// An installation whose profile "combined" is built from a log of 200 lines
// and whose administrator asks from 127.0.0.1 (a trusted host).
class Installation {
 public:
  Installation() {
    prepare_run_folder(dir.path(), "combined");
    log = dir.file("access.log");
    EXPECT_TRUE(make_sample_log(log, 200, 8));
    EXPECT_EQ(run("-rfcf combined -lsu " + log + " -cm cd").status, 0);
    write_whole_file(info("AdminPassword"), SECRET_DIGEST);
    write_whole_file(info("FormSecret"), FORM_SECRET);
    // Under CGI the trust needs a Host that names the server.
    write_whole_file(info("DefaultConfig"), read_whole_file(info("DefaultConfig")) +
                                                "trusted_hosts \"127.0.0.1\"\n"
                                                "server_hostname \"localhost\"\n");
    // The password page's POST, with the token a requester without a login
    // session has at that address.
    std::string token = md5_hex_of_string((std::string(FORM_SECRET) + "\npeer 127.0.0.1").c_str()).c_str();
    write_whole_file(dir.file("delete.txt"),
                     "i=deleteconfig&ip=verifydelete&iso=combined&password=secret&check_password=t"
                     "&next=Next&cgionly_form_token=" + token);
  }

  std::string info(const std::string& name) const { return dir.file("LogAnalysisInfo/" + name); }
  std::string database() const { return info("Databases/combined"); }
  bool has_profile() const { return fs::exists(info("Configs/combined")); }

  // Starts the deletion, killed at the given step (0: never); its answer is
  // answer() once it ended.
  pid_t start_delete(long long kill_at = 0) {
    std::vector<std::string> environment = {
        "REQUEST_METHOD=POST", "HTTP_HOST=localhost", "REMOTE_ADDR=127.0.0.1",
        "SCRIPT_NAME=/brindle", "QUERY_STRING=", "CONTENT_TYPE=application/x-www-form-urlencoded",
        "CONTENT_LENGTH=" + std::to_string(read_whole_file(dir.file("delete.txt")).size())};
    if (kill_at > 0) environment.push_back("BRINDLE_TEST_KILL_AT_STEP=" + std::to_string(kill_at));
    return start_brindle(dir.path(), {}, 120, environment, dir.file("delete.txt"));
  }
  std::string answer() const { return read_whole_file(dir.file("output.txt")); }

  // ./brindle words started beside other runs, its output in the file output
  // of the folder; its exit status, and then the output, once it ended.
  pid_t start(const std::vector<std::string>& words, const std::string& output) const {
    return start_brindle(dir.path(), words, 120, {}, "/dev/null", output);
  }
  std::string output_of(const std::string& output) const { return read_whole_file(dir.file(output)); }
  // ./brindle words run to its end.
  BrindleRun run(const std::string& words) const {
    std::vector<std::string> split;
    std::istringstream in(words);
    for (std::string word; in >> word;) split.push_back(word);
    BrindleRun result;
    result.status = finish_brindle(start(split, "run.txt"));
    result.output = output_of("run.txt");
    return result;
  }
  long long hits() const { return shown_hits(run("-rfcf combined -gh t").output); }

  // What the profile's files are: the names in Configs and in Databases, and
  // the entries of the database folder.
  std::string state() const {
    std::string listed;
    for (const char* folder : {"Configs", "Databases", "Databases/combined"}) {
      std::set<std::string> names;
      if (fs::is_directory(info(folder)))
        for (const auto& entry : fs::directory_iterator(info(folder)))
          names.insert(entry.path().filename().string());
      listed += std::string(folder) + ":";
      for (const std::string& name : names) listed += " " + name;
      listed += "\n";
    }
    return listed;
  }

  // The LogAnalysisInfo folder as it is now, and back to it.
  void keep() const { copy_folder(info(""), dir.file("kept")); }
  void restore() const { copy_folder(dir.file("kept"), info("")); }

  std::string log;

 private:
  static void copy_folder(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
  }
  ScratchDir dir;
};

const std::string DELETED = "has been deleted";
const std::string BUSY = "cannot be deleted now";

// A deletion waits for the reports being read, and readers that come
// meanwhile wait behind it; then the profile and its database are gone, and
// the waiting reader finds nothing and makes nothing again.
TEST(ProfileDeletion, WaitsForTheDatabasesReadersAndLeavesNothingForThemToMakeAgain) {
  Installation site;
  ASSERT_EQ(site.hits(), 200);
  const std::string before = site.state();
  const std::string lock_file = site.database() + "/flock";
  thread_struct* ctx = test_context();
  PILockFile reading(lock_file.c_str());
  ASSERT_TRUE(reading.lock_shared(ctx));
  pid_t deletion = site.start_delete();
  ASSERT_TRUE(eventually([&] { return writers_gate_closed(lock_file); }))
      << "the deletion did not wait for the reader";
  pid_t report = site.start({"-rfcf", "combined", "-gh", "t"}, "report.txt");
  EXPECT_TRUE(eventually([&] { return waiting_at_gate(lock_file); }))
      << "the report did not wait behind the deletion";
  // Nothing has changed while the reader reads.
  EXPECT_EQ(site.state(), before);
  ASSERT_TRUE(reading.unlock(ctx));
  EXPECT_EQ(finish_brindle(deletion), 0);
  EXPECT_NE(finish_brindle(report), 0) << site.output_of("report.txt");
  EXPECT_NE(site.answer().find(DELETED), std::string::npos) << site.answer();
  EXPECT_EQ(shown_hits(site.output_of("report.txt")), -1) << site.output_of("report.txt");
  EXPECT_EQ(site.state(), "Configs:\nDatabases:\nDatabases/combined:\n");
}

// An update beside a deletion: the one that holds the database's write lock
// first goes on. A deletion that comes second is refused and changes nothing;
// an update that comes second fails and makes nothing again.
TEST(ProfileDeletion, BesideAnUpdateEitherIsRefusedOrStopsTheUpdate) {
  for (bool update_first : {true, false}) {
    SCOPED_TRACE(update_first ? "the update first" : "the deletion first");
    Installation site;
    const std::string more = site.log + ".more";
    ASSERT_TRUE(make_sample_log(more, 100, 9));
    const std::string before = site.state();
    const std::string lock_file = site.database() + "/flock";
    const std::string write_lock = site.database() + "/writeLock";
    // A reader keeps the first of the two waiting while it holds the write lock.
    thread_struct* ctx = test_context();
    PILockFile reading(lock_file.c_str());
    ASSERT_TRUE(reading.lock_shared(ctx));
    const std::vector<std::string> update = {"-rfcf", "combined", "-lsu", more, "-cm", "ud"};
    if (update_first) {
      pid_t updating = site.start(update, "update.txt");
      ASSERT_TRUE(eventually([&] { return writers_gate_closed(lock_file); })) << "the update never waited";
      finish_brindle(site.start_delete());
      EXPECT_NE(site.answer().find("Status: 409"), std::string::npos) << site.answer();
      EXPECT_NE(site.answer().find(BUSY), std::string::npos) << site.answer();
      EXPECT_EQ(site.state(), before);
      ASSERT_TRUE(reading.unlock(ctx));
      EXPECT_EQ(finish_brindle(updating), 0) << site.output_of("update.txt");
      EXPECT_EQ(site.hits(), 300);
    } else {
      pid_t deletion = site.start_delete();
      ASSERT_TRUE(eventually([&] { return writers_gate_closed(lock_file); })) << "the deletion never waited";
      pid_t updating = site.start(update, "update.txt");
      ASSERT_TRUE(eventually([&] { return waiting_for_lock(write_lock); })) << "the update never waited";
      ASSERT_TRUE(reading.unlock(ctx));
      EXPECT_EQ(finish_brindle(deletion), 0);
      EXPECT_NE(finish_brindle(updating), 0) << site.output_of("update.txt");
      EXPECT_NE(site.answer().find(DELETED), std::string::npos) << site.answer();
      EXPECT_EQ(site.state(), "Configs:\nDatabases:\nDatabases/combined:\n");
    }
  }
}

// A deletion killed at any step leaves the profile and its database as they
// were, or ends deleted: the next run of the program (here a report of the
// profile) finishes what the killed one began. The kills cover every step
// around the first change the deletion makes and around its last, and steps
// spread between.
TEST(ProfileDeletion, KilledAtAnyStepItEndsDeletedOrUnchanged) {
  Installation site;
  // As a report leaves the database folder.
  ASSERT_EQ(site.hits(), 200);
  const std::string before = site.state();
  site.keep();
  // The steps of a whole deletion: doubled until it ends by itself.
  long long steps = 1;
  for (; steps < (1 << 16); steps *= 2) {
    site.restore();
    int status = finish_brindle(site.start_delete(steps));
    if (status == 0) break;
    ASSERT_EQ(status, -1) << site.answer();
  }
  ASSERT_NE(site.answer().find(DELETED), std::string::npos) << site.answer();
  const std::string gone = "Configs:\nDatabases:\nDatabases/combined:\n";
  // The first step whose kill leaves the state the given one, searched
  // between from (whose kill does not) and to (whose kill does).
  auto first_step_leaving = [&](long long from, long long to, auto leaves) {
    while (to - from > 1) {
      long long middle = (from + to) / 2;
      site.restore();
      finish_brindle(site.start_delete(middle));
      (leaves(site.state()) ? to : from) = middle;
    }
    return to;
  };
  // The first step whose kill changes anything, and the first after which
  // the deletion is done.
  long long changed = first_step_leaving(0, steps, [&](const std::string& s) { return s != before; });
  long long done = first_step_leaving(changed, steps, [&](const std::string& s) { return s == gone; });
  std::set<long long> kills;
  for (long long step = changed - 2; step <= changed + 8; step++) kills.insert(step);
  for (long long step = done - 8; step <= done + 1; step++) kills.insert(step);
  const int spread = workload(12, 4);
  for (int n = 1; n < spread; n++) kills.insert(changed + n * (done - changed) / spread);
  int deleted = 0, kept = 0;
  for (long long step : kills) {
    if (step < 1) continue;
    SCOPED_TRACE("killed at step " + std::to_string(step) + " of " + std::to_string(steps));
    site.restore();
    finish_brindle(site.start_delete(step));
    BrindleRun next = site.run("-rfcf combined -gh t");
    if (site.has_profile()) {
      kept++;
      EXPECT_EQ(shown_hits(next.output), 200) << next.output;
      EXPECT_EQ(site.state(), before);
    } else {
      deleted++;
      EXPECT_EQ(site.state(), gone);
    }
  }
  EXPECT_GT(deleted, 0);
  EXPECT_GT(kept, 0);

  // Killed once the profile is deleted but before its database is touched,
  // then a profile of the name made and built again before any sweep: the
  // sweep leaves the new database as it is.
  site.restore();
  finish_brindle(site.start_delete(changed));
  ASSERT_FALSE(site.has_profile());
  ASSERT_TRUE(fs::exists(site.database() + "/config"));
  fs::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined", site.info("Configs/combined"));
  const std::string other = site.log + ".other";
  ASSERT_TRUE(make_sample_log(other, 50, 10));
  ASSERT_EQ(site.run("-rfcf combined -lsu " + other + " -cm cd").status, 0);
  EXPECT_EQ(site.hits(), 50);
  EXPECT_EQ(site.state().find(".del"), std::string::npos) << site.state();
}

}  // namespace
