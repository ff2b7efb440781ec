// What runs killed midway leave below LogAnalysisInfo goes at the next run of
// any profile; what a running process still writes stays. Real binary, real
// kills (BRINDLE_TEST_KILL_AT_STEP).
#include "engine/killed_run_leftovers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "engine/static_export.h"
#include "core/utilities.h"
#include "test_context.h"

namespace fs = std::filesystem;

namespace {

const char* const KILL_VARIABLE = "BRINDLE_TEST_KILL_AT_STEP=";

// The names in folder for which keep(name) holds.
template <typename Keep>
std::vector<std::string> names_in(const std::string& folder, Keep keep) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (keep(entry.path().filename().string())) names.push_back(entry.path().filename().string());
  return names;
}

std::vector<std::string> temporary_files(const std::string& folder) {
  return names_in(folder, [](const std::string& name) { return is_replacement_file_name(name); });
}

// Runs args killed at the first step from 1 on after which leftover() holds.
template <typename Leftover>
bool kill_until(const std::string& folder, const std::vector<std::string>& args,
                Leftover leftover) {
  for (int step = 1; step < 400; step++) {
    BrindleRun run = run_brindle(folder, args, 120, {KILL_VARIABLE + std::to_string(step)});
    if (run.status == 0) return false;  // the run ended before the step
    if (leftover()) return true;
  }
  return false;
}

// A lock file held as a running export or build holds it, for the object's life.
struct HeldLock {
  explicit HeldLock(const std::string& path)
      : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    held = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
  }
  ~HeldLock() {
    if (fd >= 0) close(fd);
  }
  int fd;
  bool held = false;
};

TEST(KilledRunLeftovers, GoAtTheNextRunOfAnyProfileButNotWhatARunStillWrites) {
  ScratchDir scratch;
  const std::string folder = scratch.path(), info = folder + "/LogAnalysisInfo/";
  prepare_run_folder(folder, "combined");
  fs::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined", info + "Configs/other");
  const std::string log = folder + "/access.log";
  ASSERT_TRUE(make_sample_log(log, 300, 5));
  ASSERT_EQ(run_brindle(folder, {"-rfcf", "combined", "-lsu", log, "-cm", "cd"}).status, 0);
  ASSERT_EQ(run_brindle(folder, {"-rfcf", "combined", "-cm", "ghf"}).status, 0);

  // A save of the profile, an export and a build, each killed midway.
  ASSERT_TRUE(kill_until(folder, {"-rfcf", "combined", "-lsu", log, "-wtcf", info + "Configs/combined"},
                         [&] { return !temporary_files(info + "Configs").empty(); }));
  const std::string exporting = info + "Offline/combined.exporting";
  ASSERT_TRUE(kill_until(folder, {"-rfcf", "combined", "-cm", "ghf"},
                         [&] { return !temporary_files(exporting).empty(); }));
  const std::string rebuild = info + "Databases/.combined.rebuild";
  ASSERT_TRUE(kill_until(folder, {"-rfcf", "combined", "-lsu", log, "-cm", "cd"},
                         [&] { return fs::exists(rebuild); }));
  // What runs that still go on write: this process's temporary file, and an
  // export whose lock is held.
  const std::string mine = info + "Configs/.other.tmp-" + std::to_string(getpid()) + "-0";
  write_whole_file(mine, "being written");
  fs::create_directories(info + "ExportLocks");
  HeldLock export_lock(export_lock_path(info.c_str(), (info + "Offline/other").c_str()).c_str());
  ASSERT_TRUE(export_lock.held);
  fs::create_directories(info + "Offline/other.exporting");
  write_whole_file(info + "Offline/other.exporting/.page.html.tmp-1-0", "being written");

  BrindleRun next = run_brindle(folder, {"-rfcf", "other", "-lsu", log, "-cm", "cd"});
  ASSERT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(temporary_files(info + "Configs"),
            std::vector<std::string>{".other.tmp-" + std::to_string(getpid()) + "-0"});
  EXPECT_FALSE(fs::exists(exporting));
  EXPECT_FALSE(fs::exists(rebuild));
  EXPECT_TRUE(fs::exists(info + "Offline/other.exporting/.page.html.tmp-1-0"));
  // The killed profile's own runs go on as before.
  EXPECT_EQ(run_brindle(folder, {"-rfcf", "combined", "-cm", "ghf"}).status, 0);
  EXPECT_GT(shown_hits(run_brindle(folder, {"-rfcf", "combined", "-gh", "t"}).output), 0);
}

