// tree_editor: see tree_editor.h. The page and the handler find a list and
// its label through one table of the list types; the elements draw their own
// fields through tree_editor_rows.
#include "admin/tree_editor.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/log_filter_editor.h"
#include "admin/option_changes.h"
#include "admin/option_forms.h"
#include "admin/schedule.h"
#include "admin/scheduler_page.h"
#include "admin/tree_editor_rows.h"
#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/section_rows.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/request_values.h"
#include "core/string_ops_imp.h"
#include "core/thread_struct.h"
#include "core/tree_object.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/post_config_setup.h"
#include "database/xref_group.h"
#include "filters/filter_lists.h"
#include "filters/log_filter.h"
#include "reports/gif_files.h"
#include "reports/view.h"
#include "reports/view_info.h"
#include "sources/log_source_info.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_writer.h"

namespace {

struct TreeType {
  const char* type;
  const char* label_key;
  const char* help_topic;  // the documentation topic of the help row; null: none
};

const TreeType TREE_TYPES[] = {
    {"logfield", "TREE_TYPE_LOG_FIELD", "lfi"},
    {"dbfield", "TREE_TYPE_DATABASE_FIELD", "dfi"},
    {"logfilter", "TREE_TYPE_LOG_FILTER", "docs-filters"},
    {"logparsingfilter", "TREE_TYPE_LOG_PARSING_FILTER", "docs-filters"},
    {"scheduledaction", "TREE_TYPE_SCHEDULED_ACTION", nullptr},
    {"view", "TREE_TYPE_VIEW", "vi"},
    {"logsource", "TREE_TYPE_LOG_SOURCE", "lsu"},
};

const TreeType* find_tree_type(std::string_view type) {
  for (const TreeType& row : TREE_TYPES)
    if (type == row.type) return &row;
  return nullptr;
}

// The elements of one list seen as TreeObjects, and the list's own edits; the
// lists keep elements of their own classes.
struct TreeList {
  std::vector<TreeObject*>* objects = nullptr;  // the lists of TreeObject pointers
  std::vector<LogFieldInfo*>* log_fields = nullptr;
  std::vector<DatabaseFieldInfo*>* database_fields = nullptr;
  FieldModel* model = nullptr;  // the owner of database_fields, told of each edit
  // The delete and change rules of the list's section table; the lists
  // without a table (log sources, scheduled actions) allow both.
  int (*delete_rule)(thread_struct* ctx, TreeObject& element) = allowed;
  int (*change_rule)(thread_struct* ctx, TreeObject& element) = allowed;
  // Null: any edit of an element's values is allowed.
  int (*edit_rule)(thread_struct* ctx, TreeObject& element, TreeObject& edited) = nullptr;

  static int allowed(thread_struct*, TreeObject&) { return 1; }

