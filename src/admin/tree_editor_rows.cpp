// The tree editor's rows: each element's editable fields laid out by kind
// (text, number, choice, check box) with the labels of its list. Values go
// through the HTML writer; labels are language texts of this program. No
// shared state.
#include "admin/tree_editor_rows.h"

#include <string>
#include <utility>
#include <vector>

#include "config/config_struct.h"
#include "config/section_rows.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "core/tree_object.h"
#include "core/utilities.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/xref_group.h"
#include "sources/log_source_info.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

// How one field of a list is shown: the markup before its label, the label (a
// template), and the markup after it up to the form field's name (the start
// of the input or select tag); a check box has only its label.
struct FieldLayout {
  // Compared by content with EditableField::name in layout_of, so it must spell the property
  // exactly as the element does.
  const char* property;
  html::Raw open;
  const char* label;
  // Ends inside an open tag with a trailing space, because append_field_row adds "name=" and the
  // field name straight after it.
  html::Raw input;
};

// The order of these rows has no effect on the page: append_field_table follows the element's own
// field list and only looks rows up here. The three check boxes leave open and input empty since
// append_field_row writes their markup itself.
constexpr FieldLayout LOG_FIELD_LAYOUT[] = {
    {"name", html::raw("<tr><td>"), "{LOG_FIELD_NAME_LABEL}",
     html::raw(":</td><td><input type=text ")},
    {"type", html::raw("<tr><td align=right>"), "Type", html::raw(":</td><td><select ")},
    {"index", html::raw("<tr><td>"), "{LOG_FIELD_INDEX_LABEL}",
     html::raw(":</td><td><input type=text size=3 ")},
    {"subindex", html::raw("<tr><td>"), "{LOG_FIELD_SUBINDEX_LABEL}",
     html::raw(":</td><td><input type=text size=3 ")},
    {"hierarchyDividers", html::raw("<tr><td>"), "{LOG_FIELD_HIERARCHY_DIVIDERS_LABEL}",
     html::raw(":</td><td><input type=text ")},
    {"leftToRightHierarchy", html::raw(""), "{LOG_FIELD_LEFT_RIGHT_LABEL}", html::raw("")},
    {"leadingDivider", html::raw(""), "{LOG_FIELD_LEADING_DIVIDER_LABEL}", html::raw("")},
    {"caseSensitive", html::raw(""), "{LOG_FIELD_CASE_SENSITIVE_LABEL}", html::raw("")},
};

// The tag opened here has to agree with the kind the element reports. "name" opens a select, so it
// must arrive as a Choice; the two rows with size=3 open a text input and need a kind that ends an
// input tag.
constexpr FieldLayout DATABASE_FIELD_LAYOUT[] = {
    {"name", html::raw("<tr><td>"), "{BASED_ON_LOG_FIELD}", html::raw(":</td>\n<td><select  ")},
    {"suppressTop", html::raw("<tr><td>"), "{SUPPRESS_ABOVE_LABEL}",
     html::raw(":</td><td><input type=text size=3 ")},
    {"suppressBottom", html::raw("<tr><td>"), "{SUPPRESS_BELOW_LABEL}",
     html::raw(":</td><td><input type=text size=3 ")},
    {"includeBottom", html::raw(""), "{INCLUDE_LEAVES_LABEL}", html::raw("")},
};

// What layout_of returns when nothing matches. It opens no row and no tag, so a property that is
// not a check box needs a row of its own in the table.
constexpr FieldLayout NO_LAYOUT = {"", html::raw(""), "", html::raw("")};

// Takes the table by reference to an array, so N is deduced and the loop covers the whole table
// without a separate count. The result refers to a constant at namespace scope and stays valid
// after the call.
template <size_t N>
const FieldLayout& layout_of(const FieldLayout (&layout)[N], const char* property) {
  for (const FieldLayout& row : layout)
    if (std::string_view(row.property) == property) return row;
  return NO_LAYOUT;
}