// A profile may keep its database and its export anywhere: what a killed
// build or export of it leaves there goes as well.
TEST(KilledRunLeftovers, GoAlsoBesideTheFoldersAProfileSetsElsewhere) {
  ScratchDir scratch;
  const std::string folder = scratch.path(), info = folder + "/LogAnalysisInfo/";
  const std::string away = folder + "/away/";
  prepare_run_folder(folder, "combined");
  fs::create_directories(away + "databases");
  fs::create_directories(away + "exports");
  const std::string profile = read_whole_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined");
  auto add_profile = [&](const std::string& name, const std::string& database,
                         const std::string& output) {
    write_whole_file(info + "Configs/" + name,
                     profile + "\ndatabase_directory \"" + database +
                         "\"\ngenerate_html_to_directory \"" + output + "/\"\n");
  };
  add_profile("elsewhere", away + "databases/elsewhere", away + "exports/site");
  add_profile("held", away + "databases/held", away + "exports/held");
  const std::string log = folder + "/access.log";
  ASSERT_TRUE(make_sample_log(log, 300, 5));
  ASSERT_EQ(run_brindle(folder, {"-rfcf", "elsewhere", "-lsu", log, "-cm", "cd"}).status, 0);
  ASSERT_TRUE(fs::is_directory(away + "databases/elsewhere"));
  ASSERT_EQ(run_brindle(folder, {"-rfcf", "elsewhere", "-cm", "ghf"}).status, 0);
  ASSERT_TRUE(fs::is_directory(away + "exports/site"));

  const std::string rebuild = away + "databases/.elsewhere.rebuild";
  ASSERT_TRUE(kill_until(folder, {"-rfcf", "elsewhere", "-lsu", log, "-cm", "cd"},
                         [&] { return fs::exists(rebuild); }));
  const std::string exporting = away + "exports/site.exporting";
  ASSERT_TRUE(kill_until(folder, {"-rfcf", "elsewhere", "-cm", "ghf"},
                         [&] { return !temporary_files(exporting).empty(); }));
  // An export of the other profile still being written there.
  fs::create_directories(info + "ExportLocks");
  HeldLock export_lock(export_lock_path(info.c_str(), (away + "exports/held").c_str()).c_str());
  ASSERT_TRUE(export_lock.held);
  fs::create_directories(away + "exports/held.exporting");
  write_whole_file(away + "exports/held.exporting/.page.html.tmp-1-0", "being written");

  BrindleRun next = run_brindle(folder, {"-rfcf", "combined", "-lsu", log, "-cm", "cd"});
  ASSERT_EQ(next.status, 0) << next.output;
  EXPECT_FALSE(fs::exists(rebuild));
  EXPECT_FALSE(fs::exists(exporting));
  EXPECT_TRUE(fs::exists(away + "exports/held.exporting/.page.html.tmp-1-0"));
  // The killed profile's database and export are whole.
  EXPECT_GT(shown_hits(run_brindle(folder, {"-rfcf", "elsewhere", "-gh", "t"}).output), 0);
  EXPECT_EQ(run_brindle(folder, {"-rfcf", "elsewhere", "-cm", "ghf"}).status, 0);
  EXPECT_TRUE(fs::exists(away + "exports/site/index.html"));
}

// A bookmark is written to a temporary name in Bookmarks and renamed: a
// reader's bookmark killed between the two leaves the temporary file, which
// the next run of any profile removes (one this process still writes stays).
TEST(KilledRunLeftovers, ABookmarkKilledWhileWrittenGoesAtTheNextRun) {
  ScratchDir scratch;
  const std::string folder = scratch.path(), info = folder + "/LogAnalysisInfo/";
  prepare_run_folder(folder, "combined");
  const std::string log = folder + "/access.log";
  ASSERT_TRUE(make_sample_log(log, 200, 5));
  ASSERT_EQ(run_brindle(folder, {"-rfcf", "combined", "-lsu", log, "-cm", "cd"}).status, 0);
  // An installation with an administrator, read by someone else from 127.0.0.1.
  write_whole_file(info + "AdminPassword", "0123456789abcdef0123456789abcdef");
  const std::vector<std::string> cgi = {"HTTP_HOST=localhost", "REMOTE_ADDR=127.0.0.1",
                                        "SCRIPT_NAME=/brindle"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), cgi.begin(), cgi.end());
    return more;
  };
  BrindleRun page = run_brindle(folder, {}, 120, with({"REQUEST_METHOD=GET", "QUERY_STRING=view+combined"}));
  std::smatch token, button;
  ASSERT_TRUE(std::regex_search(page.output, token,
                                std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]+)\"")))
      << page.output.substr(0, 3000);
  ASSERT_TRUE(std::regex_search(page.output, button, std::regex("action=\"brindle\\?([^\"]*gb\\+t)\"")))
      << page.output.substr(0, 3000);
  const std::string body = folder + "/bookmark-form.txt";
  write_whole_file(body, "cgionly_form_token=" + token[1].str());
  const std::vector<std::string> post =
      with({"REQUEST_METHOD=POST", "QUERY_STRING=" + button[1].str(),
            "CONTENT_TYPE=application/x-www-form-urlencoded",
            "CONTENT_LENGTH=" + std::to_string(read_whole_file(body).size())});
  const std::string bookmarks = info + "Bookmarks";
  bool left = false;
  for (int step = 1; step < 100 && !left; step++) {
    std::vector<std::string> killed = post;
    killed.push_back(KILL_VARIABLE + std::to_string(step));
    BrindleRun run = run_brindle(folder, {}, 120, killed, body);
    ASSERT_EQ(run.status, -1) << "no kill left a temporary bookmark at step " << step;
    left = !temporary_files(bookmarks).empty();
  }
  ASSERT_TRUE(left);
  const std::string mine = ".combined-9.tmp-" + std::to_string(getpid()) + "-0";
  write_whole_file(bookmarks + "/" + mine, "being written");
  EXPECT_EQ(run_brindle(folder, {"-rfcf", "combined", "-gh", "t"}).status, 0);
  EXPECT_EQ(temporary_files(bookmarks), std::vector<std::string>{mine});
}

}  // namespace