  int size() const {
    if (objects) return int(objects->size());
    if (log_fields) return int(log_fields->size());
    return database_fields ? int(database_fields->size()) : 0;
  }
  TreeObject* at(int i) const {
    if (objects) return (*objects)[size_t(i)];
    if (log_fields) return (*log_fields)[size_t(i)];
    return (*database_fields)[size_t(i)];
  }
  void erase(int i) {
    if (objects) objects->erase(objects->begin() + i);
    if (log_fields) log_fields->erase(log_fields->begin() + i);
    if (database_fields) database_fields->erase(database_fields->begin() + i);
    if (model) model->database_fields_changed();
  }
  template <typename T>
  static void put(std::vector<T*>& list, int i, TreeObject* element) {
    list.insert(list.begin() + i, static_cast<T*>(element));
  }
  // Takes ownership of element, a new element of this list's class.
  void insert(int i, TreeObject* element) {
    if (objects) put(*objects, i, element);
    if (log_fields) put(*log_fields, i, element);
    if (database_fields) put(*database_fields, i, element);
    if (model) model->database_fields_changed();
  }
  void swap_with_next(int i) {
    if (objects) std::swap((*objects)[size_t(i)], (*objects)[size_t(i) + 1]);
    if (log_fields) std::swap((*log_fields)[size_t(i)], (*log_fields)[size_t(i) + 1]);
    if (database_fields)
      std::swap((*database_fields)[size_t(i)], (*database_fields)[size_t(i) + 1]);
    if (model) model->database_fields_changed();
  }
};

// A rule of Table's section for its elements seen as TreeObjects.
template <typename Element, const SectionTable<Element>& (*Table)(),
          int (*SectionTable<Element>::*Rule)(thread_struct*, Element&)>
int section_rule(thread_struct* ctx, TreeObject& element) {
  auto rule = Table().*Rule;
  return !rule || rule(ctx, static_cast<Element&>(element));
}

// The edit rule of Table's section for its elements seen as TreeObjects.
template <typename Element, const SectionTable<Element>& (*Table)()>
int section_edit_rule(thread_struct* ctx, TreeObject& element, TreeObject& edited) {
  auto rule = Table().edit_rule;
  return !rule ||
         rule(ctx, static_cast<const Element&>(element), static_cast<const Element&>(edited));
}

template <typename Element, const SectionTable<Element>& (*Table)()>
void take_section_rules(TreeList& list) {
  list.delete_rule = section_rule<Element, Table, &SectionTable<Element>::delete_rule>;
  list.change_rule = section_rule<Element, Table, &SectionTable<Element>::change_rule>;
  if (Table().edit_rule) list.edit_rule = section_edit_rule<Element, Table>;
}

// The list of type in ctx's records; false with the error pending for a type
// the editor does not know or a list that is not there.
bool find_tree_list(thread_struct* ctx, std::string_view type, TreeList& list) {
  config_struct* config = ctx->config;
  if (type == "logfilter" || type == "logparsingfilter") {
    list.objects = type == "logfilter" ? config->log_filters : config->log_parsing_filters;
    take_section_rules<LogFilter, log_filter_table>(list);
  } else if (type == "logsource") {
    list.objects = config->log_sources;
  } else if (type == "view") {
    list.objects = &view_list(config);
    take_section_rules<View, view_table>(list);
  } else if (type == "logfield") {
    list.log_fields = config->log_fields;
    take_section_rules<LogFieldInfo, log_field_table>(list);
  } else if (type == "dbfield" && field_model_of(ctx)) {
    list.model = field_model_of(ctx);
    list.database_fields = list.model->database_fields;
    take_section_rules<DatabaseFieldInfo, database_field_table>(list);
  } else if (type == "scheduledaction") {
    list.objects = scheduled_actions_being_edited();
  }
  if (list.objects || list.log_fields || list.database_fields) return true;
  if (type == "scheduledaction") {
    // Only the scheduler page lends the list, for the length of its request.
    RAISE_ERROR(ctx, "{ERROR_INTERNAL_MISC}", "the scheduled actions: not being edited");
    return false;
  }
  RAISE_INTERNAL_ERROR(ctx);
  return false;
}

// A decimal number at text (as atol reads one), clamped to int; -1 when text
// holds no digit there.
int number_at(const char* text) {
  if (!text) return -1;
  char* end = nullptr;
  errno = 0;
  long n = strtol(text, &end, 10);
  if (end == text) return -1;
  if (errno == ERANGE || n > INT_MAX || n < INT_MIN) return -1;
  return int(n);
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Records the button named by blank_name (its blanks restored) when it is one
// of this list's; false when it names none.
bool read_button(std::string_view blank_name, std::string_view label, TreeEditorRequest& request) {
  size_t open = blank_name.find('(');
  int number = open == std::string_view::npos
                   ? -1
                   : number_at(std::string(blank_name.substr(open + 1)).c_str());
  bool image_click = ends_with(blank_name, ".x");
  auto named = [&](const char* action) {
    std::string prefix = std::string(action) + " this " + std::string(label) + " (";
    return blank_name.substr(0, prefix.size()) == prefix;
  };
  auto every = [&](const char* action) {
    std::string prefix = std::string(action) + " every " + std::string(label);
    return blank_name.substr(0, prefix.size()) == prefix;
  };
  if (named("delete")) {
    if (image_click) request.delete_index = number;
  } else if (named("lower")) {
    if (!image_click) return true;
    request.lower_index = request.target_index = number;
  } else if (named("duplicate")) {
    // A plain submit button (the create row of a browser without images)
    // counts as well; the ".y" twin of an image click must not count twice.
    if (ends_with(blank_name, ".y")) return true;
    request.duplicate_index = request.target_index = number;
  } else if (named("expand")) {
    if (!image_click) return true;
    request.open_index = request.target_index = number;
  } else if (named("collapse")) {
    if (!image_click) return true;
    request.close_index = request.target_index = number;
  } else if (every("expand")) {
    if (image_click) request.open_all = true;
  } else if (every("collapse")) {
    if (image_click) request.close_all = true;
  } else {
    return false;
  }
  request.action_taken = true;
  return true;
}

const char* secret_clear_prefix() { return "cgionly_clearsecret_"; }

}  // namespace

bool is_tree_editor_type(std::string_view type) { return find_tree_type(type) != nullptr; }

std::string shown_rows_field(std::string_view type) {
  return type == "scheduledaction" ? std::string() : "cgionly_shown_" + std::string(type);
}

bool read_tree_editor_form(thread_struct* ctx, const std::map<sstring, sstring>& form,
                           std::string_view type, std::string_view label,
                           TreeEditorRequest& request) {
  std::string property_prefix = "treevar_" + std::string(type) + "_";
  std::string clear_prefix = secret_clear_prefix() + std::string(type) + "_";
  sstring subview_label;
  if (type == "view") {
    subview_label = get_language_text(ctx, "TREE_TYPE_SUBVIEW");
    PROPAGATE(ctx, false);
  }
  for (const auto& [raw_name, value] : form) {
    std::string name = raw_name.c_str();
    url_decode_in_place(name.data());
    name.resize(strlen(name.c_str()));
    std::string blank_name = name;
    for (char& c : blank_name)
      if (c == '+') c = ' ';
    if (type == "view" && read_subview_button(blank_name, subview_label.c_str(), request.subview)) {
      request.action_taken = true;
      const SubviewRequest& sub = request.subview;
      if (sub.action != SubviewRequest::None && sub.action != SubviewRequest::Delete) {
        request.target_index = sub.view;
        request.target_subindex = sub.element;
      }
      continue;
    }
    if (read_button(blank_name, label, request)) continue;
    if (name.compare(0, clear_prefix.size(), clear_prefix) == 0) {
      if (value == "t" || value == "true" || value == "on")
        request.cleared.push_back(name.substr(clear_prefix.size()));
      continue;
    }
    if (name.compare(0, property_prefix.size(), property_prefix) != 0) continue;
    size_t start = property_prefix.size();
    size_t third = name.find('_', start);
    if (third == std::string::npos) {
      RAISE_INTERNAL_ERROR(ctx);
      return false;
    }
    TreeEditorRequest::Property property;
    property.name = name.substr(start, third - start);
    size_t last = name.rfind('_');
    property.index = number_at(name.c_str() + last + 1);
    size_t comma = name.find(',', last);
    if (comma != std::string::npos) property.subindex = number_at(name.c_str() + comma + 1);
    property.value = value;
    request.properties.push_back(std::move(property));
  }
  return true;
}

TreeObject* create_tree_object(thread_struct* ctx, std::string_view type) {
  if (type == "logfield") return new LogFieldInfo(ctx->globals, ctx->config);
  if (type == "dbfield") return new DatabaseFieldInfo(ctx->globals, ctx->config);
  if (type == "logfilter") return new LogFilter();
  if (type == "logparsingfilter") {
    auto* filter = new LogFilter();
    filter->parsing_list = 1;
    return filter;
  }
  if (type == "view") return new View(ctx);
  if (type == "logsource") return new LogSourceInfo();
  if (type == "scheduledaction") return new ScheduledItem();
  RAISE_INTERNAL_ERROR(ctx);
  return nullptr;
}

namespace {

// The language label of type; error pending on failure.
sstring tree_label(thread_struct* ctx, const TreeType& type) {
  return get_language_text(ctx, type.label_key);
}

}  // namespace

void write_image_button(thread_struct* ctx, const std::string& name, const char* image,
                        const char* alternative) {
  sstring picture = server_picture_url(ctx, image);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<input type=\"image\""), html::attribute("name", name),
             html::raw(" border=\"0\" width=\"14\" height=\"12\""),
             html::attribute("src", picture),
             html::attribute("alt", alternative), html::attribute("title", name), html::raw(">"));
}

