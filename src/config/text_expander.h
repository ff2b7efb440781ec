// The text-template expander: {NAME} placeholders, directives and [key] help
// links in the texts the engine shows, and the titles and contents of
// documentation and FAQ pages. Results live in the calling thread's temporary
// pools until its next reset; after an error they are empty_text with the error
// pending.
#pragma once

#include <vector>

#include "core/sstring.h"

struct thread_struct;

// The expansion with %XX escapes decoded once at the end (the form used
// everywhere). Message parameters (PARAM, PARAM1 ...) and option values are
// literal data: their braces, brackets and percent signs are never interpreted.
// HTML-escape the result where a page shows it, never the template.
char* expand_text(thread_struct* ctx, const char* text);
char* expand_text(thread_struct* ctx, const sstring& text);
// The same; the %XX decoding is done only when decode is true.
char* expand_text(thread_struct* ctx, const char* text, bool decode);
char* expand_text(thread_struct* ctx, const sstring& text, bool decode);
// The expansion itself; %XX escapes stay in the result.
char* expand_text_raw(thread_struct* ctx, const char* text);

// A copy of text that expands to itself: "%", "{", "}", "[" and "]" are written
// as %XX escapes. For values that must show literally inside a template.
char* protect_from_expansion(thread_struct* ctx, const char* text);

// Appends to parts the colon-separated parts of text, splitting only at colons
// outside curly braces; empty parts are kept. Unbalanced braces raise
// {ERROR_MISMATCHED_BRACKETS_IFEQUAL} after all parts were appended.
void split_ifequal_arguments(thread_struct* ctx, std::vector<char*>& parts, const char* text);

// text rewritten by the first rule of the set (variables <rule_set>_RULE_1,
// _RULE_2 ... each "regexp -> replacement" with $0-$9 for groups) whose
// expression matches; unchanged when none matches.
char* apply_language_rules(thread_struct* ctx, const char* rule_set, const char* text);

// Directives whose work belongs to modules that depend on this one: the list of
// log formats ({LOGFORMATS}), image tags ({IMAGE:file:width:height}) and links
// to this engine ({FULLLINK:relative}), the start of a form ({STARTFORM}) and
// help links. Each
// module installs its function once at start-up, before threads run; a
// directive without one raises {ERROR_DIRECTIVE_UNAVAILABLE}.
struct ExpanderServices {
  // "<ul>\n", "<li>" + name + "\n" per log format in sorted order, "</ul><p>\n".
  void (*log_format_list)(sstring& out, thread_struct* ctx) = nullptr;
  // The <img> tag of a built-in image, made available to the run's pages.
  void (*image_tag)(sstring& out, thread_struct* ctx, const sstring& file, int width,
                    int height) = nullptr;
  // <a href="URL">URL</a> of this engine followed by relative (make_full_url_link).
  void (*full_url_link)(sstring& out, thread_struct* ctx, const sstring& relative) = nullptr;
  // <form action="SCRIPT" method="POST"> and a line feed ({STARTFORM}).
  void (*form_start)(sstring& out, thread_struct* ctx) = nullptr;
  // The link of a [key] help reference labelled with label; without one the
  // label is shown in quotes, as on pages that carry no links.
  void (*help_link)(sstring& out, thread_struct* ctx, const char* key, const char* label) = nullptr;
};
void install_expander_services(const ExpanderServices& services);
const ExpanderServices& installed_expander_services();

// The title (DOCS_PAGE_TITLE_<page>) or the contents (DOCS_PAGE_CONTENTS_<page>)
// of a documentation page; the page name when the module has no such text.
void generate_docs_page(sstring& out, thread_struct* ctx, const char* page, bool title_only);
// The title of an FAQ entry (FAQ_TITLE_<entry>), or its page: the expansion of
// {FAQ_PAGE} with FAQPAGENAME set to the entry.
void generate_faq_page(sstring& out, thread_struct* ctx, const char* entry, bool title_only);
