/*
 * Turns window, pane and menu tables into GTK 3 widgets and hands GTK's signals back to the
 * WindowSystem base. native_create files a window's widgets in natives_ under its number; later
 * calls for that window look it up there and do nothing once on_destroy has removed it. The member
 * callbacks are static: they get the object as their last argument and find window, pane or
 * command in data attached to the widget. In traced runs on_drawn and after_frame work as a pair
 * through drawn_pending_.
 */
#include "launcher/gtk_window_system.h"

#include <gtk/gtk.h>

#include "launcher/logos.h"
#include "launcher/process_spawn.h"

namespace {

constexpr const char* WINDOW_KEY = "brindle-window";
constexpr const char* PANE_KEY = "brindle-pane";
constexpr const char* COMMAND_KEY = "brindle-command";

WindowRef window_of(GtkWidget* widget) {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), WINDOW_KEY));
}

// Accelerators act whatever the menu item showed when its menu was last
// open; the window layer checks the command itself.
gboolean always_activate(GtkWidget*, guint, gpointer) { return TRUE; }

}  // namespace

// gtk_init_check returns false where gtk_init would end the process, so main can print the reason
// and exit with 2. It also takes GTK's own options out of argc and argv.
bool GtkWindowSystem::open_display(int* argc, char*** argv, std::string* failure) {
  if (gtk_init_check(argc, argv)) return true;
  const char* display = g_getenv("DISPLAY");
  *failure = std::string("cannot open the display \"") + (display ? display : "") +
             "\"; start the launcher on a desktop, or set DISPLAY to a running X server";
  return false;
}

void GtkWindowSystem::run() {
  running_ = true;
  gtk_main();
}

void GtkWindowSystem::quit() {
  // gtk_main_quit may only be called while gtk_main runs; clearing running_ makes a second quit do
  // nothing.
  if (running_) gtk_main_quit();
  running_ = false;
}

GtkWidget* GtkWindowSystem::menu_bar(const std::vector<MenuSpec>& menus, GtkWidget* window) {
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accelerators);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuSpec& menu : menus) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(menu.title);
    GtkWidget* items = gtk_menu_new();
    for (const MenuItemSpec& item : menu.items) {
      GtkWidget* entry = gtk_menu_item_new_with_mnemonic(item.label);
      // Only the pointer is stored, so the command text must outlive the menu; the launcher's
      // commands are string literals.
      g_object_set_data(G_OBJECT(entry), COMMAND_KEY, const_cast<char*>(item.command));
      g_signal_connect(entry, "activate", G_CALLBACK(on_menu_item), this);
      g_signal_connect(entry, "can-activate-accel", G_CALLBACK(always_activate), nullptr);
      guint key = 0;
      GdkModifierType modifiers = GdkModifierType(0);
      // key stays 0 for an empty accelerator and is set to 0 for one GTK cannot parse; the entry
      // then gets no shortcut.
      if (item.accelerator[0]) gtk_accelerator_parse(item.accelerator, &key, &modifiers);
      if (key)
        gtk_widget_add_accelerator(entry, "activate", accelerators, key, modifiers,
                                   GTK_ACCEL_VISIBLE);
      gtk_menu_shell_append(GTK_MENU_SHELL(items), entry);
    }
    g_signal_connect(items, "show", G_CALLBACK(on_menu_shown), this);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // The window took its own reference when the group was added, so this drops the one from
  // gtk_accel_group_new.
  g_object_unref(accelerators);
  return bar;
}

