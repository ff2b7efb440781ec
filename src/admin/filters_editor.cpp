// filters_editor: see filters_editor.h. The Filters page and the field
// editor; the session filters editor is in session_filters_editor.cpp.
#include "admin/filters_editor.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/form_variables.h"
#include "admin/option_changes.h"
#include "admin/posted_options.h"
#include "admin/tree_editor.h"
#include "admin/option_forms.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/keyword_tables.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/item_labels.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/subitems.h"
#include "database/xref_group.h"
#include "reports/gif_files.h"
#include "reports/report_links.h"
#include "reports/statistics_fonts.h"
#include "reports/view.h"
#include "reports/view_info.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_writer.h"

namespace {

// A field editor with more items than this warns that Expand All may be slow.
constexpr int EXPAND_ALL_WARNING_ITEMS = 500;

// An empty value counts as not posted. The hidden fields that write_filters_page writes empty
// therefore count as unset until its script fills them.
bool posted(thread_struct* ctx, const char* name) { return !get_cgi_parameter(ctx, name).empty(); }

// A request number: digits with an optional "-"; anything else is -1.
long request_number(const sstring& text) {
  // The whole text must be the number: "12" gives 12, while "12x" and "" give -1. "-5" comes back
  // as -5, so callers still have to check the range.
  const char* start = text.c_str();
  char* end = nullptr;
  long number = strtol(start, &end, 10);
  return end == start || *end ? -1 : number;
}

// The expansion state of the field editor's trees, kept in the form field
// cgionly_eeli between its requests: per database field, the numbers of its
// expanded items each followed by ",", then ";".
using ExpandedItems = std::vector<std::vector<int>>;

// Reads what write_expanded_items wrote and tolerates anything else. The result has one list per
// field however short the text is, so a field number below fields can index it. With three fields,
// "3,7,;;12,;" gives {3,7}, {} and {12}.
ExpandedItems read_expanded_items(const sstring& text, int fields) {
  ExpandedItems expanded(static_cast<size_t>(fields));
  const char* c = text.c_str();
  for (int field = 0; field < fields && *c; field++) {
    while (*c && *c != ';') {
      char* end = nullptr;
      long item = strtol(c, &end, 10);
      // A malformed number ends this field's list only. The loop below then skips to the next ";",
      // so the lists of later fields stay with their own field.
      if (end == c || *end != ',') break;
      if (item > 0 && item <= 0x7fffffff) expanded[size_t(field)].push_back(int(item));
      c = end + 1;
    }
    while (*c && *c != ';') c++;
    if (*c == ';') c++;
  }
  return expanded;
}

// Sorts each list and drops its duplicates in the caller's vectors too, so {7,3,7} becomes
// "3,7,;". An empty list still writes its ";", because a field is known only by its position.
sstring write_expanded_items(ExpandedItems& expanded) {
  std::string text;
  for (std::vector<int>& items : expanded) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    for (int item : items) text += std::to_string(item) + ",";
    text += ";";
  }
  return sstring(text.c_str());
}

// The Expand and Collapse buttons of the field editor on field's flags; the
// numbers posted are kept only within 1 to the field's item count.
void update_expanded_items(thread_struct* ctx, const FormVariables& form, int field,
                           std::vector<int>& items) {
  int count = item_count(ctx, field);
  // The upper bound matters here because the number comes from the name of a posted button. Adding
  // an item that is already open is harmless: write_expanded_items removes the duplicate.
  if (form.expand_field_limit > 0 && form.expand_field_limit <= count)
    items.push_back(form.expand_field_limit);
  if (form.collapse_field_limit > 0)
    std::erase(items, form.collapse_field_limit);
  // Only items with sub-items are recorded; a leaf has no button and nothing to open. This costs
  // one lookup per item of the field, which is why the editor warns about large fields.
  if (form.expand_all_limits)
    for (int item = 1; item <= count; item++)
      if (count_subitems(ctx, field, item) > 0) items.push_back(item);
  if (form.collapse_all_limits) items.clear();
  // Covers the numbers carried over from cgionly_eeli as well, which were checked only for being
  // positive when they were read.
  std::erase_if(items, [count](int item) { return item > count; });
}