void write_spacers(thread_struct* ctx, int count) {
  sstring blank = server_picture_url(ctx, "blank.gif");
  PROPAGATE(ctx);
  for (int i = 0; i < count; i++)
    write_html(ctx, html::raw("<img"), html::attribute("src", blank),
               html::raw(" width=\"14\" height=\"12\" alt=\"\">"));
}

namespace {

std::string button_name(const char* action, const sstring& label, int index) {
  return std::string(action) + " this " + label.c_str() + " (" + std::to_string(index) + ")";
}

// What an edit of a row changes, as text: its editable values (a view: its
// name, filter and report elements), not whether the editor shows it open.
std::string row_text(thread_struct* ctx, std::string_view type, TreeObject& element) {
  if (type == "view") return view_row_text(static_cast<View&>(element));
  std::vector<EditableField> fields = element.editable_fields(ctx);
  PROPAGATE(ctx, std::string());
  std::string text;
  for (const EditableField& field : fields) {
    bool chosen = field.kind == EditableField::Choice && field.chosen >= 0 &&
                  size_t(field.chosen) < field.choices.size();
    text += std::string(field.name) + "=" + (chosen ? field.choices[size_t(field.chosen)] : field.value) + "\n";
  }
  return text;
}

// The pictures the instructions name ({X_GIF} ...), as the buttons show them.
void set_button_picture_variables(thread_struct* ctx) {
  const char* pictures[][2] = {{"X_GIF", "x.gif"},
                               {"LOWER_GIF", "lower.gif"},
                               {"DUPLICATE_GIF", "duplicate.gif"},
                               {"RIGHT_GIF", "right14.gif"}};
  for (const auto& [variable, file] : pictures) {
    sstring picture = server_picture_url(ctx, file);
    PROPAGATE(ctx);
    std::string tag = html_string(html::raw("<img"), html::attribute("src", picture),
                                  html::raw(" width=\"14\" height=\"12\" alt=\"\">"));
    const char* literal = protect_from_expansion(ctx, tag.c_str());
    PROPAGATE(ctx);
    set_language_variable(ctx, variable, literal);
    PROPAGATE(ctx);
  }
}

void write_expanded_row_text(thread_struct* ctx, const sstring& label, const char* key) {
  set_language_variable(ctx, "OBJECTNAME", label);
  PROPAGATE(ctx);
  write_expanded_text(ctx, key);
  PROPAGATE(ctx);
}

// The help icons beside the parts of an open filter: the filter options'.
void write_filter_help_icons(thread_struct* ctx) { write_help_icons(ctx, "lf", ""); }

// The element's own part of its row; error pending on failure.
void write_element(thread_struct* ctx, std::string_view type, TreeObject& element, int index) {
  if (type == "logfield" || type == "dbfield") {
    std::string out;
    if (type == "logfield")
      append_log_field_editor_rows(ctx, static_cast<LogFieldInfo&>(element), index, out);
    else
      append_database_field_editor_rows(ctx, static_cast<DatabaseFieldInfo&>(element), index, out);
    PROPAGATE(ctx);
    append_to_response(ctx, out.c_str());
    return;
  }
  if (type == "logsource") {
    write_html(ctx, html::raw("</td><td>"));
    write_log_source_editor_rows(ctx, static_cast<LogSourceInfo&>(element), index);
    PROPAGATE(ctx);
    return;
  }
  if (type == "scheduledaction") {
    write_scheduled_action_row(ctx, element, index);
    PROPAGATE(ctx);
    return;
  }
  if (type == "view") {
    write_view_editor_rows(ctx, static_cast<View&>(element), index);
    return;
  }
  write_log_filter_editor(ctx, static_cast<LogFilter&>(element), type, index,
                          write_filter_help_icons);
}

}  // namespace