// Two widgets are kept for a pane: shown is placed, sized, hidden and disabled, content takes the
// text and sends the click. They differ only for a text view, whose content sits inside a scrolled
// window.
GtkWidget* GtkWindowSystem::pane_widget(WindowRef window, NativeWindow& native,
                                        const PaneSpec& pane) {
  GtkWidget* shown = nullptr;
  GtkWidget* content = nullptr;
  switch (pane.kind) {
    case PaneKind::caption:
      content = shown = gtk_label_new(pane.text);
      gtk_label_set_xalign(GTK_LABEL(content), 0);
      gtk_label_set_line_wrap(GTK_LABEL(content), TRUE);
      gtk_label_set_line_wrap_mode(GTK_LABEL(content), PANGO_WRAP_WORD_CHAR);
      gtk_label_set_selectable(GTK_LABEL(content), TRUE);
      break;
    case PaneKind::button:
      content = shown = gtk_button_new_with_label(pane.text);
      g_signal_connect(content, "clicked", G_CALLBACK(on_clicked), this);
      break;
    case PaneKind::picture: {
      // logo_picture gives a 1 by 1 picture for a name it does not know, so there are always lines
      // to parse.
      GdkPixbuf* picture = gdk_pixbuf_new_from_xpm_data(logo_picture(pane.text));
      content = shown = picture ? gtk_image_new_from_pixbuf(picture) : gtk_image_new();
      if (picture) g_object_unref(picture);
      break;
    }
    case PaneKind::text_view:
      content = gtk_text_view_new();
      gtk_text_view_set_editable(GTK_TEXT_VIEW(content), FALSE);
      gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(content), FALSE);
      gtk_text_view_set_monospace(GTK_TEXT_VIEW(content), TRUE);
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(content), GTK_WRAP_WORD_CHAR);
      shown = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_container_add(GTK_CONTAINER(shown), content);
      gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(content)), pane.text, -1);
      // The visibility set below reaches only the scrolled window; without this call the view
      // inside it would stay hidden.
      gtk_widget_show(content);
      break;
  }
  gtk_widget_set_size_request(shown, pane.width, pane.height);
  g_object_set_data(G_OBJECT(content), WINDOW_KEY, GINT_TO_POINTER(window));
  // The id is copied, and g_free releases the copy together with the widget.
  g_object_set_data_full(G_OBJECT(content), PANE_KEY, g_strdup(pane.id), g_free);
  gtk_widget_set_sensitive(shown, pane.enabled);
  gtk_widget_set_visible(shown, pane.visible);
  native.panes[pane.id] = shown;
  native.content[pane.id] = content;
  return shown;
}

bool GtkWindowSystem::native_create(WindowRef window, const WindowSpec& spec,
                                    const std::vector<MenuSpec>& menus) {
  NativeWindow native;
  native.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!native.window) return false;
  gtk_window_set_title(GTK_WINDOW(native.window), spec.title);
  gtk_window_set_resizable(GTK_WINDOW(native.window), FALSE);
  gtk_window_move(GTK_WINDOW(native.window), spec.x, spec.y);
  g_object_set_data(G_OBJECT(native.window), WINDOW_KEY, GINT_TO_POINTER(window));
  g_signal_connect(native.window, "destroy", G_CALLBACK(on_destroy), this);
  // Connected after the default handler, so on_drawn runs when the panes have been drawn.
  g_signal_connect_after(native.window, "draw", G_CALLBACK(on_drawn), this);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = menu_bar(menus, native.window);
  gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, spec.width, spec.height);
  for (const PaneSpec& pane : spec.panes)
    gtk_fixed_put(GTK_FIXED(fixed), pane_widget(window, native, pane), pane.x, pane.y);
  gtk_box_pack_start(GTK_BOX(column), fixed, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(native.window), column);
  // show_all is for the menu bar alone: on the column it would also reveal panes whose table entry
  // says hidden, such as the setup token. The window itself stays hidden until native_show.
  gtk_widget_show_all(bar);
  gtk_widget_show(fixed);
  gtk_widget_show(column);
  natives_[window] = native;
  return true;
}

void GtkWindowSystem::native_show(WindowRef window) {
  auto found = natives_.find(window);
  if (found != natives_.end()) gtk_window_present(GTK_WINDOW(found->second.window));
}

void GtkWindowSystem::native_close(WindowRef window) {
  auto found = natives_.find(window);
  // Destroying the window runs on_destroy, which erases this entry, so found must not be used
  // afterwards.
  if (found != natives_.end()) gtk_widget_destroy(found->second.window);
}

void GtkWindowSystem::native_title(WindowRef window, const std::string& title) {
  auto found = natives_.find(window);
  if (found == natives_.end()) return;
  gtk_window_set_title(GTK_WINDOW(found->second.window), title.c_str());
  // Every change is drawn, even one that leaves the panes as they were, so
  // that a traced change is always followed by its "drawn" record.
  gtk_widget_queue_draw(found->second.window);
}

