// Removal of expired run folders and the server's termination checks.
#include "engine/cleanup.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "core/globals_struct.h"
#include "config/run_folders.h"
#include "core/errors.h"
#include "core/temp_string.h"
#include "engine/engine_run.h"
#include "reports/report_page.h"
#include "web/progress_bar.h"
#include "web/response_record.h"
#include "configured_context.h"
#include "core/thread_struct.h"
#include "test_context.h"

namespace fs = std::filesystem;

namespace {

// Builds folders whose age is written in their names as clock seconds, runs the clean-up on them
// and checks what is left, so no test has to wait for anything to expire. Bookmarks are the
// exception: their age is the file's modification time. The same removal is reached directly,
// through remove_temporary_directories and through the periodic check_server_termination. That
// check can end the process, so the tests that expect a stop run it in a child and judge it by
// exit status and by the files left behind.
std::string seconds_ago(long seconds) { return std::to_string(long(time(nullptr)) - seconds); }

}  // namespace

TEST(Cleanup, RemovesExpiredAndNonNumericRunFoldersOnly) {
  ConfiguredContext unit;
  unit.config.temporary_files_lifespan = 3600;
  ScratchDir dir;
  // With a lifespan of 3600 seconds, the folder 1000 seconds old stays and the one 4000 seconds
  // old goes. A name 500 seconds in the future counts as young, and a name that is no number
  // counts as expired.
  const struct {
    std::string name;
    bool kept;
  } cases[] = {
      {seconds_ago(1000), true},
      {seconds_ago(4000), false},
      {seconds_ago(-500), true},
      {"notanumber", false},
  };
  for (const auto& c : cases) {
    // The nested folder and file make each run folder non-empty, so removing one has to work
    // through its contents first.
    fs::create_directories(dir.file(c.name) + "/client");
    write_whole_file(dir.file(c.name) + "/client/profile", "x");
  }
  remove_expired_run_folders(unit.ctx(), dir.path().c_str());
  EXPECT_EQ(unit.ctx()->error_pending, 0);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.file(c.name)), c.kept) << c.name;
}

TEST(Cleanup, AHugeTemporaryFolderCostsNoTemporaryMemory) {
  ConfiguredContext unit;
  unit.config.temporary_files_lifespan = 3600;
  ScratchDir dir;
  // Recent run folders with long names: kept, but every name is listed.
  for (int i = 0; i < 1500; i++)
    fs::create_directories(dir.file(seconds_ago(10) + std::string(200, 'x') + std::to_string(i)));
  // Emptying the pools first gives a steady baseline; the listing of 1500 names of over 200
  // characters must bring the held bytes back to exactly this figure.
  temp_string_reset(unit.ctx());
  unsigned long held = temp_string_bytes_held(unit.ctx());
  remove_expired_run_folders(unit.ctx(), dir.path().c_str());
  EXPECT_EQ(unit.ctx()->error_pending, 0);
  EXPECT_EQ(temp_string_bytes_held(unit.ctx()), held);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1500);
}

TEST(Cleanup, NeverFollowsASymbolicLinkOutOfTheTemporaryFolder) {
  ConfiguredContext unit;
  unit.config.temporary_files_lifespan = 3600;
  ScratchDir outside, temp;
  write_whole_file(outside.file("precious"), "keep me");
  // An expired entry that is a link, and a temporary folder that is a link.
  fs::create_directory_symlink(outside.path(), temp.file(seconds_ago(9000)));
  fs::create_directory_symlink(outside.path(), temp.file("TempConfigs"));
  remove_expired_run_folders(unit.ctx(), temp.path().c_str());
  // symlink_status looks at the link itself. A plain exists would follow it, and would also report
  // false for a link left dangling after its target was deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp.file(seconds_ago(9000)))));
  remove_expired_run_folders(unit.ctx(), temp.file("TempConfigs").c_str());
  // A link deeper inside an expired run folder is removed as a link.
  std::string expired = seconds_ago(9100);
  fs::create_directories(temp.file(expired + "/client"));
  fs::create_directory_symlink(outside.path(), temp.file(expired + "/client/images"));
  remove_expired_run_folders(unit.ctx(), temp.path().c_str());
  EXPECT_FALSE(fs::exists(temp.file(expired)));
  // The one file in the outside folder shows whether any of the calls above went through a link.
  EXPECT_EQ(read_whole_file(outside.file("precious")), "keep me");
  reset_error_state(unit.ctx());
}

