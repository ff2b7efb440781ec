// Expiry: the cutoff of every form of the option value, the expired database
// against a direct build of the surviving hits (totals, visitors, pruned
// hierarchies, raw session files), the refusal without a date/time field
// in every group, and a process killed at any point leaving the old or the new
// database whole.
#include "core/globals_struct.h"
#include "database/expire_database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/read_config_file.h"
#include "core/date_convert.h"
#include "core/kill_points.h"
#include "database/profile_database.h"
#include "brindle_run.h"
#include "core/thread_struct.h"
#include "test_database.h"

namespace {

using namespace test_database;
namespace fs = std::filesystem;

// 15/Mar/2004 10:00:00 UTC.
constexpr int64_t kNow = 1079344800;

TEST(ExpiryCutoff, EveryFormOfTheValue) {
  struct Case {
    const char* value;
    const char* cutoff;
  } cases[] = {
      {"30", "14/Feb/2004 00:00:00"},
      {"0", "15/Mar/2004 00:00:00"},
      {"1", "14/Mar/2004 00:00:00"},
      {"12/Jan/2001 00:00:00", "12/Jan/2001 00:00:00"},
      {"12/Jan/2001 13:14:15", "12/Jan/2001 13:14:15"},
      {"12/Jan/2001", "12/Jan/2001 00:00:00"},  // a day alone: its midnight
      {"29/Feb/2004 23:59:59", "29/Feb/2004 23:59:59"},
      {"99999999999999999999", "01/Jan/1970 00:00:00"},  // before 1970: nothing is older
  };
  ProfileContext profile;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ExpiryCutoff cutoff = compute_expiry_cutoff(profile.ctx(), c.value, kNow);
    EXPECT_EQ(cutoff.text, c.cutoff);
    EXPECT_EQ(profile.error(), "");
  }
  EXPECT_EQ(compute_expiry_cutoff(profile.ctx(), "30", kNow).seconds, 1076716800);
}

// Expiry cannot be undone, so a value that is neither a number of days nor a
// date of a real moment is refused by name instead of being read as some
// other cutoff (a mistyped month as January, "1/2/2003" as one day, a word as
// today, an hour of 25 as the next day).
TEST(ExpiryCutoff, AValueOfNeitherFormIsRefused) {
  const char* refused[] = {"12/", "1/2/2003", "abc", "-5", "30days", "", " 30",
                           "12/DEC/2001 00:00:00", "12/dec/2001 00:00:00", "12/Foo/2001 00:00:00",
                           "32/Jan/2001 00:00:00", "29/Feb/2001 00:00:00", "00/Jan/2001 00:00:00",
                           "12/Jan/2001 24:00:00", "12/Jan/2001 23:60:00", "12/Jan/2001 23:59:60",
                           "12/Jan/20x1 00:00:00", "12/Jan/0000 00:00:00", "12-Jan-2001 00:00:00",
                           "12/Jan/2001 00:00:00 ", "12/Jan/2001 0:00:00"};
  for (const char* value : refused) {
    SCOPED_TRACE(value);
    ProfileContext profile;
    compute_expiry_cutoff(profile.ctx(), value, kNow);
    EXPECT_EQ(profile.error(), std::string("The value of expire_database_data, \"") + value +
                                   "\", is neither a number of days nor a date of the form "
                                   "DD/Mon/YYYY HH:MM:SS (for example 12/Jan/2001 00:00:00), so "
                                   "nothing was expired.");
  }
}

// Hits from January to March 2004 on pages in two folders, with visitors
// returning on several days.
std::vector<Hit> sample_hits() {
  std::vector<Hit> hits;
  const char* days[] = {"10/Jan/2004", "31/Jan/2004", "13/Feb/2004", "14/Feb/2004",
                        "15/Feb/2004", "01/Mar/2004", "15/Mar/2004"};
  const char* pages[] = {"/a/one.html", "/a/two.html", "/b/three.html", "/old/gone.html"};
  int n = 0;
  for (const char* day : days) {
    for (int i = 0; i < 6; i++, n++) {
      Hit hit;
      hit.date = std::string(day) + " 1" + std::to_string(i) + ":00:00";
      // The "old" folder is visited only in January.
      hit.page = pages[n % (std::string(day).find("Jan") != std::string::npos ? 4 : 3)];
      hit.visitor = "v" + std::to_string(n % 5);
      hit.bytes = 100 + uint32_t(n);
      hits.push_back(hit);
    }
  }
  return hits;
}