void write_hidden(thread_struct* ctx, const char* name, const std::string& value) {
  write_html(ctx, html::raw("<input type=\"hidden\""), html::attribute("name", name),
             html::attribute("value", value), html::raw(">\n"));
}

// The address the editor's forms post to: the report's editor, or the
// editor of the stored filter being edited.
std::string editor_url(thread_struct* ctx, int view, int stored, const sstring& descriptor) {
  // The test is for equality, not for the sign: -1 is a valid stored filter number and means the
  // view's own filter.
  if (stored == NO_STORED_FILTER) return filter_editor_url(ctx, FILTERS_EDITOR_WORD, view, descriptor);
  return stored_filter_editor_url(ctx, view, stored, descriptor);
}

void write_form_start(thread_struct* ctx, const char* name, const std::string& action) {
  write_html(ctx, html::raw("<form"), html::attribute("name", name),
             html::attribute("action", action), html::raw(" method=\"POST\">\n"));
}

// The text is expanded as a template, so item texts and other data must not be written through
// here; callers put those between the font tags with html::text.
void write_in_font(thread_struct* ctx, int type, const char* text_template) {
  open_font_tags(ctx, type);
  write_expanded_text(ctx, text_template);
  PROPAGATE(ctx);
  close_font_tags(ctx, type);
}

// The order of a field's sub-items in the tree: dates by time, else texts
// compared in upper case (so "/A" comes before "/[").
void sort_items(thread_struct* ctx, int field, std::vector<int>& items) {
  // All texts are fetched before sorting, so the comparison needs no lookup that could fail. If a
  // fetch raises an error, items is left in its old order.
  std::vector<std::pair<sstring, int>> texts;
  for (int item : items) {
    texts.emplace_back(sstring(get_item_text(ctx, field, item)), item);
    PROPAGATE(ctx);
  }
  // Date texts are compared as times because their text order need not be the calendar order. Both
  // sorts are stable, so items that compare equal keep the order they came in.
  bool dates = field == ctx->globals->field_roles->entry_field_indices[date_time_database_field];
  if (dates) {
    std::vector<std::pair<int64_t, int>> times;
    for (const auto& [text, item] : texts) times.emplace_back(date_text_to_time(ctx, text.c_str()), item);
    std::stable_sort(times.begin(), times.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < times.size(); i++) items[i] = times[i].second;
    return;
  }
  std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) {
    return text_less_in_upper_case(a.first.c_str(), b.first.c_str());
  });
  for (size_t i = 0; i < texts.size(); i++) items[i] = texts[i].second;
}

// What stays the same for the whole walk down one field's tree; only the item and the depth change
// from call to call. The pointers borrow from the page and from the expansion state, which must
// outlive the walk.
struct TreeState {
  int field;
  int root;
  const FieldLimit* limit;         // the field's limit in force
  const std::vector<int>* expanded;
  // Set when Check All or Uncheck All was pressed. They override the ticks shown, not the limit
  // itself, which changes when the ticked boxes are posted.
  bool check_all, uncheck_all;
  sstring down, right, blank;      // picture URLs
};

