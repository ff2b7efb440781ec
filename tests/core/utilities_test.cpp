// File helpers, folder trees, listings, per-run folders and IPC files.
#include "core/utilities.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <set>

#include "configured_context.h"
#include "config/language_module.h"
#include "core/thread_struct.h"

namespace fs = std::filesystem;

// Checks the file helpers against real files in a scratch folder that each test makes for itself:
// path texts, tree deletion, copying, replacing files through temporary ones, exact reads and
// writes, listings, sleeping and cutting text for the log. A test usually calls a helper, looks at
// the disk, and then at the error left in the context. Error parameters are read first and the
// raised error is taken last, so that the next step starts with none pending. The set built here
// holds bare names, dot names included, so a temporary file left behind makes a comparison fail.
static std::set<std::string> folder_names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The ending depends on what is on the disk: trailing blanks and line ends go first, then an
// existing folder gets exactly one slash. A file or a path that does not exist gets none, which is
// why the folder and the file are made before the cases run.
TEST(PathTexts, CleanAndFileName) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  mkdir(run.path("logs").c_str(), 0777);
  write_whole_file(run.path("file"), "x");
  struct Case {
    std::string path;
    std::string cleaned;
  } clean_cases[] = {
      {run.path("logs") + " \r\n", run.path("logs") + "/"},
      {run.path("logs") + "/", run.path("logs") + "/"},
      {run.path("file") + "\t ", run.path("file")},
      {"nothing/here \n", "nothing/here"},
  };
  for (const Case& c : clean_cases) {
    sstring out;
    clean_pathname(out, ctx, c.path.c_str());
    EXPECT_EQ(std::string(out.c_str()), c.cleaned) << c.path;
  }
  // The name is what follows the last slash, so "a/" gives an empty name and a text without a
  // slash comes back whole.
  for (const Case& c : {Case{"a/b/c.log", "c.log"}, Case{"c.log", "c.log"}, Case{"a/", ""}}) {
    sstring out;
    path_file_name(out, ctx, c.path.c_str());
    EXPECT_EQ(std::string(out.c_str()), c.cleaned) << c.path;
  }
}

// Each replaced byte becomes one underscore, so lengths stay the same: the six bytes of "../../"
// give six underscores before "etc". Dots inside a host name stay, while a leading dot goes, so
// the result is neither hidden nor a parent folder. An empty name becomes "_" because a file needs
// some name.
TEST(PathTexts, FileNameSafeStaysOneComponent) {
  struct Case {
    const char* name;
    const char* safe;
  } cases[] = {
      {"web:page/x", "web_page_x"},
      {"..", "__"},
      {"../../etc", "______etc"},
      {".hidden", "_hidden"},
      {"host.example.com", "host.example.com"},
      {"a\nb\x7f", "a_b_"},
      {"", "_"},
  };
  for (const Case& c : cases) EXPECT_EQ(make_file_name_safe(c.name), c.safe) << c.name;
}

TEST(DeleteTree, RemovesNestedFoldersButNeverFollowsLinks) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  fs::create_directories(run.path("tree/a/b"));
  write_whole_file(run.path("tree/a/b/deep.txt"), "x");
  write_whole_file(run.path("tree/top.txt"), "x");
  fs::create_directories(run.path("outside"));
  write_whole_file(run.path("outside/keep.txt"), "keep");
  // The link sits inside the tree that is deleted. A walk that took it for a folder would empty
  // "outside" and lose keep.txt.
  fs::create_directory_symlink(run.path("outside"), run.path("tree/a/link"));

  EXPECT_TRUE(delete_tree(ctx, run.path("tree").c_str()));
  EXPECT_FALSE(ctx->error_pending);
  EXPECT_FALSE(fs::exists(run.path("tree")));
  EXPECT_EQ(read_whole_file(run.path("outside/keep.txt")), "keep");

  // A link given as the path itself is removed as a link.
  fs::create_directory_symlink(run.path("outside"), run.path("top-link"));
  EXPECT_TRUE(delete_tree(ctx, run.path("top-link").c_str()));
  EXPECT_FALSE(fs::is_symlink(run.path("top-link")));
  EXPECT_TRUE(fs::exists(run.path("outside/keep.txt")));

  // A path that is already missing counts as deleted, and a plain file is accepted as well as a
  // folder. Callers need not check first which of these they have.
  EXPECT_TRUE(delete_tree(ctx, run.path("missing").c_str()));
  EXPECT_TRUE(delete_tree(ctx, run.path("outside/keep.txt").c_str()));
  EXPECT_FALSE(fs::exists(run.path("outside/keep.txt")));
  EXPECT_FALSE(ctx->error_pending);
}

