// The page skeleton and the fixed pages. The installed title-bar writer is
// written once before threads start and only read afterwards.
#include "web/html_page.h"

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/request_values.h"
#include "core/thread_struct.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_writer.h"

namespace {

// A plain pointer with no lock or atomic, so storing to it while requests are running would race
// with begin_html_page reading it.
AdminTitleBarWriter admin_title_bar = nullptr;

struct FixedPageRow {
  FixedPage page;
  const char* body;
};

// Rows are found by their page key, so their order is free, but a new FixedPage value needs a row
// here or fixed_page returns an empty text for it. ProgressNotFound still holds its {...} names,
// which a caller has to expand before sending.
constexpr FixedPageRow FIXED_PAGES[] = {
    {FixedPage::NoHostHeader,
     "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
     "<html><body bgcolor=\"#ffffff\">\n"
     "<h2>No Host: header received</h2>\n"
     "HTTP 1.1 requests must include the Host: header.\n"
     "</body></html>\n"},
    {FixedPage::MisdirectedRequest,
     "<html><body><h2>Misdirected Request</h2>\n"
     "This server does not answer to the host name the request was sent to.\n</body></html>\n"},
    {FixedPage::RequestTooLarge,
     "<html><body><h2>Request Entity Too Large</h2>\n"
     "The request is larger than this server accepts.\n</body></html>\n"},
    {FixedPage::BadRequest,
     "<html><body><h2>Bad Request</h2>\n"
     "The request could not be understood by this server.\n</body></html>\n"},
    {FixedPage::InternalError, "<html><body><h2>Internal Server Error</h2></body></html>\n"},
    {FixedPage::ProgressNotFound,
     "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html><head><title>"
     "{PROGRESS_PAGE_NOT_FOUND_TITLE}</title></head><body bgcolor=\"#ffffff\"><p><center>"
     "<font size=+2>{PROGRESS_PAGE_NOT_FOUND_TITLE}</font><p>{PROGRESS_PAGE_NOT_FOUND_TEXT}"
     "</center></body></html>"},
    {FixedPage::OperationCancelled,
     "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
     "<html><head><title>Cancelled</title></head>\n<body bgcolor=#ffffff>\n<center>\n"
     "<br><br><br><font size=+2>Operation Cancelled</font>\n<br><br>"
     "Please click your browser's Back button several times,\n"
     "to go back past the progress page(s) and return\n"
     "to the page where you started this operation.</br>\n</body>\n</html>\n"},
    {FixedPage::NoSuchThread,
     "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
     "<html><head><title>Cancelled</title></head>\n<body bgcolor=#ffffff>\n<center>\n"
     "<br><br><br><font size=+2>Thread Does Not Exist</font>\n"
     "<br><br>The operation you asked to cancel no longer exists.\n"
     "Please click your browser's Back button several times,\n"
     "to go back past the progress page(s) and return\n"
     "to the page where you started this operation.</br>\n</body>\n</html>\n"},
};

}  // namespace

void install_admin_title_bar(AdminTitleBarWriter writer) { admin_title_bar = writer; }

AdminTitleBarWriter installed_admin_title_bar() { return admin_title_bar; }

// Leaves the body element open for the caller's content; end_html_page closes it. The header goes
// out before the title is expanded, so status must be final at the call, and a failed expansion is
// found only after the header was written.
void begin_html_page(thread_struct* ctx, const char* title_template, TitleBar bar,
                     const char* status) {
  write_response_header(ctx, status, "text/html", -1, true);
  PROPAGATE(ctx);
  // Expanded once and used twice, in the head and again by the title bar, so the text has to stay
  // valid across the writes between.
  const char* title = expand_text(ctx, title_template);
  PROPAGATE(ctx);
  // The title is a language text of this program: markup it holds stays markup.
  write_html(ctx, html::raw(HTML_DOCTYPE), html::raw("<html>\n<head>\n<title>"));
  append_to_response(ctx, title);
  write_html(ctx, html::raw("</title>\n</head>\n<body bgcolor=#ffffff>\n"));
  // Asking for the bar while no writer is installed is no error: the page simply goes on without
  // it.
  if (bar == TitleBar::Admin && admin_title_bar) {
    admin_title_bar(ctx, title);
    PROPAGATE(ctx);
  }
}

