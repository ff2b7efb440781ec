// The database's own entries of its folder: a build removes only those, keeps
// everything else, refuses a folder of someone else's files and never follows
// a link planted where the database or its rebuild folder should be.
#include "database/database_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "brindle_run.h"
#include "configured_context.h"
#include "core/folder_handles.h"
#include "test_context.h"

namespace fs = std::filesystem;

namespace {

// Lists only the direct entries, links included. A set is used because a directory iterator gives
// no fixed order.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Every kind of entry a database writes into its folder.
void write_database_entries(const std::string& db) {
  fs::create_directories(db);
  for (const char* name : {"config", "info", "seendata", "lastoperation", "flock", "writeLock",
                           "items_dbfield0", "items_dbfield12", "hierarchy_dbfield3",
                           "hierarchy_dbfield3_changes", ".items_dbfield0.tmp-17-3", "items_dbfield0_added",
                           "items_dbfield12_index", ".items_dbfield0_added.tmp-17-4"})
    write_whole_file(db + "/" + name, "x");
  // These folders come before the loop that writes into them; "SessionsCache/7" creates its parent
  // as well.
  for (const char* name : {"hits_xrefgroup0", "hits_by_page", "RawSessionData", "SessionsCache/7"})
    fs::create_directories(db + "/" + name);
  for (const char* name : {"hits_xrefgroup0/db0", "hits_xrefgroup0/db1_buf_thrd2_cmplt_4",
                           "hits_xrefgroup0/all_buf_thrd1", "hits_xrefgroup0/.db0.tmp-1-2",
                           "hits_by_page/db3", "RawSessionData/12", "SessionsCache/7/SessionsInfo",
                           "SessionsCache/7/page"})
    write_whole_file(db + "/" + name, "x");
}

// A folder "outside" with a file that nothing may touch.
struct Outside {
  // Comparing both the list of names and the content reveals a deleted, an added and an
  // overwritten file alike.
  Outside() { write_whole_file(dir.file("precious"), "keep me"); }
  void expect_untouched() const {
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"precious"});
    EXPECT_EQ(read_whole_file(dir.file("precious")), "keep me");
  }
  ScratchDir dir;
};

}  // namespace

// Entries are matched by exact name and by kind. The folder itself goes only if nothing else is
// left in it, which the return value tells.
TEST(DatabaseFiles, RemovingADatabaseKeepsEveryFileItDidNotWriteAndTheFolderHoldingThem) {
  ScratchDir scratch;
  std::string db = scratch.file("db");
  write_database_entries(db);
  // The user's: a file, a folder, a file in a group folder and in RawSessionData,
  // a folder named like a database file.
  write_whole_file(db + "/notes.txt", "mine");
  // The name fits a database file, but this is a folder, so it must stay with its content.
  fs::create_directories(db + "/items_dbfield1");
  write_whole_file(db + "/items_dbfield1/inside", "mine");
  write_whole_file(db + "/hits_xrefgroup0/README", "mine");
  write_whole_file(db + "/RawSessionData/notes", "mine");
  // This and the next three are near misses: a longer word than "config", two names without the
  // field number, and "_indexes" where the database writes "_index". Matching by prefix alone
  // would delete them.
  write_whole_file(db + "/configuration", "mine");
  write_whole_file(db + "/hierarchy_dbfield_changes", "mine");
  write_whole_file(db + "/items_dbfield_added", "mine");
  write_whole_file(db + "/items_dbfield1_indexes", "mine");
  FolderHandle parent = open_folder(scratch.path().c_str());
  // False means that the folder remains, not that nothing was removed: the database's own entries
  // are gone. The null context keeps the work on one thread.
  EXPECT_FALSE(remove_database_folder(nullptr, parent, "db"));
  EXPECT_EQ(names_in(db), (std::set<std::string>{"notes.txt", "items_dbfield1", "hits_xrefgroup0",
                                                 "RawSessionData", "configuration",
                                                 "hierarchy_dbfield_changes", "items_dbfield_added",
                                                 "items_dbfield1_indexes"}));
  // A group folder follows the same rule as the database folder: its own files go, and it stays
  // only because of README.
  EXPECT_EQ(names_in(db + "/hits_xrefgroup0"), std::set<std::string>{"README"});
  EXPECT_EQ(names_in(db + "/RawSessionData"), std::set<std::string>{"notes"});
  EXPECT_EQ(read_whole_file(db + "/items_dbfield1/inside"), "mine");

  // Only the database's: the folder goes too.
  std::string only = scratch.file("only");
  write_database_entries(only);
  EXPECT_TRUE(remove_database_folder(nullptr, parent, "only"));
  EXPECT_FALSE(fs::exists(only));
}

