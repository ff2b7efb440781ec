// session_paths: the "session_paths" element, the tree of the paths sessions
// take through the site. A level lists, for the sessions that followed one
// path so far, the page each visited next or that it left; a node whose key
// is in expanded_session_paths shows the level below it. Works on the
// calling unit of work and its own pointer to the session information; page
// texts reach the page only through the HTML writer's escaping.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/field_roles.h"
#include "database/item_labels.h"
#include "database/itemnums.h"
#include "reports/instructions.h"
#include "reports/item_label.h"
#include "reports/session_views.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_writer.h"

namespace {

// The row limit of an element that sets none of its own.
constexpr int DEFAULT_PATH_ROWS = 10;

struct PageCount {
  int page;  // 0: the sessions that ended here
  int count;
};

// What every level of one tree shares.
struct Tree {
  thread_struct* ctx;
  const SessionInfo& info;
  int row_limit;
  int page_field;
  std::string expanded;  // expanded_session_paths without backslashes
  std::string toggled;   // the key the request expanded or collapsed
  std::string link_base; // this page's address, ending where a query word may follow
  std::vector<int32_t> path;
};

// ";" then "page-" for each page of the path, then the node's page and ";".
std::string node_key(const std::vector<int32_t>& path, int page) {
  std::string key = ";";
  for (int32_t p : path) key += std::to_string(p) + "-";
  return key + std::to_string(page) + ";";
}

// The request's own address without the expanded paths and the toggle it
// carried, so that a node's link gives them anew.
std::string page_link_base(thread_struct* ctx) {
  std::string_view target = request_record(ctx).target.c_str();
  size_t question = target.find('?');
  std::string base(target.substr(0, question));
  base += "?";
  if (question == std::string_view::npos) return base;
  std::string_view query = target.substr(question + 1);
  bool first = true, value_of_paths = false;
  while (!query.empty()) {
    size_t plus = query.find('+');
    std::string_view word = query.substr(0, plus);
    query = plus == std::string_view::npos ? std::string_view() : query.substr(plus + 1);
    // The word after the option's name is its value.
    bool paths_value = value_of_paths;
    value_of_paths = word == "esp" || word == "expanded_session_paths";
    bool toggle = word.starts_with("addtoesp") || word.starts_with("removefromesp");
    if (value_of_paths || paths_value || toggle || word.empty()) continue;
    if (!first) base += "+";
    base += word;
    first = false;
  }
  if (!first) base += "+";
  return base;
}

void connector_cells(thread_struct* ctx, bool line, bool short_line) {
  write_html(ctx, html::raw("<td valign=top width=23 height=1><spacer type=block width=23 height=1>\n</td>"));
  if (!line)
    write_html(ctx, html::raw("<td valign=top bgcolor=#ffffff><font size=-2>&nbsp;</font></td>\n"));
  else if (short_line)
    write_html(ctx, html::raw("<td valign=top bgcolor=#1c5e72 width=2 height=5>"
                              "<spacer type=block width=2 height=5></td>\n"));
  else
    write_html(ctx, html::raw("<td valign=top bgcolor=#1c5e72 width=2 height=9>"
                              "<spacer type=block width=2 height=9></td>\n"));
}

void cell_open(thread_struct* ctx, bool rowspan, int span) {
  if (rowspan)
    write_html(ctx, html::raw("<td valign=top rowspan=2 colspan="), html::number(span), html::raw(">\n"));
  else
    write_html(ctx, html::raw("<td valign=top colspan="), html::number(span), html::raw(">\n"));
}

void row_end(thread_struct* ctx, bool extra) {
  write_html(ctx, html::raw("</td></tr>\n"));
  if (extra)
    write_html(ctx, html::raw("<tr><td valign=top width=2 height=5><spacer type=block width=2 height=5>"
                              "</td></tr>\n"));
}

// The picture is made when missing, and a mailed view carries it.
void arrow_image(std::string& out, thread_struct* ctx, const char* name) {
  out += make_image_tag(ctx, name, 23, 14, false).c_str();
}

void write_level(Tree& tree);

// Whether the node of page below the tree's path is expanded (the exit entry
// never is). Keys hold ";" only at their ends, so only a whole key matches.
bool is_expanded(const Tree& tree, int page) {
  return page != 0 && tree.expanded.find(node_key(tree.path, page)) != std::string::npos;
}

// The node of entry, with its level's matching sessions; an expanded node goes
// on with its own level.
void write_node(Tree& tree, const PageCount& entry, int matching, bool last, bool expanded) {
  thread_struct* ctx = tree.ctx;
  std::string key = entry.page ? node_key(tree.path, entry.page) : std::string();
  write_html(ctx, html::raw("<tr>\n"));
  connector_cells(ctx, true, false);
  cell_open(ctx, last, 1);
  std::string arrow;
  if (entry.page == 0) {
    arrow_image(arrow, ctx, "arrownoexp.gif");
  } else {
    // The request sets the paths expanded now, then the toggle changes them:
    // the link keeps every other node as it is.
    std::string href = tree.link_base;
    append_html(href, html::raw("esp+"), html::url_part(tree.expanded.empty() ? "\"\"" : tree.expanded),
                html::raw("+"), html::url_part((expanded ? "removefromesp:" : "addtoesp:") + key));
    href += "#anchor";
    append_html(arrow, html::raw("<a"), html::attribute("href", href));
    // The node just toggled is where the browser returns to.
    if (key == tree.toggled) append_html(arrow, html::raw(" id=\"anchor\" name=\"anchor\""));
    append_html(arrow, html::raw(">"));
    arrow_image(arrow, ctx, expanded ? "arrowminus.gif" : "arrowplus.gif");
    append_html(arrow, html::raw("</a>"));
  }
  PROPAGATE(ctx);
  append_to_response(ctx, arrow);
  write_html(ctx, html::raw("</td>\n"));
  cell_open(ctx, last, 1);
  write_html(ctx, html::raw("<font color=#808080>"), html::number(entry.count),
             html::raw("&nbsp;</font></td>\n"));
  double share = matching ? double(entry.count) * 100.0 / matching : 0;
  cell_open(ctx, last, 1);
  write_html(ctx, html::raw("<font color=#808080>("));
  if (share < 10) write_html(ctx, html::raw(" "));
  write_html(ctx, html::text(temp_string_from_double(ctx, share)), html::raw("%)&nbsp;</font></td>\n"));
  cell_open(ctx, last, 1);
  if (entry.page == 0) {
    write_expanded_between(ctx, html::raw("<font color=#ff0000>"),
                           "{VISITORS_THEN_EXITED_THE_SITE}", html::raw("</font>"));
  } else {
    std::string text = get_item_text(ctx, tree.page_field, entry.page);
    PROPAGATE(ctx);
    bool default_page = drop_default_mark(text);
    sstring label;
    format_item_label(label, ctx, tree.page_field, sstring(text.c_str()));
    PROPAGATE(ctx);
    write_expanded_between(ctx, html::raw("<font color=#808080>"),
                           tree.path.empty() ? "{VISITORS_ENTERED_AT}" : "{VISITORS_THEN_VISITED}",
                           html::raw("</font>"));
    write_html(ctx, html::text(label));
    if (default_page)
      write_expanded_between(ctx, html::raw(" <font color=#909090>"), "{DEFAULT_PAGE}",
                             html::raw("</font>"));
  }
  write_html(ctx, html::raw("</td>\n"));
  if (last) row_end(ctx, true);
  if (!expanded) return;
  write_html(ctx, html::raw("</table>\n<table border=0 cellpadding=0 cellspacing=0>\n<tr>\n"));
  connector_cells(ctx, !last, false);
  cell_open(ctx, last, 3);
  tree.path.push_back(entry.page);
  write_level(tree);
  tree.path.pop_back();
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td>\n"));
  row_end(ctx, false);
  write_html(ctx, html::raw("</table>\n<table border=0 cellpadding=0 cellspacing=0>\n"));
}

void write_level(Tree& tree) {
  thread_struct* ctx = tree.ctx;
  const SessionInfo& info = tree.info;
  size_t length = tree.path.size();
  std::vector<int> next(info.pages_seen.size(), 0);
  int matching = 0, exits = 0;
  for (const Session& s : info.sessions) {
    if (s.count < length) continue;
    bool follows = true;
    for (size_t i = 0; i < length && follows; i++) follows = info.hits[s.first + i].page == tree.path[i];
    if (!follows) continue;
    matching++;
    if (s.count == length)
      exits++;
    else
      next[size_t(info.hits[s.first + length].page)]++;
  }
  std::vector<PageCount> entries;
  for (size_t p = 0; p < next.size(); p++)
    if (next[p] > 0) entries.push_back({int(p), next[p]});
  if (exits > 0) entries.push_back({0, exits});
  // Most sessions first; equal counts in page order, the exits last.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PageCount& a, const PageCount& b) { return a.count > b.count; });
  if (tree.path.empty()) {
    set_language_variable(ctx, "PARAM1", std::to_string(matching).c_str());
    write_expanded_between(ctx, html::raw("<font color=\"#008000\">"),
                           "{VISITORS_ENTERED_THE_SITE}", html::raw("</font><br>\n"));
  }
  write_html(ctx, html::raw("<table border=0 cellpadding=0 cellspacing=0>\n"));
  int limit = std::min(tree.row_limit, int(next.size()) + 1);
  int nonzero = int(entries.size());
  int shown = 0, hidden = 0;
  bool spacer = false;
  for (const PageCount& entry : entries) {
    if (shown >= limit) {
      hidden++;
      continue;
    }
    if (spacer) {
      write_html(ctx, html::raw("<tr>\n"));
      connector_cells(ctx, true, true);
      cell_open(ctx, false, 1);
      write_html(ctx, html::raw("</td>\n"));
      row_end(ctx, false);
      spacer = false;
    }
    bool last = shown + 1 < limit && shown + 1 == nonzero;
    bool expanded = is_expanded(tree, entry.page);
    write_node(tree, entry, matching, last, expanded);
    PROPAGATE(ctx);
    // The next node is set apart from an expanded node's level.
    if (expanded) spacer = true;
    shown++;
  }
  write_html(ctx, html::raw("</table>\n"));
  if (hidden == 0) return;
  write_html(ctx, html::raw("<table border=0 cellpadding=0 cellspacing=0>\n<tr>\n"));
  connector_cells(ctx, true, false);
  cell_open(ctx, true, 3);
  set_language_variable(ctx, "PARAM1", std::to_string(hidden).c_str());
  write_expanded_text(ctx, "&nbsp;{VISITORS_MORE_LINES}");
  write_html(ctx, html::raw("</td>\n"));
  row_end(ctx, true);
  write_html(ctx, html::raw("</table>\n"));
}

}  // namespace

void write_session_paths(thread_struct* ctx, PageDescriptor* page, int row_limit) {
  std::shared_ptr<const SessionInfo> info =
      begin_session_view(ctx, page, "{SUBVIEW_TYPE_session_paths}", true);
  if (!info) return;
  std::string expanded = ctx->config->expanded_session_paths.c_str();
  std::erase(expanded, '\\');
  Tree tree{ctx,
            *info,
            row_limit,
            field_roles_of(ctx)->entry_field_indices[page_database_field],
            expanded,
            request_record(ctx).toggled_session_path.c_str(),
            page_link_base(ctx),
            {}};
  write_level(tree);
}

void generate_session_paths(thread_struct* ctx, PageDescriptor* page) {
  write_session_paths(ctx, page, DEFAULT_PATH_ROWS);
}