TEST(DeleteTree, AHugeFolderCostsNoTemporaryMemory) {
  ConfiguredContext unit;
  ScratchDir dir;
  std::string tree = dir.file("huge");
  fs::create_directories(tree + "/sub");
  // About 360,000 bytes of joined paths: several pools if each stayed.
  for (int i = 0; i < 1500; i++)
    write_whole_file(tree + "/sub/" + std::string(200, 'f') + std::to_string(i), "");
  // Emptying the temporary strings first gives a baseline without leftovers from the set-up. The
  // deletion must end at the same figure, so the joined paths have to be released along the way
  // and not pile up until the end.
  temp_string_reset(unit.ctx());
  unsigned long held = temp_string_bytes_held(unit.ctx());
  EXPECT_TRUE(delete_tree(unit.ctx(), tree.c_str()));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(temp_string_bytes_held(unit.ctx()), held);
}

TEST(DeleteTree, HiddenEntriesKeepTheFolderAndReportIt) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  fs::create_directories(run.path("tree"));
  write_whole_file(run.path("tree/.hidden"), "x");
  // By default hidden entries are left alone, so the final removal of the folder fails with the
  // system's "Directory not empty". That failure is the report a caller gets about the hidden
  // file.
  EXPECT_FALSE(delete_tree(ctx, run.path("tree").c_str()));
  EXPECT_EQ(error_param(ctx, 1), run.path("tree"));
  EXPECT_EQ(error_param(ctx, 2), "Directory not empty");
  // Taking the error also clears it; the later checks that nothing is pending depend on that.
  EXPECT_EQ(take_raised(ctx), "{ERROR_DELETE_DIRECTORY}");
  // Without reporting, the same tree only gives false.
  EXPECT_FALSE(delete_tree(ctx, run.path("tree").c_str(), false));
  EXPECT_FALSE(ctx->error_pending);
  // A folder wholly the engine's own goes with its hidden entries, at every level.
  fs::create_directories(run.path("tree/.sub"));
  // A hidden file within a hidden folder shows that the option reaches below the top level.
  write_whole_file(run.path("tree/.sub/.page.html.tmp-12-0"), "x");
  EXPECT_TRUE(delete_tree(ctx, run.path("tree").c_str(), true, HiddenEntries::Removed));
  EXPECT_FALSE(fs::exists(run.path("tree")));
  EXPECT_FALSE(ctx->error_pending);
}

TEST(ReplacementFiles, TheirTemporaryNamesAreKnownWithTheirProcess) {
  ConfiguredContext run;
  sstring temp_path;
  FILE* file = open_replacement_file(run.ctx(), run.path("profile").c_str(), temp_path, 0644);
  ASSERT_NE(file, nullptr);
  long pid = 0;
  EXPECT_TRUE(is_replacement_file_name(fs::path(temp_path.c_str()).filename().string(), &pid));
  EXPECT_EQ(pid, long(getpid()));
  abandon_replacement_file(file, temp_path);
  // An accepted name is a dot, a non-empty name, ".tmp-", a process number, a dash and one more
  // number. Each entry breaks one part of that: ".tmp-1-2" has no name, ".profile.tmp-x-1" has no
  // numeric process, and the last has a number too many.
  for (const char* other : {"profile", ".profile", ".tmp-1-2", ".profile.tmp-", ".profile.tmp-12",
                            ".profile.tmp-12-", ".profile.tmp-x-1", "profile.tmp-1-2",
                            ".profile.tmp-1-2-3"})
    EXPECT_FALSE(is_replacement_file_name(other)) << other;
}