// One row of the item tree and, when the item is open, its sub-items.
void write_filter_item_tree(thread_struct* ctx, const TreeState& tree, int item, int depth) {
  const FieldLimit& limit = *tree.limit;
  bool in_limit = std::find(limit.items.begin(), limit.items.end(), unsigned(item)) != limit.items.end();
  // Uncheck All wins over Check All, and both win over the limit in force. After Check All, item 5
  // is ticked and item 1 is not; with neither button, exactly the items of the limit are ticked.
  bool checked = !tree.uncheck_all && (tree.check_all ? item != 1 : in_limit);
  std::string number = std::to_string(item);
  write_html(ctx, html::raw("<tr><td><input type=\"checkbox\""),
             html::attribute("name", "singlefilter_" + number), html::attribute("value", number),
             checked ? html::raw(" checked") : html::raw(""), html::raw("></td><td>"));
  for (int i = 0; i < depth; i++) write_html(ctx, html::raw("&nbsp;&nbsp;&nbsp;&nbsp;"));
  bool has_children = has_subitems(ctx, tree.field, item);
  PROPAGATE(ctx);
  bool open = std::find(tree.expanded->begin(), tree.expanded->end(), item) != tree.expanded->end();
  // The item number is part of the button's name, as in "expandfieldlimit12", because a browser
  // posts an image button as its name with click coordinates. The root gets no button since it is
  // always open.
  if (item != tree.root && has_children) {
    write_html(ctx, html::raw("<input type=\"image\""),
               html::attribute("name", (open ? "collapsefieldlimit" : "expandfieldlimit") + number),
               html::raw(" border=\"0\" width=\"14\" height=\"12\""),
               html::attribute("src", open ? tree.down : tree.right),
               html::attribute("alt", open ? "-" : "+"), html::raw(">"));
  } else {
    // A blank picture of the same size as the arrows keeps the labels of one level aligned.
    write_html(ctx, html::raw("<img"), html::attribute("src", tree.blank),
               html::raw(" width=\"14\" height=\"12\" alt=\"\">"));
  }
  open_font_tags(ctx, TEXT_FILTERS_TEXT);
  if (item == tree.root) {
    write_expanded_text(ctx, " {NO_FILTER}");
    PROPAGATE(ctx);
  } else {
    sstring label;
    format_item_label(label, ctx, tree.field, sstring(get_item_text(ctx, tree.field, item)));
    PROPAGATE(ctx);
    write_html(ctx, html::raw(" "), html::text(label));
  }
  close_font_tags(ctx, TEXT_FILTERS_TEXT);
  write_html(ctx, html::raw("</td></tr>\n"));
  // The root and item 1 show their sub-items whether or not the expanded list has them, so a fresh
  // editor already shows the top levels. Below any other closed item nothing is looked up or
  // written.
  if (!has_children || !(open || item == tree.root || item == 1)) return;
  std::vector<int> children = subitems_of(ctx, tree.field, item);
  PROPAGATE(ctx);
  sort_items(ctx, tree.field, children);
  PROPAGATE(ctx);
  for (int child : children) {
    // Each level indents its rows by four more spaces. An error in any row ends the whole walk,
    // since every caller up the tree propagates it.
    write_filter_item_tree(ctx, tree, child, depth + 1);
    PROPAGATE(ctx);
  }
}