void write_tree_editor_page(thread_struct* ctx, std::string_view type_name) {
  const TreeType* type = find_tree_type(type_name);
  if (!type) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  TreeList list;
  if (!find_tree_list(ctx, type_name, list)) return;
  sstring label = tree_label(ctx, *type);
  PROPAGATE(ctx);
  if (type_name == "logfield") {
    write_expanded_between(ctx, html::raw(""), "{LOG_FIELD_EDITOR_NOTE}", html::raw("<p>\n"));
    PROPAGATE(ctx);
  }
  bool compact = type_name == "logsource" && list.size() == 1;
  int count = list.size();
  if (!compact) {
    write_html(ctx, html::raw("<table border=\"0\" width=\"100%\" align=\"center\" "
                              "cellspacing=\"0\">\n<tr><td colspan=\"3\" align=\"left\" "
                              "bgcolor=\"#ffffc0\">\n&nbsp;&nbsp;&nbsp;&nbsp;"));
    set_button_picture_variables(ctx);
    PROPAGATE(ctx);
    write_expanded_row_text(ctx, label,
                            count ? "{TREE_EDITOR_INSTRUCTIONS}"
                                  : "{TREE_EDITOR_INSTRUCTIONS_CREATE_ONLY}");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td></tr>\n<tr><td bgcolor=\"#ffffc0\" width=\"5\"></td>\n"
                              "<td width=\"99%\">\n"));
  }
  bool filters = type_name == "logfilter" || type_name == "logparsingfilter";
  write_html(ctx, filters ? html::raw("<table border=\"0\" cellpadding=\"3\">")
                          : html::raw("<table border=\"0\">"));
  if (!compact && count) {
    const char* actions[][3] = {{"expand", "rright.gif", "{TREE_EDITOR_EXPAND_ALL}"},
                                {"collapse", "ddown.gif", "{TREE_EDITOR_COLLAPSE_ALL}"}};
    for (const auto& action : actions) {
      write_html(ctx, html::raw("<tr><td valign=\"top\">\n"));
      write_spacers(ctx, 3);
      write_image_button(ctx, std::string(action[0]) + " every " + label.c_str(), action[1],
                         action[0]);
      write_html(ctx, html::raw("\n</td><td>\n"));
      write_expanded_row_text(ctx, label, action[2]);
      PROPAGATE(ctx);
      write_html(ctx, html::raw("</td></tr>\n"));
    }
  }
  if (type->help_topic && !compact) {
    write_html(ctx, html::raw("<tr><td valign=\"top\">\n"));
    write_spacers(ctx, 3);
    write_html(ctx, html::raw("<a"),
               html::attribute("href", std::string(script_name(ctx)) + "?ho+" + type->help_topic),
               html::raw(" target=\"brindle_docs\"><b>i</b></a></td><td>\n"));
    write_expanded_text(ctx, "{TREE_HELP_LABEL}");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td></tr>\n"));
  }
  if (!compact) write_html(ctx, html::raw("<tr><td valign=\"top\"><br></td></tr>\n"));
  int create_index = 0;
  for (int i = 0; i < count; i++) {
    TreeObject& element = *list.at(i);
    write_html(ctx, html::raw("<tr>\n<td valign=\"top\" nowrap>\n"));
    int changeable = list.change_rule(ctx, element);
    PROPAGATE(ctx);
    if (!changeable) {
      if (!compact) write_spacers(ctx, 4);
    } else if (!compact) {
      write_image_button(ctx, button_name("delete", label, i), "x.gif", "x");
      if (i == count - 1) write_spacers(ctx, 1);
      else write_image_button(ctx, button_name("lower", label, i), "lower.gif", "v");
      write_image_button(ctx, button_name("duplicate", label, i), "duplicate.gif", "+");
      const RequestRecord& request = request_record(ctx);
      if (i == request.tree_target_index && request.tree_target_subindex == -1)
        write_html(ctx, html::raw("<a name=\"target\"></a>"));
      write_image_button(ctx, button_name(element.expanded ? "collapse" : "expand", label, i),
                         element.expanded ? "down14.gif" : "right14.gif",
                         element.expanded ? "-" : ">");
      create_index = i;
    }
    write_element(ctx, type_name, element, i);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td></tr>\n"));
  }
  if (std::string field = shown_rows_field(type_name); !field.empty()) {
    ShownTexts rows;
    for (int i = 0; i < count; i++) {
      rows.emplace_back(std::to_string(i), row_text(ctx, type_name, *list.at(i)));
      PROPAGATE(ctx);
    }
    write_shown_field(ctx, field.c_str(), rows);
  }
  if (filters) {
    write_html(ctx, html::raw("<tr><td valign=\"top\">\n"));
    write_spacers(ctx, 4);
    write_html(ctx, html::raw("</td><td>\n"));
    write_expanded_text(ctx, "{TREE_EDITOR_FINAL_FILTER}\n");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td></tr>\n"));
  }
  if (!compact) {
    write_html(ctx, html::raw("<tr><td valign=\"top\"><br>\n"));
    write_spacers(ctx, 2);
    write_image_button(ctx, button_name("duplicate", label, create_index), "duplicate.gif", "+");
    write_spacers(ctx, 1);
    write_html(ctx, html::raw("</td><td><br>\n"));
    write_expanded_row_text(ctx, label, "{TREE_EDITOR_CREATE}");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td></tr>\n"));
  }
  write_html(ctx, html::raw("</table> <!-- end of tree items table -->\n"));
  if (!compact)
    write_html(ctx, html::raw("</td>\n<td bgcolor=\"#ffffc0\" width=\"5\"></td>\n</tr>\n"
                              "<tr><td colspan=\"3\" bgcolor=\"#ffffc0\" height=\"5\"></td></tr>\n"
                              "</table> <!-- end of tree total table -->\n"));
}

