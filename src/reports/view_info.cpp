// view_info: writer and reader of the view_info / vi section, by the row
// tables of views and report elements (view_columns, report_element_columns).
// Every text is written with the one configuration-text encoder
// (append_config_token, always quoted for names, labels, types and filters),
// so quotes, "#", "%", braces and non-ASCII bytes read back as themselves. Works on the calling context's
// configuration record; no lock.
#include "reports/view_info.h"

#include <string>

#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/log_field_info.h"
#include "config/section_reader.h"
#include "config/section_rows.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "reports/view.h"

namespace {

// Refuses a text the reader would take for the end of its list.
bool refuse_end_word(thread_struct* ctx, const sstring& text, const char* end_word) {
  if (text != end_word) return false;
  RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_VIEW_END_WORD}", end_word);
  return true;
}

void append_element_line(std::string& out, const ReportElement* e, int short_form,
                         bool tree_state = true) {
  const SectionColumns<ReportElement>& columns = report_element_columns();
  append_section_columns(out, *e, columns, short_form, " ", 0, ELEMENT_SHOWN_AT);
  std::string shown;
  for (const sstring& name : e->shown) {
    if (!shown.empty()) shown += ',';
    shown += name.c_str();
  }
  append_config_token(out, shown);
  out += ' ';
  append_section_columns(out, *e, columns, short_form, " ", ELEMENT_SHOWN_AT);
  if (tree_state) out += e->expanded ? "expanded " : "collapsed ";
}

// One element line into e; false with the error pending.
bool read_element(thread_struct* ctx, SectionReader& tokens, ReportElement* e) {
  tokens.start_line();
  const SectionColumns<ReportElement>& columns = report_element_columns();
  if (!read_section_columns(tokens, *e, columns, 0, ELEMENT_TYPE_AT)) return false;
  if (e->label == "subview_end") {
    e->end_marker = 1;
    return true;
  }
  if (!read_section_columns(tokens, *e, columns, ELEMENT_TYPE_AT, ELEMENT_TYPE_AT + 1))
    return false;
  // The type's defaults first; the line's values then replace them.
  init_available_elements(e, false, false);
  PROPAGATE(ctx, false);
  sstring shown, state;
  bool ok = read_section_columns(tokens, *e, columns, ELEMENT_TYPE_AT + 1, ELEMENT_SHOWN_AT) &&
            tokens.text(shown);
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
  ok = read_section_columns(tokens, *e, columns, ELEMENT_SHOWN_AT) && tokens.text(state);
  if (!ok) return false;
  e->expanded = state == "expanded";
  return true;
}

// One view header and its elements into view; false with the error pending.
bool read_view(thread_struct* ctx, SectionReader& tokens, View* view) {
  tokens.start_line();
  const SectionColumns<View>& columns = view_table().columns;
  if (!read_section_columns(tokens, *view, columns, 0, 1)) return false;
  if (view->name == "view_end") {
    view->end_marker = 1;
    return true;
  }
  sstring state;
  if (!read_section_columns(tokens, *view, columns, 1) || !tokens.text(state)) return false;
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
    append_section_columns(out, *view, view_table().columns, short_form, "\n    ");
    out += view->expanded ? "expanded\n" : "collapsed\n";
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
  append_section_columns(out, view, view_table().columns, 1, "\n");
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
    RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_INVALID_VI_LAYOUT}", source_description);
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