TEST(DatabaseFiles, LinksInADatabaseFolderAreRemovedAsLinks) {
  ScratchDir scratch;
  Outside outside;
  std::string db = scratch.file("db");
  fs::create_directories(db);
  // Links take the place of a file and of two folders inside the database, and below of a whole
  // rebuild folder. Following any of them would delete "precious" or list a folder outside.
  fs::create_symlink(outside.dir.file("precious"), db + "/config");
  fs::create_directory_symlink(outside.dir.path(), db + "/hits_xrefgroup0");
  fs::create_directory_symlink(outside.dir.path(), db + "/RawSessionData");
  fs::create_directory_symlink(outside.dir.path(), scratch.file(".db.rebuild"));
  FolderHandle parent = open_folder(scratch.path().c_str());
  EXPECT_TRUE(remove_database_folder(nullptr, parent, ".db.rebuild"));
  EXPECT_TRUE(remove_database_folder(nullptr, parent, "db"));
  // symlink_status looks at the link itself, so a link left behind is noticed whatever has become
  // of its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.file(".db.rebuild"))));
  EXPECT_FALSE(fs::exists(db));
  outside.expect_untouched();
}

// With a context the group folders and the files beside them are removed by
// several threads: the same entries go, and links still go as links.
TEST(DatabaseFiles, RemovalOnSeveralThreadsTakesTheSameEntriesAsOnOne) {
  ConfiguredContext unit;
  ScratchDir scratch;
  Outside outside;
  std::string db = scratch.file("db");
  write_database_entries(db);
  // Groups 1 to 11 with ten files each, 110 in all, join group 0 and give the threads enough to
  // share out.
  for (int g = 1; g < 12; g++) {
    std::string group = db + "/hits_xrefgroup" + std::to_string(g);
    fs::create_directories(group);
    for (int j = 0; j < 10; j++) write_whole_file(group + "/db" + std::to_string(j), "x");
  }
  for (int f = 1; f < 12; f++) write_whole_file(db + "/hierarchy_dbfield" + std::to_string(f), "x");
  write_whole_file(db + "/notes.txt", "mine");
  write_whole_file(db + "/hits_xrefgroup7/README", "mine");
  fs::create_symlink(outside.dir.file("precious"), db + "/items_dbfield5");
  // Number 12 is free because the loop above stops at 11; an existing folder of that name would
  // make creating the link fail.
  fs::create_directory_symlink(outside.dir.path(), db + "/hits_xrefgroup12");
  FolderHandle parent = open_folder(scratch.path().c_str());

  EXPECT_FALSE(remove_database_folder(unit.ctx(), parent, "db"));
  EXPECT_EQ(names_in(db), (std::set<std::string>{"notes.txt", "hits_xrefgroup7"}));
  EXPECT_EQ(names_in(db + "/hits_xrefgroup7"), std::set<std::string>{"README"});
  outside.expect_untouched();

  // Once the user's two files are gone, only the emptied hits_xrefgroup7 is left, so a second
  // removal can finish the job and return true.
  fs::remove(db + "/notes.txt");
  fs::remove(db + "/hits_xrefgroup7/README");
  EXPECT_TRUE(remove_database_folder(unit.ctx(), parent, "db"));
  EXPECT_FALSE(fs::exists(db));
  EXPECT_EQ(take_raised(unit.ctx()), "");
}

// A folder is accepted when it is missing, empty or holds entries of a database, even beside the
// user's own files. One with only foreign files, or a link, is refused with its own error key.
TEST(DatabaseFiles, ABuildTakesOnlyAMissingEmptyOrDatabaseFolder) {
  ConfiguredContext unit;
  ScratchDir scratch;
  Outside outside;
  fs::create_directories(scratch.file("empty"));
  write_database_entries(scratch.file("database-with-notes"));
  write_whole_file(scratch.file("database-with-notes/notes.txt"), "mine");
  // An empty group folder and an empty writeLock are enough to be recognised, although there is no
  // config; otherwise a build that broke off early would block the next one.
  fs::create_directories(scratch.file("made-by-a-failed-build/hits_xrefgroup0"));
  write_whole_file(scratch.file("made-by-a-failed-build/writeLock"), "");
  fs::create_directories(scratch.file("home"));
  write_whole_file(scratch.file("home/thesis.tex"), "mine");
  fs::create_directory_symlink(outside.dir.path(), scratch.file("link"));
  const struct {
    const char* folder;
    const char* error;  // the raised key, "" when accepted
  } cases[] = {
      {"missing", ""},
      {"empty", ""},
      {"database-with-notes", ""},
      {"made-by-a-failed-build", ""},
      {"home", "{ERROR_DATABASE_FOLDER_NOT_EMPTY}"},
      {"link", "{ERROR_DATABASE_FOLDER_IS_LINK}"},
  };
  for (const auto& c : cases) {
    // With a slash at the end, an ordinary lookup goes through a link to its target. The "link"
    // case must be detected all the same.
    sstring folder = (scratch.file(c.folder) + "/").c_str();
    // An empty error text starts with its terminating zero, so the expression is true just for the
    // cases to be accepted.
    EXPECT_EQ(check_folder_for_database(unit.ctx(), folder), !*c.error) << c.folder;
    EXPECT_EQ(take_raised(unit.ctx()), c.error) << c.folder;
  }
}

