// help_pages: the documentation the engine carries in its language module,
// served as pages: documentation pages (docs-<page>), FAQ entries
// (faq-<entry>), the page with all documentation (docs-all), and the
// dispatcher every help request goes through, which sends category and
// option names to option_help and searches to help_search. Every page is framed
// by the module's DOCS_HEADER_TEMPLATE and DOCS_FOOTER_TEMPLATE. A name from a
// request is never expanded as a template: it reaches a page only as escaped
// literal text, and a name the module has no text for gets the "no such page"
// page (404). No shared state: page values are local variables of the unit of
// work.
#pragma once

#include <string>
#include <vector>

#include "core/sstring.h"
#include "web/html_writer.h"

struct thread_struct;

// The help page named by name: "faq-<entry>", "docs-<page>" ("docs-all" for all
// documentation), "cat-<category>" ("cat-all" for every category), else an
// option's long or short name. In a browser run (or CGI) the page ends the run
// with NO_ERROR_EXIT pending; on the command line an option's help is printed
// as plain text and an unknown option raises {ERROR_UNKNOWN_COMMAND}.
void generate_help_page(thread_struct* ctx, const sstring& name);

// A help request of a browser: the search when the request posted the search
// form's searchdocstext (or searchdocs), the table of contents when it posted
// cgionly_viewdocs, else generate_help_page(name).
void serve_help_request(thread_struct* ctx, const sstring& name);

// The tab of the documentation header that is drawn selected.
enum class DocsTab { None, Contents, Faq };

// Writes the response header (status), then DOCS_HEADER_TEMPLATE with the page
// label label_html (HTML of this program or escaped request text, shown as it
// stands, never expanded) and tab selected. The pending error on failure.
void begin_help_page(thread_struct* ctx, const std::string& label_html, DocsTab tab,
                     const char* status = "200 OK");
// Appends the expansion of text (a template of this program, never request
// data) to out; false with the error pending when it cannot be expanded.
bool append_expanded_html(thread_struct* ctx, std::string& out, const char* text);
inline bool append_expanded_html(thread_struct* ctx, std::string& out, const std::string& text) {
  return append_expanded_html(ctx, out, text.c_str());
}
// The same between two pieces of fixed markup.
bool append_expanded_html(thread_struct* ctx, std::string& out, html::Raw before, const char* text,
                          html::Raw after);

// Writes html (already expanded) to the page.
void write_help_html(thread_struct* ctx, const std::string& html);
// Writes DOCS_FOOTER_TEMPLATE, ends the response and leaves NO_ERROR_EXIT
// pending (or the error of a failed page).
void end_help_page(thread_struct* ctx);

// The "no such page" page (404) for a help name the module has no text for; the
// name is shown escaped. Ends the run like end_help_page.
void write_no_such_help_page(thread_struct* ctx, const sstring& name);

// The FAQ entries and the documentation pages of the module (lower-cased
// names), in the module's name order; empty with the error pending when the
// module cannot be loaded.
std::vector<sstring> faq_entry_names(thread_struct* ctx);
std::vector<sstring> docs_page_names(thread_struct* ctx);

// The title and the expanded body of an FAQ entry or documentation page whose
// name the module defines (see faq_entry_names); false with the error pending
// when a text cannot be expanded.
struct HelpText {
  std::string title_html;
  std::string body_html;
};
bool faq_entry_text(thread_struct* ctx, const sstring& entry, HelpText& text);
bool docs_page_text(thread_struct* ctx, const sstring& page, HelpText& text);
