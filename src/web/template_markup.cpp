// template_markup: see template_markup.h.
#include "web/template_markup.h"

#include <string>

#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "web/html_writer.h"

void make_form_start(sstring& out, thread_struct* ctx) {
  std::string form = html_string(html::raw("<form"), html::attribute("action", script_name(ctx)),
                                 html::raw(" method=\"POST\">\n"));
  out = form.c_str();
}

void make_help_link(sstring& out, thread_struct* ctx, const char* key, const char* label) {
  // The key stays as it stands in the URL: the expander decodes %XX escapes
  // in its result, so a percent-encoded key would come out decoded.
  std::string href = std::string(ctx->globals->program_name.c_str()) + "?ho+" + key;
  std::string link = html_string(html::raw("<a target=\"brindle_docs\""),
                                 html::attribute("href", href), html::raw(">"));
  link += label;  // a language text, markup of its own
  append_html(link, html::raw("</a>"));
  out = sstring(link.c_str(), int(link.size()));
}