TEST(CopyFile, CopiesWholeBlocksAndReportsMissingSources) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  // An odd length cannot be a whole number of even-sized blocks, so the copy also has to handle a
  // last block that is only partly filled.
  std::string content(25001, 'q');
  content[10000] = 0;  // binary data crosses a block boundary intact
  write_whole_file(run.path("src"), content);
  for (bool with_stream : {false, true}) {
    SCOPED_TRACE(with_stream);
    std::string to = run.path(with_stream ? "dst-stream" : "dst");
    EXPECT_TRUE(with_stream ? copy_file_with_stream(ctx, run.path("src").c_str(), to.c_str())
                            : copy_file(ctx, run.path("src").c_str(), to.c_str(), false));
    EXPECT_EQ(read_whole_file(to), content);
  }
  EXPECT_EQ(folder_names(run.path("")), (std::set<std::string>{"src", "dst", "dst-stream"}));

  // The last argument decides only about a missing source: with false the copy counts as done,
  // with no error and no target file; with true it fails with a message. A target that cannot be
  // written is an error even with false, as the call with no/dir/out shows.
  EXPECT_TRUE(copy_file(ctx, run.path("none").c_str(), run.path("out").c_str(), false));
  EXPECT_FALSE(ctx->error_pending);
  EXPECT_FALSE(fs::exists(run.path("out")));
  EXPECT_FALSE(copy_file(ctx, run.path("none").c_str(), run.path("out").c_str(), true));
  EXPECT_EQ(take_message(ctx),
            "Unable to read file " + run.path("none") + ": No such file or directory");
  EXPECT_FALSE(copy_file(ctx, run.path("src").c_str(), run.path("no/dir/out").c_str(), false));
  EXPECT_EQ(error_param(ctx, 1), run.path("no/dir/out"));
  EXPECT_EQ(error_param(ctx, 2), "No such file or directory");
  EXPECT_EQ(take_raised(ctx), "{ERROR_WRITE_FILE}");
}

TEST(CreateFileWithText, ReplacesContentAndReportsFailures) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  // The longest name a file may have is replaced like any other: its
  // temporary name stays within the limit too.
  for (const std::string& name : {std::string("section"), std::string(NAME_MAX, 'n')}) {
    SCOPED_TRACE(name.size());
    std::string path = run.path(name);
    write_whole_file(path, "an older and longer content");
    // A null part among the texts is skipped and does not end the list, so "one " and "three" join
    // to "one three".
    EXPECT_TRUE(create_file_with_text(ctx, path.c_str(), "one ", nullptr, "three"));
    EXPECT_EQ(take_raised(ctx), "");
    EXPECT_EQ(read_whole_file(path), "one three");
    EXPECT_EQ(folder_names(run.path("")), std::set<std::string>{name});
    fs::remove(path);
  }
  std::string path = run.path("section");
  write_whole_file(path, "kept");
  // The parent folder is not created on the way: a missing one fails the call.
  EXPECT_FALSE(create_file_with_text(ctx, run.path("no/section").c_str(), "x"));
  EXPECT_EQ(error_param(ctx, 2), "No such file or directory");
  EXPECT_EQ(take_raised(ctx), "{ERROR_CREATE_FILE}");
}

// Every way of bringing a replacement to the disk puts the whole new content
// in place and leaves no temporary file; a failed rename reports the path.
TEST(ReplacementFiles, SyncedWrittenBehindAndScratchCommitsAllReplace) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  using Commit = bool (*)(thread_struct*, FILE*, const sstring&, const char*);
  // Lambdas wrap the first two because a function pointer carries no default arguments: one leaves
  // out the last argument of commit_replacement_file, the other passes false. commit_scratch_file
  // already has the four parameters and goes in directly.
  const struct {
    const char* name;
    Commit commit;
  } kinds[] = {
      {"synced", [](thread_struct* c, FILE* f, const sstring& t, const char* p) {
         return commit_replacement_file(c, f, t, p);
       }},
      {"written behind", [](thread_struct* c, FILE* f, const sstring& t, const char* p) {
         return commit_replacement_file(c, f, t, p, false);
       }},
      {"scratch", commit_scratch_file},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::string path = run.path("profile");
    write_whole_file(path, "an older and longer content");
    sstring temp;
    FILE* file = open_replacement_file(ctx, path.c_str(), temp, 0640);
    ASSERT_NE(file, nullptr);
    fputs("new", file);
    EXPECT_TRUE(kind.commit(ctx, file, temp, path.c_str()));
    EXPECT_EQ(take_raised(ctx), "");
    EXPECT_EQ(read_whole_file(path), "new");
    EXPECT_EQ(folder_names(run.path("")), std::set<std::string>{"profile"});

    // A folder standing where the file goes: the rename fails, nothing stays.
    fs::remove(path);
    // The entry inside keeps the folder from being empty, so it cannot give way to the file.
    fs::create_directories(path + "/inside");
    file = open_replacement_file(ctx, path.c_str(), temp, 0640);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(kind.commit(ctx, file, temp, path.c_str()));
    EXPECT_EQ(error_param(ctx, 1), path);
    EXPECT_EQ(take_raised(ctx), "{ERROR_WRITE_FILE}");
    EXPECT_EQ(folder_names(run.path("")), std::set<std::string>{"profile"});
    fs::remove_all(path);
  }
}