namespace {

// Sets the posted properties of row index on element; a secret posted empty
// keeps its stored value unless its clear box was ticked.
void apply_row_properties(thread_struct* ctx, std::string_view type, TreeObject& element,
                          int index, const TreeEditorRequest& request) {
  for (const TreeEditorRequest::Property& property : request.properties) {
    if (property.index != index) continue;
    if (property.value.empty()) {
      std::vector<EditableField> fields = element.editable_fields(ctx);
      PROPAGATE(ctx);
      bool secret = false;
      for (const EditableField& field : fields)
        if (field.kind == EditableField::Secret && property.name == field.name) secret = true;
      std::string clear = property.name + "_" + std::to_string(property.index);
      bool cleared = false;
      for (const std::string& name : request.cleared) cleared |= name == clear;
      if (secret && !cleared) continue;
    }
    if (type == "logsource")
      static_cast<LogSourceInfo&>(element).set_property(ctx, property.name.c_str(), property.value);
    else
      element.set_property(ctx, property.name.c_str(), property.value.c_str(), property.subindex);
    PROPAGATE(ctx);
  }
}

// The rows the request sets properties of, each once.
std::vector<int> rows_with_properties(const TreeList& list, const TreeEditorRequest& request) {
  std::vector<int> rows;
  for (const TreeEditorRequest::Property& property : request.properties)
    if (property.index >= 0 && property.index < list.size() &&
        std::find(rows.begin(), rows.end(), property.index) == rows.end())
      rows.push_back(property.index);
  return rows;
}

// The posted properties of the rows in turn. Under the rule of shown rows a
// row the form did not change keeps what it holds now, and the request is
// refused (false, 409 pending) when it changes a row someone else changed
// since the form was shown; the list's edit rule refuses an edit the same
// way. A refused request changes nothing.
bool apply_properties(thread_struct* ctx, std::string_view type, const sstring& label,
                      TreeList& list, const TreeEditorRequest& request,
                      const ShownDigests* shown) {
  std::vector<int> rows = rows_with_properties(list, request);
  std::vector<int> applied;
  for (int i : rows) {
    TreeObject& element = *list.at(i);
    if (!shown && !list.edit_rule) {
      applied.push_back(i);
      continue;
    }
    std::unique_ptr<TreeObject> probe(element.clone());
    if (!probe) {
      RAISE_INTERNAL_ERROR(ctx);
      return false;
    }
    apply_row_properties(ctx, type, *probe, i, request);
    PROPAGATE(ctx, false);
    if (list.edit_rule && !list.edit_rule(ctx, element, *probe)) {
      if (!ctx->error_pending) RAISE_INTERNAL_ERROR(ctx);
      return false;
    }
    if (!shown) {
      applied.push_back(i);
      continue;
    }
    std::string now = row_text(ctx, type, element);
    PROPAGATE(ctx, false);
    std::string posted = row_text(ctx, type, *probe);
    PROPAGATE(ctx, false);
    auto seen = shown->find(std::to_string(i));
    ShownEntryChange change =
        shown_entry_change(ctx, now, posted, seen == shown->end() ? nullptr : &seen->second);
    if (change == ShownEntryChange::Refuse) {
      refuse_changed_meanwhile(ctx, "{ERROR_ROW_CHANGED_MEANWHILE}",
                               std::string(label.c_str()) + " " + std::to_string(i + 1));
      return false;
    }
    // Values the same as now are set again: setting them has effects of its own.
    if (change == ShownEntryChange::Apply || posted == now) applied.push_back(i);
  }
  for (int i : applied) {
    apply_row_properties(ctx, type, *list.at(i), i, request);
    PROPAGATE(ctx, false);
  }
  return true;
}

// Under the rule of shown rows: false with 409 pending when a delete, move or
// duplicate names a row that is no longer the one the form showed there.
bool moved_rows_as_shown(thread_struct* ctx, std::string_view type, const sstring& label,
                         TreeList& list, const TreeEditorRequest& request,
                         const ShownDigests& shown) {
  std::vector<int> rows = {request.delete_index, request.duplicate_index, request.lower_index};
  if (request.lower_index >= 0) rows.push_back(request.lower_index + 1);
  const SubviewRequest& sub = request.subview;
  if (sub.action == SubviewRequest::Delete || sub.action == SubviewRequest::Lower ||
      sub.action == SubviewRequest::Duplicate)
    rows.push_back(sub.view);
  for (int i : rows) {
    if (i < 0 || i >= list.size()) continue;
    std::string now = row_text(ctx, type, *list.at(i));
    PROPAGATE(ctx, false);
    auto seen = shown.find(std::to_string(i));
    if (seen != shown.end() && shown_digest(ctx, now) == seen->second) continue;
    refuse_changed_meanwhile(ctx, "{ERROR_ROW_CHANGED_MEANWHILE}",
                             std::string(label.c_str()) + " " + std::to_string(i + 1));
    return false;
  }
  return true;
}

// The names of the database fields when list is theirs, else none.
std::vector<sstring> database_field_names(const TreeList& list) {
  std::vector<sstring> names;
  if (list.database_fields)
    for (const DatabaseFieldInfo* field : *list.database_fields) names.push_back(field->name);
  return names;
}

// The one delete, move or duplicate of the request, and its open and close
// actions. Error pending when a delete is refused or a copy cannot be made.
void apply_actions(thread_struct* ctx, TreeList& list, const TreeEditorRequest& request) {
  int count = list.size();
  for (int i = 0; i < count; i++) {
    TreeObject* element = list.at(i);
    if (request.delete_index == i) {
      if (!list.delete_rule(ctx, *element)) {
        if (!ctx->error_pending) RAISE_INTERNAL_ERROR(ctx);
        return;
      }
      list.erase(i);
      delete element;
      return;
    }
    if (request.lower_index == i) {
      if (i + 1 < count) list.swap_with_next(i);
      return;
    }
    if (request.duplicate_index == i) {
      TreeObject* copy = element->clone();
      if (!copy) {
        RAISE_INTERNAL_ERROR(ctx);
        return;
      }
      element->expanded = 1;
      copy->after_duplicate(ctx);
      if (ctx->error_pending) {
        delete copy;
        PROPAGATE(ctx);
      }
      list.insert(i, copy);
      return;
    }
    if (request.open_index == i || request.open_all) {
      element->expanded = 1;
      if (!request.open_all) return;
    }
    if (request.close_index == i || request.close_all) {
      element->expanded = 0;
      if (!request.close_all) return;
    }
  }
}

}  // namespace

