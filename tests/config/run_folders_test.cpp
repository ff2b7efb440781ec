// Per-run folders: the temporary profile path and the image folders of a run.
#include "config/run_folders.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "configured_context.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "web/response_record.h"

namespace fs = std::filesystem;

TEST(TempConfigFilePath, OnePathPerUnitOfWorkInsideTempConfigs) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  run.globals.client_host = "../../evil\nhost";
  sstring first, second;
  temp_config_file_path(first, ctx, "profile.cfg");
  ASSERT_FALSE(ctx->error_pending);
  std::string expected_folder = run.path("TempConfigs/") + std::to_string(process_clock()) + "/";
  EXPECT_EQ(std::string(first.c_str()), expected_folder + "______evil_host/profile.cfg");
  EXPECT_TRUE(fs::is_directory(expected_folder + "______evil_host"));
  temp_config_file_path(second, ctx, "other.cfg");
  EXPECT_EQ(second, first);
}

TEST(TempConfigFilePath, LongClientHostIsCut) {
  ConfiguredContext run;
  run.globals.client_host = std::string(300, 'h').c_str();
  sstring path;
  temp_config_file_path(path, run.ctx(), "p");
  EXPECT_TRUE(std::string(path.c_str()).ends_with("/" + std::string(249, 'h') + "/p"));
}

TEST(PrepareImageDirectories, MakesPerRunAndSharedFolders) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    ConfiguredContext run;
    thread_struct* ctx = run.ctx();
    run.config.statistics_directory_path = run.path("stats/").c_str();
    run.config.statistics_url_base = "/stats/";
    run.config.share_bar_box_images = shared;
    run.globals.client_host = "10.0.0.1";
    fs::create_directories(run.path("stats"));

    prepare_image_directories(ctx);  // not a browser run: nothing happens
    EXPECT_FALSE(fs::exists(run.path("stats/TempImages")));

    response_record(&run.globals).browser_mode = 1;
    prepare_image_directories(ctx);
    ASSERT_FALSE(ctx->error_pending);
    // The clock, then the page's own id: 16 random hexadecimal digits.
    std::string folder = run.globals.temp_image_directory.c_str();
    std::string clock_folder = run.path("stats/TempImages/") + std::to_string(process_clock()) + "/";
    ASSERT_EQ(folder.rfind(clock_folder, 0), 0u) << folder;
    std::string id = folder.substr(clock_folder.size());
    EXPECT_EQ(id.size(), 17u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), 16u) << id;
    EXPECT_EQ(std::string(run.globals.temp_image_url.c_str()),
              "/stats/TempImages/" + std::to_string(process_clock()) + "/" + id);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(is_page_picture_path(folder + "lg1.gif"));
    PictureOwner owner;
    ASSERT_TRUE(read_picture_owner(folder, owner));
    EXPECT_EQ(run.globals.image_url, shared ? "/stats/SharedImages/" : run.globals.temp_image_url);
    EXPECT_TRUE(fs::is_directory(run.globals.image_directory.c_str()));
    EXPECT_EQ(run.globals.images_prepared, 1);
  }
}

