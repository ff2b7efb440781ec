// The permission bits of written files come from the unit of work's options
// through the reader installed at start-up, and are 0644 without options.
#include "config/file_permissions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "configured_context.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

TEST(FilePermissions, WrittenFilesTakeTheConfiguredBits) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  struct Case {
    int option;
    unsigned mode;
  } cases[] = {{0600, 0600}, {0640, 0640}, {0644, 0644}};
  for (const Case& c : cases) {
    run.config.default_permissions = c.option;
    EXPECT_EQ(configured_file_permissions(ctx), c.mode);
    EXPECT_EQ(default_file_permissions(ctx), c.mode);
    std::string path = run.path("written");
    ASSERT_TRUE(create_file_with_text(ctx, path.c_str(), "text"));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << c.option;
  }
  globals_struct bare_globals(nullptr);
  thread_struct bare(&bare_globals, nullptr);
  EXPECT_EQ(configured_file_permissions(&bare), 0644u);
}
