// view_info: writer and reader of the view_info / vi section. Every text is
// written with the one configuration-text encoder (append_config_token, always
// quoted for names, labels, types and filters), so quotes, "#", "%", braces
// and non-ASCII bytes read back as themselves. Works on the calling context's
// configuration record; no lock.
#include "reports/view_info.h"

#include <string>

#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/log_field_info.h"
#include "config/section_reader.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "reports/view.h"

namespace {

// Refuses a text the reader would take for the end of its list.
bool refuse_end_word(thread_struct* ctx, const sstring& text, const char* end_word) {
  if (text != end_word) return false;
  RAISE_ERROR(ctx, "{ERROR_VIEW_END_WORD}", end_word);
  return true;
}

void append_element_line(std::string& out, const ReportElement* e, int short_form,
                         bool tree_state = true) {
  const char* yes = short_form ? "t " : "true ";
  const char* no = short_form ? "f " : "false ";
  for (const sstring* text : {&e->label, &e->type, &e->filter}) {
    append_section_text(out, text->c_str());
    out += ' ';
  }
  out += e->show ? yes : no;
  out += e->show_offline ? yes : no;
  append_config_token(out, std::string_view(e->sort_by.c_str(), size_t(e->sort_by.size())));
  out += ' ';
  std::string shown;
  for (const sstring& name : e->shown) {
    if (!shown.empty()) shown += ',';
    shown += name.c_str();
  }
  append_config_token(out, shown);
  out += ' ';
  for (int limit : {e->max_rows, e->max_rows_offline, e->max_depth_offline})
    out += std::to_string(limit) + ' ';
  if (tree_state) out += e->expanded ? "expanded " : "collapsed ";
}

// Reads the tokens of one section, counting each token's position within its
// view header or element line for the messages.

// One element line into e; false with the error pending.
bool read_element(thread_struct* ctx, SectionReader& tokens, ReportElement* e) {
  tokens.start_line();
  if (!tokens.text(e->label)) return false;
  if (e->label == "subview_end") {
    e->end_marker = 1;
    return true;
  }
  if (!tokens.text(e->type)) return false;
  init_available_elements(e, false, false);
  PROPAGATE(ctx, false);
  sstring shown, state;
  bool ok = tokens.text(e->filter) && tokens.flag(e->show) && tokens.flag(e->show_offline) &&
            tokens.text(e->sort_by) && tokens.text(shown);
  if (!ok) return false;
  if (shown == "(defaults)") {
    init_available_elements(e, true, true);
    PROPAGATE(ctx, false);
  } else {
    e->shown.clear();
    std::string rest = shown.c_str();
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      e->shown.emplace_back(rest.substr(0, comma).c_str());
      rest.erase(0, comma == std::string::npos ? rest.size() : comma + 1);
    }
  }
  ok = tokens.integer(e->max_rows) && tokens.integer(e->max_rows_offline) &&
       tokens.integer(e->max_depth_offline) && tokens.text(state);
  if (!ok) return false;
  e->expanded = state == "expanded";
  return true;
}

// One view header and its elements into view; false with the error pending.
bool read_view(thread_struct* ctx, SectionReader& tokens, View* view) {
  tokens.start_line();
  if (!tokens.text(view->name)) return false;
  if (view->name == "view_end") {
    view->end_marker = 1;
    return true;
  }
  sstring state;
  if (!tokens.text(view->filter) || !tokens.text(state)) return false;
  view->expanded = state == "expanded";
  for (;;) {
    auto* element = new ReportElement(ctx);
    if (!read_element(ctx, tokens, element)) {
      delete element;
      return false;
    }
    if (element->end_marker) {
      delete element;
      return true;
    }
    // A field the profile no longer has leaves nothing to show.
    if (element->field_type && element->database_field < 0) {
      delete element;
      continue;
    }
    view->elements.push_back(element);
  }
}

sstring write_section(thread_struct* ctx, int short_form, int) {
  return write_view_info(ctx, short_form);
}

}  // namespace

sstring write_view_info(thread_struct* ctx, int short_form) {
  std::string out = short_form ? "vi" : "view_info";
  out += "\n  standard\n";
  for (TreeObject* item : view_list(ctx->config)) {
    auto* view = static_cast<View*>(item);
    if (refuse_end_word(ctx, view->name, "view_end")) return sstring();
    out += "  ";
    append_section_text(out, view->name.c_str());
    out += "\n    ";
    append_section_text(out, view->filter.c_str());
    out += view->expanded ? "\n    expanded\n" : "\n    collapsed\n";
    for (const ReportElement* element : view->elements) {
      if (refuse_end_word(ctx, element->label, "subview_end")) return sstring();
      out += "    ";
      append_element_line(out, element, short_form);
      out += '\n';
    }
    out += "    subview_end\n";
  }
  out += "  view_end";
  return sstring(out.c_str(), int(out.size()));
}

std::string view_row_text(const View& view) {
  std::string out;
  append_section_text(out, view.name.c_str());
  out += '\n';
  append_section_text(out, view.filter.c_str());
  out += '\n';
  for (const ReportElement* element : view.elements) {
    append_element_line(out, element, 1, false);
    out += '\n';
  }
  return out;
}

void read_view_info(thread_struct* ctx, ConfigCommand* command, ConfigTokenPosition& position,
                    const char* source_description, ConfigTokenPosition end, ConfigMode mode) {
  SectionReader tokens(ctx, command, source_description, position, end, "view_end");
  sstring layout;
  if (!tokens.text(layout)) PROPAGATE(ctx);
  if (layout != "standard") {
    RAISE_ERROR(ctx, "{ERROR_INVALID_VI_LAYOUT}", source_description);
    return;
  }
  bool listing = mode == CONFIG_MODE_LOG_FORMAT_SCAN || mode == CONFIG_MODE_PROFILE_SCAN;
  if (!listing) clear_view_list(ctx);
  for (;;) {
    auto* view = new View(ctx);
    if (!read_view(ctx, tokens, view)) {
      delete view;
      PROPAGATE(ctx);
    }
    if (view->end_marker || listing) {
      bool ended = view->end_marker;
      delete view;
      if (ended) return;
      continue;
    }
    view_list(ctx->config).push_back(view);
  }
}

void install_view_info_section() {
  install_config_section("vi", read_view_info, write_section);
  FieldUseHandlers handlers = field_use_handlers();
  handlers.view_element_shows_field = view_element_shows_field;
  install_field_use_handlers(handlers);
}