// Two pages of one client in one second have folders of their own, each with
// the record of who may see its pictures (kept in LogAnalysisInfo, not beside
// them): the page's requester and profile,
// open to anyone only for a reader's page of a profile without a view
// password or a login command.
TEST(PrepareImageDirectories, EveryPageHasItsOwnFolderAndOwner) {
  struct Case {
    const char* label;
    int administrator;
    const char* session;
    const char* view_password;
    const char* login_command;
    bool open;
  } cases[] = {
      {"a reader of an open profile", 0, "", "", "", true},
      {"a logged-in reader of an open profile", 0, "d1g35t", "", "", true},
      {"the administrator", 1, "", "", "", false},
      {"a reader of a protected profile", 0, "d1g35t", "pw", "", false},
      {"a user of the login command", 0, "d1g35t", "", "/bin/check", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> folders;
    ConfiguredContext first;
    for (int page = 0; page < 2; page++) {
      ConfiguredContext run;
      run.config.statistics_directory_path = first.path("stats/").c_str();
      run.config.statistics_url_base = "/stats/";
      run.config.config_name = "site";
      run.config.config_view_statistics_password = c.view_password;
      run.config.authentication_command_line = c.login_command;
      run.globals.client_host = "10.0.0.1";
      run.globals.requester.administrator = c.administrator;
      run.globals.requester.session = c.session;
      response_record(&run.globals).browser_mode = 1;
      fs::create_directories(first.path("stats"));
      prepare_image_directories(run.ctx());
      ASSERT_FALSE(run.ctx()->error_pending);
      folders.push_back(run.globals.temp_image_directory.c_str());
      // The record lies outside the pictures' tree, which a web server may
      // serve and list.
      EXPECT_TRUE(fs::is_empty(folders.back()));
      PictureOwner owner;
      ASSERT_TRUE(read_picture_owner(folders.back(), owner));
      EXPECT_EQ(owner.open, c.open);
      EXPECT_EQ(owner.requester.administrator, c.administrator);
      EXPECT_EQ(owner.requester.session, c.session);
      EXPECT_EQ(owner.profile, "site");
    }
    EXPECT_NE(folders[0], folders[1]);
  }
}

// A page whose owner record cannot be written (here no file may grow past 0
// bytes, as on a full disk) gets no folder: none is left behind whose
// pictures no one would be given, and the error is named.
TEST(PrepareImageDirectories, AFolderWhoseOwnerCannotBeWrittenIsNotKept) {
  ConfiguredContext run;
  run.config.statistics_directory_path = run.path("stats/").c_str();
  run.globals.client_host = "10.0.0.1";
  response_record(&run.globals).browser_mode = 1;
  fs::create_directories(run.path("stats"));
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit none = before;
  none.rlim_cur = 0;
  auto earlier_signal = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  prepare_image_directories(run.ctx());
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, earlier_signal);

  EXPECT_TRUE(run.ctx()->error_pending);
  EXPECT_TRUE(run.globals.temp_image_directory.empty());
  EXPECT_EQ(run.globals.images_prepared, 0);
  std::string clock_folder = run.path("stats/TempImages/") + std::to_string(process_clock());
  ASSERT_TRUE(fs::is_directory(clock_folder));
  EXPECT_TRUE(fs::is_empty(clock_folder));
}

// One client's earlier pages (one folder per second it asked for pages) are
// held up to TEMPORARY_PROFILES_PER_CLIENT: a new one makes the oldest go;
// other clients' folders, and the clock folders they share, stay.
TEST(TempConfigFilePath, OneClientHoldsAtMostTheCap) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  run.globals.client_host = "10.0.0.1";
  const int held = int(TEMPORARY_PROFILES_PER_CLIENT) + 50;
  long long now = process_clock();
  auto clock_folder = [&](long long clock) { return run.path("TempConfigs/") + std::to_string(clock); };
  for (long long clock = now - held; clock < now; clock++) {
    fs::create_directories(clock_folder(clock) + "/10.0.0.1");
    write_whole_file(clock_folder(clock) + "/10.0.0.1/site", "cm vs\n");
  }
  fs::create_directories(clock_folder(now - held) + "/10.0.0.2");
  fs::create_directories(clock_folder(now - held + 1) + "/10.0.0.2");

  sstring path;
  temp_config_file_path(path, ctx, "site");
  ASSERT_FALSE(ctx->error_pending);
  int kept = 0;
  long long oldest_kept = now;
  for (const auto& entry : fs::directory_iterator(run.path("TempConfigs"))) {
    if (!fs::exists(entry.path() / "10.0.0.1")) continue;
    kept++;
    oldest_kept = std::min(oldest_kept, atoll(entry.path().filename().c_str()));
  }
  EXPECT_EQ(kept, int(TEMPORARY_PROFILES_PER_CLIENT));
  EXPECT_EQ(oldest_kept, now - int(TEMPORARY_PROFILES_PER_CLIENT) + 1);
  EXPECT_TRUE(fs::is_directory(clock_folder(now) + "/10.0.0.1"));
  EXPECT_TRUE(fs::is_directory(clock_folder(now - held) + "/10.0.0.2"));
  EXPECT_TRUE(fs::is_directory(clock_folder(now - held + 1) + "/10.0.0.2"));
  // A clock folder that held only the removed client's folder is gone too.
  EXPECT_FALSE(fs::exists(clock_folder(now - held + 2)));

  // The same unit of work asks again: nothing more goes.
  temp_config_file_path(path, ctx, "site");
  EXPECT_TRUE(fs::exists(clock_folder(now - int(TEMPORARY_PROFILES_PER_CLIENT) + 1) + "/10.0.0.1"));
}