// Appends the expansion as it stands, without escaping, so text has to be a template of this
// program and not a stored value. The error check comes before the append, which leaves out
// unchanged on failure.
bool append_expanded(thread_struct* ctx, std::string& out, const char* text) {
  const char* expanded = expand_text(ctx, text);
  PROPAGATE(ctx, false);
  out += expanded;
  return true;
}

// The shown label of a choice's entry; the error pending on failure.
using ChoiceLabel = std::string (*)(thread_struct* ctx, const std::string& entry);

// Builds the language key from the stored word: abc asks for {LOG_FIELD_TYPE_abc}. The word must
// therefore be one that the language texts have an entry for.
std::string log_field_type_label(thread_struct* ctx, const std::string& word) {
  const char* label = expand_text(ctx, sstring("{LOG_FIELD_TYPE_") + word.c_str() + "}");
  PROPAGATE(ctx, std::string());
  return label;
}

// For choices that are names already and need no translation. The unused context keeps the
// signature equal to ChoiceLabel, so that append_field_row can call either function.
std::string entry_as_label(thread_struct*, const std::string& entry) { return entry; }

// The form field's name, treevar_<list>_<property>_<item>: fixed words and a
// number, so it needs no quotes.
void append_field_name(std::string& out, const char* list, const EditableField& field, int item) {
  // For list "logfield", property "index" and item 3 this gives treevar_logfield_index_3. A
  // property name containing a space would break the unquoted attribute.
  append_html(out, html::raw("treevar_"), html::text(list), html::raw("_"),
              html::text(field.name), html::raw("_"), html::number(item));
}

// One field of a log or database field as its table row; false with the error
// pending.
bool append_field_row(thread_struct* ctx, std::string& out, const char* list, int item,
                      const EditableField& field, const FieldLayout& layout,
                      ChoiceLabel label_of) {
  // Handled before the common path because the box comes ahead of its label, while the other kinds
  // put the label first. A browser posts nothing for a cleared box, so the hidden input is what
  // makes the property arrive at all; a ticked box posts false and then true, in page order.
  if (field.kind == EditableField::Flag) {
    // A hidden "false" and the box posting "true".
    append_html(out, html::raw("<tr><td></td><td>\n<input type=hidden name="));
    append_field_name(out, list, field, item);
    append_html(out, html::raw(" value=false>\n<input type=checkbox value=true name="));
    append_field_name(out, list, field, item);
    // Only the exact text "true" ticks the box; another value, or an empty one, leaves it clear.
    append_html(out, html::raw(" "), html::raw_if(field.value == "true", "checked"),
                html::raw(">\n"));
    if (!append_expanded(ctx, out, layout.label)) return false;
    append_html(out, html::raw("</td></tr>\n"));
    return true;
  }
  // From here the input or select tag stays open past the field name, and each branch of the
  // switch has to close it along with the cell and the row.
  append_html(out, layout.open);
  if (!append_expanded(ctx, out, layout.label)) return false;
  append_html(out, layout.input, html::raw("name="));
  append_field_name(out, list, field, item);
  switch (field.kind) {
    // The value is written without quotes, which suits a plain number; a value with a space in it
    // would be cut off at the space.
    case EditableField::Integer:
      append_html(out, html::raw(" value="), html::text(field.value), html::raw(">\n</td></tr>\n"));
      break;
    case EditableField::Choice:
      append_html(out, html::raw(">\n"));
      // The options have no value attribute, so the browser posts the label shown. For log field
      // types that is the language text and not the stored word. A chosen index outside the list
      // marks no option.
      for (size_t k = 0; k < field.choices.size(); k++) {
        std::string label = label_of(ctx, field.choices[k]);
        PROPAGATE(ctx, false);
        append_html(out, int(k) == field.chosen ? html::raw("  <option selected> ")
                                                : html::raw("  <option> "),
                    html::text(label), html::raw("\n"));
      }
      append_html(out, html::raw("</select></td></tr>\n"));
      break;
    // Text goes through html::attribute and not bare like the number above, since it may contain
    // spaces.
    default:
      append_html(out, html::attribute("value", field.value), html::raw(">\n</td></tr>\n"));
      break;
  }
  return true;
}

