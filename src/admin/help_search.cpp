// help_search: see help_search.h.
#include "admin/help_search.h"

#include <cctype>
#include <string>

#include "admin/help_pages.h"
#include "admin/option_help.h"
#include "config/config_types.h"
#include "config/keyword_tables.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "web/html_writer.h"

namespace {

// Only A to Z change, independent of locale; other bytes, such as those of UTF-8 letters, pass
// through. The phrase and the page text both go through here, so the two sides of a comparison are
// folded alike.
std::string lower_cased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower;
}

// What a reader sees of html, lower-cased: the text between the tags.
std::string visible_text(const std::string& html) {
  std::string text;
  // A tag is dropped with nothing put in its place, so "<b>Log</b>s" becomes "logs" and a word
  // partly in bold is still found whole.
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) text += c;
  }
  return lower_cased(text);
}

// One record is handed through all four searches, so rows and matches add up across entries,
// options and categories.
struct SearchPage {
  std::string term;  // the lower-cased phrase
  std::string rows;
  int matches = 0;
};

// One result row: the kind (a template), the linked title. The heading row
// comes before the first.
bool add_row(thread_struct* ctx, SearchPage& page, const char* kind, const std::string& key,
             const std::string& title_html) {
  // The increment comes after the comparison: the first row sees 0 and writes the heading, the
  // second sees 1 and doesn't. The count therefore includes the row being added.
  if (page.matches++ == 0 &&
      !(append_expanded_html(ctx, page.rows, html::raw("<tr><th>"), "{PAGE_TYPE}",
                             html::raw("</th><td align=left><b>")) &&
        append_expanded_html(ctx, page.rows, html::raw(""), "{PAGE_NAME}",
                             html::raw("</b></td></tr>\n"))))
    return false;
  append_html(page.rows, html::raw("<tr><td align=center>"));
  if (!append_expanded_html(ctx, page.rows, kind)) return false;
  append_html(page.rows, html::raw("&nbsp;&nbsp;</td>\n<td><a href=\""),
              html::attribute_value(ctx->globals->program_name), html::raw("?ho+"),
              html::url_part(key), html::raw("\">"));
  // The title is already finished HTML, so it goes in as it is; escaping it would show its markup
  // as text.
  page.rows += title_html;
  append_html(page.rows, html::raw("</a></td>\n</tr>\n"));
  return true;
}

bool holds_term(const SearchPage& page, const std::string& html) {
  return visible_text(html).find(page.term) != std::string::npos;
}

// The FAQ entries or documentation pages whose body holds the term.
bool search_entries(thread_struct* ctx, SearchPage& page, std::vector<sstring> (*names)(thread_struct*),
                    bool (*read)(thread_struct*, const sstring&, HelpText&), const char* kind,
                    const char* help_prefix) {
  std::vector<sstring> entries = names(ctx);
  // An empty list can also mean that the module failed to load; only the pending error tells the
  // two apart.
  PROPAGATE(ctx, false);
  HelpText text;
  // Taken once before the loop, so each round frees only what earlier rounds made. The results
  // outlive the release because text and page.rows are std::string copies.
  TempStringMark mark = temp_string_mark(ctx);
  for (const sstring& entry : entries) {
    temp_string_release_to_mark(ctx, mark);  // the texts of the entry before
    if (!read(ctx, entry, text)) return false;
    if (holds_term(page, text.body_html) &&
        !add_row(ctx, page, kind, help_prefix + std::string(entry.c_str()), text.title_html))
      return false;
  }
  return true;
}