// ---- Through the real program.

namespace {

struct ProgramFolder {
  ProgramFolder() {
    prepare_run_folder(dir.path(), "combined");
    // EXPECT rather than ASSERT, because ASSERT returns from the function and can't be used in a
    // constructor. A test therefore runs on after a failure here.
    EXPECT_TRUE(make_sample_log(log(), 300, 5));
  }
  std::string log() const { return dir.file("access.log"); }
  // Extra arguments go behind the common ones, which is how a test points the build at another
  // folder.
  BrindleRun build(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-rfcf", "combined", "-lsu", log(), "-cm", "cd"};
    args.insert(args.end(), more.begin(), more.end());
    return run_brindle(dir.path(), args);
  }
  std::string databases() const { return dir.file("LogAnalysisInfo/Databases"); }
  ScratchDir dir;
};

}  // namespace

TEST(DatabaseFiles, ARebuildKeepsTheUsersFilesInTheDatabaseFolder) {
  ProgramFolder p;
  BrindleRun first = p.build();
  // Without a first database there would be no folder to add the user's files to, so the test
  // stops here on failure.
  ASSERT_EQ(first.status, 0) << first.output;
  std::string db = p.databases() + "/combined";
  write_whole_file(db + "/notes.txt", "mine");
  fs::create_directories(db + "/exports");
  write_whole_file(db + "/exports/march.csv", "mine too");
  // The second build replaces the database, and the user's file and subfolder must still be in the
  // folder under the same name afterwards.
  BrindleRun again = p.build();
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(read_whole_file(db + "/notes.txt"), "mine");
  EXPECT_EQ(read_whole_file(db + "/exports/march.csv"), "mine too");
  EXPECT_TRUE(fs::exists(db + "/config"));
  EXPECT_EQ(names_in(p.databases()), std::set<std::string>{"combined"}) << "no rebuild folder left";
}

TEST(DatabaseFiles, ABuildIntoAFolderOfSomeoneElsesFilesIsRefusedAndTouchesNothing) {
  ProgramFolder p;
  Outside home;
  BrindleRun run = p.build({"-dd", home.dir.path()});
  // Both the exit status and the message are checked, since a run could fail for another reason
  // and leave the folder untouched just the same.
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("already holds files that are not a database's"), std::string::npos)
      << run.output;
  home.expect_untouched();
}

TEST(DatabaseFiles, ALinkedDatabaseFolderOrAPlantedRebuildLinkNeverReachesItsTarget) {
  ProgramFolder p;
  Outside outside;
  // No build has run yet, so the folder that is to hold the links has to be made here.
  fs::create_directories(p.databases());
  // The database folder itself a link: refused.
  fs::create_directory_symlink(outside.dir.path(), p.databases() + "/combined");
  BrindleRun run = p.build();
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("is a symbolic link"), std::string::npos) << run.output;
  // A run that doesn't ask for a build must fail on the linked folder too.
  EXPECT_NE(run_brindle(p.dir.path(), {"-rfcf", "combined", "-gh", "t"}).status, 0);
  outside.expect_untouched();

  // A rebuild folder planted as a link: removed as a link, then built.
  fs::remove(p.databases() + "/combined");
  fs::create_directory_symlink(outside.dir.path(), p.databases() + "/.combined.rebuild");
  run = p.build();
  ASSERT_EQ(run.status, 0) << run.output;
  outside.expect_untouched();
  // Built twice, so that the swap removed an old folder too.
  run = p.build();
  ASSERT_EQ(run.status, 0) << run.output;
  // Neither a rebuild folder nor the replaced old one may remain beside the database.
  EXPECT_EQ(names_in(p.databases()), std::set<std::string>{"combined"});
  outside.expect_untouched();
}