TEST(Cleanup, TemporaryFoldersAreCleanedAtMostHourly) {
  ConfiguredContext unit;
  unit.config.temporary_files_lifespan = 3600;
  // At 5000 seconds the folder is past the 3600 second lifespan throughout, so whether it survives
  // a check depends only on whether a clean-up was due.
  std::string old_run = unit.path("TempConfigs/" + seconds_ago(5000));
  fs::create_directories(old_run);
  check_server_termination(unit.ctx(), false);
  EXPECT_FALSE(fs::exists(old_run));
  // The same expired folder is made again; it survives the next check because a clean-up has just
  // run.
  fs::create_directories(old_run);
  check_server_termination(unit.ctx(), false);
  EXPECT_TRUE(fs::exists(old_run));
  // Moving the recorded time back by 3601 seconds, one more than an hour, makes the next clean-up
  // due without waiting.
  engine_run(unit.ctx()).last_temp_cleanup -= 3601;
  check_server_termination(unit.ctx(), false);
  EXPECT_FALSE(fs::exists(old_run));
  EXPECT_EQ(unit.ctx()->error_pending, 0);
}

// The pictures folders of report pages go with their clock folder once it is
// older than the lifespan, and so do their owner records (kept outside the
// pictures' folder); younger ones stay.
TEST(Cleanup, PagePictureFoldersPastTheirLifespanAreRemoved) {
  ConfiguredContext unit;
  unit.config.temporary_files_lifespan = 3600;
  unit.config.statistics_directory_path = unit.path("stats/").c_str();
  unit.config.statistics_url_base = "/stats/";
  response_record(&unit.globals).browser_mode = 1;
  fs::create_directories(unit.path("stats"));
  prepare_image_directories(unit.ctx());
  ASSERT_EQ(unit.ctx()->error_pending, 0);
  std::string page = unit.globals.temp_image_directory.c_str();
  write_whole_file(page + "lg1.gif", "GIF89a");
  // An earlier page's folder (<clock>/<client>/<id>), moved to a clock
  // folder of long ago.
  std::string old_clock = unit.path("stats/TempImages/" + seconds_ago(5000));
  // The page path ends in a slash, so the first parent_path only drops that slash and filename
  // then gives the id; each further parent_path climbs one level, to the client and then the
  // clock.
  fs::path id = fs::path(page).parent_path().filename();
  fs::path client = fs::path(page).parent_path().parent_path().filename();
  fs::create_directories(old_clock + "/" + client.string());
  // Copying a folder without options takes the files directly in it but no subfolders, and it
  // needs the parent folder made just above.
  fs::copy(page, old_clock + "/" + client.string() + "/" + id.string());
  std::string owners = unit.path("PictureOwners/");
  std::string clock = fs::path(page).parent_path().parent_path().parent_path().filename().string();
  // The owner record lies under the clock and the id, with no client level between them.
  ASSERT_TRUE(fs::exists(owners + clock + "/" + id.string()));
  std::string old_owners = owners + fs::path(old_clock).filename().string();
  fs::create_directories(old_owners);
  fs::copy(owners + clock + "/" + id.string(), old_owners + "/" + id.string());
  remove_temporary_directories(unit.ctx());
  EXPECT_EQ(unit.ctx()->error_pending, 0);
  EXPECT_FALSE(fs::exists(old_clock));
  EXPECT_FALSE(fs::exists(old_owners));
  // The original page was made moments ago, so its picture and its owner record must both outlive
  // the old copies.
  EXPECT_TRUE(fs::exists(page + "lg1.gif"));
  EXPECT_TRUE(fs::exists(owners + clock + "/" + id.string()));
}