// Stops at the first row that fails, leaving the table in out unfinished. Callers have to look at
// the pending error before they use out.
template <size_t N>
void append_field_table(thread_struct* ctx, std::string& out, const char* list, int item,
                        const std::vector<EditableField>& fields, const FieldLayout (&layout)[N],
                        ChoiceLabel label_of) {
  // Starts by closing a cell, so the caller must already have opened the row and its first cell.
  append_html(out, html::raw("</td><td bgcolor=#f0f0f0>\n<table border=0 cellspacing=0 cellpadding=0>\n"));
  for (const EditableField& field : fields)
    if (!append_field_row(ctx, out, list, item, field, layout_of(layout, field.name), label_of))
      return;
  append_html(out, html::raw("</table>\n"));
}

// Log sources: where a field of a kind of source gets its label and example.
struct SourceFieldLayout {
  const char* type;  // null: any kind
  const char* property;
  const char* label;
  const char* example;  // null: none
};

// A row with a type limits its property to that kind of source: an "http" source gets a hostname
// but finds no row for pathname. The first match wins, so a row for one kind has to stand before a
// null row of the same property.
const SourceFieldLayout LOG_SOURCE_LAYOUT[] = {
    {"local", "pathname", "{LOG_SOURCE_PATHNAME_LABEL}", "{LOG_SOURCE_LOCAL_EXAMPLE}"},
    {"ftp", "pathname", "{LOG_SOURCE_PATHNAME_LABEL}", "{LOG_SOURCE_FTP_PATHNAME_EXAMPLE}"},
    {"ftp", "hostname", "{LOG_SOURCE_FTP_HOSTNAME_LABEL}", "{LOG_SOURCE_FTP_HOST_EXAMPLE}"},
    {"http", "hostname", "{LOG_SOURCE_HTTP_HOSTNAME_LABEL}", "{LOG_SOURCE_HTTP_EXAMPLE}"},
    {nullptr, "username", "{LOG_SOURCE_USERNAME_LABEL}", nullptr},
    {nullptr, "password", "{LOG_SOURCE_PASSWORD_LABEL}", nullptr},
    {nullptr, "command", "{LOG_SOURCE_COMMAND_LABEL}", "{LOG_SOURCE_COMMAND_EXAMPLE}"},
    {nullptr, "recurse", "{LOG_SOURCE_RECURSE_LABEL}", nullptr},
    {nullptr, "regexp", "{LOG_SOURCE_REGEXP_LABEL}", nullptr},
};

// Null means that the property is not shown for this kind of source, and
// write_log_source_editor_rows then skips the field.
const SourceFieldLayout* source_layout(const sstring& type, const char* property) {
  for (const SourceFieldLayout& row : LOG_SOURCE_LAYOUT)
    if ((!row.type || type == row.type) && std::string_view(row.property) == property) return &row;
  return nullptr;
}

// The same pattern as append_field_name with the list fixed: property "pathname" and index 2 give
// treevar_logsource_pathname_2.
std::string source_field_name(const char* property, int index) {
  return std::string("treevar_logsource_") + property + "_" + std::to_string(index);
}