// field must already be checked against the page's field count, because it indexes expanded as
// well as the page. The page's limit for the field must already include this request's changes: it
// fills the pattern box and the ticks.
void write_field_editor(thread_struct* ctx, int view, int stored, PageDescriptor& page, int field,
                        ExpandedItems& expanded) {
  sstring name = database_field_name(ctx, field);
  PROPAGATE(ctx);
  set_language_variable(ctx, "FIELDNAME", name);
  PROPAGATE(ctx);
  // The descriptor goes into the form's address, so the next request starts from the limits as
  // they stand now. Together with cgionly_eeli it is the editor's whole memory between requests.
  sstring descriptor = page.as_text();
  PROPAGATE(ctx);
  begin_html_page(ctx, "{EDIT_FILTER_TITLE}", TitleBar::None);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<style type=\"text/css\">a{text-decoration:none}</style>\n"));
  write_form_start(ctx, "editFilterForm", editor_url(ctx, view, stored, descriptor));
  // Brings the next post back to this field's editor; generate_filters_editor_page chooses between
  // editor and Filters page by this number.
  write_hidden(ctx, "cgionly_editFilters_dbfieldnum", std::to_string(field));
  write_hidden(ctx, "cgionly_eeli", write_expanded_items(expanded).c_str());
  write_html(ctx, html::raw("<table align=\"center\" border=\"0\" cellpadding=\"5\"><tr>\n"
                            "<td bgcolor=\"#e0e0e0\" valign=\"top\" width=\"30%\"><center>\n"));
  write_in_font(ctx, TEXT_INSTRUCTIONS, "{EDIT_FILTER_INSTRUCTIONS}");
  PROPAGATE(ctx);
  // applylimit, without an s, takes over this field and returns to the Filters page, whose own
  // button applylimits leaves for the report. It is the form's first submit button, so browsers
  // also use it when Enter is pressed in the pattern box.
  write_expanded_between(
      ctx, html::raw("<p><input type=\"submit\" name=\"applylimit\" value=\""),
      "{APPLY_FILTER_BUTTON}",
      html::raw("\">\n<hr>\n<input type=\"submit\" name=\"expandalllimits\" value=\""));
  PROPAGATE(ctx);
  // The markup that ends each of these calls opens the value attribute which the text of the next
  // call fills, so the calls cannot be reordered or removed one by one.
  write_expanded_between(ctx, html::raw(""), "{EXPAND_ALL}", html::raw("\">\n"));
  PROPAGATE(ctx);
  int count = item_count(ctx, field);
  // Exactly 500 items give no warning, 501 do.
  if (count > EXPAND_ALL_WARNING_ITEMS) {
    set_language_variable(ctx, "PARAM1", std::to_string(count).c_str());
    PROPAGATE(ctx);
    open_font_tags(ctx, TEXT_NOTES);
    write_expanded_between(ctx, html::raw("<br>"), "{EXPAND_ALL_WARNING}", html::raw("<br>"));
    PROPAGATE(ctx);
    close_font_tags(ctx, TEXT_NOTES);
    PROPAGATE(ctx);
  }
  write_expanded_between(
      ctx, html::raw("<br><input type=\"submit\" name=\"collapsealllimits\" value=\""),
      "{COLLAPSE_ALL}",
      html::raw("\">\n<br><input type=\"submit\" name=\"cgionly_checkalllimits\" value=\""));
  PROPAGATE(ctx);
  write_expanded_between(
      ctx, html::raw(""), "{CHECK_ALL}",
      html::raw("\">\n<br><input type=\"submit\" name=\"cgionly_uncheckalllimits\" value=\""));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{UNCHECK_ALL}", html::raw("\">\n<hr>\n"));
  PROPAGATE(ctx);
  write_in_font(ctx, TEXT_TEXT, "{EDIT_FILTER_NOTES}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</center></td>\n<td valign=\"top\"><table border=\"0\">\n<tr><td>"));
  const FieldLimit* limit = page.field_limit(field);
  // A regular expression takes precedence over a wildcard. The checkbox below tests the same
  // member, so box and tick describe the same pattern.
  const sstring& pattern = !limit->regular_expression.empty() ? limit->regular_expression : limit->wildcard;
  write_expanded_text(ctx, "{EDIT_FILTERS_MATCHES_LABEL}:&nbsp;");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td><td><input type=\"text\" name=\"cgionly_filtermatches\" size=\"50\""));
  if (!pattern.empty()) write_html(ctx, html::attribute("value", pattern));
  write_html(ctx, html::raw("></td></tr>\n<tr><td></td><td>"
                            "<input type=\"checkbox\" name=\"cgionly_filtermatches_regexp\""),
             limit->regular_expression.empty() ? html::raw("") : html::raw(" checked"),
             html::raw("> "));
  write_expanded_between(ctx, html::raw(""), "{EDIT_FILTERS_REGEXP_CHECKBOX}",
                         html::raw("</td></tr>\n<tr><td colspan=\"2\"><hr></td></tr>\n"));
  PROPAGATE(ctx);
  // The values follow the order of TreeState's members. The root is 0 only until the lookup below,
  // which waits until errors from the picture addresses have been checked.
  TreeState tree{field, 0, limit, &expanded[size_t(field)], posted(ctx, "cgionly_checkalllimits"),
                 posted(ctx, "cgionly_uncheckalllimits"), server_picture_url(ctx, "down14.gif"),
                 server_picture_url(ctx, "right14.gif"), server_picture_url(ctx, "blank.gif")};
  PROPAGATE(ctx);
  tree.root = get_root_item(ctx, field, 0);
  PROPAGATE(ctx);
  write_filter_item_tree(ctx, tree, tree.root, 0);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</table>\n</td></tr></table>\n</form>\n"));
  end_html_page(ctx);
}

