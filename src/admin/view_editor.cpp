// view_editor: see view_editor.h. The element rows follow the view's own
// editable fields; the type and sort selects post their displayed labels,
// which View::set_property turns back into names.
#include "admin/view_editor.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "admin/option_forms.h"
#include "admin/tree_editor.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "admin/filters_editor.h"
#include "reports/element_menus.h"
#include "reports/report_element.h"
#include "reports/statistics_fonts.h"
#include "reports/view.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_writer.h"

namespace {

// View 2, element 5 gives "2,5". button_numbers reads this form back out of button names, so the
// comma has to stay.
std::string element_suffix(int v, int e) { return std::to_string(v) + "," + std::to_string(e); }

// Property "sortBy" of view 2, element 5 is posted as treevar_view_sortBy_2,5.
std::string field_name(const char* property, int v, int e) {
  return std::string("treevar_view_") + property + "_" + element_suffix(v, e);
}

// Gives for example "lower this subview (2,5)". read_subview_button recognises the button by this
// exact wording up to the bracket, so a change here needs the same change there.
std::string subview_button(const char* action, const sstring& label, int v, int e) {
  return std::string(action) + " this " + label.c_str() + " (" + element_suffix(v, e) + ")";
}

// The filter row of view v (e -1) or of its element e: what it limits, as
// text, and the link that opens the filters editor on that stored filter.
// Error pending on failure.
void write_filter_row(thread_struct* ctx, const sstring& filter, int v, int e) {
  write_expanded_between(ctx, html::raw("<tr><td>"), "{VIEW_OPTIONS_FILTERS}",
                         html::raw(":</td><td>"));
  PROPAGATE(ctx);
  // Without a built database the row ends with a note in place of the filter and its link.
  if (!profile_database_built(ctx)) {
    write_expanded_between(ctx, html::raw("("), "{VIEW_OPTIONS_FILTERS_NO_DATABASE}",
                           html::raw(")</td></tr>\n"));
    return;
  }
  // The word "inherit" reads differently by level: a view (e below 0) takes the filter of the
  // page, an element that of its view.
  if (filter == "inherit") {
    write_expanded_text(ctx, e < 0 ? "({USE_ENCLOSING_PAGE_FILTER})"
                                   : "({USE_ENCLOSING_VIEW_FILTER})");
  } else if (filter.empty() || filter == "nofilters") {
    write_expanded_text(ctx, "{FILTER_NONE}");
  } else {
    write_html(ctx, html::raw("<tt>"), html::text(filter), html::raw("</tt>"));
  }
  PROPAGATE(ctx);
  // "inherit" and an empty filter are not passed on to the filters editor, which is opened on
  // "nofilters" in those cases; another filter is handed over unchanged.
  sstring start = filter == "inherit" || filter.empty() ? sstring("nofilters") : filter;
  std::string url = stored_filter_editor_url(ctx, v, e, start);
  PROPAGATE(ctx);
  // Still in the cell with the filter text; the write after this one ends the link, the cell and
  // the row.
  write_html(ctx, html::raw(" &nbsp;<a class=\"edit_stored_filter\""),
             html::attribute("href", url), html::raw(">"));
  write_expanded_between(ctx, html::raw(""), "{EDIT_FILTER_LABEL}", html::raw("</a></td></tr>\n"));
}

// The start of an option row holding a select of property; with submit, a
// choice posts the form at once. Error pending on failure.
void open_select_row(thread_struct* ctx, const char* label, const char* property, int v, int e,
                     bool submit) {
  // Leaves the row, the cell and the select open. The caller writes the options and then closes
  // all three.
  write_expanded_between(ctx, html::raw("<tr><td>"), label, html::raw(":</td><td>"));
  PROPAGATE(ctx);
  // Posting at once relies on the page's form being named optionsForm. The type and show/hide
  // selects ask for it, the sort select does not.
  write_html(ctx, html::raw("<select"), html::attribute("name", field_name(property, v, e)),
             submit ? html::raw(" onChange=\"document.optionsForm.submit();\">\n")
                    : html::raw(">\n"));
}

// A note in the notes font that ends an option row. Error pending on failure.
void close_row_with_note(thread_struct* ctx, const char* note_template) {
  // The two font calls form a pair around the note. A failed expansion returns between them with
  // the error pending and the tags still open.
  open_font_tags(ctx, TEXT_NOTES);
  write_expanded_text(ctx, note_template);
  PROPAGATE(ctx);
  close_font_tags(ctx, TEXT_NOTES);
  write_html(ctx, html::raw("</td></tr>\n"));
}

// Offers the fields of the database first and the fixed element types after them, in one select.
// Field types are stored as "field:" followed by the field's name.
void write_type_select(thread_struct* ctx, const ReportElement& element, int v, int e) {
  open_select_row(ctx, "{VIEW_OPTIONS_TYPE}", "type", v, e, true);
  PROPAGATE(ctx);
  // The options carry no value: the label comes back and names the type.
  int count = database_field_count(ctx->globals);
  int visitor_id = ctx->globals->field_roles->entry_field_indices[visitor_id_database_field];
  for (int field = 0; field < count; field++) {
    // The visitor id field is not offered as an element type.
    if (field == visitor_id) continue;
    sstring name = database_field_name(ctx, field);
    PROPAGATE(ctx);
    sstring label = field_view_label(ctx, field);
    PROPAGATE(ctx);
    // The stored type is compared with the field's internal name while the option shows its label,
    // so the selection does not depend on the language.
    write_html(ctx, html::raw("<option"),
               element.type == sstring("field:") + name ? html::raw(" selected") : html::raw(""),
               html::raw(">"), html::text(label), html::raw("\n"));
  }
  for (const char* type : REPORT_ELEMENT_TYPES) {
    const char* label = expand_text(ctx, (std::string("{SUBVIEW_TYPE_") + type + "}").c_str());
    PROPAGATE(ctx);
    // The name attribute takes no part in the posted form. As the option has no value, its label
    // is what the browser sends.
    write_html(ctx, html::raw("<option"), html::attribute("name", type),
               element.type == type ? html::raw(" selected") : html::raw(""), html::raw(">"),
               html::text(label), html::raw("\n"));
  }
  write_html(ctx, html::raw("</select><br>"));
  close_row_with_note(ctx, "{FIELDS_LISTED_ARE_IN_BUILT_DATABASE}");
}

void write_sort_select(thread_struct* ctx, const ReportElement& element, int v, int e) {
  open_select_row(ctx, "{VIEW_OPTIONS_SORT_BY}", "sortBy", v, e, false);
  PROPAGATE(ctx);
  for (const char* key : sort_keys_offered(ctx, &element)) {
    sstring label = sort_label(ctx, key);
    PROPAGATE(ctx);
    // Compared with the key and with its label, so an element whose sort_by holds either form
    // shows its current choice.
    bool selected = element.sort_by == key || element.sort_by == label;
    write_html(ctx, html::raw("<option"), selected ? html::raw(" selected") : html::raw(""),
               html::raw("> "), html::text(label), html::raw("\n"));
  }
  write_html(ctx, html::raw("</select>\n</td></tr>\n"));
}

// Uses element.available, so write_element_tree calls init_available_elements on the element
// before its options are drawn.
void write_show_hide_select(thread_struct* ctx, const ReportElement& element, int v, int e) {
  open_select_row(ctx, "{VIEW_OPTIONS_SHOW_HIDE}", "toggleviewelement", v, e, true);
  PROPAGATE(ctx);
  // The empty entry comes first and no option is marked selected, so the select rests on it.
  // Posting the form for another reason then names no element to toggle.
  write_html(ctx, html::raw("<option>\n"));
  for (const sstring& name : element.available) {
    sstring label = view_element_label(ctx, name);
    PROPAGATE(ctx);
    // Hidden elements are put in brackets: a label Hits appears as (Hits) while it is hidden. The
    // value attribute posts the stored name, so the brackets never reach the form's reader.
    bool shown = is_element_shown(&element, name);
    write_html(ctx, html::raw("<option"), html::attribute("value", name), html::raw(">"),
               shown ? html::raw("") : html::raw("("), html::text(label),
               shown ? html::raw("") : html::raw(")"), html::raw("\n"));
  }
  write_html(ctx, html::raw("</select><br>\n"));
  close_row_with_note(ctx, "{OPTIONS_MENU_NOTE}");
}

void write_number_row(thread_struct* ctx, const char* label, const EditableField& field, int v,
                      int e) {
  write_html(ctx, html::raw("<tr><td>"));
  write_expanded_text(ctx, label);
  PROPAGATE(ctx);
  write_html(ctx, html::raw(":</td><td>\n<input type=\"text\" size=\"3\""),
             html::attribute("name", field_name(field.name, v, e)),
             html::attribute("value", field.value), html::raw("></td></tr>\n"));
}

// A hidden "false" before the box, so that a cleared box posts its property.
void write_checkbox_row(thread_struct* ctx, const char* label, const EditableField& field, int v,
                        int e) {
  // One name for both inputs, since the hidden one stands in for the box when it is cleared.
  std::string name = field_name(field.name, v, e);
  write_html(ctx, html::raw("<tr><td></td><td>\n<input type=\"hidden\""),
             html::attribute("name", name), html::raw(" value=\"false\"><input type=\"checkbox\""),
             html::attribute("name", name), html::raw_if(field.value == "true", " checked"),
             html::raw(" value=\"true\"> "));
  write_expanded_text(ctx, label);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr>\n"));
}

// The labels of the element's number and check-box fields.
struct ElementFieldLabel {
  const char* property;
  const char* label;
};
// Each number or check-box property of an element needs a row here, because the label is looked up
// by the property's name.
const ElementFieldLabel ELEMENT_FIELD_LABELS[] = {
    {"maxTableRows", "{VIEW_OPTIONS_MAX_ROWS}"},
    {"maxTableRowsOffline", "{VIEW_OPTIONS_MAX_ROWS_OFFLINE}"},
    {"maxDepthOffline", "{VIEW_OPTIONS_MAX_DEPTH_OFFLINE}"},
    {"show", "{VIEW_OPTIONS_SHOW_SUBVIEW}"},
    {"showOffline", "{VIEW_OPTIONS_SHOW_SUBVIEW_OFFLINE}"},
};

// An unknown property gives an empty string and not null, so callers can pass the result on
// without a check; the row is then drawn without label text.
const char* element_field_label(const char* property) {
  for (const ElementFieldLabel& row : ELEMENT_FIELD_LABELS)
    if (std::string_view(row.property) == property) return row.label;
  return "";
}

// The element's rows below its name, drawn from its editable fields: the
// filter row first, the type, then the sort and show/hide selects, then each
// number and check box. The name is the head of the element's row.
void write_element_options(thread_struct* ctx, ReportElement& element, int v, int e) {
  write_html(ctx, html::raw("<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\">\n"));
  write_filter_row(ctx, element.filter, v, e);
  PROPAGATE(ctx);
  // The order of the rows is that of the element's field list; nothing here sorts them.
  for (const EditableField& field : element_editable_fields(&element)) {
    std::string_view property = field.name;
    if (property == "type") {
      write_type_select(ctx, element, v, e);
    } else if (property == "sortBy") {
      // The show/hide select has no editable field of its own and hangs on sortBy, so an element
      // without a sortBy field gets neither select. The check between the two keeps the second
      // from being written after a failure in the first.
      write_sort_select(ctx, element, v, e);
      PROPAGATE(ctx);
      write_show_hide_select(ctx, element, v, e);
    } else if (field.kind == EditableField::Integer) {
      write_number_row(ctx, element_field_label(field.name), field, v, e);
    } else if (field.kind == EditableField::Flag) {
      write_checkbox_row(ctx, element_field_label(field.name), field, v, e);
    }
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</table>\n"));
}

// One row of text with OBJECTNAME set to the element label.
void write_labelled_text(thread_struct* ctx, const sstring& label, const char* key) {
  // The variable has to be set before the text is expanded, because the key's text can name
  // OBJECTNAME.
  set_language_variable(ctx, "OBJECTNAME", label);
  PROPAGATE(ctx);
  write_expanded_text(ctx, key);
  PROPAGATE(ctx);
}

void write_element_tree(thread_struct* ctx, View& view, int v) {
  // The language's word for a subview. It goes into the names of the expand and collapse buttons
  // of each element and into the texts of the tree.
  sstring label = get_language_text(ctx, "TREE_TYPE_SUBVIEW");
  PROPAGATE(ctx);
  const RequestRecord& request = request_record(ctx);
  write_html(ctx, html::raw("<table border=\"0\" width=\"100%\">\n"));
  // Each row holds the action word, its image and the text key.
  const char* every[][3] = {{"expand", "rright.gif", "{TREE_EDITOR_EXPAND_ALL}"},
                            {"collapse", "ddown.gif", "{TREE_EDITOR_COLLAPSE_ALL}"}};
  for (const auto& row : every) {
    write_html(ctx, html::raw("<tr><td valign=\"top\" nowrap>\n"));
    write_spacers(ctx, 3);
    write_image_button(ctx, std::string(row[0]) + " every subview (" + std::to_string(v) + ")",
                       row[1], row[0]);
    write_html(ctx, html::raw("\n</td><td>\n"));
    write_labelled_text(ctx, label, row[2]);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td></tr>\n"));
  }
  write_html(ctx, html::raw("<tr><td><br></td></tr>\n"));
  int count = int(view.elements.size());
  for (int e = 0; e < count; e++) {
    ReportElement& element = *view.elements[size_t(e)];
    // Must come before the element's options are drawn, since the show/hide select lists
    // element.available.
    init_available_elements(&element, false, false);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("<tr><td valign=\"top\" width=\"56\" nowrap>\n"));
    write_image_button(ctx, subview_button("delete", "subview", v, e), "x.gif", "x");
    // The last element has nothing below it to change places with, so a spacer stands where its
    // button would be.
    if (e == count - 1) write_spacers(ctx, 1);
    else write_image_button(ctx, subview_button("lower", "subview", v, e), "lower.gif", "v");
    write_image_button(ctx, subview_button("duplicate", "subview", v, e), "duplicate.gif", "+");
    // Marks the element that the request names as its target, so that a link ending in #target
    // lands on it.
    if (request.tree_target_index == v && request.tree_target_subindex == e)
      write_html(ctx, html::raw("<a name=\"target\"></a>"));
    // Names the button with the language's word for a subview, while delete, lower and duplicate
    // use the fixed word. read_subview_button makes the same distinction.
    write_image_button(ctx, subview_button(element.expanded ? "collapse" : "expand", label, v, e),
                       element.expanded ? "down14.gif" : "right14.gif",
                       element.expanded ? "-" : ">");
    PROPAGATE(ctx);
    // A closed element shows its label only and puts no input fields into the form.
    if (!element.expanded) {
      write_html(ctx, html::raw("</td><td><b>"), html::text(element.label),
                 html::raw("</b></td></tr>\n"));
      continue;
    }
    // The text box posts the element's label under the property "name".
    write_html(ctx, html::raw("</td><td width=\"100%\" bgcolor=\"#e0e0e0\">"
                              "<input type=\"text\" size=\"60\""),
               html::attribute("name", field_name("name", v, e)),
               html::attribute("value", element.label), html::raw(">\n"));
    write_element_options(ctx, element, v, e);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td></tr>\n"));
  }
  write_html(ctx, html::raw("<tr><td valign=\"top\" nowrap><br>\n"));
  write_spacers(ctx, 2);
  // Creating works by duplicating the last element: with 3 elements the button carries index 2. An
  // empty view sends index 0, which apply_subview_request answers with a new element.
  write_image_button(ctx, subview_button("duplicate", "subview", v, count ? count - 1 : 0),
                     "duplicate.gif", "+");
  write_spacers(ctx, 1);
  write_html(ctx, html::raw("</td><td><br>\n"));
  write_labelled_text(ctx, label, "{TREE_EDITOR_CREATE}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr>\n</table>\n"));
}

