// view: views, the view list of the configuration record, the tree editor's
// property changes and the row tables of views and elements (their values in
// the vi section, the editable rows and the property changes). Works on the
// calling context's configuration record; no lock.
#include "reports/view.h"

#include <climits>
#include <cstring>
#include <strings.h>
#include <string>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/section_rows.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "web/response_record.h"

View::View(const View& source)
    : TreeObject(source), owner(source.owner), name(source.name), filter(source.filter) {
  for (const ReportElement* element : source.elements) elements.push_back(new ReportElement(*element));
}

View::~View() {
  for (ReportElement* element : elements) delete element;
}

namespace {

// The type a type-menu label stands for: "field:" + the name of the first
// database field whose view label it is, else the first fixed type whose label
// it is; empty when none.
sstring type_of_label(thread_struct* ctx, const char* value) {
  int count = database_field_count(ctx->globals);
  for (int field = 0; field < count; field++) {
    sstring label = field_view_label(ctx, field);
    PROPAGATE(ctx, sstring());
    if (label == value) return sstring("field:") + database_field_name(ctx, field);
  }
  for (const char* type : REPORT_ELEMENT_TYPES) {
    const char* label = expand_text(ctx, sstring("{SUBVIEW_TYPE_") + type + "}");
    PROPAGATE(ctx, sstring());
    if (strcmp(label, value) == 0) return type;
  }
  return sstring();
}

}  // namespace

void View::set_property(thread_struct* ctx, const char* property, const char* value, int index) {
  std::string_view p = property;
  if (index == -1) {
    set_section_column(*this, view_table().columns, property, value);
    return;
  }
  // A form made for an older state of the list may name an element that is gone.
  if (index < 0 || size_t(index) >= elements.size()) return;
  ReportElement* e = elements[size_t(index)];
  if (p == "toggleviewelement") {
    if (!*value) return;
    init_available_elements(e, false, false);
    PROPAGATE(ctx);
    set_element_shown(e, value, !is_element_shown(e, value));
  } else if (p == "type") {
    // The type menu posts the type's label.
    e->type = type_of_label(ctx, value);
    PROPAGATE(ctx);
    if (e->type.empty()) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    init_available_elements(e, false, false);
  } else if (set_section_column(*e, report_element_columns(), property, value) &&
             p == "sortBy") {
    normalize_sort_order(e);
  }
}

bool has_shown_element(thread_struct* ctx, const View* view) {
  bool online = response_record(ctx).live_output != 0;
  for (const ReportElement* element : view->elements)
    if (online ? element->show : element->show_offline) return true;
  return false;
}

std::vector<TreeObject*>& view_list(config_struct* config) {
  if (!config->views) config->views = new std::vector<TreeObject*>;
  return *config->views;
}

View* view_list_item(config_struct* config, int position) {
  std::vector<TreeObject*>& list = view_list(config);
  if (position < 0 || size_t(position) >= list.size()) return nullptr;
  return static_cast<View*>(list[size_t(position)]);
}

void clear_view_list(thread_struct* ctx) {
  std::vector<TreeObject*>& list = view_list(ctx->config);
  for (TreeObject* view : list) delete view;
  list.clear();
}

bool view_element_shows_field(thread_struct* ctx, const sstring& name, sstring& element_label,
                              sstring& view_name) {
  sstring type = sstring("field:") + name;
  for (TreeObject* item : view_list(ctx->config)) {
    auto* view = static_cast<View*>(item);
    for (const ReportElement* element : view->elements) {
      if (element->type != type) continue;
      element_label = element->label;
      view_name = view->name;
      return true;
    }
  }
  return false;
}

