// help_pages: see help_pages.h. The texts of the language module are HTML of
// this program and are expanded; a requested name is checked against the
// module's names before any text is built for it, and otherwise shown only
// through the HTML writer.
#include "admin/help_pages.h"

#include <cctype>

#include "admin/help_search.h"
#include "admin/option_help.h"
#include "config/config_types.h"
#include "config/keyword_tables.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/request_values.h"
#include "core/temp_string.h"
#include "web/html_plain_text.h"
#include "web/html_writer.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

// Names the module can define: letters, digits, "_" and "-". Anything else
// (braces, brackets, percent signs, markup) names no page.
bool is_help_key(const sstring& name) {
  if (name.empty()) return false;
  for (const char* c = name.c_str(); *c; c++)
    if (!isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-') return false;
  return true;
}

bool module_defines(thread_struct* ctx, const char* prefix, const sstring& name) {
  if (!is_help_key(name)) return false;
  return language_variable_exists(ctx, sstring(prefix) + name);
}

std::vector<sstring> lower_cased_names(thread_struct* ctx, const char* prefix) {
  std::vector<sstring> names = language_names_with_prefix(ctx, prefix);
  for (sstring& name : names) {
    std::string lower(name.c_str());
    for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    name = lower.c_str();
  }
  return names;
}

bool expand_into(thread_struct* ctx, const sstring& text, std::string& out) {
  out.clear();
  return append_expanded_html(ctx, out, text.c_str());
}

void write_help_entry(thread_struct* ctx, const HelpText& text) {
  write_help_html(ctx, html_string(html::raw("<h2>")) + text.title_html +
                           html_string(html::raw("</h2>\n")) + text.body_html +
                           html_string(html::raw("\n<hr>\n")));
}

// The FAQ entries, the documentation pages, every option and the tables of the
// categories, in that order.
void generate_all_documentation(thread_struct* ctx) {
  OptionDefaults defaults;
  load_option_defaults(ctx, defaults);
  PROPAGATE(ctx);
  const char* label = expand_text(ctx, "{ALL_DOCUMENTATION_LABEL}");
  PROPAGATE(ctx);
  begin_help_page(ctx, label, DocsTab::Contents);
  PROPAGATE(ctx);
  HelpText text;
  for (const sstring& entry : faq_entry_names(ctx)) {
    faq_entry_text(ctx, entry, text);
    PROPAGATE(ctx);
    write_help_entry(ctx, text);
  }
  PROPAGATE(ctx);
  for (const sstring& page : docs_page_names(ctx)) {
    docs_page_text(ctx, page, text);
    PROPAGATE(ctx);
    write_help_entry(ctx, text);
  }
  PROPAGATE(ctx);
  TempStringMark mark = temp_string_mark(ctx);
  for (const ConfigCommand* option : documented_options(ctx)) {
    temp_string_release_to_mark(ctx, mark);  // the texts of the option before
    std::string help = html_string(html::raw("<h2>"));
    option_label_html(ctx, option, help);
    PROPAGATE(ctx);
    append_html(help, html::raw("</h2>\n"));
    append_option_help(ctx, option, defaults, help);
    PROPAGATE(ctx);
    append_html(help, html::raw("<hr>\n"));
    write_help_html(ctx, help);
  }
  std::string options_label;
  append_expanded_html(ctx, options_label, html::raw("<h1>"), "{ALL_OPTIONS_LABEL}",
                       html::raw("</h1>\n"));
  PROPAGATE(ctx);
  write_help_html(ctx, options_label);
  for (int category = 1; category < CATEGORY_OBSOLETE; category++) {
    std::string table = html_string(html::raw("<h2>"));
    category_label_html(ctx, category, table);
    PROPAGATE(ctx);
    append_html(table, html::raw("</h2>\n"));
    append_category_table(ctx, category, table);
    PROPAGATE(ctx);
    write_help_html(ctx, table);
  }
  end_help_page(ctx);
}

// The kinds of entries with a page of their own: the module's title variable
// tells whether an entry exists, the reader gives its texts.
struct HelpEntryKind {
  const char* help_prefix;   // "faq-", "docs-"
  const char* title_prefix;  // the module's name of an entry's title
  bool (*read)(thread_struct* ctx, const sstring& name, HelpText& text);
};
const HelpEntryKind FAQ_ENTRIES = {"faq-", "FAQ_TITLE_", faq_entry_text};
const HelpEntryKind DOCS_PAGES = {"docs-", "DOCS_PAGE_TITLE_", docs_page_text};

// A documentation page the module does not define is titled with its name,
// which is also its text: as text, never a template. Answered as missing, so
// that a link to it is seen to be broken.
void write_unknown_docs_page(thread_struct* ctx, const sstring& name) {
  std::string text = html_string(html::text(name));
  begin_help_page(ctx, text, DocsTab::Contents, "404 Not Found");
  PROPAGATE(ctx);
  write_help_html(ctx, html_string(html::raw("<p>")) + text + html_string(html::raw("</p>\n")));
  end_help_page(ctx);
}

void generate_entry_page(thread_struct* ctx, const HelpEntryKind& kind, const sstring& name,
                         DocsTab tab) {
  if (!module_defines(ctx, kind.title_prefix, name)) {
    PROPAGATE(ctx);
    if (&kind == &DOCS_PAGES)
      write_unknown_docs_page(ctx, name);
    else
      write_no_such_help_page(ctx, sstring(kind.help_prefix) + name);
    return;
  }
  HelpText text;
  kind.read(ctx, name, text);
  PROPAGATE(ctx);
  begin_help_page(ctx, text.title_html, tab);
  PROPAGATE(ctx);
  write_help_html(ctx, text.body_html);
  end_help_page(ctx);
}

}  // namespace