bool apply_tree_editor_form(thread_struct* ctx, std::string_view type_name) {
  const TreeType* type = find_tree_type(type_name);
  if (!type) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  TreeList list;
  if (!find_tree_list(ctx, type_name, list)) return false;
  sstring label = tree_label(ctx, *type);
  PROPAGATE(ctx, false);
  TreeEditorRequest request;
  if (!read_tree_editor_form(ctx, request_record(ctx).form_values, type_name, label.c_str(),
                             request))
    return false;
  ShownDigests shown;
  std::string field = shown_rows_field(type_name);
  bool by_rows = !field.empty() && read_shown_field(ctx, field.c_str(), shown);
  if (by_rows && !moved_rows_as_shown(ctx, type_name, label, list, request, shown)) return false;
  // Every posted text of a filter is turned back from its label into its
  // keyword: the labels are read once for the whole form.
  std::optional<FilterKeywordLabelsScope> filter_labels;
  if (type_name == "logfilter" || type_name == "logparsingfilter") {
    filter_labels.emplace(ctx);
    PROPAGATE(ctx, false);
  }
  if (!apply_properties(ctx, type_name, label, list, request, by_rows ? &shown : nullptr))
    return false;
  filter_labels.reset();
  if (request.action_taken) {
    request_record(ctx).tree_action_taken = 1;
    request_record(ctx).tree_target_index = request.target_index;
    request_record(ctx).tree_target_subindex = request.target_subindex;
  }
  // The report elements first, with the indices of the page submitted.
  if (type_name == "view") apply_subview_request(ctx, request.subview);
  std::vector<sstring> names_before = database_field_names(list);
  apply_actions(ctx, list, request);
  PROPAGATE(ctx, false);
  if (list.size() == 0 && request.duplicate_index == 0) {
    TreeObject* element = create_tree_object(ctx, type_name);
    PROPAGATE(ctx, false);
    list.insert(0, element);
  }
  if (type_name == "logfield" || type_name == "dbfield") {
    invalidate_database_field_indices(ctx);
    PROPAGATE(ctx, false);
  }
  std::vector<sstring> names_now = database_field_names(list);
  if (names_now != names_before) {
    // The cross-reference groups name their fields, as the profile file
    // keeps them: each holds the first field now of each name it held, and
    // loses a field only when none of its name is left.
    std::vector<int> new_number;
    for (const sstring& name : names_before) {
      auto found = std::find(names_now.begin(), names_now.end(), name);
      new_number.push_back(found == names_now.end() ? -1 : int(found - names_now.begin()));
    }
    map_standard_database_fields(ctx);
    PROPAGATE(ctx, false);
    renumber_xref_groups(ctx, new_number);
    PROPAGATE(ctx, false);
  }
  return true;
}
