/*
 * Exercises the launcher's engine watching with real files, shell scripts and child processes, but
 * no windows. The setup tests lay out a scratch installation, choose the branding and let SetupIPC
 * fill the watch with the engine's path and the IPC folder. The polling tests write files into
 * that folder and compare what CheckForIPC hands to a recording display. The process tests put a
 * script in the engine's place, start the watcher as a child and follow both through the IPC
 * files, wait status and process numbers. The last two tests cover spawn_program by itself.
 */
#include "launcher/engine_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "launcher/process_spawn.h"
#include "launcher_test_files.h"

namespace {

// The whole path is searched, not just its last part: /opt/BRINDLE/app is Brindle through its
// folder. Morrowgate wins when both names occur, as in /opt/MorrowgateReport/BrindleWindowApp.
// Matching is not blind to case: brindle, Brindle and BRINDLE count, brIndle does not.
TEST(EngineWatch, EditionComesFromTheLaunchersName) {
  struct Case {
    const char* argv0;
    bool brindle, morrowgate;
    const char* title;
    const char* logo;
  };
  const Case cases[] = {
      {"/opt/X/BrindleWindowApp.app/Contents/MacOS/BrindleWindowApp", true, false, "Brindle", "Logo"},
      {"brindle", true, false, "Brindle", "Logo"},
      {"/opt/BRINDLE/app", true, false, "Brindle", "Logo"},
      {"/opt/MorrowgateReport/BrindleWindowApp", false, true, "Morrowgate Reporter", "MGLg"},
      {"/opt/x/dovrant-launcher", false, true, "Morrowgate Reporter", "MGLg"},
      {"/opt/x/launcher", false, false, "", nullptr},
      {"/opt/x/brIndle", false, false, "", nullptr},
  };
  for (const Case& c : cases) {
    EngineWatch watch;
    SetupBranding(watch, c.argv0);
    EXPECT_EQ(c.brindle, watch.brandingIsBrindle) << c.argv0;
    EXPECT_EQ(c.morrowgate, watch.brandingIsMorrowgateReporter) << c.argv0;
    EXPECT_STREQ(c.title, edition_title(watch)) << c.argv0;
    // A launcher of neither edition has an empty title but a null logo pane, so a caller must test
    // the pane for null before using it.
    if (c.logo) EXPECT_STREQ(c.logo, edition_logo_pane(watch)) << c.argv0;
    else EXPECT_EQ(nullptr, edition_logo_pane(watch)) << c.argv0;
  }
}

TEST(EngineWatch, BaseFolderIsTheFolderThatHoldsTheApplication) {
  // Three steps up lead from MacOS through Contents and the bundle to X. The steps are appended as
  // text and left unresolved, so the result keeps its "../" parts.
  EXPECT_EQ("X/BrindleWindowApp.app/Contents/MacOS/../../../",
            base_folder_of("X/BrindleWindowApp.app/Contents/MacOS/BrindleWindowApp"));
  // A bare name has no folder, so the steps start from the current one; in the next case the
  // leading slash is kept as the root.
  EXPECT_EQ("./../../../", base_folder_of("BrindleWindowApp"));
  EXPECT_EQ("/../../../", base_folder_of("/BrindleWindowApp"));
}

// An installation: X/brindle, X/LogAnalysisInfo and the launcher inside X/BrindleWindowApp.app.
struct Installation {
  ScratchFolder folder;
  EngineWatch watch;
  std::string ipc() const { return folder.file("LogAnalysisInfo/IPC/"); }
  std::string program() const { return bundle_program(folder.path()); }
  // The bundle's folders must exist first, because the system follows "../../../" only through
  // real folders. Branding comes before SetupIPC, which picks the engine's name by edition.
  bool setup(std::string* failure) {
    std::filesystem::create_directories(std::filesystem::path(program()).parent_path());
    SetupBranding(watch, program());
    return SetupIPC(watch, program(), failure);
  }
};

TEST(EngineWatch, SetupFindsTheEngineBesideTheApplicationAndMakesAPrivateEmptyIPCFolder) {
  Installation install;
  // These names belong to an earlier run. Left in place, an old URL or Killed would be taken for
  // news from the engine about to start.
  const char* stale[] = {"Terminate", "URL", "Killed", "Version", "Errors", "SetupToken"};
  for (const char* name : stale) write_file(install.ipc() + name, "old\n");
  write_file(install.ipc() + "Other", "kept\n");
  // Starts with a mode wider than expected, so the 0700 below can only come from SetupIPC changing
  // a folder that already exists.
  chmod(install.ipc().c_str(), 0755);
  write_file(install.folder.file("brindle"), "");
  std::string failure;
  ASSERT_TRUE(install.setup(&failure)) << failure;
  // Compares the files themselves rather than the path texts, since the path found may still hold
  // "../" steps.
  EXPECT_TRUE(std::filesystem::equivalent(install.folder.file("brindle"),
                                          install.watch.brindleExecutable));
  EXPECT_TRUE(std::filesystem::equivalent(install.ipc(), install.watch.ipcDirectory));
  struct stat info;
  ASSERT_EQ(0, stat(install.ipc().c_str(), &info));
  // The mask 07777 also takes in the set-id and sticky bits, so none of these may be set either.
  EXPECT_EQ(0700u, info.st_mode & 07777);
  for (const char* name : stale) EXPECT_FALSE(file_exists(install.ipc() + name)) << name;
  EXPECT_TRUE(file_exists(install.ipc() + "Other"));

  // Without an edition the engine is a bare program name with no folder in front, and setup
  // succeeds although the installation holds no such file.
  EngineWatch generic;
  SetupBranding(generic, "/opt/launcher");
  ASSERT_TRUE(SetupIPC(generic, install.program(), &failure)) << failure;
  EXPECT_EQ("yarrowby", generic.brindleExecutable);
}

TEST(EngineWatch, IPCFolderThatIsALinkIsRefused) {
  Installation install;
  ScratchFolder elsewhere;
  std::filesystem::create_directories(install.folder.file("LogAnalysisInfo"));
  // The link leads to an existing folder, so being a link is the only ground for refusing it.
  std::filesystem::create_directory_symlink(elsewhere.path(), install.folder.file("LogAnalysisInfo/IPC"));
  std::string failure;
  EXPECT_FALSE(install.setup(&failure));
  EXPECT_NE(std::string::npos, failure.find("LogAnalysisInfo/IPC")) << failure;
}

TEST(EngineWatch, FilesCountOnlyWithTheirLineEnd) {
  ScratchFolder folder;
  struct Case {
    // With first_line_only a missing line end gives no value, because the writer may be only
    // halfway through the line. Otherwise the whole text is returned, complete or not, as suits a
    // growing error file.
    const char* content;  // nullptr: no file
    bool first_line_only;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {nullptr, true, std::nullopt},
      {"", true, std::nullopt},
      {"http://127.0.0.1:8987/", true, std::nullopt},
      {"http://127.0.0.1:8987/\n", true, "http://127.0.0.1:8987/"},
      {"Brindle 8.1\n\n", true, "Brindle 8.1"},
      {"first\nsecond\n", false, "first\nsecond\n"},
      {"first\nno end yet", false, "first\nno end yet"},
      // "(failed)" as the first line is the word for a file not read.
      {"(failed)\n", true, std::nullopt},
      {"(failed)\nhttp://127.0.0.1:8987/\n", true, std::nullopt},
      {"(failed) twice\n", true, "(failed) twice"},
      {"(failed)\n", false, "(failed)\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new file for each case keeps one case's text out of the next; file0 is never written,
    // which makes the case without a file.
    std::string path = folder.file("file" + std::to_string(n++));
    if (c.content) write_file(path, c.content);
    EXPECT_EQ(c.read, ReadStringFromFile(path, c.first_line_only)) << (c.content ? c.content : "-");
  }
}

TEST(EngineWatch, LongErrorFileIsShownByItsEnd) {
  ScratchFolder folder;
  // Each line adds 1001 bytes with its line end, so the loop stops soon after the limit is passed
  // and the last report lies wholly beyond it.
  std::string old_line(1000, 'o');
  std::string text;
  while (int64_t(text.size()) <= MAX_SHOWN_FILE_BYTES) text += old_line + "\n";
  text += "the latest report\n";
  write_file(folder.file("Errors"), text);
  std::optional<std::string> shown = ReadStringFromFile(folder.file("Errors"), false);
  ASSERT_TRUE(shown);
  // The spare 100 bytes make room for the notice in front, which takes 27 bytes with its line end.
  EXPECT_LE(int64_t(shown->size()), MAX_SHOWN_FILE_BYTES + 100);
  EXPECT_TRUE(shown->starts_with("(earlier reports left out)\n"));
  EXPECT_TRUE(shown->ends_with("the latest report\n"));
}

// What a poll shows, in order.
struct ShownTexts : IPCDisplays {
  // Calls are kept in order, each with a word for its kind, so one comparison checks kind, text
  // and sequence.
  std::vector<std::string> shown;
  void DisplayMessage(std::string_view text) override { shown.push_back("message " + std::string(text)); }
  void DisplayServerURL(std::string_view url) override { shown.push_back("url " + std::string(url)); }
  void DisplayVersion(std::string_view version) override {
    shown.push_back("version " + std::string(version));
  }
  void DisplaySetupToken(std::string_view token) override {
    shown.push_back("token " + std::string(token));
  }
  void ReportError(std::string_view text) override { shown.push_back("error " + std::string(text)); }
  // Hands over the list and leaves it empty, so each check sees only what was shown since the last
  // one.
  std::vector<std::string> take() { return std::exchange(shown, {}); }
};

TEST(EngineWatch, PollShowsEachFileOnceItIsCompleteAndErrorsWhenTheyGrow) {
  Installation install;
  std::string failure;
  ASSERT_TRUE(install.setup(&failure)) << failure;
  ShownTexts displays;
  using Shown = std::vector<std::string>;
  CheckForIPC(install.watch, displays);
  EXPECT_EQ(Shown{"message Starting server...."}, displays.take());

  write_file(install.ipc() + "URL", "http://127.0.0.1:41234/");
  write_file(install.ipc() + "Version", "Brindle 8.1.0");
  CheckForIPC(install.watch, displays);
  // Neither file has its line end yet, so both count as not written, and the starting message does
  // not come a second time.
  EXPECT_EQ(Shown{}, displays.take());

  // The last argument appends: the line end completes the address already there, as when a poll
  // falls between two writes of the engine.
  write_file(install.ipc() + "URL", "\n", true);
  write_file(install.ipc() + "Version", "\n\n", true);
  write_file(install.ipc() + "SetupToken", "4f2a-91c7\n");
  write_file(install.ipc() + "Errors", "first report\n");
  CheckForIPC(install.watch, displays);
  EXPECT_EQ((Shown{"url http://127.0.0.1:41234/", "version Brindle 8.1.0", "token 4f2a-91c7",
                   "error first report\n"}),
            displays.take());
  // The address also stays in the watch, so it can be used after the poll that showed it.
  EXPECT_EQ("http://127.0.0.1:41234/", install.watch.serverURL);

  // Read once: later changes to URL and Version are not shown again.
  write_file(install.ipc() + "URL", "http://127.0.0.1:1/\n");
  CheckForIPC(install.watch, displays);
  EXPECT_EQ(Shown{}, displays.take());

  // Longer than the text reported before, which is what makes it news. The whole file is shown
  // again, not just the added report.
  std::string second = "first report\n" + std::string(61, '-') + "\n\nsecond report\n";
  write_file(install.ipc() + "Errors", second);
  CheckForIPC(install.watch, displays);
  EXPECT_EQ(Shown{"error " + second}, displays.take());

  // A file that shrank or kept its size is not reported again.
  write_file(install.ipc() + "Errors", "short\n");
  CheckForIPC(install.watch, displays);
  // Six bytes, the same as the text before it: only the content differs, and growth is judged by
  // size alone.
  write_file(install.ipc() + "Errors", "other\n");
  CheckForIPC(install.watch, displays);
  EXPECT_EQ(Shown{}, displays.take());
}

// An engine script in an installation; it records its arguments in "started".
void write_engine(const Installation& install, const std::string& body) {
  std::string path = install.folder.file("brindle");
  // The first line appends its arguments to "started" before the body runs, so every start leaves
  // a line of its own and a second start would show.
  write_file(path, "#!/bin/sh\necho \"$@\" >> \"" + install.folder.file("started") + "\"\n" + body);
  // Without execute permission spawn_program refuses the script.
  chmod(path.c_str(), 0755);
}

TEST(EngineWatch, WatcherRunsTheEngineAsSubordinateAndStopsWhenItWritesKilled) {
  Installation install;
  std::string failure;
  ASSERT_TRUE(install.setup(&failure)) << failure;
  write_engine(install, "echo Killed > \"" + install.ipc() + "Killed\"\n");
  ASSERT_TRUE(StartServerWatchThread(install.watch));
  pid_t watcher = install.watch.serverPID;
  int status = 0;
  // The watcher is a child of the test process, so the test can collect it and read its status.
  ASSERT_EQ(watcher, waitpid(watcher, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The number after -mpi is the watcher's own. A single line proves that the engine was started
  // once and not again after Killed.
  EXPECT_EQ("subordinate -ws t -mpi " + std::to_string(watcher) + "\n",
            read_file(install.folder.file("started")));
  EXPECT_FALSE(file_exists(install.ipc() + "Errors"));
}

TEST(EngineWatch, PollSaysSoWhenTheEngineWasStoppedFromElsewhere) {
  Installation install;
  std::string failure;
  ASSERT_TRUE(install.setup(&failure)) << failure;
  // As the engine's own stop action does: Killed written, status 0.
  write_engine(install, "echo Killed > \"" + install.ipc() + "Killed\"\n");
  ASSERT_TRUE(StartServerWatchThread(install.watch));
  ShownTexts displays;
  // Polls every 10 ms for at most two minutes of waiting, so a watcher that never ends fails the
  // test instead of hanging it.
  for (int waited = 0; install.watch.serverPID > 0 && waited < 120000; waited += 10) {
    CheckForIPC(install.watch, displays);
    if (install.watch.serverPID > 0) usleep(10000);
  }
  // Nothing but the poll touches the watch here, so it is CheckForIPC that noticed the watcher's
  // end and reset the number.
  ASSERT_EQ(-1, install.watch.serverPID);
  EXPECT_EQ("message " + std::string(SERVER_STOPPED), displays.shown.back());
}

TEST(EngineWatch, KillServerAsksTheEngineToStopAndWaitsForTheWatcher) {
  Installation install;
  std::string failure;
  ASSERT_TRUE(install.setup(&failure)) << failure;
  // Stops as the engine does: Terminate deleted, Killed written, status 0.
  write_engine(install, "while [ ! -e \"" + install.ipc() + "Terminate\" ]; do sleep 0.02; done\n" +
                            "rm \"" + install.ipc() + "Terminate\"\n" + "echo Killed > \"" +
                            install.ipc() + "Killed\"\n");
  ASSERT_TRUE(StartServerWatchThread(install.watch));
  // Copied before KillServer, which sets serverPID to -1.
  pid_t watcher = install.watch.serverPID;
  KillServer(install.watch);
  EXPECT_EQ(-1, install.watch.serverPID);
  // ECHILD means that the process has no such child any more: KillServer has waited for the
  // watcher and leaves no ended process behind.
  EXPECT_EQ(-1, waitpid(watcher, nullptr, WNOHANG));  // already collected
  EXPECT_EQ(ECHILD, errno);
  EXPECT_EQ("Killed\n", read_file(install.ipc() + "Killed"));
}

TEST(EngineWatch, WatcherThatIsNotAnsweredIsStoppedWithTheEngine) {
  Installation install;
  std::string failure;
  ASSERT_TRUE(install.setup(&failure)) << failure;
  // An engine that never looks at Terminate.
  std::string engine_pid = install.folder.file("engine_pid");
  // The number is written under another name and then moved, so the file never appears half
  // written. With exec, sleep takes over the shell's process, so the number in the file stays
  // right.
  write_engine(install, "echo $$ > \"" + engine_pid + ".new\"; mv \"" + engine_pid + ".new\" \"" +
                            engine_pid + "\"\nexec sleep 600\n");
  ASSERT_TRUE(StartServerWatchThread(install.watch));
  // The engine must be running before KillServer is called, or the test could pass without an
  // engine to stop.
  for (int waited = 0; !file_exists(engine_pid) && waited < 120000; waited += 10) usleep(10000);
  ASSERT_TRUE(file_exists(engine_pid));
  // A limit of 0 gives the watcher no time to answer, so KillServer has to go on to stopping it by
  // force.
  KillServer(install.watch, 0);
  EXPECT_EQ(-1, install.watch.serverPID);
  pid_t engine = std::stoi(read_file(engine_pid));
  // Signal 0 sends nothing and only asks whether the process exists. An ended process not yet
  // collected would still be found, so ESRCH shows it is gone entirely.
  EXPECT_EQ(-1, kill(engine, 0));
  EXPECT_EQ(ESRCH, errno);
}

TEST(ProcessSpawn, ProgramThatCannotBeStartedIsNamedWithTheReason) {
  ScratchFolder folder;
  std::string failure;
  // A failed start is known to the caller at once, through -1 and the text, without waiting for a
  // child.
  EXPECT_EQ(-1, spawn_program({folder.file("missing")}, &failure));
  EXPECT_EQ(folder.file("missing") + ": No such file or directory", failure);
  write_file(folder.file("plain"), "#!/bin/sh\n");
  EXPECT_EQ(-1, spawn_program({folder.file("plain")}, &failure));
  EXPECT_EQ(folder.file("plain") + ": Permission denied", failure);
}

TEST(ProcessSpawn, ArgumentsReachTheProgramAsTheyStand) {
  ScratchFolder folder;
  std::string failure;
  std::string out = folder.file("out");
  // After -c and its command, sh takes the next argument as $0, here the output file, and the rest
  // as "$@". printf repeats its format for each of them, giving "a b|$HOME|;x|" if no shell has
  // split or expanded them on the way.
  pid_t pid = spawn_program({"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "$HOME", ";x"},
                            &failure);
  // Must stop the test on failure: waitpid with -1 would wait for whichever child comes first.
  ASSERT_GT(pid, 0) << failure;
  int status;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_EQ("a b|$HOME|;x|", read_file(out));
}

}  // namespace
