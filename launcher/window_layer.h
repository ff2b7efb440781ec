// The launcher's window layer: windows built from a table of panes (caption,
// button, picture, text view), their titles, a menu bar, the beep, opening an
// address in the browser and an idle timer. WindowSystem keeps the state of
// every window it made and records each operation as one text line when a
// recorder is set; its back-ends (GTK on a display, or none for tests) only
// draw. Everything runs on the event loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// A window made by a WindowSystem; 0 is no window.
using WindowRef = int;

enum class PaneKind { caption, button, picture, text_view };

// One pane of a window table. text: the caption's or button's text, or the
// name of a picture (see launcher/logos.h).
struct PaneSpec {
  const char* id;
  PaneKind kind;
  int x, y, width, height;
  const char* text;
  bool visible;
  bool enabled;
};

struct WindowSpec {
  int resource_id;
  const char* title;
  int x, y;  // where the window first appears
  int width, height;
  std::vector<PaneSpec> panes;
};

// accelerator: a GTK accelerator text such as "<Control>q", or "".
struct MenuItemSpec {
  const char* label;
  const char* command;
  const char* accelerator;
};

struct MenuSpec {
  const char* title;
  std::vector<MenuItemSpec> items;
};

// What the application answers to; called by the window layer only.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // True when the command is handled.
  virtual bool ObeyCommand(std::string_view command) = 0;
  // True when the command may be chosen now.
  virtual bool FindCommandStatus(std::string_view command) = 0;
  // A button was pressed; message is its pane id.
  virtual void ListenToMessage(std::string_view message) = 0;
  // The window is gone (closed by the user or by close_window).
  virtual void WindowClosed(WindowRef window) = 0;
  // Called by the idle timer.
  virtual void UseIdleTime() = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  void set_events(WindowEvents* events) { events_ = events; }
  // Every later operation is passed to recorder as one line.
  void set_recorder(std::function<void(const std::string&)> recorder) {
    recorder_ = std::move(recorder);
  }

  // The window with spec's panes and the menu bar, not yet shown; 0 when the
  // back-end cannot make it.
  WindowRef create_window(const WindowSpec& spec, const std::vector<MenuSpec>& menus);
  void show_window(WindowRef window);
  // Removes the window; WindowClosed follows.
  void close_window(WindowRef window);
  bool window_exists(WindowRef window) const { return windows_.count(window) != 0; }
  int window_count() const { return int(windows_.size()); }
  // Whether any window bears exactly this title.
  bool find_named_window(std::string_view title) const;

  void set_title(WindowRef window, std::string_view title);
  std::string title(WindowRef window) const;
  bool has_pane(WindowRef window, std::string_view pane) const;
  // The text of a caption, a button's title or a text view's whole text.
  void set_pane_text(WindowRef window, std::string_view pane, std::string_view text);
  std::string pane_text(WindowRef window, std::string_view pane) const;
  void enable_pane(WindowRef window, std::string_view pane, bool enabled);
  bool pane_enabled(WindowRef window, std::string_view pane) const;
  void show_pane(WindowRef window, std::string_view pane, bool visible);
  bool pane_visible(WindowRef window, std::string_view pane) const;

  void beep();
  // Opens an http or https address in the user's browser; other texts are refused.
  void open_url(std::string_view url);
  // UseIdleTime every interval from run() on.
  void start_idle_timer(int milliseconds);
  // The event loop; returns when quit() is called.
  virtual void run() = 0;
  virtual void quit() = 0;

 protected:
  // The back-end's part of each operation, called after the state is kept.
  virtual bool native_create(WindowRef window, const WindowSpec& spec,
                             const std::vector<MenuSpec>& menus) = 0;
  virtual void native_show(WindowRef window) = 0;
  virtual void native_close(WindowRef window) = 0;
  virtual void native_title(WindowRef window, const std::string& title) = 0;
  virtual void native_pane_text(WindowRef window, const PaneSpec& pane, const std::string& text) = 0;
  virtual void native_pane_state(WindowRef window, const PaneSpec& pane, bool visible,
                                 bool enabled) = 0;
  virtual void native_beep() = 0;
  virtual void native_open_url(const std::string& url) = 0;
  virtual void native_idle_timer(int milliseconds) = 0;

  // For the back-ends: the window is gone (the user closed it).
  void window_gone(WindowRef window);
  // For the back-ends: a button or a menu command was chosen.
  void button_pressed(WindowRef window, std::string_view pane);
  void command_chosen(std::string_view command);
  // Whether command may be chosen now (the menus' enabled state).
  bool command_enabled(std::string_view command);
  void idle();
  // For the back-ends: the window as it stood after the first `records`
  // records has reached the display (a test takes its picture after this
  // record, not after a pause).
  void window_drawn(WindowRef window, int64_t records);
  bool recording() const { return bool(recorder_); }
  int64_t records_made() const { return records_made_; }

 private:
  struct PaneState {
    PaneSpec spec;
    std::string text;
    bool visible;
    bool enabled;
  };
  struct WindowState {
    std::string title;
    std::vector<PaneState> panes;
  };
  PaneState* find_pane(WindowRef window, std::string_view pane);
  const PaneState* find_pane(WindowRef window, std::string_view pane) const;
  void change_pane(WindowRef window, std::string_view pane, bool PaneState::*flag, bool value,
                   std::string_view operation);
  void record(std::string_view operation, WindowRef window, std::string_view pane = {},
              std::string_view text = {});

  WindowEvents* events_ = nullptr;
  std::function<void(const std::string&)> recorder_;
  int64_t records_made_ = 0;
  std::map<WindowRef, WindowState> windows_;
  WindowRef last_window_ = 0;
};

// A text whose invalid UTF-8 and NUL bytes are replaced, so that any file's
// bytes can be shown.
std::string displayable_text(std::string_view bytes);