std::vector<Hit> surviving(const std::vector<Hit>& hits, int64_t cutoff) {
  std::vector<Hit> result;
  ProfileContext profile;
  for (const Hit& hit : hits) {
    std::string day = hit.date.substr(0, 11) + " 00:00:00";
    if (date_text_to_time(profile.ctx(), day.c_str()) > cutoff) result.push_back(hit);
  }
  return result;
}

class Expiry : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_hooks = config_interpreter_hooks;
    config_interpreter_hooks.init_profile_database = init_profile_database_once;
  }
  void TearDown() override { config_interpreter_hooks = saved_hooks; }

  // The expired database read back in a fresh profile.
  void expect_same_database(const std::string& folder, const std::string& reference_folder) {
    TestDatabase got(folder), want(reference_folder);
    got.load();
    want.load();
    Decoded got_entries = got.decode(), want_entries = want.decode();
    ASSERT_EQ(got_entries.size(), want_entries.size());
    for (size_t g = 0; g < got_entries.size(); g++) {
      SCOPED_TRACE("group " + std::to_string(g));
      EXPECT_EQ(got_entries[g], want_entries[g]);
    }
    for (int f : {DATE_TIME, PAGE}) EXPECT_EQ(got.hierarchy(f), want.hierarchy(f)) << "field " << f;
  }

  ScratchDir scratch;
  ConfigInterpreterHooks saved_hooks;
};

TEST_F(Expiry, LeavesExactlyTheTotalsOfTheSurvivingHits) {
  std::vector<Hit> hits = sample_hits();
  std::string folder = scratch.file("db"), reference = scratch.file("reference");
  TestDatabase db(folder);
  db.build(hits);
  ExpiryCutoff cutoff = compute_expiry_cutoff(db.ctx(), "30", kNow);
  std::vector<Hit> kept = surviving(hits, cutoff.seconds);
  TestDatabase(reference).build(kept);

  // Raw session files are named by date items of the first level (days).
  fs::create_directory(folder + "/RawSessionData");
  int old_day = db.item(DATE_TIME, "14/Feb/2004 __:__:__");
  int new_day = db.item(DATE_TIME, "15/Feb/2004 __:__:__");
  for (std::string name : {std::to_string(old_day), std::to_string(new_day), std::string("notes"),
                           std::string("99999"), std::string("0")})
    write_whole_file(folder + "/RawSessionData/" + name, "x");
  db.config.track_session_information = 1;
  db.config.expire_database_data = "30";
  write_whole_file(folder + "/flock", "");
  fs::create_directories(folder + "/extras/deeper");
  write_whole_file(folder + "/extras/deeper/note", "mine");
  fs::create_directories(folder + "/SessionsCache/1");
  write_whole_file(folder + "/SessionsCache/1/SessionsInfo", "stale");

  expire_database_entries_at(db.ctx(), kNow);
  ASSERT_EQ(db.error(), "");

  expect_same_database(folder, reference);
  EXPECT_FALSE(fs::exists(expiry_work_folder(folder + "/")));
  // The day that began at the cutoff went; the next one stayed; files that
  // name no date item stay as they were.
  EXPECT_FALSE(fs::exists(folder + "/RawSessionData/" + std::to_string(old_day)));
  for (std::string name : {std::to_string(new_day), std::string("notes"), std::string("99999"),
                           std::string("0")})
    EXPECT_TRUE(fs::exists(folder + "/RawSessionData/" + name)) << name;
  for (const char* name : {"config", "info", "seendata", "flock", "items_dbfield0"})
    EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
  EXPECT_EQ(read_whole_file(folder + "/extras/deeper/note"), "mine");
  EXPECT_FALSE(fs::exists(folder + "/SessionsCache"));  // computed from expired data
  // Spot checks by hand: every surviving hit on the top entry, and the
  // January folder gone from the page hierarchy while its items stay.
  TestDatabase check(folder);
  check.load();
  Decoded entries = check.decode();
  EXPECT_EQ(entries[1][""].hits, kept.size());
  EXPECT_EQ(entries[1].count("__/Jan/2004 __:__:__"), 0u);
  EXPECT_EQ(entries[1].count("14/Feb/2004 __:__:__"), 0u);
  EXPECT_EQ(entries[1]["15/Feb/2004 __:__:__"].hits, 6u);
  EXPECT_FALSE(check.hierarchy(PAGE).count("/>/old/"));
  EXPECT_TRUE(item_exists(check.ctx(), PAGE, "/old/gone.html"));
}

