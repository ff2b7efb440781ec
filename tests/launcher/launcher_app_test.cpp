/*
 * Runs the launcher application on a window system that records operations, with the tests writing
 * the IPC files in the engine's place. After StartUp, a poll carries the files' contents through
 * the watch to the panes, titles and error window, where the tests read them back. Presses, menu
 * choices and closings go the other way, and are checked by the operations recorded and the files
 * the launcher writes.
 */
#include "launcher/launcher_app.h"

#include <gtest/gtest.h>

#include "launcher/recording_window_system.h"
#include "launcher_test_files.h"

namespace {

// Stands between two reports in the Errors file: 61 dashes, their line end and an empty line.
const std::string SEPARATOR = std::string(61, '-') + "\n\n";

// The application on the display-less window layer, over a scratch
// installation with no watcher; the poll clock moves only when told.
struct LauncherUnderTest {
  // The name is used for both the bundle and the program, because the edition is read from this
  // path.
  explicit LauncherUnderTest(const std::string& name = "BrindleWindowApp") {
    std::string program = folder.path() + "/" + name + ".app/Contents/MacOS/" + name;
    std::filesystem::create_directories(std::filesystem::path(program).parent_path());
    // This runs after app has been built, as members come before the constructor's body. The
    // edition and folders are thus not yet in the watch when app is made, and app can use them
    // only from StartUp on.
    SetupBranding(watch, program);
    std::string failure;
    EXPECT_TRUE(SetupIPC(watch, program, &failure)) << failure;
  }
  std::string ipc(const std::string& name) const { return watch.ipcDirectory + name; }
  // Lets a poll interval pass and the idle handler run.
  void poll() {
    // A full interval makes the poll due, so one call here means one reading of the files.
    clock += IPC_POLL_INTERVAL_MS;
    windows.fire_idle();
  }
  size_t beeps() const { return windows.operations_starting("beep").size(); }

