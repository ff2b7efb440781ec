// The launcher application: its main window (the server's address, the button
// that opens it in the browser, the edition's logo, the first-run setup token)
// and its error window (the engine's error reports), the commands New, Error
// Window and Quit, and the poll of the IPC files on idle time. It acts through
// a WindowSystem and an EngineWatch it does not own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "launcher/engine_watch.h"
#include "launcher/window_layer.h"

// Commands of the menus and the window tables' numbers.
inline constexpr const char* COMMAND_NEW = "New";
inline constexpr const char* COMMAND_ERROR_WINDOW = "ErrW";
inline constexpr const char* COMMAND_QUIT = "Quit";
constexpr int MAIN_WINDOW_ID = 128;
constexpr int ERROR_WINDOW_ID = 129;
// The IPC files are polled this often while the application is idle.
constexpr int64_t IPC_POLL_INTERVAL_MS = 100;

// The main window's and the error window's tables; the menu bar of both.
const WindowSpec& main_window_spec();
const WindowSpec& error_window_spec();
const std::vector<MenuSpec>& launcher_menus();

class CBrindleWindowApp : public WindowEvents, public IPCDisplays {
 public:
  // now_ms: the clock of the idle poll.
  CBrindleWindowApp(WindowSystem& windows, EngineWatch& watch, std::function<int64_t()> now_ms);

  // Opens the main window and starts the idle timer.
  void StartUp();
  // Stops the engine (KillServer) and lets the application quit.
  bool AttemptQuitSelf();
  // Quits through AttemptQuitSelf, once.
  void QuitApp();

  bool ObeyCommand(std::string_view command) override;
  bool FindCommandStatus(std::string_view command) override;
  void ListenToMessage(std::string_view message) override;
  void WindowClosed(WindowRef window) override;
  void UseIdleTime() override;

  void ReportError(std::string_view text) override;
  void DisplayServerURL(std::string_view url) override;
  void DisplayMessage(std::string_view text) override;
  void DisplayVersion(std::string_view version) override;
  void DisplaySetupToken(std::string_view token) override;

  WindowRef mainWindow = 0;
  WindowRef errorWindow = 0;

 private:
  void open_main_window();
  void open_error_window();

  WindowSystem& windows_;
  EngineWatch& watch_;
  std::function<int64_t()> now_ms_;
  int64_t next_poll_ms_;
  std::string setup_token_;
  bool quitting_ = false;
};
