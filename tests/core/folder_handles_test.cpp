// Descriptor-relative folder operations: a planted link is never followed by
// a removal, an open, a write or an append.
#include "core/folder_handles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_context.h"

namespace fs = std::filesystem;

namespace {

// A folder "inside" next to a folder "outside" holding a file that must stay.
struct Planted {
  // Each test plants links from inside to outside and then works only through a handle on inside.
  // A changed or missing file in outside therefore means that a link was followed.
  Planted() {
    fs::create_directories(dir.file("inside"));
    fs::create_directories(dir.file("outside/deeper"));
    write_whole_file(dir.file("outside/precious"), "keep me");
    write_whole_file(dir.file("outside/deeper/precious"), "keep me too");
  }
  void expect_outside_untouched() const {
    EXPECT_EQ(read_whole_file(dir.file("outside/precious")), "keep me");
    EXPECT_EQ(read_whole_file(dir.file("outside/deeper/precious")), "keep me too");
  }
  FolderHandle inside() const { return open_folder(dir.file("inside").c_str()); }
  ScratchDir dir;
};

}  // namespace

TEST(FolderHandles, RemovalNeverFollowsALinkAtAnyLevel) {
  Planted p;
  fs::create_directories(p.dir.file("inside/tree/a/b"));
  write_whole_file(p.dir.file("inside/tree/a/b/file"), "x");
  // The hidden file has to be removed too, or the folder would not be empty and could not go.
  write_whole_file(p.dir.file("inside/tree/.hidden"), "x");
  // One link lies deep in the tree, the other is itself the entry to remove. Both must be removed
  // as links, leaving the folder they point to.
  fs::create_directory_symlink(p.dir.file("outside"), p.dir.file("inside/tree/a/link"));
  fs::create_directory_symlink(p.dir.file("outside"), p.dir.file("inside/top-link"));
  FolderHandle inside = p.inside();
  ASSERT_TRUE(inside.valid());
  EXPECT_TRUE(remove_entry(inside, "tree"));
  EXPECT_FALSE(fs::exists(p.dir.file("inside/tree")));
  EXPECT_TRUE(remove_entry(inside, "top-link"));
  // symlink_status looks at the link itself. A plain exists would answer for the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.dir.file("inside/top-link"))));
  // An entry that is already gone counts as removed.
  EXPECT_TRUE(remove_entry(inside, "missing"));
  p.expect_outside_untouched();
}

TEST(FolderHandles, ALinkIsNeverOpenedAsAFolderNorWrittenThrough) {
  Planted p;
  fs::create_directory_symlink(p.dir.file("outside"), p.dir.file("inside/sub"));
  fs::create_symlink(p.dir.file("outside/precious"), p.dir.file("inside/file"));
  FolderHandle inside = p.inside();
  EXPECT_FALSE(open_subfolder(inside, "sub").valid());
  // With true a missing folder would be made, but a link in its place is still refused.
  EXPECT_FALSE(open_subfolder(inside, "sub", true).valid());
  // outside/deeper exists, so this could succeed only by passing through the link.
  EXPECT_FALSE(open_folder_below(inside, "sub/deeper", true).valid());
  // The parent folder is refused as a name, which keeps the handle's operations below it.
  EXPECT_FALSE(open_subfolder(inside, "..").valid());
  EXPECT_EQ(entry_kind(inside, "sub"), EntryKind::Link);
  EXPECT_FALSE(append_to_file_at(inside, "file", "more", 0644));
  std::string text;
  // The target holds 7 bytes, well under the limit of 100, so the refusal comes from the link and
  // not from the size.
  EXPECT_FALSE(read_small_file_at(inside, "file", text, 100));
  // A replacement goes to a new file renamed over the link, never into its target.
  std::string temp;
  FILE* file = open_replacement_at(inside, "file", temp, 0640);
  ASSERT_NE(file, nullptr);
  fputs("new", file);
  // The test does not close the stream; finish_replacement_at has to write out the buffered text
  // before renaming temp to "file".
  EXPECT_TRUE(finish_replacement_at(inside, file, temp, "file", true));
  EXPECT_EQ(read_whole_file(p.dir.file("inside/file")), "new");
  struct stat info;
  // lstat describes the entry itself, and the mask 07777 drops the file type and leaves the
  // permission bits.
  ASSERT_EQ(lstat(p.dir.file("inside/file").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  p.expect_outside_untouched();
}

// A scratch file takes the place of a file or a link as a rename would (the
// old one is gone, its target untouched), takes a free name, and never
// replaces a folder.
TEST(FolderHandles, AScratchFileTakesThePlaceOfAFileOrLinkButNeverOfAFolder) {
  Planted p;
  FolderHandle inside = p.inside();
  write_whole_file(p.dir.file("inside/file"), "old");
  fs::create_symlink(p.dir.file("outside/precious"), p.dir.file("inside/link"));
  fs::create_directories(p.dir.file("inside/folder/deeper"));
  // The three names cover an existing file, a link and a free name. Each round writes the name as
  // content, so the file read back is known to be this round's. The scratch file is made anew
  // because placing it uses it up.
  for (const char* name : {"file", "link", "free"}) {
    SCOPED_TRACE(name);
    write_whole_file(p.dir.file("inside/.new"), name);
    EXPECT_TRUE(place_scratch_file(inside.fd(), ".new", inside.fd(), name));
    EXPECT_FALSE(fs::is_symlink(p.dir.file(std::string("inside/") + name)));
    EXPECT_EQ(read_whole_file(p.dir.file(std::string("inside/") + name)), name);
    EXPECT_FALSE(fs::exists(p.dir.file("inside/.new")));
  }
  write_whole_file(p.dir.file("inside/.new"), "new");
  // After a refusal both sides are as before: the folder keeps its contents and the scratch file
  // is still there.
  EXPECT_FALSE(place_scratch_file(inside.fd(), ".new", inside.fd(), "folder"));
  EXPECT_TRUE(fs::is_directory(p.dir.file("inside/folder/deeper")));
  EXPECT_EQ(read_whole_file(p.dir.file("inside/.new")), "new");
  p.expect_outside_untouched();
}

TEST(FolderHandles, FoldersAreMadeWithExactPermissionsAndFilesAppended) {
  ScratchDir dir;
  FolderHandle top = open_folder(dir.path().c_str());
  // Both a and b are missing and are made on the way; 0700 must come out exactly.
  FolderHandle made = open_folder_below(top, "a/b", true, 0700);
  ASSERT_TRUE(made.valid());
  struct stat info;
  ASSERT_EQ(stat(dir.file("a/b").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // The first append creates the file, the second adds to its end.
  EXPECT_TRUE(append_to_file_at(made, "log", "one\n", 0600));
  EXPECT_TRUE(append_to_file_at(made, "log", "two\n", 0600));
  EXPECT_EQ(read_whole_file(dir.file("a/b/log")), "one\ntwo\n");
  std::string folder, name;
  // A trailing slash is ignored, a bare name gets the folder ".", and "/" fails because it has no
  // last name.
  EXPECT_TRUE(split_last_name("/x/y/db/", folder, name));
  EXPECT_EQ(folder + "|" + name, "/x/y|db");
  EXPECT_TRUE(split_last_name("db", folder, name));
  EXPECT_EQ(folder + "|" + name, ".|db");
  EXPECT_FALSE(split_last_name("/", folder, name));
}
