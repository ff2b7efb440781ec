// A window layer without a display: it keeps the windows' state, records every
// operation in `operations`, and lets a test act as the user (press a button,
// choose a command, close a window, let idle time pass).
#pragma once

#include <string>
#include <vector>

#include "launcher/window_layer.h"

class RecordingWindowSystem : public WindowSystem {
 public:
  RecordingWindowSystem();

  void press(WindowRef window, std::string_view pane) { button_pressed(window, pane); }
  void choose(std::string_view command) { command_chosen(command); }
  bool enabled(std::string_view command) { return command_enabled(command); }
  void user_closes(WindowRef window) { window_gone(window); }
  void fire_idle() { idle(); }
  // Lines of `operations` that start with prefix.
  std::vector<std::string> operations_starting(std::string_view prefix) const;

  void run() override {}
  void quit() override { quit_requested = true; }

  std::vector<std::string> operations;
  bool quit_requested = false;
  // When false, no window can be made (as on a failing display).
  bool can_create = true;

 protected:
  bool native_create(WindowRef, const WindowSpec&, const std::vector<MenuSpec>& menus) override {
    last_menus = menus;
    return can_create;
  }
  void native_show(WindowRef) override {}
  void native_close(WindowRef window) override { window_gone(window); }
  void native_title(WindowRef, const std::string&) override {}
  void native_pane_text(WindowRef, const PaneSpec&, const std::string&) override {}
  void native_pane_state(WindowRef, const PaneSpec&, bool, bool) override {}
  void native_beep() override {}
  void native_open_url(const std::string&) override {}
  void native_idle_timer(int) override {}

 public:
  std::vector<MenuSpec> last_menus;
};
