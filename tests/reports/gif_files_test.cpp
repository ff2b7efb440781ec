// The pictures of the pages: every built-in name is drawn at its size, names
// that are not built in write nothing, a picture is never overwritten (not
// even by two threads at once), and blank.gif is wholly transparent.
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "reports/gif_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graph_files.h"
#include "reports/builtin_pictures.h"

namespace {

// One expected picture. The table built from it both asks for each picture and supplies the
// expected file count, so a repeated name would break that count: its second call writes no new
// file.
struct Size {
  const char* name;
  int width, height;
};
// The names and pixel sizes the pages' image tags give them.
const Size picture_sizes[] = {
    {"dir.gif", 14, 12},          {"file.gif", 14, 12},        {"go.gif", 14, 12},
    {"drive.gif", 14, 12},        {"x.gif", 14, 12},           {"duplicate.gif", 14, 12},
    {"host.gif", 14, 12},         {"host3.gif", 14, 12},       {"net.gif", 14, 12},
    {"lower.gif", 14, 12},        {"right14.gif", 14, 12},     {"rright.gif", 14, 12},
    {"all.gif", 14, 12},          {"down14.gif", 14, 12},      {"ddown.gif", 14, 12},
    {"right.gif", 6, 11},         {"down.gif", 11, 6},         {"downarrow.gif", 9, 12},
    {"uparrow.gif", 12, 12},      {"check.gif", 9, 9},         {"uncheck.gif", 9, 9},
    {"arrowminus.gif", 23, 14},   {"arrowplus.gif", 23, 14},   {"arrownoexp.gif", 23, 14},
    {"question.gif", 10, 10},     {"info.gif", 12, 12},        {"lock.gif", 12, 12},
    {"defbbarl.gif", 2, 12},      {"defbbarr.gif", 3, 12},     {"defbbaru.gif", 1, 12},
    {"titleedge.gif", 1, 2},      {"anim.gif", 64, 59},        {"addlogdata.gif", 25, 25},
    {"rebuilddb.gif", 25, 25},    {"updatedb.gif", 25, 25},    {"expiredatabase.gif", 25, 25},
    {"convertdatabase.gif", 25, 25}, {"editoptions.gif", 25, 25}, {"createconfig.gif", 25, 25},
    {"createmanyconfigs.gif", 25, 25}, {"databaseinfo.gif", 25, 25}, {"deleteconfig.gif", 25, 25},
    {"modifydefaultconfig.gif", 25, 25}, {"modifyprefs.gif", 25, 25}, {"generatehtml.gif", 25, 25},
    {"sendviewbyemail.gif", 25, 25}, {"logout.gif", 25, 25},    {"openconfig.gif", 25, 25},
    {"quickstart.gif", 25, 25},   {"saveas.gif", 25, 25},      {"scheduling.gif", 25, 25},
    {"viewdocs.gif", 25, 25},     {"viewstats.gif", 25, 25},   {"admin.gif", 25, 25},
    {"docspicture.gif", 350, 47}, {"blank.gif", 14, 12},
    // The branded pictures of this build's edition.
    {"title.gif", BRINDLE_PRODUCT_BRAND || BRINDLE_PRIVATE_LABEL ? 90 : 20,
     BRINDLE_PRODUCT_BRAND || BRINDLE_PRIVATE_LABEL ? 30 : 22},
    {"docslogo.gif", BRINDLE_PRODUCT_BRAND ? 92 : 20, BRINDLE_PRODUCT_BRAND ? 44 : 22},
};

TEST(BuiltinPictures, EveryNameIsWrittenAtItsSizeReadableAndWithDefaultPermissions) {
  GraphProfile profile;
  for (const Size& size : picture_sizes) {
    SCOPED_TRACE(size.name);
    // A failed assertion ends the whole test here, while the size checks below only mark it failed
    // and go on to the next picture.
    ASSERT_TRUE(write_builtin_images(profile.ctx(), size.name)) << profile.error();
    // Decoding with gd proves that the bytes form a real GIF; a null holder must stop the test
    // before gd is handed the pointer.
    GifHolder image = read_gif(profile.image(size.name));
    ASSERT_TRUE(image);
    EXPECT_EQ(gdImageSX(image.get()), size.width);
    EXPECT_EQ(gdImageSY(image.get()), size.height);
    struct stat info;
    ASSERT_EQ(stat(profile.image(size.name).c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions. 0644 lets accounts other than
    // the owner read the picture; a file left as mkstemp creates it would have 0600.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
  }
  // Nothing but the pictures: no temporary file stays behind.
  size_t files = 0;
  // The iterator skips "." and "..", so a leading dot here means a real hidden file.
  for (const auto& entry : std::filesystem::directory_iterator(profile.path("images"))) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    files++;
  }
  EXPECT_EQ(files, std::size(picture_sizes));
}

TEST(BuiltinPictures, OtherNamesWriteNothing) {
  GraphProfile profile;
  // Near misses of a real name: other case, a trailing space, a path in front. An unknown name
  // counts as success with no error text, so callers need not check names first.
  for (const char* name : {"Dir.gif", "DIR.GIF", "dir.gif ", "nosuch.gif", "../dir.gif", ""}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(write_builtin_images(profile.ctx(), name));
    EXPECT_EQ(profile.error(), "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(profile.path("images")));
}

TEST(BuiltinPictures, AnExistingFileOrFolderOfThatNameStaysAsItIs) {
  GraphProfile profile;
  // The planted text is no GIF, so any drawing over it would show in the comparison below.
  write_whole_file(profile.image("dir.gif"), "the user's own file");
  std::filesystem::create_directory(profile.image("blank.gif"));
  EXPECT_TRUE(write_builtin_images(profile.ctx(), "dir.gif"));
  EXPECT_TRUE(write_builtin_images(profile.ctx(), "blank.gif"));
  EXPECT_EQ(read_whole_file(profile.image("dir.gif")), "the user's own file");
  EXPECT_TRUE(std::filesystem::is_directory(profile.image("blank.gif")));
  // A second call for a written picture leaves its bytes alone.
  ASSERT_TRUE(write_builtin_images(profile.ctx(), "go.gif"));
  // Redrawing would produce a valid picture again and could pass unnoticed; replacing the bytes
  // with text between the two calls makes a rewrite visible.
  write_whole_file(profile.image("go.gif"), "changed");
  EXPECT_TRUE(write_builtin_images(profile.ctx(), "go.gif"));
  EXPECT_EQ(read_whole_file(profile.image("go.gif")), "changed");
}

TEST(BuiltinPictures, BlankIsTransparentEverywhere) {
  GraphProfile profile;
  ASSERT_TRUE(write_builtin_images(profile.ctx(), "blank.gif"));
  GifHolder image = read_gif(profile.image("blank.gif"));
  ASSERT_TRUE(image);
  // gd returns the palette index marked transparent, or -1 when there is none. The pixels are
  // compared with this index and not by colour, because another index may hold the same colour and
  // still be opaque.
  int transparent = gdImageGetTransparent(image.get());
  ASSERT_GE(transparent, 0);
  // The bounds repeat the 14 by 12 of the size table. gdImageGetPixel returns 0 outside the
  // picture, so they must change along with that row.
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 14; x++) ASSERT_EQ(gdImageGetPixel(image.get(), x, y), transparent);
}

TEST(BuiltinPictures, WithoutAnImageFolderNothingIsWritten) {
  GraphProfile profile;
  // The fixture has set this folder already. Clearing only the setting leaves the real folder on
  // disk, where the last check can see that it stayed empty.
  profile.globals.image_directory = "";
  EXPECT_TRUE(write_builtin_images(profile.ctx(), "blank.gif"));
  EXPECT_TRUE(write_builtin_images(profile.ctx(), "dir.gif"));
  EXPECT_TRUE(std::filesystem::is_empty(profile.path("images")));
}

// The administrative pages have no run folder: their icons are drawn once into
// the server's own pictures folder, whatever the run's images folder is.
TEST(ServerPictures, AreDrawnOnceIntoThePictsFolderOfTheStatisticsFolder) {
  GraphProfile profile;
  profile.config.statistics_directory_path = "";
  // Without a statistics folder the result is an empty address, not an error.
  EXPECT_EQ(server_picture_url(profile.ctx(), "admin.gif"), "");
  // The closing slash matters, since "picts" is appended directly.
  std::string root = profile.path("root/");
  std::filesystem::create_directories(root + "picts");
  profile.config.statistics_directory_path = root.c_str();
  profile.config.statistics_url_base = "/";
  // The fixture's image_url is "/picts/" too, so the address alone does not show which folder was
  // used; the file checks below do.
  EXPECT_EQ(server_picture_url(profile.ctx(), "admin.gif"), "/picts/admin.gif") << profile.error();
  GifHolder image = read_gif(root + "picts/admin.gif");
  ASSERT_TRUE(image);
  EXPECT_EQ(gdImageSX(image.get()), 25);
  EXPECT_EQ(server_picture_url(profile.ctx(), "blank.gif"), "/picts/blank.gif");
  EXPECT_TRUE(std::filesystem::exists(root + "picts/blank.gif"));
  EXPECT_TRUE(std::filesystem::is_empty(profile.path("images")));
}

TEST(GifFiles, ThreadsWritingOnePictureLeaveOneWholeFile) {
  GraphProfile profile;
  std::string path = profile.image("race.gif");
  const int writers = 8;
  std::vector<std::string> contents;
  // Each writer has its own letter and length, from 20000 times "a" to 20007 times "h", so a mixed
  // or cut file equals none of the contents.
  for (int i = 0; i < writers; i++) contents.push_back(std::string(20000 + i, char('a' + i)));
  // Each thread gets a context of its own, while all of them share the globals and the config.
  std::vector<std::unique_ptr<thread_struct>> contexts;
  for (int i = 0; i < writers; i++)
    contexts.push_back(std::make_unique<thread_struct>(&profile.globals, &profile.config));
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock or a
  // reallocation. With bool elements neighbours would share a byte and the writes would race.
  std::vector<int> results(writers);
  for (int i = 0; i < writers; i++)
    threads.emplace_back([&, i] {
      // The index is captured by value because the loop goes on changing its variable while
      // threads run; everything else is captured by reference and must outlive them.
      results[i] = write_gif_file(contexts[i].get(), sstring(path.c_str()), contents[i]);
    });
  // Joining makes the results safe to read, and destroying a thread that is still joinable would
  // terminate the program.
  for (std::thread& t : threads) t.join();
  // A writer that finds the picture already there must report success as well.
  for (int result : results) EXPECT_TRUE(result);
  std::string written = read_whole_file(path);
  bool whole = false;
  // Which writer wins is left open; any one complete content will do.
  for (const std::string& content : contents) whole = whole || written == content;
  EXPECT_TRUE(whole) << written.size();
  for (const auto& entry : std::filesystem::directory_iterator(profile.path("images")))
    EXPECT_EQ(entry.path().filename(), "race.gif");
}

TEST(GifFiles, AFolderThatCannotBeWrittenIsNamedInTheError) {
  GraphProfile profile;
  std::string path = profile.path("missing/folder/x.gif");
  // The parent folders do not exist, so the write must fail, and the error text must contain the
  // full path.
  EXPECT_FALSE(write_gif_file(profile.ctx(), sstring(path.c_str()), "GIF89a"));
  EXPECT_NE(profile.error().find(path), std::string::npos);
}

}  // namespace
