/*
 * Runs the launcher's main and error windows and polls the engine's IPC files on idle time.
 * StartUp opens the main window and starts the timer; a due tick of UseIdleTime calls CheckForIPC,
 * which answers through ReportError and the Display methods. Those write to a window only while
 * its number is set, as mainWindow and errorWindow are 0 when closed. What is learned stays in
 * watch_ and setup_token_, so a main window opened later can show it. Quit and closing the last
 * window both end in QuitApp, which stops the engine before the event loop.
 */
#include "launcher/launcher_app.h"

namespace {

constexpr const char* SETUP_TOKEN_PANE = "Tokn";

}  // namespace

// Both logos start hidden on the same spot; open_main_window shows the one of the edition, if it
// has one. The pane names must match those used in the methods below.
const WindowSpec& main_window_spec() {
  static const WindowSpec spec = {
      MAIN_WINDOW_ID, "", 24, 24, 480, 184,
      {
          {"Logo", PaneKind::picture, 16, 16, 64, 64, "brindle_logo", false, true},
          {"MGLg", PaneKind::picture, 16, 16, 64, 64, "morrowgate_logo", false, true},
          {"SURL", PaneKind::caption, 96, 16, 368, 48, "", true, true},
          // Disabled until the server's address is known.
          {"UseS", PaneKind::button, 96, 72, 368, 36, "Open the reports", true, false},
          {SETUP_TOKEN_PANE, PaneKind::caption, 16, 124, 448, 44, "", false, true},
      }};
  return spec;
}

const WindowSpec& error_window_spec() {
  static const WindowSpec spec = {ERROR_WINDOW_ID,
                                  "Server Errors",
                                  24,
                                  300,
                                  600,
                                  360,
                                  {
                                      {"Errs", PaneKind::text_view, 12, 12, 576, 290, "", true, true},
                                      {"ClsE", PaneKind::button, 488, 314, 100, 34, "Close", true, true},
                                  }};
  return spec;
}

const std::vector<MenuSpec>& launcher_menus() {
  static const std::vector<MenuSpec> menus = {
      {"_File",
       {{"_New", COMMAND_NEW, "<Control>n"},
        {"_Error Window", COMMAND_ERROR_WINDOW, "<Control>e"},
        {"_Quit", COMMAND_QUIT, "<Control>q"}}}};
  return menus;
}

// now_ms_ is declared before next_poll_ms_, so it can already be called to set it; the first tick
// is then due for a poll at once.
CBrindleWindowApp::CBrindleWindowApp(WindowSystem& windows, EngineWatch& watch,
                                     std::function<int64_t()> now_ms)
    : windows_(windows), watch_(watch), now_ms_(std::move(now_ms)), next_poll_ms_(now_ms_()) {
  windows_.set_events(this);
}

void CBrindleWindowApp::StartUp() {
  ObeyCommand(COMMAND_NEW);
  // Ticks come at half the interval, 50 ms for 100, so a tick just too early for a poll delays it
  // by about 50 ms, not 100.
  windows_.start_idle_timer(int(IPC_POLL_INTERVAL_MS / 2));
}

bool CBrindleWindowApp::AttemptQuitSelf() {
  // Blocks until the watcher has ended; after 15 seconds KillServer turns to SIGTERM.
  KillServer(watch_);
  return true;
}

void CBrindleWindowApp::QuitApp() {
  if (quitting_) return;
  // Set before the engine is stopped, and left set afterwards, so that closing the last window
  // after Quit does not stop it twice.
  quitting_ = true;
  if (AttemptQuitSelf()) windows_.quit();
  else quitting_ = false;
}

void CBrindleWindowApp::open_main_window() {
  WindowRef window = windows_.create_window(main_window_spec(), launcher_menus());
  if (!window) return;  // not shown; the command still counts as handled
  // Set before the Display calls below, which skip the window while it is 0.
  mainWindow = window;
  windows_.set_title(window, edition_title(watch_));
  if (const char* logo = edition_logo_pane(watch_)) windows_.show_pane(window, logo, true);
  windows_.show_window(window);
  // A main window opened again shows what is already known, not the start-up text.
  DisplayMessage(STARTING_SERVER);
  if (watch_.gotServerURL) DisplayServerURL(watch_.serverURL);
  if (watch_.gotVersion) DisplayVersion(watch_.version);
  if (!setup_token_.empty()) DisplaySetupToken(setup_token_);
}