// The number after the first "(" of text and the one after the first ","
// behind it; -1 for either that is missing.
void button_numbers(std::string_view text, int& first, int& second) {
  // "lower this subview (2,5).x" gives 2 and 5, while a text with "(2)" alone gives 2 and -1. Both
  // start at -1 so that the early returns leave a defined result.
  first = second = -1;
  size_t open = text.find('(');
  if (open == std::string_view::npos) return;
  // A copy, because strtol needs a terminated string and a string_view does not promise one.
  std::string rest(text.substr(open + 1));
  char* end = nullptr;
  long n = strtol(rest.c_str(), &end, 10);
  // An unmoved end pointer means there were no digits. The range is tested while the number is
  // still a long, so an oversized one is rejected before the conversion to int could change it.
  if (end != rest.c_str() && n >= 0 && n <= 1000000) first = int(n);
  size_t comma = rest.find(',');
  if (comma == std::string::npos) return;
  const char* after = rest.c_str() + comma + 1;
  n = strtol(after, &end, 10);
  if (end != after && n >= 0 && n <= 1000000) second = int(n);
}

}  // namespace

// Starts by closing the caller's current cell, so a row with an open cell must already be on the
// page. A closed view shows its name and nothing of its elements.
void write_view_editor_rows(thread_struct* ctx, View& view, int v) {
  if (!view.expanded) {
    write_html(ctx, html::raw("</td><td><b>"), html::text(view.name), html::raw("</b>\n"));
    return;
  }
  // The view's one editable field, its name, heads its rows.
  const EditableField name = view.editable_fields(ctx).front();
  // The posted name ends in the view number alone, as in treevar_view_<property>_2, without the
  // comma and element number of an element's field.
  write_html(ctx, html::raw("</td><td bgcolor=\"#f0f0f0\"><input type=\"text\" size=\"60\""),
             html::attribute("name", "treevar_view_" + std::string(name.name) + "_" +
                                         std::to_string(v)),
             html::attribute("value", name.value), html::raw(">\n<table border=\"0\">\n"));
  // The -1 stands for the view itself and selects the wording and the link for its own filter.
  write_filter_row(ctx, view.filter, v, -1);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</table>\n"));
  write_element_tree(ctx, view, v);
  PROPAGATE(ctx);
}