// Writes one form whose links work by script: each fills hidden fields and submits. expanded is
// passed through unread, so the trees of the field editors keep their state across a visit to this
// page.
void write_filters_page(thread_struct* ctx, int view, int stored, PageDescriptor& page,
                        const sstring& expanded) {
  sstring descriptor = page.as_text();
  PROPAGATE(ctx);
  begin_html_page(ctx, "{EDIT_FILTERS_TITLE}", TitleBar::None);
  PROPAGATE(ctx);
  // The functions reach the form and its hidden fields by name, so these names must match the ones
  // written below and the ones generate_filters_editor_page reads.
  write_html(ctx, html::raw(
      "<style type=\"text/css\">a{text-decoration:none}</style>\n"
      "<script type=\"text/javascript\">\n"
      "function editFilters(viewNum, subviewNum, dbfieldnum) {\n"
      "  document.editAllFiltersForm.cgionly_editFilters_dbfieldnum.value = dbfieldnum;\n"
      "  document.editAllFiltersForm.cgionly_scriptsubmit.value = true;\n"
      "  document.editAllFiltersForm.submit();\n}\n"
      "function setFilters(dbfieldnum, filters) {\n"
      "  document.editAllFiltersForm.cgionly_setFilters_dbfieldnum.value = dbfieldnum;\n"
      "  document.editAllFiltersForm.cgionly_setFilters_filters.value = filters;\n"
      "  document.editAllFiltersForm.cgionly_scriptsubmit.value = true;\n"
      "  document.editAllFiltersForm.submit();\n}\n"
      "function clearAllFilters() {\n"
      "  document.editAllFiltersForm.cgionly_clearAllFilters.value = true;\n"
      "  document.editAllFiltersForm.cgionly_scriptsubmit.value = true;\n"
      "  document.editAllFiltersForm.submit();\n}\n"
      "</script>\n"));
  write_form_start(ctx, "editAllFiltersForm", editor_url(ctx, view, stored, descriptor));
  for (const char* name : {"cgionly_scriptsubmit", "cgionly_setFilters_dbfieldnum",
                           "cgionly_setFilters_filters", "cgionly_clearAllFilters"})
    write_hidden(ctx, name, "");
  // -1 means no field was chosen, so a post that did not come from an Edit link stays on the
  // Filters page.
  write_hidden(ctx, "cgionly_editFilters_dbfieldnum", "-1");
  write_hidden(ctx, "cgionly_eeli", expanded.c_str());
  if (stored != NO_STORED_FILTER) {
    // Offered for stored filters only. A negative number is the view's own filter, which can
    // inherit from the page around it; an element inherits from its view.
    write_expanded_between(
        ctx, html::raw("<center><input type=\"submit\" name=\"cgionly_inheritfilters\" value=\""),
        stored < 0 ? "{USE_ENCLOSING_PAGE_FILTER}" : "{USE_ENCLOSING_VIEW_FILTER}",
        html::raw("\"></center>\n<hr>\n"));
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("<table align=\"center\" border=\"1\" cellpadding=\"2\" cellspacing=\"0\">\n"
                            "<tr bgcolor=\"#d9d9fd\"><td>"));
  write_in_font(ctx, TEXT_FILTERS_LABEL, "{EDIT_FILTERS_FIELD_LABEL}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td><td>"));
  write_in_font(ctx, TEXT_FILTERS_LABEL, "{EDIT_FILTERS_FILTERS_LABEL}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td><td colspan=\"2\">"));
  write_in_font(ctx, TEXT_FILTERS_LABEL, "{EDIT_FILTERS_EDIT_LABEL}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr>\n"));
  int visitor_field = ctx->globals->field_roles->entry_field_indices[visitor_id_database_field];
  bool any_limited = false;
  for (int field = 0; field < page.field_count(); field++) {
    // The visitor field gets no row. The other rows keep their real field numbers, because those
    // numbers are what the links post.
    if (field == visitor_field) continue;
    const FieldLimit* limit = page.field_limit(field);
    bool limited = limit->is_limited(false);
    sstring name = database_field_name(ctx, field);
    sstring summary = limit->summary_text();
    PROPAGATE(ctx);
    any_limited |= limited;
    write_html(ctx, html::raw("<tr><td>"));
    open_font_tags(ctx, TEXT_FILTERS_LABEL);
    write_html(ctx, html::text(name));
    close_font_tags(ctx, TEXT_FILTERS_LABEL);
    write_html(ctx, html::raw("</td><td>"));
    open_font_tags(ctx, TEXT_FILTERS_TEXT);
    // The summary holds item texts: plain text, never a template.
    write_html(ctx, html::text(summary));
    close_font_tags(ctx, TEXT_FILTERS_TEXT);
    write_html(ctx, html::raw("</td><td>"));
    std::string number = std::to_string(field);
    if (limited) {
      int root = get_root_item(ctx, field, 0);
      PROPAGATE(ctx);
      // Removing a filter means limiting the field to its root item. For field 4 with root 1 the
      // link is setFilters(4, '*1'), which comes back as the pattern "*1" for
      // set_field_limit_pattern.
      write_html(ctx, html::raw("<a"),
                 html::attribute("href", "JavaScript:setFilters(" + number + ", '*" +
                                             std::to_string(root) + "')"),
                 html::raw(">"));
      write_expanded_between(ctx, html::raw(""), "{REMOVE_FILTER}", html::raw("</a>"));
    } else {
      write_expanded_between(ctx, html::raw("<font color=#A0A0A0>"), "{REMOVE_FILTER}",
                             html::raw("</font>"));
    }
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td><td>"));
    // Without a cross-reference group for this field under the page's limits, the Edit label is
    // written grey and without a link.
    const XrefGroup* group = choose_xref_group(ctx, &page, field);
    PROPAGATE(ctx);
    if (group) {
      write_html(ctx, html::raw("<a"),
                 html::attribute("href", "JavaScript:editFilters(" + std::to_string(view) + ", -1, " +
                                             number + ");"),
                 html::raw(">"));
      write_expanded_between(ctx, html::raw(""), "{EDIT_FILTER_LABEL}", html::raw("</a>"));
    } else {
      write_expanded_between(ctx, html::raw("<font color=#A0A0A0>"), "{EDIT_FILTER_LABEL}",
                             html::raw("</font>"));
    }
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td></tr>\n"));
  }
  write_html(ctx, html::raw("</table>\n"));
  if (any_limited) {
    write_html(ctx, html::raw("<p><center><a href=\"JavaScript:clearAllFilters()\">"));
    write_in_font(ctx, TEXT_FILTERS_TEXT, "{REMOVE_ALL_FILTERS}");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</a></center>\n"));
  }
  write_expanded_between(
      ctx, html::raw("<p><center><input type=\"submit\" name=\"applylimits\" value=\""),
      "{APPLY_FILTERS_BUTTON}", html::raw("\"></center>\n</form>\n"));
  PROPAGATE(ctx);
  end_html_page(ctx);
}