// Callers close their own tables and forms first, since anything written after this call would
// fall behind the end of the document.
void end_html_page(thread_struct* ctx) {
  write_html(ctx, html::raw("</body>\n</html>\n"));
  end_response(ctx, false);
  PROPAGATE(ctx);
}

// The two raw parts may be halves of one tag, such as an input's value=" and its closing quote.
void write_expanded_between(thread_struct* ctx, html::Raw before, const char* text_template,
                            html::Raw after) {
  write_html(ctx, before);
  write_expanded_text(ctx, text_template);
  // On a failed expansion before is already written and after is not, so callers check for the
  // pending error before writing more.
  PROPAGATE(ctx);
  write_html(ctx, after);
}

// The result points to a string literal: it lives as long as the program and must not be freed.
const char* fixed_page(FixedPage page) {
  for (const FixedPageRow& row : FIXED_PAGES)
    if (row.page == page) return row.body;
  return "";
}

// Two separate protections: escaping keeps < from starting a tag, and protect_from_expansion keeps
// braces literal, so a value of {ERROR_TITLE} shows as those characters and not as the title text.
void set_html_text_variable(thread_struct* ctx, const char* name, const sstring& text) {
  std::string escaped = html_string(html::text(text));
  char* literal = protect_from_expansion(ctx, escaped.c_str());
  PROPAGATE(ctx);
  set_language_variable(ctx, name, literal);
}

void write_post_button(thread_struct* ctx, std::string_view action, const char* label_template) {
  // Expanded before the first write, so a failure leaves no half-written form in the page.
  const char* label = expand_text(ctx, label_template);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<form method=\"POST\" style=\"display:inline;margin:0\""),
             html::attribute("action", action), html::raw(">"));
  write_form_token_field(ctx);
  write_html(ctx, html::raw("<input type=\"submit\""), html::attribute("value", label),
             html::raw("></form>"));
}

void write_back_to_profile_link(thread_struct* ctx) {
  // The profile the request named; a profile file read by its path (a
  // command line's) names itself by that path.
  sstring profile = get_cgi_parameter(ctx, "rfcf");
  // If this name is empty too, write_back_link falls back to the Administrative Menu.
  if (profile.empty()) profile = ctx->config->config_name;
  write_back_link(ctx, profile);
}

void write_back_link(thread_struct* ctx, const sstring& profile) {
  std::string href = std::string(script_name(ctx)) + "?mainmenu";
  // Only the profile is URL-encoded; the + after open is the separator and stays raw. A profile
  // named sales gives ?open+sales, an empty one keeps ?mainmenu.
  if (!profile.empty())
    href = std::string(script_name(ctx)) + "?open+" + html_string(html::url_part(profile));
  // Tests the same condition as the address above; change both together, or the label names a
  // different page than the link opens.
  const char* label =
      expand_text(ctx, profile.empty() ? "{BACK_TO_ADMIN_MENU_BUTTON}" : "{BACK_TO_CONFIG_MENU_BUTTON}");
  PROPAGATE(ctx);
  // The label is written as text here, so markup in this language text would show as characters,
  // unlike in write_expanded_between.
  write_html(ctx, html::raw("<p align=\"center\"><a id=\"back\""), html::attribute("href", href),
             html::raw(">"), html::text(label), html::raw("</a></p>\n"));
}

// Call it between a form's opening and closing tags, since a browser posts only the fields
// belonging to the submitted form.
void write_form_token_field(thread_struct* ctx) {
  const sstring& token = request_record(ctx).form_token;
  if (token.empty()) return;
  write_html(ctx, html::raw("<input type=\"hidden\""), html::attribute("name", FORM_TOKEN_FIELD),
             html::attribute("value", token), html::raw(">\n"));
}