// A reader's bookmarks are not kept for ever: those unchanged for their
// lifespan go with the hourly clean-up, younger ones and folders stay, and a
// link is removed as a link, never followed.
TEST(Cleanup, BookmarksPastTheirLifespanAreRemoved) {
  ConfiguredContext unit;
  std::string bookmarks = unit.path("Bookmarks");
  fs::create_directories(bookmarks);
  ScratchDir outside;
  write_whole_file(outside.file("kept"), "x");
  const struct {
    const char* name;
    long age;
    bool kept;
  } cases[] = {
      {"sample-0", BOOKMARK_LIFESPAN_SECONDS + 60, false},
      {"sample-1", BOOKMARK_LIFESPAN_SECONDS - 3600, true},
      {"sample-2", 0, true},
  };
  for (const auto& c : cases) {
    std::string path = bookmarks + "/" + c.name;
    write_whole_file(path, "config_name sample\n");
    // The names carry no time here, so the age is set through the file times: the first entry is
    // the access time, the second the modification time.
    struct timespec times[2] = {{time(nullptr) - c.age, 0}, {time(nullptr) - c.age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  fs::create_symlink(outside.file("kept"), bookmarks + "/link");
  struct timespec old_link[2] = {{1, 0}, {1, 0}};
  // Without AT_SYMLINK_NOFOLLOW the call would age the file outside and leave the link itself
  // young.
  ASSERT_EQ(utimensat(AT_FDCWD, (bookmarks + "/link").c_str(), old_link, AT_SYMLINK_NOFOLLOW), 0);
  remove_temporary_directories(unit.ctx());
  EXPECT_EQ(unit.ctx()->error_pending, 0);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(bookmarks + "/" + c.name), c.kept) << c.name;
  EXPECT_FALSE(fs::is_symlink(bookmarks + "/link"));
  EXPECT_TRUE(fs::exists(outside.file("kept")));
}

TEST(Cleanup, TerminateFileStopsTheServerAfterRunningTasksUnwound) {
  ConfiguredContext periodic;
  fs::create_directories(periodic.path("IPC"));
  write_whole_file(periodic.path("IPC/Terminate"), "Terminate\n");
  std::string unwound = periodic.path("unwound");
  int status = run_in_child([&] {
    // A task that reports progress until it is cancelled.
    std::thread task([&] {
      config_struct config;
      config.progress_page_interval = 3600;
      globals_struct globals(&config);
      thread_struct work(&globals, &config);
      // The count goes up before the work and down only after the marker file is written, so a
      // server that waits for it to reach zero cannot exit before the marker exists.
      increment_active_request_count();
      while (!work.error_pending) {
        update_progress(&work, 1);
        usleep(10000);
      }
      // Ending with any other error writes no marker, which the last check of the test then
      // reports.
      if (work.error_stream->str() == "Cancelled thread") write_whole_file(unwound, "yes");
      decrement_active_request_count();
    });
    // The server exits without joining its workers, as a real one does.
    task.detach();
    while (get_active_request_count() == 0) usleep(1000);
    // The wait above makes sure the task is already counted; otherwise the check could find
    // nothing running and leave at once.
    check_server_termination(periodic.ctx(), true);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The request file is used up and a Killed file is left in its place as the answer.
  EXPECT_FALSE(fs::exists(periodic.path("IPC/Terminate")));
  EXPECT_EQ(read_whole_file(periodic.path("IPC/Killed")), "Killed\n");
  EXPECT_EQ(read_whole_file(unwound), "yes");
}

TEST(Cleanup, VanishedMasterProcessStopsTheServer) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Reaping the child frees its process id; an unreaped child would still exist as a zombie and
  // could pass for a living master.
  waitpid(gone, nullptr, 0);
  const struct {
    std::string master;
    bool stops;
  } cases[] = {{std::to_string(gone), true}, {"0", false}, {"", false},
               {std::to_string(getpid()), false}};
  for (const auto& c : cases) {
    ConfiguredContext periodic;
    // Marks a clean-up as just done, so that the hourly work is not due and only the master check
    // matters.
    engine_run(periodic.ctx()).last_temp_cleanup = int(time(nullptr));
    int status = run_in_child([&] {
      config_struct master;
      master.master_process_id = c.master.c_str();
      // The master's id is read through main_context, not through the periodic context. Pointing
      // it at a local is confined to the child, whose memory is its own.
      main_context->config = &master;
      check_server_termination(periodic.ctx(), true);
      _exit(7);  // still running
    });
    ASSERT_TRUE(WIFEXITED(status)) << c.master;
    // Status 7 is reached only when the check returned, so 0 means that the check itself ended the
    // process. An empty id, 0 and the living test process all leave it running.
    EXPECT_EQ(WEXITSTATUS(status), c.stops ? 0 : 7) << c.master;
  }
}