// The page that hands the edited stored filter (descriptor text, or
// "inherit") to the profile's options page: a form of the administrator's
// login with its token, posted at once by the page's script (or by its
// button).
void write_store_page(thread_struct* ctx, int view, int stored, const sstring& filter) {
  begin_html_page(ctx, "{EDIT_FILTERS_TITLE}", TitleBar::None);
  PROPAGATE(ctx);
  // The name tells which filter is stored: "treevar_view_filter_2" is the filter of view 2 itself,
  // "treevar_view_filter_2,0" that of its element 0.
  std::string field = "treevar_view_filter_" + std::to_string(view);
  // Piece by piece: on "," + std::string GCC 12 at -O3 falsely warns of a
  // huge copy (-Wstringop-overflow).
  if (stored >= 0) {
    field += ',';
    field += std::to_string(stored);
  }
  const char* category = option_category_name(CATEGORY_STATSVIEWS);
  std::string action = std::string(script_name(ctx));
  append_html(action, html::raw("?editoptions+"), html::url_part(ctx->config->config_name),
              html::raw("+"), html::url_part(std::string_view(category)));
  write_form_start(ctx, "storeFilterForm", action);
  write_hidden(ctx, "cgionly_newcategory", "");
  write_hidden(ctx, "ac", category);
  write_hidden(ctx, "i", "editoptions");
  write_hidden(ctx, field.c_str(), filter.c_str());
  // Hands on the digest of the view as it was shown, as a row such as "2=ab12 ", when the request
  // carried one.
  if (const sstring& shown = request_record(ctx).stored_filter_shown; !shown.empty())
    write_hidden(ctx, shown_rows_field("view").c_str(),
                 std::to_string(view) + "=" + shown.c_str() + " ");
  write_form_token_field(ctx);
  write_expanded_between(ctx, html::raw("<p><center><input type=\"submit\" value=\""),
                         "{APPLY_FILTERS_BUTTON}", html::raw("\"></center>\n</form>\n"));
  PROPAGATE(ctx);
  // The script must follow the form, since it runs as soon as it is read and the form has to exist
  // by then.
  write_html(ctx, html::raw("<script type=\"text/javascript\">"
                            "document.storeFilterForm.submit();</script>\n"));
  end_html_page(ctx);
}