  ScratchFolder folder;
  EngineWatch watch;
  RecordingWindowSystem windows;
  int64_t clock = 1000;
  // Declared last because it is made from windows, watch and clock: they must be built before it
  // and outlive it.
  CBrindleWindowApp app{windows, watch, [this] { return clock; }};
};

TEST(LauncherApp, MainWindowShowsTheEditionUntilTheServerAnswers) {
  struct Case {
    const char* name;
    const char* title;
    bool logo, morrowgate_logo;
  };
  const Case cases[] = {{"BrindleWindowApp", "Brindle", true, false},
                        {"MorrowgateReport", "Morrowgate Reporter", false, true},
                        {"Launcher", "", false, false}};
  for (const Case& c : cases) {
    LauncherUnderTest launcher(c.name);
    launcher.app.StartUp();
    WindowRef main = launcher.app.mainWindow;
    ASSERT_NE(0, main) << c.name;
    EXPECT_EQ(c.title, launcher.windows.title(main)) << c.name;
    EXPECT_EQ(c.logo, launcher.windows.pane_visible(main, "Logo")) << c.name;
    EXPECT_EQ(c.morrowgate_logo, launcher.windows.pane_visible(main, "MGLg")) << c.name;
    // Three dots are the window's own first text; the first poll replaces them with the message
    // that has four.
    EXPECT_EQ("Starting server...", launcher.windows.pane_text(main, "SURL"));
    EXPECT_FALSE(launcher.windows.pane_enabled(main, "UseS"));
    // One timer per StartUp; a second would show here as another record.
    EXPECT_EQ(1u, launcher.windows.operations_starting("idle_timer").size());
  }
}

TEST(LauncherApp, AddressAndVersionReplaceTheStartingMessageAndTheButtonOpensTheAddress) {
  LauncherUnderTest launcher;
  launcher.app.StartUp();
  WindowRef main = launcher.app.mainWindow;
  launcher.poll();
  EXPECT_EQ("Starting server....", launcher.windows.pane_text(main, "SURL"));
  // A disabled button does nothing.
  launcher.windows.press(main, "UseS");
  EXPECT_TRUE(launcher.windows.operations_starting("open_url").empty());

  write_file(launcher.ipc("URL"), "http://127.0.0.1:40123/\n");
  write_file(launcher.ipc("Version"), "Varnholt Reporter 8.1.0\n\n");
  launcher.poll();
  EXPECT_EQ("http://127.0.0.1:40123/", launcher.windows.pane_text(main, "SURL"));
  EXPECT_TRUE(launcher.windows.pane_enabled(main, "UseS"));
  EXPECT_EQ("Varnholt Reporter 8.1.0", launcher.windows.title(main));
  // The button takes the version line up to its last blank: "Varnholt Reporter 8.1.0" gives
  // "Varnholt Reporter". The title above keeps the number.
  EXPECT_EQ("Use Varnholt Reporter", launcher.windows.pane_text(main, "UseS"));

  launcher.windows.press(main, "UseS");
  EXPECT_EQ((std::vector<std::string>{"open_url\t0\t\thttp://127.0.0.1:40123/"}),
            launcher.windows.operations_starting("open_url"));
}

TEST(LauncherApp, VersionWithoutABlankNamesTheWholeButton) {
  LauncherUnderTest launcher;
  launcher.app.StartUp();
  // Calls the display directly, without a file or poll. With no blank there is nothing to cut off,
  // so the text is used whole.
  launcher.app.DisplayVersion("Nightly");
  EXPECT_EQ("Use Nightly", launcher.windows.pane_text(launcher.app.mainWindow, "UseS"));
}

TEST(LauncherApp, AnAddressThatIsNoWebAddressIsNeverOpened) {
  LauncherUnderTest launcher;
  launcher.app.StartUp();
  // The line end makes the file complete, so this text passes the poll like any address and the
  // refusal comes only when the button is pressed.
  write_file(launcher.ipc("URL"), "file:///etc/passwd\n");
  launcher.poll();
  launcher.windows.press(launcher.app.mainWindow, "UseS");
  // The tab is part of the search: "open_url" alone would also find the "open_url_refused" records
  // counted next.
  EXPECT_TRUE(launcher.windows.operations_starting("open_url\t").empty());
  EXPECT_EQ(1u, launcher.windows.operations_starting("open_url_refused").size());
}

TEST(LauncherApp, PollRunsOncePerIntervalOfIdleTime) {
  LauncherUnderTest launcher;
  launcher.app.StartUp();
  launcher.poll();
  write_file(launcher.ipc("URL"), "http://127.0.0.1:40123/\n");
  // Half an interval after the last poll nothing is due, so the finished URL file stays unread.
  // The second half makes the poll due, which needs an even IPC_POLL_INTERVAL_MS: with an odd one
  // the two divisions would lose a millisecond.
  launcher.clock += IPC_POLL_INTERVAL_MS / 2;
  launcher.windows.fire_idle();
  EXPECT_EQ("Starting server....", launcher.windows.pane_text(launcher.app.mainWindow, "SURL"));
  launcher.clock += IPC_POLL_INTERVAL_MS / 2;
  launcher.windows.fire_idle();
  EXPECT_EQ("http://127.0.0.1:40123/", launcher.windows.pane_text(launcher.app.mainWindow, "SURL"));
}

TEST(LauncherApp, EachErrorReportBeepsAndTheErrorWindowShowsTheWholeFile) {
  LauncherUnderTest launcher;
  launcher.app.StartUp();
  launcher.poll();
  EXPECT_EQ(0u, launcher.beeps());
  write_file(launcher.ipc("Errors"), "Cannot open the log\n");
  launcher.poll();
  EXPECT_EQ(1u, launcher.beeps());
  WindowRef errors = launcher.app.errorWindow;
  ASSERT_NE(0, errors);
  EXPECT_EQ("Cannot open the log\n", launcher.windows.pane_text(errors, "Errs"));

  std::string both = "Cannot open the log\n" + SEPARATOR + "Port in use\n";
  // Replaces the file with a longer text that begins with the first report, so the poll sees it as
  // grown.
  write_file(launcher.ipc("Errors"), both);
  launcher.poll();
  launcher.poll();  // no growth, no report
  EXPECT_EQ(2u, launcher.beeps());
  // An open error window is reused and its text replaced, not a second one opened.
  EXPECT_EQ(errors, launcher.app.errorWindow);
  EXPECT_EQ(both, launcher.windows.pane_text(errors, "Errs"));

  // Closed with its button, it opens again with the next report.
  launcher.windows.press(errors, "ClsE");
  // Closing must reset the number to 0, or the next report would go to a window that no longer
  // exists.
  EXPECT_EQ(0, launcher.app.errorWindow);
  EXPECT_FALSE(launcher.windows.window_exists(errors));
  write_file(launcher.ipc("Errors"), "Third\n", true);
  launcher.poll();
  EXPECT_EQ(3u, launcher.beeps());
  ASSERT_NE(0, launcher.app.errorWindow);
  // The new window gets the whole file, including the reports shown in the window that was closed.
  EXPECT_EQ(both + "Third\n", launcher.windows.pane_text(launcher.app.errorWindow, "Errs"));
}

TEST(LauncherApp, NewIsOfferedOnlyWhileNoWindowBearsTheEditionsTitle) {
  LauncherUnderTest launcher;
  // No window exists before StartUp, so none can bear the title.
  EXPECT_TRUE(launcher.windows.enabled(COMMAND_NEW));
  launcher.app.StartUp();
  WindowRef first = launcher.app.mainWindow;
  EXPECT_FALSE(launcher.windows.enabled(COMMAND_NEW));
  // Choosing a disabled command is recorded but does not reach the application, so the main window
  // stays the same.
  launcher.windows.choose(COMMAND_NEW);
  EXPECT_EQ(first, launcher.app.mainWindow);
  EXPECT_EQ(1u, launcher.windows.operations_starting("command_disabled").size());

  write_file(launcher.ipc("URL"), "http://127.0.0.1:40123/\n");
  write_file(launcher.ipc("Version"), "Brindle 8.1.0\n\n");
  launcher.poll();
  // The window's title is now "Brindle 8.1.0", which is no longer the plain edition title
  // "Brindle", so New is offered although the window is still open.
  EXPECT_TRUE(launcher.windows.enabled(COMMAND_NEW));
  launcher.windows.choose(COMMAND_NEW);
  WindowRef second = launcher.app.mainWindow;
  ASSERT_NE(first, second);
  // The new window shows what is already known, and takes the displays.
  EXPECT_EQ("http://127.0.0.1:40123/", launcher.windows.pane_text(second, "SURL"));
  EXPECT_TRUE(launcher.windows.pane_enabled(second, "UseS"));
  EXPECT_EQ("Brindle 8.1.0", launcher.windows.title(second));
  // Displays go to mainWindow alone, now the second window; the first stays open with the address
  // it had.
  launcher.app.DisplayMessage("elsewhere");
  EXPECT_EQ("elsewhere", launcher.windows.pane_text(second, "SURL"));
  EXPECT_EQ("http://127.0.0.1:40123/", launcher.windows.pane_text(first, "SURL"));
}

TEST(LauncherApp, SetupTokenIsShownOnceTheEngineWritesIt) {
  LauncherUnderTest launcher;
  launcher.app.StartUp();
  WindowRef main = launcher.app.mainWindow;
  launcher.poll();
  EXPECT_FALSE(launcher.windows.pane_visible(main, "Tokn"));
  write_file(launcher.ipc("SetupToken"), "7d1e-40aa-93f2\n");
  launcher.poll();
  EXPECT_TRUE(launcher.windows.pane_visible(main, "Tokn"));
  // Looks only for the token within the text, so the words around it may change.
  EXPECT_NE(std::string::npos, launcher.windows.pane_text(main, "Tokn").find("7d1e-40aa-93f2"));
}

TEST(LauncherApp, QuitWritesTerminateAndKilledAndEndsTheLoop) {
  LauncherUnderTest launcher;
  launcher.app.StartUp();
  launcher.windows.choose(COMMAND_QUIT);
  EXPECT_TRUE(launcher.windows.quit_requested);
  // No engine runs here to delete Terminate, so both files stay as the launcher wrote them.
  EXPECT_EQ("Terminate\n", read_file(launcher.ipc("Terminate")));
  EXPECT_EQ("Killed\n", read_file(launcher.ipc("Killed")));
}

TEST(LauncherApp, ClosingTheLastWindowQuits) {
  LauncherUnderTest launcher;
  launcher.app.StartUp();
  // Opens a second window, so that closing the main one leaves one open and must not quit.
  launcher.windows.choose(COMMAND_ERROR_WINDOW);
  launcher.windows.user_closes(launcher.app.mainWindow);
  EXPECT_EQ(0, launcher.app.mainWindow);
  EXPECT_FALSE(launcher.windows.quit_requested);
  launcher.windows.user_closes(launcher.app.errorWindow);
  EXPECT_TRUE(launcher.windows.quit_requested);
  EXPECT_TRUE(file_exists(launcher.ipc("Killed")));
}

TEST(LauncherApp, WindowsThatCannotBeMadeLeaveTheDisplaysWithoutEffect) {
  LauncherUnderTest launcher;
  // Set before StartUp, so the main window is the first to fail.
  launcher.windows.can_create = false;
  launcher.app.StartUp();
  EXPECT_EQ(0, launcher.app.mainWindow);
  write_file(launcher.ipc("URL"), "http://127.0.0.1:40123/\n");
  write_file(launcher.ipc("Version"), "Brindle 8.1.0\n\n");
  write_file(launcher.ipc("Errors"), "report\n");
  launcher.poll();
  EXPECT_EQ(0, launcher.app.errorWindow);
  // The beep does not depend on the error window: the report is still heard when it cannot be
  // shown.
  EXPECT_EQ(1u, launcher.beeps());
  // One failure is the main window at StartUp, the other the error window when the report arrives.
  // The address and version cause none, as they try to open nothing.
  EXPECT_EQ(2u, launcher.windows.operations_starting("create_failed").size());
}

}  // namespace
