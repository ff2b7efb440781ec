// Erasing a database folder removes the database's own files and folders
// only: an unknown file and foreign folders stay (so does the folder), and the
// lock file stays while it is held.
#include "core/globals_struct.h"
#include "database/database_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "database/database_lock.h"
#include "database/database_progress.h"
#include "profile_context.h"

namespace {

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The progress display the erase starts, recorded while the fixture lives
// (the test program installs none of its own).
struct RecordedProgress {
  static inline std::string label;
  static inline double maximum = 0, last = 0;
  static inline bool finished = false;
  RecordedProgress() {
    label.clear();
    maximum = last = 0;
    finished = false;
    DatabaseProgressHandlers handlers;
    handlers.start = [](thread_struct*, const char* text, double most) {
      label = text;
      maximum = most;
    };
    handlers.update = [](thread_struct*, double value) { last = value; };
    handlers.finish = [](thread_struct*) { finished = true; };
    install_database_progress_handlers(handlers);
  }
  ~RecordedProgress() { install_database_progress_handlers(DatabaseProgressHandlers()); }
};

TEST(EraseDatabase, RemovesTheDatabasesOwnFilesAndKeepsEverythingElse) {
  ProfileContext p;
  ScratchDir scratch;
  std::string folder = scratch.path() + "/";
  p.globals.field_model->database_directory = folder.c_str();
  p.config.entry_name = "";
  const char* own_files[] = {"config", "info", "seendata", "lastoperation", "items_dbfield0", "items_dbfield12",
                             "hierarchy_dbfield3", "hits_xrefgroup0/db0", "hits_xrefgroup0/db1_buf_thrd2_cmplt_9",
                             "hits_xrefgroup0/.db0.tmp12345", "hits_by_page/db0", "RawSessionData/1734",
                             "SessionsCache/a/SessionsInfo", "SessionsCache/a/page"};
  for (const char* dir : {"hits_xrefgroup0", "hits_by_page", "RawSessionData", "SessionsCache",
                          "SessionsCache/a", "reports", "hits_xrefgroup0x"})
    ASSERT_EQ(mkdir((folder + dir).c_str(), 0755), 0) << dir;
  for (const char* file : own_files) write_whole_file(folder + file, "x");
  const char* others[] = {"unknown", "reports/page.html", "RawSessionData/notes"};
  for (const char* file : others) write_whole_file(folder + file, "kept");
  ASSERT_TRUE(lock_database(p.ctx()));

  RecordedProgress progress;
  ASSERT_TRUE(erase_database(p.ctx())) << p.error();
  // The display names the erase in the language module's words and counts
  // every file and folder to its end.
  EXPECT_EQ(RecordedProgress::label, "Erasing database");
  EXPECT_GT(RecordedProgress::maximum, 14);
  EXPECT_EQ(RecordedProgress::last, RecordedProgress::maximum);
  EXPECT_TRUE(RecordedProgress::finished);
  for (const char* file : own_files) EXPECT_FALSE(exists(folder + file)) << file;
  for (const char* dir : {"hits_xrefgroup0", "hits_by_page", "SessionsCache"})
    EXPECT_FALSE(exists(folder + dir)) << dir;
  for (const char* file : others) EXPECT_EQ(read_whole_file(folder + file), "kept") << file;
  EXPECT_TRUE(exists(folder + "flock")) << "the held lock file was deleted";
  EXPECT_TRUE(exists(folder + "RawSessionData")) << "a folder holding a foreign file goes";
  unlock_database(p.ctx());
}

}  // namespace