TEST_F(Expiry, NothingOlderOrEverythingOlder) {
  std::vector<Hit> hits = sample_hits();
  struct Case {
    const char* value;
    size_t surviving;
  } cases[] = {{"01/Jan/2004 00:00:00", hits.size()}, {"0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string folder = scratch.file(std::string("db") + (c.surviving ? "all" : "none"));
    std::string reference = folder + "-reference";
    TestDatabase db(folder);
    db.build(hits);
    ExpiryCutoff cutoff = compute_expiry_cutoff(db.ctx(), c.value, kNow);
    std::vector<Hit> kept = surviving(hits, cutoff.seconds);
    ASSERT_EQ(kept.size(), c.surviving);
    TestDatabase(reference).build(kept);
    db.config.expire_database_data = c.value;
    expire_database_entries_at(db.ctx(), kNow);
    ASSERT_EQ(db.error(), "");
    expect_same_database(folder, reference);
  }
}

TEST_F(Expiry, RefusedBeforeAnyChangeWithoutTheDateTimeFieldInEveryGroup) {
  std::string folder = scratch.file("db");
  TestDatabase db(folder);
  db.build(sample_hits());
  std::string before = read_whole_file(folder + "/hits_xrefgroup0/db0");
  db.globals.field_model->xref_groups.push_back(XrefGroup{{PAGE}});
  db.config.expire_database_data = "30";
  expire_database_entries_at(db.ctx(), kNow);
  EXPECT_NE(db.error().find("not cross-referenced against the date/time field"), std::string::npos);
  EXPECT_EQ(read_whole_file(folder + "/hits_xrefgroup0/db0"), before);
  EXPECT_FALSE(fs::exists(expiry_work_folder(folder)));
}

TEST_F(Expiry, ADamagedSegmentStopsItAndLeavesTheDatabaseAsItWas) {
  std::string folder = scratch.file("db");
  TestDatabase db(folder);
  db.build(sample_hits());
  write_whole_file(folder + "/hits_xrefgroup1/db2", "\x05");
  std::string before = read_whole_file(folder + "/hits_xrefgroup0/db0");
  std::string hierarchy = read_whole_file(folder + "/hierarchy_dbfield1");
  db.config.expire_database_data = "30";
  expire_database_entries_at(db.ctx(), kNow);
  EXPECT_NE(db.error(), "");
  EXPECT_EQ(read_whole_file(folder + "/hits_xrefgroup0/db0"), before);
  EXPECT_EQ(read_whole_file(folder + "/hierarchy_dbfield1"), hierarchy);
}

// The action of the command line on a profile whose database was built from
// the sample hits: the same database as a build of the surviving hits.
TEST_F(Expiry, TheActionOfTheCommandLine) {
  std::string run_folder = scratch.file("run");
  fs::create_directories(run_folder);
  write_whole_file(run_folder + "/profile",
                   "lfi standard date_time \"date/time\" 1 0 \"\" t f f collapsed "
                   "page page 2 0 / t t f collapsed "
                   "\"visitor id\" visitorid 3 0 \"\" f f f collapsed field_end\n"
                   "dfi standard date_time 0 3 f collapsed page 0 0 f collapsed "
                   "\"visitor id\" 0 0 f collapsed field_end\n"
                   "crg date_time page xref_group_end date_time xref_group_end xref_groups_end\n"
                   "nds 3\ncv t\n");
  std::string folder = run_folder + "/LogAnalysisInfo/Databases/profile";
  std::vector<Hit> hits = sample_hits();
  fs::create_directories(run_folder + "/LogAnalysisInfo/Databases");
  TestDatabase(folder).build(hits);
  ExpiryCutoff cutoff = compute_expiry_cutoff(ProfileContext().ctx(), "30", kNow);
  TestDatabase(scratch.file("reference")).build(surviving(hits, cutoff.seconds));
  // Without a value it is refused, saying where to set one, and changes
  // nothing; a value of neither form fails by name and changes nothing.
  std::string segment = read_whole_file(folder + "/hits_xrefgroup1/db0");
  auto [status, output] = run_brindle(run_folder, {"-rfcf", "./profile", "-cm", "ed"});
  EXPECT_NE(status, 0) << output;
  EXPECT_NE(output.find("Nothing was removed: which data to remove is not set. Set \"Expire "
                        "database data\" on the Database Params tab"),
            std::string::npos)
      << output;
  EXPECT_EQ(read_whole_file(folder + "/hits_xrefgroup1/db0"), segment);
  for (const char* value :
       {"1/2/2003", "yesterday", "14/FEB/2004 00:00:00", "14/Feb/2004 25:00:00"}) {
    auto [refused, said] =
        run_brindle(run_folder, {"-rfcf", "./profile", "-cm", "ed", "-edd", value});
    EXPECT_NE(refused, 0) << value << "\n" << said;
    EXPECT_NE(said.find(std::string("The value of expire_database_data, \"") + value + "\""),
              std::string::npos)
        << said;
    EXPECT_EQ(read_whole_file(folder + "/hits_xrefgroup1/db0"), segment) << value;
  }
  auto [status2, output2] =
      run_brindle(run_folder, {"-rfcf", "./profile", "-cm", "ed", "-edd", cutoff.text});
  ASSERT_EQ(status2, 0) << output2;
  expect_same_database(folder, scratch.file("reference"));
  std::string operation = read_whole_file(folder + "/lastoperation");
  EXPECT_NE(operation.find("Removed data before " + cutoff.text + "."), std::string::npos)
      << operation;
  EXPECT_FALSE(fs::exists(expiry_work_folder(folder)));
}

// A process killed at any moment of an expiry leaves a database that reads
// back as the old one or as the new one, never a mixture.
TEST_F(Expiry, KilledAtAnyPointLeavesTheOldOrTheNewDatabase) {
  std::vector<Hit> hits;
  for (int i = 0; i < 1500; i++) {
    Hit hit;
    char date[32];
    snprintf(date, sizeof date, "%02d/%s/2004 %02d:00:00", 1 + i % 28, i % 3 == 0 ? "Jan" : "Feb",
             i % 24);
    hit.date = date;
    hit.page = "/d" + std::to_string(i % 37) + "/p" + std::to_string(i % 101) + ".html";
    hit.visitor = "v" + std::to_string(i % 211);
    hit.bytes = uint32_t(i);
    hits.push_back(hit);
  }
  std::string original = scratch.file("original"), old_reference = scratch.file("old"),
              new_reference = scratch.file("new"), folder = scratch.file("db");
  {
    TestDatabase db(original, 10);
    db.build(hits);
    ExpiryCutoff cutoff = compute_expiry_cutoff(db.ctx(), "30", kNow);
    TestDatabase(new_reference, 10).build(surviving(hits, cutoff.seconds));
  }
  fs::copy(original, old_reference, fs::copy_options::recursive);
  auto decode = [&](const std::string& path) {
    TestDatabase db(path, 10);
    db.load();
    return std::make_pair(db.decode(), db.hierarchy(PAGE));
  };
  auto old_content = decode(old_reference), new_content = decode(new_reference);
  ASSERT_NE(old_content, new_content);

  // An expiry of a fresh copy of the original in a child killed at the given
  // step (0: never); whether it ended by itself.
  auto expire_killed_at = [&](long long step) {
    fs::remove_all(folder);
    fs::remove_all(expiry_work_folder(folder));
    fs::copy(original, folder, fs::copy_options::recursive);
    int status = run_in_child([&] {
      arm_kill_point(step);
      TestDatabase db(folder, 10);
      db.load();
      db.config.expire_database_data = "30";
      expire_database_entries_at(db.ctx(), kNow);
      if (db.ctx()->error_pending) fprintf(stderr, "%s\n", db.error().c_str());
      _exit(db.ctx()->error_pending ? 1 : 0);
    });
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    return WIFEXITED(status);
  };
  ASSERT_TRUE(expire_killed_at(0));
  EXPECT_EQ(decode(folder), new_content);
  // About the number of steps of one run: doubled until it ends by itself.
  long long steps = 1;
  for (; steps < (1 << 20) && !expire_killed_at(steps); steps *= 2) {
  }
  ASSERT_GE(steps, 4) << "too few steps to spread the kills over";

  int saw_old = 0, saw_new = 0;
  for (int trial = 0; trial < 10; trial++) {
    long long step = 1 + trial * steps / 10;
    SCOPED_TRACE("killed at step " + std::to_string(step) + " of about " + std::to_string(steps));
    expire_killed_at(step);
    auto content = decode(folder);
    bool is_old = content == old_content, is_new = content == new_content;
    EXPECT_TRUE(is_old || is_new);
    saw_old += is_old;
    saw_new += is_new;
    // The next run clears what a killed one left beside the database.
    if (is_old) {
      TestDatabase db(folder, 10);
      db.load();
      db.config.expire_database_data = "30";
      expire_database_entries_at(db.ctx(), kNow);
      ASSERT_EQ(db.error(), "");
      EXPECT_EQ(decode(folder), new_content);
      EXPECT_FALSE(fs::exists(expiry_work_folder(folder)));
    }
  }
  EXPECT_EQ(saw_old + saw_new, 10);
  EXPECT_GT(saw_old, 0);
  EXPECT_EQ(saw_old + saw_new, 10);
}

}  // namespace