// Returns true for each name that belongs to a subview button, even when the click is not counted,
// so that the caller can tell it from other fields. The request changes only when the click
// counts.
bool read_subview_button(std::string_view blank_name, std::string_view subview_label,
                         SubviewRequest& request) {
  // A click on an image button is posted as two fields, the button's name with ".x" and with ".y".
  // Taking only the first makes one click count once.
  bool image_click = blank_name.ends_with(".x");
  auto starts = [&](const std::string& prefix) { return blank_name.starts_with(prefix); };
  std::string label(subview_label);
  SubviewRequest::Action action = SubviewRequest::None;
  // Each prefix runs up to the opening bracket, so the word before it has to match in full. Expand
  // and collapse need the same label that write_element_tree used when drawing the buttons.
  if (starts("delete this subview (")) action = SubviewRequest::Delete;
  else if (starts("lower this subview (")) action = SubviewRequest::Lower;
  else if (starts("duplicate this subview (")) action = SubviewRequest::Duplicate;
  else if (starts("expand this " + label + " (")) action = SubviewRequest::Open;
  else if (starts("collapse this " + label + " (")) action = SubviewRequest::Close;
  int first, second;
  button_numbers(blank_name, first, second);
  if (action == SubviewRequest::None) {
    bool open_all = starts("expand every " + label + " (");
    if (!open_all && !starts("collapse every " + label + " (")) return false;
    // The brackets choose which of the two members receives the view number.
    if (image_click) (open_all ? request.open_all_view : request.close_all_view) = first;
    return true;
  }
  // A duplicate may come from a plain submit button; the ".y" twin of an
  // image click must not count twice.
  bool counts = action == SubviewRequest::Duplicate ? !blank_name.ends_with(".y") : image_click;
  // "duplicate this subview (1,0)" and the same name with ".x" are both stored, while the ".y"
  // field that follows leaves the request as it was.
  if (counts) {
    request.action = action;
    request.view = first;
    request.element = second;
  }
  return true;
}