void GtkWindowSystem::native_pane_text(WindowRef window, const PaneSpec& pane,
                                       const std::string& text) {
  auto found = natives_.find(window);
  if (found == natives_.end()) return;
  // The pane must come from this window's own table: [] would add a null widget for an id it does
  // not hold.
  GtkWidget* content = found->second.content[pane.id];
  switch (pane.kind) {
    case PaneKind::caption:
      gtk_label_set_text(GTK_LABEL(content), text.c_str());
      break;
    case PaneKind::button:
      gtk_button_set_label(GTK_BUTTON(content), text.c_str());
      break;
    case PaneKind::text_view:
      gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(content)), text.data(),
                               int(text.size()));
      break;
    case PaneKind::picture:
      break;
  }
  gtk_widget_queue_draw(found->second.window);
}

void GtkWindowSystem::native_pane_state(WindowRef window, const PaneSpec& pane, bool visible,
                                        bool enabled) {
  auto found = natives_.find(window);
  if (found == natives_.end()) return;
  GtkWidget* shown = found->second.panes[pane.id];
  gtk_widget_set_visible(shown, visible);
  gtk_widget_set_sensitive(shown, enabled);
  gtk_widget_queue_draw(found->second.window);
}

void GtkWindowSystem::native_beep() { gdk_display_beep(gdk_display_get_default()); }

// open_url_detached forks twice, so xdg-open is not left as a child the launcher would have to
// wait for.
void GtkWindowSystem::native_open_url(const std::string& url) { open_url_detached(url); }

// on_idle keeps its source, so the timer runs on once added, and a second call would add a second
// timer.
void GtkWindowSystem::native_idle_timer(int milliseconds) {
  g_timeout_add(guint(milliseconds), on_idle, this);
}

// Reached from native_close as well as from the user closing the window. The entry goes before
// window_gone, so a native call made for this window from there finds nothing instead of a
// destroyed widget.
void GtkWindowSystem::on_destroy(GtkWidget* widget, void* self) {
  auto* system = static_cast<GtkWindowSystem*>(self);
  WindowRef window = window_of(widget);
  system->natives_.erase(window);
  system->window_gone(window);
}

void GtkWindowSystem::on_clicked(GtkWidget* widget, void* self) {
  const char* pane = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), PANE_KEY));
  static_cast<GtkWindowSystem*>(self)->button_pressed(window_of(widget), pane ? pane : "");
}

void GtkWindowSystem::on_menu_item(GtkWidget* widget, void* self) {
  const char* command = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), COMMAND_KEY));
  if (command) static_cast<GtkWindowSystem*>(self)->command_chosen(command);
}

// Entries are enabled or greyed each time the menu opens, not when a command's status changes.
void GtkWindowSystem::on_menu_shown(GtkWidget* menu, void* self) {
  auto* system = static_cast<GtkWindowSystem*>(self);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* item = items; item; item = item->next) {
    auto* entry = static_cast<GtkWidget*>(item->data);
    const char* command = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), COMMAND_KEY));
    if (command) gtk_widget_set_sensitive(entry, system->command_enabled(command));
  }
  g_list_free(items);
}

// Only traced runs record draws: the record waits for the X server to have
// taken the frame, so a picture taken after it shows what was drawn.
int GtkWindowSystem::on_drawn(GtkWidget* widget, void*, void* self) {
  auto* system = static_cast<GtkWindowSystem*>(self);
  if (!system->recording()) return FALSE;
  // The frame ends after this handler; an idle callback runs once it has.
  if (system->drawn_pending_.empty())
    g_idle_add_full(G_PRIORITY_LOW, after_frame, system, nullptr);
  // A redraw before the callback replaces the number: drawn at 7 records and again at 9, the
  // window is reported with 9.
  system->drawn_pending_[window_of(widget)] = system->records_made();
  return FALSE;
}

int GtkWindowSystem::after_frame(void* self) {
  auto* system = static_cast<GtkWindowSystem*>(self);
  gdk_display_sync(gdk_display_get_default());
  std::map<WindowRef, int64_t> drawn;
  // Swapped out before the calls, so a draw that arrives meanwhile finds the map empty and
  // schedules a callback of its own, while the loop walks a separate map.
  drawn.swap(system->drawn_pending_);
  for (const auto& [window, records] : drawn) system->window_drawn(window, records);
  return G_SOURCE_REMOVE;
}

int GtkWindowSystem::on_idle(void* self) {
  static_cast<GtkWindowSystem*>(self)->idle();
  return G_SOURCE_CONTINUE;
}
