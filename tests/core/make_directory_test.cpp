// Creating folders one level at a time, and the file-creation mask around it.
#include "core/make_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "configured_context.h"
#include "config/language_module.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

// With the third argument false, a failure shows only in the result: no error is left pending,
// even for a missing parent or an empty path.
TEST(MakeDirectory, CreatesOneLevelOnly) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  mkdir(run.path("a").c_str(), 0777);
  write_whole_file(run.path("file"), "x");
  struct Case {
    std::string path;
    bool result;
    bool exists_after;
  } cases[] = {
      {run.path("a/b/"), true, true},         // trailing slash, parent exists
      {run.path("x/y/c"), false, false},      // missing parent
      {run.path("file"), true, true},         // an existing file counts
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(make_directory(ctx, c.path.c_str(), false, 0777), c.result);
    EXPECT_FALSE(ctx->error_pending);
    EXPECT_EQ(file_exists(ctx, c.path.c_str()), c.exists_after);
  }
}

TEST(MakeDirectory, ReportsFailureWithThePath) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  std::string path = run.path("a/b/c");
  // The third argument true turns the same kind of failure into a raised error, with the path as
  // parameter 1 and the system's reason as parameter 2.
  EXPECT_FALSE(make_directory(ctx, path.c_str(), true, 0777));
  EXPECT_EQ(error_param(ctx, 1), path);
  EXPECT_EQ(error_param(ctx, 2), "No such file or directory");
  EXPECT_EQ(take_raised(ctx), "{ERROR_CREATE_DIRECTORY}");
}

TEST(MakeDirectory, GivesExactPermissionsAndLeavesTheMaskAlone) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  // This mask would cut a plain mkdir with 0755 down to 0700, so exact permissions show that the
  // mask did not apply.
  mode_t original = umask(077);
  struct Case {
    const char* name;
    int permissions;
  } cases[] = {{"private", 0700}, {"shared", 01755}, {"open", 0755}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(make_directory(ctx, run.path(c.name).c_str(), true, c.permissions));
    struct stat info;
    ASSERT_EQ(stat(run.path(c.name).c_str(), &info), 0);
    // Masking with 07777 drops the file type but keeps the sticky bit of 01755.
    EXPECT_EQ(info.st_mode & 07777, mode_t(c.permissions));
  }
  // umask returns the mask it replaces, so one call both checks for 077 and restores the original.
  EXPECT_EQ(umask(original), mode_t(077));
}
