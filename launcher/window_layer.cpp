// The state every back-end shares: windows, their panes and titles, and the
// record of operations (one line each, for tests and the launcher's trace).
#include "launcher/window_layer.h"

#include <cstdint>

namespace {

// Line breaks, TABs and backslashes escaped, so that a record is one line.
std::string one_line(std::string_view text) {
  // TAB also separates the fields of a record. Escaping the backslash keeps two texts apart: a
  // line break becomes \n, a typed backslash and n become \\n.
  std::string line;
  for (char c : text) {
    if (c == '\n') line += "\\n";
    else if (c == '\t') line += "\\t";
    else if (c == '\\') line += "\\\\";
    else line += c;
  }
  return line;
}

bool is_url_to_open(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

// Decodes one sequence at a time and copies its bytes unchanged when it is valid; a faulty one
// costs a single byte.
std::string displayable_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so 2 bytes. Continuation bytes
    // (0x80 to 0xBF) and 0xF8 upwards give 0, which is invalid as a start.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length is checked against the end first, so the loop below cannot read past a sequence
    // that is cut off.
    bool valid = length != 0 && c != 0 && i + length <= bytes.size();
    uint32_t code = length == 1 ? c : length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
    for (size_t k = 1; valid && k < length; k++) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xc0) == 0x80;
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach, and so is refused.
    if (valid && (code < smallest[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff))
      valid = false;
    if (valid) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text += "\xef\xbf\xbd";  // U+FFFD
      // Skipping only one byte lets decoding resume at the next character: C3 41 becomes U+FFFD
      // and "A".
      i++;
    }
  }
  return text;
}

void WindowSystem::record(std::string_view operation, WindowRef window, std::string_view pane,
                          std::string_view text) {
  // Without a recorder nothing is counted either, so records_made_ equals the number of lines
  // handed over.
  if (!recorder_) return;
  records_made_++;
  // Four TAB-separated fields; window 0 marks an operation tied to no window. Only the text is
  // escaped, so operation and pane must hold no TAB or line break.
  recorder_(std::string(operation) + "\t" + std::to_string(window) + "\t" + std::string(pane) +
            "\t" + one_line(text));
}

// The pointer leads into the window's own pane list and dies with the window. Ids are compared by
// content, and the first of equal ids wins.
WindowSystem::PaneState* WindowSystem::find_pane(WindowRef window, std::string_view pane) {
  auto found = windows_.find(window);
  if (found == windows_.end()) return nullptr;
  for (PaneState& state : found->second.panes)
    if (pane == state.spec.id) return &state;
  return nullptr;
}

const WindowSystem::PaneState* WindowSystem::find_pane(WindowRef window,
                                                       std::string_view pane) const {
  return const_cast<WindowSystem*>(this)->find_pane(window, pane);
}

WindowRef WindowSystem::create_window(const WindowSpec& spec, const std::vector<MenuSpec>& menus) {
  // Numbers only go up and a failed attempt uses one too, so an old reference does not come to
  // mean a newer window.
  WindowRef window = ++last_window_;
  // The title must not be null, while a pane's text may be. The copied PaneSpec still points at
  // the caller's id, which must outlive the window.
  WindowState state{spec.title, {}};
  for (const PaneSpec& pane : spec.panes)
    state.panes.push_back({pane, pane.text ? pane.text : "", pane.visible, pane.enabled});
  // Stored before the back-end is called, so that the window can already be looked up while it is
  // being built. On failure it is taken out again without a WindowClosed.
  windows_[window] = state;
  if (!native_create(window, spec, menus)) {
    windows_.erase(window);
    record("create_failed", 0, {}, std::to_string(spec.resource_id));
    return 0;
  }
  record("create", window, {}, std::to_string(spec.resource_id));
  return window;
}

void WindowSystem::show_window(WindowRef window) {
  if (!window_exists(window)) return;
  record("show", window);
  native_show(window);
}

void WindowSystem::close_window(WindowRef window) {
  if (!window_exists(window)) return;
  record("close", window);
  // The state stays until the back-end reports window_gone, so the records run "close", then
  // "gone".
  native_close(window);
}

void WindowSystem::window_drawn(WindowRef window, int64_t records) {
  if (window_exists(window)) record("drawn", window, {}, std::to_string(records));
}

void WindowSystem::window_gone(WindowRef window) {
  // Erasing first makes a second report do nothing, so WindowClosed comes once for a window, and
  // the window no longer exists when the handler runs.
  if (windows_.erase(window) == 0) return;
  record("gone", window);
  if (events_) events_->WindowClosed(window);
}

