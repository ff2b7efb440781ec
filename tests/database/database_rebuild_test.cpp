// What an update's rebuild folder brings to the disk before it is swapped in:
// what the run wrote there, not the live database's files linked into it.
#include "database/database_rebuild.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "configured_context.h"
#include "test_context.h"

namespace fs = std::filesystem;

TEST(DatabaseRebuild, SyncTakesEveryFolderAndEveryFileTheRunWroteButNotTheLinkedOnes) {
  ConfiguredContext unit;
  ScratchDir scratch;
  std::string live = scratch.file("db/"), staged = scratch.file(".db.rebuild/");
  for (const char* folder : {"hits_xrefgroup0", "RawSessionData", "SessionsCache/7"}) {
    fs::create_directories(live + folder);
    fs::create_directories(staged + folder);
  }
  // The live database's files, linked in as an update carries them.
  for (const char* name : {"items_dbfield3", "hits_xrefgroup0/db0"}) {
    write_whole_file(live + name, "live");
    ASSERT_EQ(link((live + name).c_str(), (staged + name).c_str()), 0) << name;
  }
  // The run's own: written, or copied (a raw session file).
  for (const char* name : {"info", "items_dbfield3_added", "hits_xrefgroup0/db0_changes", "RawSessionData/12",
                           "SessionsCache/7/page"})
    write_whole_file(staged + name, "new");
  fs::create_symlink(live + "info", staged + "planted");

  std::vector<std::string> synced;
  ASSERT_TRUE(sync_rebuild_folder(unit.ctx(), staged, &synced)) << take_raised(unit.ctx());
  std::sort(synced.begin(), synced.end());
  EXPECT_EQ(synced, (std::vector<std::string>{"", "RawSessionData/", "RawSessionData/12", "SessionsCache/",
                                              "SessionsCache/7/", "SessionsCache/7/page", "hits_xrefgroup0/",
                                              "hits_xrefgroup0/db0_changes", "info", "items_dbfield3_added"}));
}

TEST(DatabaseRebuild, SyncOfAMissingFolderFailsWithTheFolderNamed) {
  ConfiguredContext unit;
  ScratchDir scratch;
  std::string staged = scratch.file(".gone.rebuild/");
  EXPECT_FALSE(sync_rebuild_folder(unit.ctx(), staged));
  EXPECT_EQ(take_raised(unit.ctx()), "{ERROR_WRITE_FILE}");
}