// A new file takes a free name; a name another writer took first, even one
// taken after this writer began, keeps that writer's file, silently (EEXIST
// for the caller to say what it means); no temporary file stays either way.
TEST(ReplacementFiles, ANewFileNeverReplacesOne) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  std::string path = run.path("profile");
  sstring temp;
  FILE* file = open_replacement_file(ctx, path.c_str(), temp, 0640);
  ASSERT_NE(file, nullptr);
  fputs("first", file);
  EXPECT_TRUE(commit_new_file(ctx, file, temp, path.c_str()));
  EXPECT_EQ(take_raised(ctx), "");
  EXPECT_EQ(read_whole_file(path), "first");
  // The mode given at opening must end up on the final file. The usual umask of 022 takes nothing
  // from it: 0640 without the bits of 022 is still 0640.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0640));

  // The link to nothing is the subtle case: a check that follows links finds no file there and
  // would call the name free, although the name itself is taken.
  enum Taker { File, LinkToNothing, Folder };
  const struct {
    const char* name;
    Taker taker;
  } taken[] = {{"a file", File}, {"a link to nothing", LinkToNothing}, {"a folder", Folder}};
  for (const auto& c : taken) {
    SCOPED_TRACE(c.name);
    std::string name = run.path("taken");
    // Opened while the name is free; the other writer takes it meanwhile.
    file = open_replacement_file(ctx, name.c_str(), temp, 0640);
    ASSERT_NE(file, nullptr);
    if (c.taker == File) write_whole_file(name, "the other's");
    if (c.taker == LinkToNothing) fs::create_symlink(run.path("nowhere"), name);
    if (c.taker == Folder) fs::create_directories(name + "/inside");
    fputs("second", file);
    // Cleared so that the EEXIST checked below must come from this commit and not from an earlier
    // call.
    errno = 0;
    EXPECT_FALSE(commit_new_file(ctx, file, temp, name.c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(take_raised(ctx), "");
    EXPECT_EQ(folder_names(run.path("")), (std::set<std::string>{"profile", "taken"}));
    if (c.taker == File) {
      EXPECT_EQ(read_whole_file(name), "the other's");
    }
    // Had the commit written through the dangling link, its target would now exist.
    EXPECT_FALSE(fs::exists(run.path("nowhere")));
    if (c.taker == Folder) {
      EXPECT_TRUE(fs::exists(name + "/inside"));
    }
    fs::remove_all(name);
  }
}

TEST(WriteExact, FullDiskIsReportedWithTheCounts) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  char block[64] = {};
  // write_exact sees the short count only when the stream flushes; an unbuffered
  // stream makes the failure immediate.
  setvbuf(full, nullptr, _IONBF, 0);
  // Writes to /dev/full fail as on a disk with no room left, so the report must say 64 bytes
  // wanted and 0 written.
  EXPECT_FALSE(write_exact(ctx, full, block, sizeof block, "cache file"));
  fclose(full);
  EXPECT_EQ(error_param(ctx, 1), "cache file");
  EXPECT_EQ(error_param(ctx, 2), "64");
  EXPECT_EQ(error_param(ctx, 3), "0");
  EXPECT_EQ(take_raised(ctx), "{ERROR_FILE_WRITE_SHORT}");
}