void apply_subview_request(thread_struct* ctx, const SubviewRequest& request) {
  std::vector<TreeObject*>& views = view_list(ctx->config);
  for (int v = 0; v < int(views.size()); v++) {
    auto& elements = static_cast<View*>(views[size_t(v)])->elements;
    int count = int(elements.size());
    // One assignment serves both requests: the flag becomes true when opening was asked for this
    // view and false otherwise. If both name the same view, opening wins.
    if (request.open_all_view == v || request.close_all_view == v) {
      for (ReportElement* element : elements) element->expanded = request.open_all_view == v;
    }
    if (request.view != v) continue;
    int e = request.element;
    // The index comes from a posted name, and -1 stands for a missing number, so it is tested
    // against the current list before use.
    if (e >= 0 && e < count) {
      ReportElement* element = elements[size_t(e)];
      switch (request.action) {
        case SubviewRequest::Delete:
          // The view's list holds plain pointers, so erasing only takes the entry out; the element
          // itself is freed by the delete that follows, through the pointer fetched earlier.
          elements.erase(elements.begin() + e);
          delete element;
          break;
        case SubviewRequest::Lower:
          // Changes places with the next element; for the last one nothing happens.
          if (e + 1 < count) std::swap(elements[size_t(e)], elements[size_t(e) + 1]);
          break;
        case SubviewRequest::Duplicate:
          // The copy goes in at the original's position and the original moves one place down.
          // With elements A and B, duplicating index 0 gives copy of A, A, B.
          elements.insert(elements.begin() + e, new ReportElement(*element));
          break;
        case SubviewRequest::Open: element->expanded = 1; break;
        case SubviewRequest::Close: element->expanded = 0; break;
        case SubviewRequest::None: break;
      }
    } else if (count == 0 && e == 0 && request.action == SubviewRequest::Duplicate) {
      // An empty view has nothing to copy, so its create button, which sends index 0, adds a fresh
      // element instead.
      elements.push_back(new ReportElement(ctx));
    }
  }
}