// The report of view with page's filters and the session filter in force.
std::string report_url(thread_struct* ctx, const PageDescriptor& page, int view) {
  // A view of -1 (none) leads to the report of view 0. The session filter is added to the address
  // as its own option below.
  ReportLink link = make_link(ctx, page, view < 0 ? 0 : view, nullptr, nullptr, LinkKind::Control);
  PROPAGATE(ctx, std::string());
  std::string url = link.url.c_str();
  append_html(url, html::raw("+sif+"), html::url_part(ctx->config->session_information_filters));
  return url;
}

// The limit text of the field editor's form: the pattern box, else the
// ticked items. Empty when the form sets neither.
sstring posted_limit_text(thread_struct* ctx, const FormVariables& form) {
  // A typed pattern wins over ticked items. "*.gif" becomes "matches:*.gif", or "regexp:*.gif"
  // with the box ticked. The length limit applies to the pattern without this prefix and is
  // checked before the pattern is used anywhere.
  sstring pattern = get_cgi_parameter(ctx, "cgionly_filtermatches");
  if (pattern.empty()) return form.single_filter_text;
  if (size_t(pattern.size()) > MAX_REQUEST_PATTERN_BYTES) {
    RAISE_ERROR(ctx, "{ERROR_REGEXP_TOO_LONG}", std::to_string(pattern.size()),
                std::to_string(MAX_REQUEST_PATTERN_BYTES));
    return sstring();
  }
  return sstring(posted(ctx, "cgionly_filtermatches_regexp") ? "regexp:" : "matches:") + pattern;
}

}  // namespace

// location.replace keeps this page out of the browser's history, so Back from the report does not
// land here and forward again. The link serves browsers without scripts. The address is written
// once as a script string and once as an attribute, each with its own quoting.
void write_forward_page(thread_struct* ctx, const char* title_template, const std::string& url) {
  begin_html_page(ctx, title_template, TitleBar::None);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<script type=\"text/javascript\">location.replace("),
             html::js_string(url), html::raw(");</script>\n<p><a"), html::attribute("href", url),
             html::raw(">"));
  write_expanded_between(ctx, html::raw(""), "{FORWARD_TO_REPORT}", html::raw("</a>\n"));
  PROPAGATE(ctx);
  end_html_page(ctx);
}