void CBrindleWindowApp::open_error_window() {
  if (errorWindow) {
    windows_.show_window(errorWindow);
    return;
  }
  WindowRef window = windows_.create_window(error_window_spec(), launcher_menus());
  if (!window) return;
  errorWindow = window;
  windows_.show_window(window);
}

bool CBrindleWindowApp::ObeyCommand(std::string_view command) {
  if (command == COMMAND_NEW) open_main_window();
  else if (command == COMMAND_ERROR_WINDOW) open_error_window();
  else if (command == COMMAND_QUIT) QuitApp();
  else return false;
  return true;
}

bool CBrindleWindowApp::FindCommandStatus(std::string_view command) {
  if (command == COMMAND_NEW) return !windows_.find_named_window(edition_title(watch_));
  return command == COMMAND_ERROR_WINDOW || command == COMMAND_QUIT;
}

void CBrindleWindowApp::ListenToMessage(std::string_view message) {
  if (message == "UseS" && watch_.gotServerURL) windows_.open_url(watch_.serverURL);
  else if (message == "ClsE" && errorWindow) windows_.close_window(errorWindow);
}

void CBrindleWindowApp::WindowClosed(WindowRef window) {
  if (window == mainWindow) mainWindow = 0;
  if (window == errorWindow) errorWindow = 0;
  // With no window left there is no menu to quit with: the last one closed quits.
  if (windows_.window_count() == 0) QuitApp();
}

void CBrindleWindowApp::UseIdleTime() {
  int64_t now = now_ms_();
  if (now < next_poll_ms_) return;
  CheckForIPC(watch_, *this);
  // Counted from this tick, so missed polls are not made up: a tick at 1130 sets the next poll for
  // 1230.
  next_poll_ms_ = now + IPC_POLL_INTERVAL_MS;
}

void CBrindleWindowApp::ReportError(std::string_view text) {
  windows_.beep();
  if (!errorWindow) ObeyCommand(COMMAND_ERROR_WINDOW);
  // The window can fail to open; the beep is then the only sign. The text replaces the earlier
  // report.
  if (errorWindow) windows_.set_pane_text(errorWindow, "Errs", text);
}

void CBrindleWindowApp::DisplayServerURL(std::string_view url) {
  if (!mainWindow || !windows_.has_pane(mainWindow, "SURL")) return;
  windows_.set_pane_text(mainWindow, "SURL", url);
  windows_.enable_pane(mainWindow, "UseS", true);
}

void CBrindleWindowApp::DisplayMessage(std::string_view text) {
  if (!mainWindow || !windows_.has_pane(mainWindow, "SURL")) return;
  windows_.set_pane_text(mainWindow, "SURL", text);
  // A message in place of the address: there is nothing to open.
  windows_.enable_pane(mainWindow, "UseS", false);
}

void CBrindleWindowApp::DisplayVersion(std::string_view version) {
  if (!mainWindow) return;
  windows_.set_title(mainWindow, version);
  // Only the last word is cut off: "A B 1" gives "Use A B", and a text without a blank is used
  // whole.
  size_t blank = version.rfind(' ');
  std::string_view product = blank == std::string_view::npos ? version : version.substr(0, blank);
  windows_.set_pane_text(mainWindow, "UseS", "Use " + std::string(product));
}

void CBrindleWindowApp::DisplaySetupToken(std::string_view token) {
  // Kept before the window test, so a token that arrives while the main window is closed shows
  // when it is opened again.
  setup_token_ = std::string(token);
  if (!mainWindow) return;
  windows_.set_pane_text(mainWindow, SETUP_TOKEN_PANE,
                         "First-run setup token (the web pages ask for it): " + setup_token_);
  windows_.show_pane(mainWindow, SETUP_TOKEN_PANE, true);
}