// Leaves the last cell and its row open on both paths, so that the caller can put the browse
// button beside the input before closing them.
void write_source_text_row(thread_struct* ctx, const SourceFieldLayout& layout,
                           const EditableField& field, int index) {
  write_html(ctx, html::raw("<tr><td>"));
  write_expanded_text(ctx, layout.label);
  PROPAGATE(ctx);
  if (layout.example) {
    write_html(ctx, html::raw(" <small>"));
    write_expanded_text(ctx, layout.example);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</small>"));
  }
  if (field.kind == EditableField::Secret) {
    // A stored password never goes back to a browser: posted empty, it is
    // kept unless the box beside it asks to clear it.
    write_html(ctx, html::raw("</td><td><input type=\"password\" size=\"60\""),
               html::attribute("name", source_field_name(field.name, index)),
               html::raw(" value=\"\" autocomplete=\"new-password\"> <label><input "
                         "type=\"checkbox\" value=\"t\""),
               html::attribute("name", "cgionly_clearsecret_logsource_" +
                                           std::string(field.name) + "_" + std::to_string(index)),
               html::raw("> clear</label>"));
    // Leaves before the common input below, which would write field.value into the page.
    return;
  }
  write_html(ctx, html::raw("</td><td><input type=\"text\" size=\"60\""),
             html::attribute("name", source_field_name(field.name, index)),
             html::attribute("value", field.value), html::raw(">"));
}

// Unlike the text row, this one closes its own row, so the caller must add nothing after it.
void write_source_check_box(thread_struct* ctx, const SourceFieldLayout& layout,
                            const EditableField& field, int index) {
  // The hidden input and the box must share one name, so that a cleared box still posts "false"
  // for the same property.
  std::string name = source_field_name(field.name, index);
  write_html(ctx, html::raw("<tr><td colspan=\"2\"><input type=\"hidden\""),
             html::attribute("name", name), html::raw(" value=\"false\"><input type=\"checkbox\""),
             html::attribute("name", name), html::raw(" value=\"true\""));
  // Written while the input tag is still open; the ">" that ends the tag follows in the next
  // write.
  if (field.value == "true") write_html(ctx, html::raw(" checked"));
  write_html(ctx, html::raw("> "));
  write_expanded_text(ctx, layout.label);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr>\n"));
}

// The kind of source as a select that submits the form when it changes.
// Both pages that hold the log source editor (the options page and the
// wizard's log source page) define changeLogSourceType, which posts their form.
void write_source_kind_row(thread_struct* ctx, const EditableField& kind, int index) {
  // Opens an outer table and an inner one and closes neither. The field rows go into the inner
  // table, and the last write of write_log_source_editor_rows closes both.
  write_html(ctx, html::raw("<table><tr><td bgcolor=\"#f0f0f0\"><table>\n<tr><td>"));
  write_expanded_text(ctx, "{LOG_SOURCE_TYPE_LABEL}");
  PROPAGATE(ctx);
  // The script receives the position of the chosen option and not its text, so the order of
  // kind.choices is part of what the two sides agree on.
  write_html(ctx, html::raw("</td><td><select"),
             html::attribute("name", source_field_name("type", index)),
             html::raw(" onchange=\"changeLogSourceType(this.selectedIndex);\">"));
  for (size_t k = 0; k < kind.choices.size(); k++) {
    const char* label =
        expand_text(ctx, log_source_kind_text_key("{LOG_SOURCE_TYPE_", kind.choices[k].c_str()));
    PROPAGATE(ctx);
    write_html(ctx, int(k) == kind.chosen ? html::raw("<option selected>") : html::raw("<option>"),
               html::text(label), html::raw("</option>"));
  }
  write_html(ctx, html::raw("</select></td></tr>\n"));
}

}  // namespace

void append_log_field_editor_rows(thread_struct* ctx, LogFieldInfo& field, int item,
                                  std::string& out) {
  // Asked before the expanded flag, so a field without a change rule stays one line even if it is
  // marked as open.
  if (!log_field_table().change_rule(ctx, field)) {
    append_html(out, html::raw("</td><td>"), html::text(field.name), html::raw(" (derived)\n"));
    return;
  }
  if (!field.expanded) {
    append_html(out, html::raw("</td><td><b>"), html::text(field.name), html::raw("</b>\n"));
    return;
  }
  std::vector<EditableField> fields = field.editable_fields(ctx);
  PROPAGATE(ctx);
  // "logfield" becomes part of each posted field name, as in treevar_logfield_name_0, so it has to
  // match what the code reading the form expects.
  append_field_table(ctx, out, "logfield", item, fields, LOG_FIELD_LAYOUT, log_field_type_label);
}