std::string stored_filter_editor_url(thread_struct* ctx, int view, int element,
                                     const sstring& filters) {
  // A digest the request already carries is kept, so it still describes the view as it was when
  // editing began. It is computed from the current view only for the first address, and left out
  // when the view does not exist.
  std::string shown = request_record(ctx).stored_filter_shown.c_str();
  if (const View* stored = view_list_item(ctx->config, view); shown.empty() && stored)
    shown = shown_digest(ctx, view_row_text(*stored));
  return filter_editor_url(ctx, FILTERS_EDITOR_WORD, view, filters) + "+" +
         std::to_string(element) + (shown.empty() ? "" : STORED_FILTER_SHOWN_MARK + shown);
}

// The steps depend on their order: posted changes go into the page descriptor first, then the
// buttons that leave the editor are served with the changed limits, and only then is a page of the
// editor chosen. The descriptor belongs to the configuration and is changed in place.
void generate_filters_editor_page(thread_struct* ctx, int view, int stored) {
  PageDescriptor* page = ctx->config->filters_page_descriptor.get();
  if (!page) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  int fields = page->field_count();
  FormVariables form = classify_posted_form(ctx, OfferedFields());
  ExpandedItems expanded = read_expanded_items(get_cgi_parameter(ctx, "cgionly_eeli"), fields);

  // The Filters page's own actions.
  sstring set_text = get_cgi_parameter(ctx, "cgionly_setFilters_filters");
  if (!set_text.empty()) {
    long field = request_number(get_cgi_parameter(ctx, "cgionly_setFilters_dbfieldnum"));
    // Text that is not a number arrives as -1 and is refused here too.
    if (field < 0 || field >= fields) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    page->set_field_limit_pattern(int(field), set_text.c_str());
    PROPAGATE(ctx);
  }
  // Runs after the single change above, so clearing wins if both are posted. It resets each field
  // to its root item, including the visitor field, which has no row in the table.
  if (posted(ctx, "cgionly_clearAllFilters")) {
    for (int field = 0; field < fields; field++) {
      int root = get_root_item(ctx, field, 0);
      PROPAGATE(ctx);
      page->set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, unsigned(root)));
      PROPAGATE(ctx);
    }
  }
  // Must come before the plain applylimits test below: the same button stores the filter when a
  // stored one is edited and opens the report otherwise. If the inherit button was posted, the
  // limits of the page are not used.
  if (stored != NO_STORED_FILTER &&
      (posted(ctx, "applylimits") || posted(ctx, "cgionly_inheritfilters"))) {
    sstring filter = "inherit";
    if (!posted(ctx, "cgionly_inheritfilters")) filter = page->as_text();
    PROPAGATE(ctx);
    write_store_page(ctx, view, stored, filter);
    return;
  }
  if (posted(ctx, "applylimits")) {
    std::string url = report_url(ctx, *page, view);
    PROPAGATE(ctx);
    write_forward_page(ctx, "{EDIT_FILTERS_TITLE}", url);
    return;
  }

  sstring field_text = get_cgi_parameter(ctx, "cgionly_editFilters_dbfieldnum");
  // A missing number, "-1" and text that is no number all lead to the Filters page; other numbers
  // outside the range are an error.
  long field = field_text.empty() ? -1 : request_number(field_text);
  if (field == -1) {
    write_filters_page(ctx, view, stored, *page, write_expanded_items(expanded));
    return;
  }
  if (field < 0 || field >= fields) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // Taken over on every post of the field editor, not only on Apply, so a typed pattern or ticked
  // items survive a click on an expand or collapse button. An empty result leaves the field's
  // limit as it was.
  sstring limit_text = posted_limit_text(ctx, form);
  PROPAGATE(ctx);
  if (!limit_text.empty()) {
    page->set_field_limit_pattern(int(field), limit_text.c_str());
    PROPAGATE(ctx);
  }
  // Comes after the limit was set, so the Filters page already shows it in the field's summary and
  // carries it in its form address.
  if (posted(ctx, "applylimit")) {
    write_filters_page(ctx, view, stored, *page, write_expanded_items(expanded));
    return;
  }
  update_expanded_items(ctx, form, int(field), expanded[size_t(field)]);
  PROPAGATE(ctx);
  write_field_editor(ctx, view, stored, *page, int(field), expanded);
}