TEST(ExactReads, ShortReadNamesWantedAndGot) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  write_whole_file(run.path("cache"), "12345");
  FILE* file = fopen(run.path("cache").c_str(), "rb");
  char buffer[8];
  EXPECT_TRUE(read_exact(ctx, file, buffer, 3, "cache"));
  // Three of the five bytes are already read, so a request for 8 gets the remaining 2. The counts
  // in the error belong to this call, not to the whole file.
  EXPECT_FALSE(read_exact(ctx, file, buffer, 8, "cache"));
  fclose(file);
  EXPECT_EQ(error_param(ctx, 2), "8");
  EXPECT_EQ(error_param(ctx, 3), "2");
  EXPECT_EQ(take_raised(ctx), "{ERROR_FILE_READ_SHORT}");
}

TEST(Listing, SkipsDotNamesAndJoinsPaths) {
  ConfiguredContext run;
  thread_struct* ctx = run.ctx();
  for (const char* name : {"a", ".hidden", "b"}) write_whole_file(run.path(name), "");
  // The folder is given with its closing slash and without it; both must give the same joined
  // paths, with neither a doubled nor a missing slash.
  for (std::string folder : {run.path(""), run.path("").substr(0, run.path("").size() - 1)}) {
    SCOPED_TRACE(folder);
    DIR* dir = open_directory(folder.c_str());
    ASSERT_NE(dir, nullptr);
    std::set<std::string> seen;
    while (char* entry = next_directory_entry(ctx, dir, folder.c_str(), true)) seen.insert(entry);
    close_directory(dir);
    EXPECT_EQ(seen, (std::set<std::string>{run.path("a"), run.path("b")}));
  }
  EXPECT_EQ(open_directory(run.path("missing").c_str()), nullptr);
}

namespace {

// Signals that interrupt the sleep under test, every 50 ms; after a minute of
// them the sleep is taken for hung and the child ends with 3.
std::atomic<int> interruptions{0};  // lock-free: safe in a signal handler
void count_interruption(int) {
  // _exit may be called in a signal handler, whereas exit may not, since it runs clean-up code
  // that the signal could have interrupted.
  if (++interruptions > 1200) _exit(3);
}

}  // namespace

TEST(SleepMilliseconds, SleepsTheWholeTimeThroughInterruptions) {
  // The timer and the SIGALRM handler belong to the whole process, so they are set in a child and
  // cannot disturb other tests.
  int status = run_in_child([] {
    struct sigaction action = {};
    action.sa_handler = count_interruption;  // no SA_RESTART: nanosleep returns EINTR
    sigaction(SIGALRM, &action, nullptr);
    struct itimerval every = {{0, 50000}, {0, 50000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // A whole second and a part of one: both fields of the request count.
    sleep_milliseconds(1150);
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The nanosecond difference may be negative and still adds up: from 5.9 s to 7.05 s gives 2000
    // - 850 = 1150.
    long long slept = (end.tv_sec - start.tv_sec) * 1000LL + (end.tv_nsec - start.tv_nsec) / 1000000;
    // The count is looked at first because a sleep that no signal interrupted proves nothing,
    // however long it was.
    _exit(interruptions == 0 ? 2 : slept >= 1150 ? 0 : 1);
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  // 1: woke early, 2: never interrupted, 3: slept far too long.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The limit counts bytes, and the three dots come on top of it. With a limit of 3, "ab" and a
// two-byte character would be cut after that character's first byte, so the cut moves back to 2
// bytes and gives "ab...".
TEST(CutForLog, KeepsShortTextAndNeverSplitsACharacter) {
  struct Case {
    const char* label;
    std::string text;
    size_t limit;
    std::string expected;
  } cases[] = {
      {"short text whole", "abc", 3, "abc"},
      {"long text cut", "abcdef", 4, "abcd..."},
      {"two-byte character kept out whole", "ab\xC3\xA9z", 3, "ab..."},
      {"three-byte character kept out whole", "a\xE2\x82\xAC", 3, "a..."},
      {"character that fits is kept", "a\xE2\x82\xACz", 4, "a\xE2\x82\xAC..."},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_for_log(c.text, c.limit), c.expected) << c.label;
  // Without a limit MAX_LOGGED_TEXT applies; the sample text must stay longer than that constant
  // for the cut to happen.
  EXPECT_EQ(cut_for_log(std::string(5000, 'x')).size(), MAX_LOGGED_TEXT + 3);
}