// A help page asked for on the command line is printed as text, without the
// header and footer that only a browser uses.
static bool printed_as_text(thread_struct* ctx) { return !response_record(ctx).browser_mode; }

void begin_help_page(thread_struct* ctx, const std::string& label_html, DocsTab tab,
                     const char* status) {
  if (printed_as_text(ctx)) {
    write_help_html(ctx, html_string(html::raw("<h1>")) + label_html +
                             html_string(html::raw("</h1>")));
    return;
  }
  write_response_header(ctx, status, "text/html", -1, true);
  PROPAGATE(ctx);
  set_language_variable(ctx, "DOCS_TAB",
                        tab == DocsTab::Contents ? "TOC" : tab == DocsTab::Faq ? "FAQ" : "");
  PROPAGATE(ctx);
  // The label is finished HTML: protected, it expands to itself, so neither a
  // request's braces nor its percent signs are interpreted.
  const char* label = protect_from_expansion(ctx, label_html.c_str());
  PROPAGATE(ctx);
  set_language_variable(ctx, "DOCS_PAGE_LABEL", label);
  PROPAGATE(ctx);
  write_expanded_text(ctx, "{DOCS_HEADER_TEMPLATE}");
}

bool append_expanded_html(thread_struct* ctx, std::string& out, const char* text) {
  const char* expanded = expand_text(ctx, text);
  PROPAGATE(ctx, false);
  out += expanded;
  return true;
}

bool append_expanded_html(thread_struct* ctx, std::string& out, html::Raw before, const char* text,
                          html::Raw after) {
  append_html(out, before);
  if (!append_expanded_html(ctx, out, text)) return false;
  append_html(out, after);
  return true;
}

void write_help_html(thread_struct* ctx, const std::string& html) {
  if (!printed_as_text(ctx)) {
    append_to_response(ctx, html);
    return;
  }
  std::string text = html_to_plain_text(html);
  if (!text.empty()) append_to_response(ctx, text, "\n");
}

void end_help_page(thread_struct* ctx) {
  if (!printed_as_text(ctx)) {
    write_expanded_text(ctx, "{DOCS_FOOTER_TEMPLATE}\n");
    PROPAGATE(ctx);
  }
  end_response(ctx, false);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

void write_no_such_help_page(thread_struct* ctx, const sstring& name) {
  std::string title, body;
  if (!expand_into(ctx, "{NO_SUCH_HELP_PAGE_TITLE}", title)) return;
  if (!append_expanded_html(ctx, body, html::raw("<p>"), "{NO_SUCH_HELP_PAGE_TEXT}",
                            html::raw("</p>\n")))
    return;
  append_html(body, html::raw("<p><tt>"), html::text(name), html::raw("</tt></p>\n"));
  std::string links;
  if (!append_expanded_html(ctx, links, html::raw("<p>"), "[docs-toc]", html::raw("</p>\n")) ||
      !append_expanded_html(ctx, links, html::raw("<p>"), "[cat-all]", html::raw("</p>\n")))
    return;
  begin_help_page(ctx, title, DocsTab::None, "404 Not Found");
  PROPAGATE(ctx);
  write_help_html(ctx, body + links);
  end_help_page(ctx);
}

std::vector<sstring> faq_entry_names(thread_struct* ctx) {
  return lower_cased_names(ctx, "FAQ_TITLE_");
}

std::vector<sstring> docs_page_names(thread_struct* ctx) {
  return lower_cased_names(ctx, "DOCS_PAGE_TITLE_");
}

bool faq_entry_text(thread_struct* ctx, const sstring& entry, HelpText& text) {
  sstring title, body;
  generate_faq_page(title, ctx, entry.c_str(), true);
  PROPAGATE(ctx, false);
  if (!expand_into(ctx, title, text.title_html)) return false;
  generate_faq_page(body, ctx, entry.c_str(), false);
  PROPAGATE(ctx, false);
  text.body_html = body.c_str();
  return true;
}

bool docs_page_text(thread_struct* ctx, const sstring& page, HelpText& text) {
  sstring title, body;
  generate_docs_page(title, ctx, page.c_str(), true);
  PROPAGATE(ctx, false);
  if (!expand_into(ctx, title, text.title_html)) return false;
  generate_docs_page(body, ctx, page.c_str(), false);
  PROPAGATE(ctx, false);
  return expand_into(ctx, body, text.body_html);
}

void generate_help_page(thread_struct* ctx, const sstring& name) {
  if (name.starts_with("faq-")) {
    generate_entry_page(ctx, FAQ_ENTRIES, sstring(name.c_str() + 4), DocsTab::Faq);
  } else if (name == "docs-all") {
    generate_all_documentation(ctx);
  } else if (name.starts_with("docs-")) {
    sstring page(name.c_str() + 5);
    generate_entry_page(ctx, DOCS_PAGES, page, page == "faq" ? DocsTab::Faq : DocsTab::Contents);
  } else if (name.starts_with("cat-")) {
    generate_category_page(ctx, sstring(name.c_str() + 4));
  } else if (response_record(ctx).browser_mode) {
    generate_option_help_page(ctx, name);
  } else {
    print_option_help(ctx, name);
  }
}

void serve_help_request(thread_struct* ctx, const sstring& name) {
  sstring phrase = get_cgi_parameter(ctx, "searchdocstext");
  if (!phrase.empty() || !get_cgi_parameter(ctx, "searchdocs").empty()) {
    search_docs(ctx, phrase);
    return;
  }
  if (!get_cgi_parameter(ctx, "cgionly_viewdocs").empty()) {
    generate_help_page(ctx, "docs-toc");
    return;
  }
  generate_help_page(ctx, name);
}
