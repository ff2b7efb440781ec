// Per-run folders: the temporary profile path and the image folders of a run.
#include "config/run_folders.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "configured_context.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "web/response_record.h"

namespace fs = std::filesystem;

// The page's own folder: 16 random hexadecimal digits.
bool is_page_id(const std::string& name) {
  return name.size() == 16 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(TempConfigFilePath, OnePathPerUnitOfWorkInsideTempConfigs) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  run.globals.client_host = "../../evil\nhost";
  sstring first, second;
  temp_config_file_path(first, ctx, "profile.cfg");
  ASSERT_FALSE(ctx->error_pending);
  std::string client_folder = run.path("TempConfigs/") + std::to_string(process_clock()) +
                              "/______evil_host/";
  std::string path = first.c_str();
  ASSERT_EQ(path.rfind(client_folder, 0), 0u) << path;
  std::string id = path.substr(client_folder.size(), 16);
  EXPECT_TRUE(is_page_id(id)) << path;
  EXPECT_EQ(path, client_folder + id + "/profile.cfg");
  EXPECT_TRUE(fs::is_directory(client_folder + id));
  temp_config_file_path(second, ctx, "other.cfg");
  EXPECT_EQ(second, first);
}

// Two pages of one client in one second (two units of work) never share a
// temporary profile: each holds its own page's settings.
TEST(TempConfigFilePath, TwoPagesOfOneClientInOneSecondHaveProfilesOfTheirOwn) {
  ConfiguredContext first, second;
  second.globals.client_host = first.globals.client_host = "10.0.0.1";
  sstring one, two;
  temp_config_file_path(one, first.ctx(), "site");
  temp_config_file_path(two, second.ctx(), "site");
  ASSERT_FALSE(first.ctx()->error_pending);
  ASSERT_FALSE(second.ctx()->error_pending);
  EXPECT_NE(one, two);
}

TEST(TempConfigFilePath, LongClientHostIsCut) {
  ConfiguredContext run;
  run.globals.client_host = std::string(300, 'h').c_str();
  sstring path;
  temp_config_file_path(path, run.ctx(), "p");
  std::string text = path.c_str();
  EXPECT_TRUE(text.ends_with("/p")) << text;
  EXPECT_NE(text.find("/" + std::string(249, 'h') + "/"), std::string::npos) << text;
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
    // The clock, the client's digest (no address in the pictures' URLs),
    // then the page's own id: 16 random hexadecimal digits each.
    std::string folder = run.globals.temp_image_directory.c_str();
    std::string clock_folder = run.path("stats/TempImages/") + std::to_string(process_clock()) + "/";
    ASSERT_EQ(folder.rfind(clock_folder, 0), 0u) << folder;
    std::string below = folder.substr(clock_folder.size());
    ASSERT_EQ(below.size(), 34u) << below;
    EXPECT_TRUE(is_page_id(below.substr(0, 16))) << below;
    EXPECT_TRUE(is_page_id(below.substr(17, 16))) << below;
    EXPECT_EQ(below.find("10.0.0.1"), std::string::npos) << below;
    EXPECT_EQ(std::string(run.globals.temp_image_url.c_str()),
              "/stats/TempImages/" + std::to_string(process_clock()) + "/" + below);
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
  for (const auto& client : fs::directory_iterator(clock_folder))
    EXPECT_TRUE(fs::is_empty(client.path())) << client.path();
}

// One client's pages are held up to the allowance of each kind: a new page's
// folder makes the oldest go; other clients' pages stay, and the clean-up
// drops the index entries of pages only past the lifespan. Table: the
// temporary profiles and the picture folders.
TEST(RunFolders, OneClientHoldsAtMostItsAllowanceOfPages) {
  struct Kind {
    const char* label;
    size_t cap;
    bool pictures;
  } kinds[] = {{"temporary profiles", TEMPORARY_PROFILES_PER_CLIENT, false},
               {"pictures", PICTURE_FOLDERS_PER_CLIENT, true}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.label);
    ConfiguredContext run;
    thread_struct* ctx = run.ctx();
    run.config.statistics_directory_path = run.path("stats/").c_str();
    run.config.statistics_url_base = "/stats/";
    response_record(&run.globals).browser_mode = 1;
    fs::create_directories(run.path("stats"));
    // One page of client, as a new unit of work makes it: its folder.
    auto new_page = [&](const char* client) {
      run.globals.client_host = client;
      run.globals.temp_config_path = sstring();
      run.globals.images_prepared = 0;
      sstring made;
      if (kind.pictures) {
        prepare_image_directories(ctx);
        made = run.globals.temp_image_directory;
      } else {
        temp_config_file_path(made, ctx, "site");
        made = made.substr(0, made.size() - 4);  // without "site"
      }
      EXPECT_FALSE(ctx->error_pending);
      return fs::path(made.c_str()).parent_path();
    };
    fs::path other = new_page("10.0.0.2");
    std::vector<fs::path> pages;
    for (size_t n = 0; n < kind.cap + 50; n++) pages.push_back(new_page("10.0.0.1"));
    // The newest cap pages stay, the new one among them; the others went.
    for (size_t n = 0; n < pages.size(); n++)
      EXPECT_EQ(fs::exists(pages[n]), n >= 50) << n;
    EXPECT_TRUE(fs::exists(other));
    fs::path root = other.parent_path().parent_path().parent_path();
    // The clean-up keeps the index entries of pages younger than the
    // lifespan: the next page still makes the oldest go.
    remove_expired_page_index(root.c_str(), 3600);
    pages.push_back(new_page("10.0.0.1"));
    EXPECT_FALSE(fs::exists(pages[50]));
    EXPECT_TRUE(fs::exists(pages[51]));
    // Past the lifespan (when the clean-up by age removes the pages) their
    // entries go: the next page counts none of them.
    remove_expired_page_index(root.c_str(), -100);
    pages.push_back(new_page("10.0.0.1"));
    EXPECT_TRUE(fs::exists(pages[51]));
    EXPECT_TRUE(fs::exists(other));
  }
}