void append_database_field_editor_rows(thread_struct* ctx, DatabaseFieldInfo& field, int item,
                                       std::string& out) {
  if (!field.expanded) {
    append_html(out, html::raw("</td><td><b>"), html::text(field.name), html::raw("</b>\n"));
    sstring visitor_name = get_language_text(ctx, "FIELD_NAME_visitor id");
    PROPAGATE(ctx);
    // The note appears whether the field bears the internal name or its translation in the current
    // language.
    if (field.name == "visitor id" || field.name == visitor_name) {
      if (!append_expanded(ctx, out, " {VISITOR_ID_DESCRIPTION}")) return;
      out += "\n";
    }
    append_html(out, html::raw("</td></tr>\n"));
    return;
  }
  std::vector<EditableField> fields = field.editable_fields(ctx);
  PROPAGATE(ctx);
  // The choices of the "name" select are shown unchanged through entry_as_label, whereas log field
  // types are translated.
  append_field_table(ctx, out, "dbfield", item, fields, DATABASE_FIELD_LAYOUT, entry_as_label);
}

void write_log_source_editor_rows(thread_struct* ctx, LogSourceInfo& source, int index) {
  // A lone source is drawn open whatever its flag says; the short description needs at least two
  // sources in the list.
  if (!source.expanded && ctx->config->log_sources->size() >= 2) {
    // The three variables have to be set before the description is expanded, since its text can
    // refer to them. PARAM holds the command for a "command" source and the pathname for the other
    // kinds.
    set_language_variable(ctx, "PARAM",
                          source.type == "command" ? source.command : source.pathname);
    set_language_variable(ctx, "PARAM2", source.hostname);
    set_language_variable(ctx, "PARAM3", source.username);
    PROPAGATE(ctx);
    // The values are language variables: escaped once the description is expanded.
    const char* text =
        expand_text(ctx, log_source_kind_text_key("{LOG_SOURCE_DESCRIPTION_", source.type.c_str()));
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<b>"), html::text(text), html::raw("</b>\n"));
    return;
  }
  // For index 3 this is "lsu3". It is compared with the posted browse target here and named again
  // in the browse button below, so both uses must keep the same form.
  sstring target = sstring("lsu") + std::to_string(index).c_str();
  // Only a local source gets a browse button, so only that kind takes a path back. The source is
  // changed before its editable fields are read, which is why the new path already shows in the
  // row drawn below.
  if (source.type == "local" && get_cgi_parameter(ctx, "cgionly_browse_target") == target) {
    sstring chosen = get_cgi_parameter(ctx, "cgionly_browse_fileselected");
    chosen.decode_form_value(ctx);
    PROPAGATE(ctx);
    clean_pathname(source.pathname, ctx, chosen);
  }
  std::vector<EditableField> fields = source.editable_fields(ctx);
  PROPAGATE(ctx);
  // The first editable field must be the kind of source: it is drawn as the select here, and the
  // loop below starts at 1 to pass over it.
  write_source_kind_row(ctx, fields[0], index);
  PROPAGATE(ctx);
  for (size_t k = 1; k < fields.size(); k++) {
    const EditableField& field = fields[k];
    const SourceFieldLayout* layout = source_layout(source.type, field.name);
    if (!layout) continue;
    if (field.kind == EditableField::Flag) {
      write_source_check_box(ctx, *layout, field, index);
      PROPAGATE(ctx);
      continue;
    }
    write_source_text_row(ctx, *layout, field, index);
    PROPAGATE(ctx);
    // Both branches end the row that write_source_text_row left open; the first adds the button to
    // the same cell beforehand.
    if (source.type == "local" && std::string_view(field.name) == "pathname") {
      // The path browser fills this field.
      const char* browse = expand_text(ctx, "{BROWSE_BUTTON}");
      PROPAGATE(ctx);
      write_html(ctx, html::raw(" <input type=\"submit\""),
                 html::attribute("name", "browsefor_" + std::string(target.c_str())),
                 html::attribute("value", browse), html::raw("></td></tr>\n"));
    } else {
      write_html(ctx, html::raw("</td></tr>\n"));
    }
  }
  // Closes the inner table, then the cell, row and outer table that write_source_kind_row opened.
  write_html(ctx, html::raw("</table></td></tr></table>\n"));
}