sstring field_view_label(thread_struct* ctx, int field) {
  sstring name = database_field_name(ctx, field);
  PROPAGATE(ctx, sstring());
  sstring variable = sstring("VIEW_LABEL_FOR_FIELD_") + name;
  sstring label;
  if (find_language_variable(ctx, variable.c_str(), label)) {
    const char* expanded = expand_text(ctx, sstring("{") + variable + "}");
    PROPAGATE(ctx, sstring());
    return expanded;
  }
  char* literal = protect_from_expansion(ctx, name.c_str());
  PROPAGATE(ctx, sstring());
  set_language_variable(ctx, "FIELD", literal);
  const char* expanded = expand_text(ctx, "{VIEW_LABEL_FOR_GENERIC_FIELD}");
  PROPAGATE(ctx, sstring());
  return expanded;
}

namespace {

// The option that names the view called name as report pages find it (the
// name in any case, "overview" for the Overview): false when none does, else
// true with its label and the label of its tab. False with the error pending
// on failure.
bool option_naming_view(thread_struct* ctx, const sstring& name, sstring& label, sstring& tab) {
  for (const char* option : {"view_to_send_by_email", "active_statistics_view"}) {
    ConfigCommand* command = find_config_command_ignoring_case(ctx, option, false);
    if (!command || command->arguments.empty()) continue;
    sstring named = command->arguments[0]->text_value();
    if (named == "overview") {
      named = expand_text(ctx, "{OVERVIEW_LABEL}");
      PROPAGATE(ctx, false);
    }
    if (strcasecmp(named.c_str(), name.c_str()) != 0) continue;
    label = option_label(ctx, command);
    PROPAGATE(ctx, false);
    tab = option_tab_label(ctx, command);
    PROPAGATE(ctx, false);
    return true;
  }
  return false;
}

// While the profile mails a view or opens with it, the view stays.
int view_delete_rule(thread_struct* ctx, View& view) {
  sstring label, tab;
  bool named = option_naming_view(ctx, view.name, label, tab);
  PROPAGATE(ctx, 0);
  if (!named) return 1;
  RAISE_ERROR(ctx, "{ERROR_CANT_DELETE_VIEW_OPTION}", view.name, label, tab);
  return 0;
}

// ... and keeps its name: the option would name no view (a change of case
// only still names it).
int view_edit_rule(thread_struct* ctx, const View& view, const View& edited) {
  if (strcasecmp(view.name.c_str(), edited.name.c_str()) == 0) return 1;
  sstring label, tab;
  bool named = option_naming_view(ctx, view.name, label, tab);
  PROPAGATE(ctx, 0);
  if (!named) return 1;
  RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_CANT_RENAME_VIEW_OPTION}", view.name, label,
                 tab);
  return 0;
}

}  // namespace

const SectionTable<View>& view_table() {
  using K = EditableField;
  static const SectionTable<View> table = {{
      {"name", K::Text, &View::name, nullptr, 0, 0},
      {"filter", K::Text, &View::filter, nullptr, 0, 0},
  }, view_delete_rule, nullptr, view_edit_rule};
  return table;
}

const SectionColumns<ReportElement>& report_element_columns() {
  using E = ReportElement;
  using K = EditableField;
  static const SectionColumns<ReportElement> columns = {
      {"name", K::Text, &E::label, nullptr, 0, 0},
      {"type", K::Text, &E::type, nullptr, 0, 0},
      {"filter", K::Text, &E::filter, nullptr, 0, 0},
      {"show", K::Flag, nullptr, &E::show, 0, 0},
      {"showOffline", K::Flag, nullptr, &E::show_offline, 0, 0},
      {"sortBy", K::Text, &E::sort_by, nullptr, 0, 0, false, SectionText::Token},
      {"maxTableRows", K::Integer, nullptr, &E::max_rows, INT_MAX - 1, 0},
      {"maxTableRowsOffline", K::Integer, nullptr, &E::max_rows_offline, INT_MAX - 1, 0},
      {"maxDepthOffline", K::Integer, nullptr, &E::max_depth_offline, INT_MAX - 1, 0},
  };
  return columns;
}

std::vector<EditableField> View::editable_fields(thread_struct*) {
  return section_editable_fields(*this, view_table().columns);
}

std::vector<EditableField> element_editable_fields(const ReportElement* e) {
  return section_editable_fields(*e, report_element_columns());
}