bool WindowSystem::find_named_window(std::string_view title) const {
  for (const auto& [ref, state] : windows_)
    if (state.title == title) return true;
  return false;
}

void WindowSystem::set_title(WindowRef window, std::string_view title) {
  auto found = windows_.find(window);
  if (found == windows_.end()) return;
  // The cleaned text is kept, so find_named_window must be asked for the title as displayed, not
  // for its raw bytes.
  found->second.title = displayable_text(title);
  record("title", window, {}, found->second.title);
  native_title(window, found->second.title);
}

std::string WindowSystem::title(WindowRef window) const {
  auto found = windows_.find(window);
  return found == windows_.end() ? std::string() : found->second.title;
}

bool WindowSystem::has_pane(WindowRef window, std::string_view pane) const {
  return find_pane(window, pane) != nullptr;
}

void WindowSystem::set_pane_text(WindowRef window, std::string_view pane, std::string_view text) {
  PaneState* state = find_pane(window, pane);
  if (!state) return;
  state->text = displayable_text(text);
  record("text", window, pane, state->text);
  native_pane_text(window, state->spec, state->text);
}

std::string WindowSystem::pane_text(WindowRef window, std::string_view pane) const {
  const PaneState* state = find_pane(window, pane);
  return state ? state->text : std::string();
}

// Shared by enable_pane and show_pane: flag picks the member to set, and the back-end then gets
// both flags. Disabling a visible pane passes visible true, enabled false. Setting the value it
// already has is recorded again.
void WindowSystem::change_pane(WindowRef window, std::string_view pane, bool PaneState::*flag,
                               bool value, std::string_view operation) {
  PaneState* state = find_pane(window, pane);
  if (!state) return;
  state->*flag = value;
  record(operation, window, pane);
  native_pane_state(window, state->spec, state->visible, state->enabled);
}

void WindowSystem::enable_pane(WindowRef window, std::string_view pane, bool enabled) {
  change_pane(window, pane, &PaneState::enabled, enabled, enabled ? "enable" : "disable");
}

bool WindowSystem::pane_enabled(WindowRef window, std::string_view pane) const {
  const PaneState* state = find_pane(window, pane);
  return state && state->enabled;
}

void WindowSystem::show_pane(WindowRef window, std::string_view pane, bool visible) {
  change_pane(window, pane, &PaneState::visible, visible, visible ? "show_pane" : "hide_pane");
}

bool WindowSystem::pane_visible(WindowRef window, std::string_view pane) const {
  const PaneState* state = find_pane(window, pane);
  return state && state->visible;
}

void WindowSystem::beep() {
  record("beep", 0);
  native_beep();
}

void WindowSystem::open_url(std::string_view url) {
  // The address comes from a file; only a web address may reach the browser.
  if (!is_url_to_open(url)) {
    // The refused text is still recorded, but native_open_url is not reached.
    record("open_url_refused", 0, {}, url);
    return;
  }
  record("open_url", 0, {}, url);
  native_open_url(std::string(url));
}

void WindowSystem::start_idle_timer(int milliseconds) {
  record("idle_timer", 0, {}, std::to_string(milliseconds));
  native_idle_timer(milliseconds);
}

void WindowSystem::button_pressed(WindowRef window, std::string_view pane) {
  const PaneState* state = find_pane(window, pane);
  // The kept state decides, not what the display shows: a press on a pane that is hidden, disabled
  // or no button is dropped without a record.
  if (!state || state->spec.kind != PaneKind::button || !state->enabled || !state->visible) return;
  // Recorded before the handler runs, so its own operations follow the press. The handler may
  // close the window, so state must not be used after it.
  record("press", window, pane);
  if (events_) events_->ListenToMessage(pane);
}

bool WindowSystem::command_enabled(std::string_view command) {
  // False while no events object is set; command_chosen relies on this when it uses events_
  // unchecked.
  return events_ && events_->FindCommandStatus(command);
}

void WindowSystem::command_chosen(std::string_view command) {
  // An accelerator can fire while its menu item is shown disabled.
  if (!command_enabled(command)) {
    record("command_disabled", 0, {}, command);
    return;
  }
  record("command", 0, {}, command);
  events_->ObeyCommand(command);
}

void WindowSystem::idle() {
  // Ticks are not recorded, and those that come before set_events are dropped.
  if (events_) events_->UseIdleTime();
}