sstring xref_matrix_editor(thread_struct* ctx, const sstring& help_icons) {
  int count = database_field_count(ctx->globals);
  if (count < 2) return sstring();
  // The visitor id field is left out of the matrix. An index that matches no field leaves nothing
  // out.
  int visitor_id = field_roles_of(ctx)->entry_field_indices[visitor_id_database_field];
  std::vector<int> shown;
  // Indexed by field number and not by position in shown, so the slot of a field that is left out
  // simply stays empty.
  std::vector<std::string> names(static_cast<size_t>(count));
  for (int k = 0; k < count; k++) {
    if (k == visitor_id) continue;
    shown.push_back(k);
    names[k] = database_field_name(ctx, k).c_str();
    PROPAGATE(ctx, sstring());
  }
  // The call to shown.back() further down needs at least one entry.
  if (shown.empty()) return sstring();
  const char* title = expand_text(ctx, "{SIMULTANEOUS_LIMITS_TEXT}");
  PROPAGATE(ctx, sstring());
  // The title and help_icons are markup of this program.
  std::string out = std::string(title) + "\n" + help_icons.c_str();
  append_html(out, html::raw("<p>\n<table border=1 cellspacing=0 cellpadding=3>\n<tr><td></td>\n"));
  for (int k : shown)
    append_html(out, html::raw("<td bgcolor=#e0e0e0 align=center><b>"), html::text(names[k]),
                html::raw("</b></td>\n"));
  append_html(out, html::raw("</tr>\n"));
  // The last field has no row of its own, because its pairs with earlier fields are boxes in their
  // rows. Its pair with itself is posted as a hidden input at the head of each row instead.
  int last = shown.back();
  // With shown fields 0, 2 and 3, row 0 posts xref0x0 and offers xref0x2 and xref0x3, and row 2
  // posts xref2x2 and offers xref2x3. Writing row + 1 < size avoids subtracting from an unsigned
  // size.
  for (size_t row = 0; row + 1 < shown.size(); row++) {
    int j = shown[row];
    append_html(out, html::raw("<tr>\n<td bgcolor=\"#e0e0e0\" align=\"right\">\n"),
                html::raw("<input type=hidden name=xref"), html::number(last), html::raw("x"),
                html::number(last), html::raw(" value=t><b>\n"), html::text(names[j]),
                html::raw("</b>\n</td>\n"));
    for (size_t column = 0; column < shown.size(); column++) {
      int k = shown[column];
      // Positions are compared, and shown is ascending, so each pair gets one box whose name has
      // the smaller field number first.
      if (column < row) {
        append_html(out, html::raw("<td>&nbsp;</td>\n"));
      } else if (column == row) {
        append_html(out, html::raw("<td align=center bgcolor=#f0f0f0>\n<input type=hidden name=xref"),
                    html::number(j), html::raw("x"), html::number(j),
                    html::raw(" value=t>&nbsp\n</td>\n"));
      } else {
        // There is no hidden "false" here, unlike the treevar check boxes: a cleared pair is
        // simply absent from the posted form.
        append_html(out, html::raw("<td align=center bgcolor=#f0f0f0>\n<input type=checkbox name=xref"),
                    html::number(j), html::raw("x"), html::number(k),
                    html::raw_if(fields_cross_referenced(ctx, j, k), " checked"),
                    html::raw(">\n</td>\n"));
      }
    }
    // Repeats the row's name at its right end.
    append_html(out, html::raw("<td align=left bgcolor=#f0f0f0><b>"), html::text(names[j]),
                html::raw("</b></td>\n</tr>\n"));
  }
  append_html(out, html::raw("</table>\n"));
  return sstring(out.c_str());
}