// The options whose help holds the term; the option whose long or short name
// is the phrase comes first.
bool search_options(thread_struct* ctx, SearchPage& page) {
  OptionDefaults defaults;
  if (!load_option_defaults(ctx, defaults)) return false;
  // Rows wait until every option has been searched, since a later option may still have to go to
  // the front.
  std::vector<const ConfigCommand*> found;
  TempStringMark mark = temp_string_mark(ctx);
  for (const ConfigCommand* option : documented_options(ctx)) {
    temp_string_release_to_mark(ctx, mark);
    std::string help;
    // The label is put ahead of the help in the same string, so a phrase found only in the label
    // counts as a match.
    if (!option_label_html(ctx, option, help) ||
        !append_option_help(ctx, option, defaults, help))
      return false;
    if (!holds_term(page, help)) continue;
    bool named = lower_cased(option->long_name) == page.term ||
                 lower_cased(option->short_name) == page.term;
    // If a, b and c match in that order and c is named by the phrase, the list becomes c, a, b.
    found.insert(named ? found.begin() : found.end(), option);
  }
  for (const ConfigCommand* option : found) {
    std::string label;
    if (!option_label_html(ctx, option, label)) return false;
    if (!add_row(ctx, page, "{OPTION_LABEL}", option->short_name, label)) return false;
  }
  return true;
}

bool search_categories(thread_struct* ctx, SearchPage& page) {
  for (int category = 1; category < CATEGORY_OBSOLETE; category++) {
    std::string table, label;
    if (!append_category_table(ctx, category, table)) return false;
    if (!holds_term(page, table)) continue;
    if (!category_label_html(ctx, category, label)) return false;
    // The key has the form that generate_help_page sends to the category page.
    std::string key = std::string("cat-") + keyword_of_code(option_category_keywords, category);
    if (!add_row(ctx, page, "{OPTION_CATEGORY}", key, label)) return false;
  }
  return true;
}

}  // namespace

void search_docs(thread_struct* ctx, const sstring& phrase) {
  SearchPage page;
  page.term = lower_cased(phrase.c_str());
  // The phrase is shown as escaped literal text: protected from expansion, its
  // braces and percent signs reach the page as they were typed.
  std::string shown = html_string(html::text(phrase));
  const char* protected_phrase = protect_from_expansion(ctx, shown.c_str());
  PROPAGATE(ctx);
  // Set before the templates below are expanded, so that one naming this variable shows the
  // current phrase.
  set_language_variable(ctx, "SEARCH_TEXT", protected_phrase);
  PROPAGATE(ctx);
  std::string label, body;
  if (!append_expanded_html(ctx, label, "{SEARCH_RESULTS_LABEL}")) return;
  // An empty term would be found at position 0 of every text and list the whole documentation, so
  // nothing is searched.
  if (page.term.empty()) {
    if (!append_expanded_html(ctx, body, html::raw("<p>"), "{SEARCH_PHRASE_EMPTY}",
                              html::raw("</p>\n")))
      return;
  } else {
    if (!append_expanded_html(ctx, body, html::raw("<p>"), "{SEARCH_RESULTS}", html::raw("</p>\n")))
      return;
    // The order of the calls is the order of the rows. The first failure stops the chain with its
    // error pending, before any of the page has been written.
    if (!search_entries(ctx, page, faq_entry_names, faq_entry_text, "{FAQ_ENTRY_LABEL}", "faq-") ||
        !search_entries(ctx, page, docs_page_names, docs_page_text, "{DOCUMENTATION_PAGE}",
                        "docs-") ||
        !search_options(ctx, page) || !search_categories(ctx, page))
      return;
    // The count is final only after the four searches, and must be set before the closing row's
    // template is expanded.
    set_language_variable(ctx, "SEARCH_MATCHES", std::to_string(page.matches).c_str());
    PROPAGATE(ctx);
    // Without a match add_row never ran, so the table has no heading and this message is its only
    // row.
    bool closed =
        page.matches > 0
            ? append_expanded_html(ctx, page.rows, html::raw("<tr><td colspan=2><br><b>"),
                                   "{SEARCH_FOUND}", html::raw("</b></td></tr>\n"))
            : append_expanded_html(ctx, page.rows, html::raw("<tr><td colspan=2>"),
                                   "{SEARCH_PHRASE_NOT_FOUND}", html::raw("</td></tr>\n"));
    if (!closed) return;
    append_html(body, html::raw("<table border=\"0\">\n"));
    body += page.rows;
    append_html(body, html::raw("</table>\n"));
  }
  // The page starts only once its body is complete, so an error while searching isn't preceded by
  // a header and half a table.
  begin_help_page(ctx, label, DocsTab::None);
  PROPAGATE(ctx);
  write_help_html(ctx, body);
  end_help_page(ctx);
}
