// The window layer on GTK 3: each window is a GtkWindow with a menu bar over
// a GtkFixed that holds its panes at their table positions. Button clicks,
// menu commands, closed windows and the idle timer go to the WindowEvents of
// the base; the browser opens through xdg-open.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "launcher/window_layer.h"

typedef struct _GtkWidget GtkWidget;

class GtkWindowSystem : public WindowSystem {
 public:
  // Opens the display; false (with *failure naming the display) when there is none.
  static bool open_display(int* argc, char*** argv, std::string* failure);

  void run() override;
  void quit() override;

 protected:
  bool native_create(WindowRef window, const WindowSpec& spec,
                     const std::vector<MenuSpec>& menus) override;
  void native_show(WindowRef window) override;
  void native_close(WindowRef window) override;
  void native_title(WindowRef window, const std::string& title) override;
  void native_pane_text(WindowRef window, const PaneSpec& pane, const std::string& text) override;
  void native_pane_state(WindowRef window, const PaneSpec& pane, bool visible,
                         bool enabled) override;
  void native_beep() override;
  void native_open_url(const std::string& url) override;
  void native_idle_timer(int milliseconds) override;

 private:
  struct NativeWindow {
    GtkWidget* window = nullptr;
    std::map<std::string, GtkWidget*> panes;  // the widget that shows or hides
    std::map<std::string, GtkWidget*> content;  // the label, button or text view
  };
  GtkWidget* menu_bar(const std::vector<MenuSpec>& menus, GtkWidget* window);
  GtkWidget* pane_widget(WindowRef window, NativeWindow& native, const PaneSpec& pane);

  static void on_destroy(GtkWidget* widget, void* self);
  static void on_clicked(GtkWidget* widget, void* self);
  static void on_menu_item(GtkWidget* widget, void* self);
  static void on_menu_shown(GtkWidget* menu, void* self);
  static int on_idle(void* self);
  static int on_drawn(GtkWidget* widget, void* cairo, void* self);
  static int after_frame(void* self);

  std::map<WindowRef, NativeWindow> natives_;
  bool running_ = false;
  // Windows drawn since the last after_frame, with the records made by then.
  std::map<WindowRef, int64_t> drawn_pending_;
};
