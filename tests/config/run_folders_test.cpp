// Per-run folders: the temporary profile path and the image folders of a run.
#include "config/run_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "configured_context.h"
#include "core/globals_struct.h"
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
    std::string run_part = std::to_string(process_clock()) + "/10.0.0.1/";
    EXPECT_EQ(std::string(run.globals.temp_image_directory.c_str()),
              run.path("stats/TempImages/") + run_part);
    EXPECT_EQ(std::string(run.globals.temp_image_url.c_str()), "/stats/TempImages/" + run_part);
    EXPECT_TRUE(fs::is_directory(run.globals.temp_image_directory.c_str()));
    EXPECT_EQ(run.globals.image_url, shared ? "/stats/SharedImages/" : run.globals.temp_image_url);
    EXPECT_TRUE(fs::is_directory(run.globals.image_directory.c_str()));
    EXPECT_EQ(run.globals.images_prepared, 1);
  }
}
