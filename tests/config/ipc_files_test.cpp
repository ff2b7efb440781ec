// IPC files: replaced, appended, tested and deleted; unwritable ones reported.
#include "config/ipc_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "config/language_module.h"
#include "configured_context.h"
#include "core/thread_struct.h"

namespace fs = std::filesystem;

// A set makes the comparison independent of the order in which the folder is listed. Comparing the
// whole set also shows leftover temporary files.
static std::set<std::string> folder_names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The two flags of write_ipc_file are append and quiet. The IPC folder does not exist at first, so
// the first write has to create it.
TEST(IpcFiles, RewriteAppendTestAndDelete) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  EXPECT_FALSE(ipc_file_exists(ctx, "URL"));
  EXPECT_TRUE(write_ipc_file(ctx, "URL", "http://old/", false, false));
  EXPECT_TRUE(write_ipc_file(ctx, "URL", "http://new/", false, false));
  // Each write adds a line end of its own, and without append nothing of the old text remains.
  EXPECT_EQ(read_whole_file(run.path("IPC/URL")), "http://new/\n");
  EXPECT_TRUE(write_ipc_file(ctx, "URL", "more", true, false));
  EXPECT_EQ(read_whole_file(run.path("IPC/URL")), "http://new/\nmore\n");
  EXPECT_TRUE(ipc_file_exists(ctx, "URL"));
  // Two replacements and an append must leave one name, with no temporary file beside it.
  EXPECT_EQ(folder_names(run.path("IPC")), std::set<std::string>{"URL"});
  delete_ipc_file("URL");
  delete_ipc_file("URL");  // already gone: silent
  EXPECT_FALSE(ipc_file_exists(ctx, "URL"));
}

// A file that already holds the text is left as it is (the web server writes
// the same Version for every request); any other content is replaced.
TEST(IpcFiles, AFileHoldingTheTextAlreadyIsLeftInPlace) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  // A replacement puts a new file in place of the old one, so an unchanged inode number tells that
  // the file was left alone. The record is zeroed first, so a missing file gives 0 rather than a
  // stray value.
  auto inode = [&] {
    struct stat info = {};
    stat(run.path("IPC/Version").c_str(), &info);
    return info.st_ino;
  };
  ASSERT_TRUE(write_ipc_file(ctx, "Version", "6.3\n", false, false));
  ino_t first = inode();
  ASSERT_TRUE(write_ipc_file(ctx, "Version", "6.3\n", false, false));
  EXPECT_EQ(inode(), first);
  // The text already ends in a newline and still gets the added one, so the file ends in two.
  EXPECT_EQ(read_whole_file(run.path("IPC/Version")), "6.3\n\n");
  const struct {
    const char* held;
    const char* text;
    const char* after;
  } cases[] = {
      {"6.3\n\n", "6.4\n", "6.4\n\n"},    // another text
      {"6.3\n\nmore", "6.3\n", "6.3\n\n"},  // the text and more
      {"6.3\n", "6.3\n", "6.3\n\n"},        // the text without its line end
      {"6.3\n\r", "6.3\n", "6.3\n\n"},      // another last byte
      {"", "", "\n"},                         // empty
  };
  // The held texts are near misses. A comparison that looked just at the start, or left out the
  // last byte, would wrongly keep some of them. An empty text against an empty file still has to
  // write its line end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    write_whole_file(run.path("IPC/Version"), c.held);
    EXPECT_TRUE(write_ipc_file(ctx, "Version", c.text, false, false));
    EXPECT_EQ(read_whole_file(run.path("IPC/Version")), c.after);
  }
  EXPECT_EQ(folder_names(run.path("IPC")), std::set<std::string>{"Version"});
}

TEST(IpcFiles, UnwritableFileIsReportedUnlessQuiet) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  // With a plain file named IPC, the path below it cannot be opened, which gives the system text
  // "Not a directory" expected further down.
  write_whole_file(run.path("IPC"), "a file where the folder should be");
  // Quiet suppresses the error but not the result: the caller still gets false.
  EXPECT_FALSE(write_ipc_file(ctx, "Killed", "Killed", false, true));
  EXPECT_FALSE(ctx->error_pending);
  EXPECT_FALSE(write_ipc_file(ctx, "Killed", "Killed", true, false));
  EXPECT_EQ(take_message(ctx),
            "Unable to write file " + run.path("IPC/Killed") + ": Not a directory");
}

TEST(IpcFiles, ALinkedIpcFolderOrFileIsNeverWrittenThroughNorRemoved) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  ScratchDir outside;
  write_whole_file(outside.file("Errors"), "keep me");
  write_whole_file(outside.file("Terminate"), "keep me");
  // Every path below IPC now leads into the outside folder, so a plain open or delete would reach
  // its files.
  fs::create_directory_symlink(outside.path(), run.path("IPC"));
  EXPECT_FALSE(write_ipc_file(ctx, "Errors", "more", true, true));
  EXPECT_FALSE(write_ipc_file(ctx, "Version", "1", false, true));
  // The file does exist behind the link, yet it must not count as an IPC file.
  EXPECT_FALSE(ipc_file_exists(ctx, "Terminate"));
  delete_ipc_file("Terminate");
  // The same two names show both that no Version was created and that Terminate was not deleted.
  EXPECT_EQ(folder_names(outside.path()), (std::set<std::string>{"Errors", "Terminate"}));
  EXPECT_EQ(read_whole_file(outside.file("Errors")), "keep me");
  EXPECT_EQ(read_whole_file(outside.file("Terminate")), "keep me");

  // A file of the real folder that is a link: an append refuses it, a
  // replacement renames over the link itself.
  fs::remove(run.path("IPC"));
  // The removal above takes away the link and not the folder it leads to, so the outside files
  // remain for the next checks.
  fs::create_directories(run.path("IPC"));
  fs::create_symlink(outside.file("Errors"), run.path("IPC/Errors"));
  fs::create_symlink(outside.file("Errors"), run.path("IPC/URL"));
  EXPECT_FALSE(write_ipc_file(ctx, "Errors", "more", true, true));
  EXPECT_TRUE(write_ipc_file(ctx, "URL", "http://new/", false, false));
  EXPECT_FALSE(fs::is_symlink(run.path("IPC/URL")));
  EXPECT_EQ(read_whole_file(outside.file("Errors")), "keep me");
  // A name with a parent step would land beside the IPC folder, so it is refused and no file
  // appears there.
  EXPECT_FALSE(write_ipc_file(ctx, "../escape", "x", false, true));
  EXPECT_FALSE(fs::exists(run.path("escape")));
}
