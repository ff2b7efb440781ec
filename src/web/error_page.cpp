// The HTML error page with its bug-report form, and the bug-report page. The
// error page is built in a page buffer of its own, kept as this unit of work's
// status page in the process record's store (under its status_lock), then sent.
// The message was expanded once when it was taken and is never expanded again:
// what a request put into it stays text. Posted values are shown escaped.
#include "web/error_page.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "web/request_record.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_capture.h"
#include "web/response_record.h"
#include "web/response_writer.h"
#include "config/config_struct.h"
#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "core/errors.h"
#include "core/debug_output.h"
#include "core/page_buffer.h"
#include "core/pithreads.h"
#include "core/process_record.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"

// The trace with the absolute part of every source path removed (up to its last
// "/src/"), so that it names files as "src/<file>" whichever machine built it.
static sstring shorten_trace(const sstring& trace) {
  std::string shortened;
  const char* text = trace.c_str();
  while (*text) {
    size_t gap = strspn(text, " \n");
    shortened.append(text, gap);
    text += gap;
    size_t length = strcspn(text, " \n");
    std::string token(text, length);
    size_t root = token.rfind("/src/");
    if (token[0] == '/' && root != std::string::npos) token.erase(0, root + 1);
    shortened += token;
    text += length;
  }
  return sstring(shortened.c_str());
}

// The title and message rows of the error's table.
static void write_error_rows(thread_struct* ctx, const sstring& message) {
  write_expanded_between(ctx, html::raw("<tr><td bgcolor=\"#ff6060\"><font size=\"+2\"><b>"),
                         "{ERROR_TITLE}", html::raw("</b></font></td></tr>\n"));
  PROPAGATE(ctx);
  // The message shows without its & < and >, as blanks.
  sstring shown = message;
  for (int i = 0; i < shown.size(); i++)
    if (strchr("&<>", shown.char_at(i))) shown.set_char_at(i, ' ');
  write_html(ctx, html::raw("<tr><td bgcolor=#e0e0e0><br><font size=+2>"), html::text(shown),
             html::raw("</font><br><br></td></tr><p>\n"));
}

// The end of a page whose header and first part went out before the error
// (a build's progress lines, a page that failed half-way): the error's rows
// inside it, without a form (one may be open), and the page's end.
static void end_begun_page_with_error(thread_struct* ctx, const sstring& message) {
  write_html(ctx, html::raw("<hr>\n<table cellspacing=\"10\" cellpadding=\"10\" border=\"0\" "
                            "width=\"100%\">\n"));
  write_error_rows(ctx, message);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<tr><td bgcolor=#ffffff>\n"));
  write_expanded_between(ctx, html::raw(""), "{ERROR_IF_CORRECTED}", html::raw("\n<p>"));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr></table>\n</body>\n</html>\n"));
  end_response(ctx, false);
}

static void write_error_page_body(thread_struct* ctx, const sstring& message,
                                  bool offer_bug_report) {
  write_html(ctx, html::raw(HTML_DOCTYPE), html::raw("<html>\n"));
  write_expanded_between(ctx, html::raw("<head><title>"), "{ERROR_TITLE}",
                         html::raw("</title></head>\n"));
  PROPAGATE(ctx);
  // The hidden fields keep the message and the full trace for the bug report.
  // The trace names the engine's source files: it is the administrator's to
  // see, never an anonymous visitor's.
  write_html(ctx, html::raw("<body bgcolor=\"#ffffff\">\n<form"),
             html::attribute("action", script_name(ctx)),
             html::raw(" method=\"POST\">\n<input type=\"hidden\" name=\"cgionly_bugreporterror\""),
             html::attribute("value", html_string(html::url_part(message))), html::raw("><p>\n"));
  if (ctx->globals->requester.administrator)
    write_html(ctx, html::raw("<input type=\"hidden\" name=\"cgionly_bugreporttraceback\""),
               html::attribute("value", html_string(html::url_part(ctx->error_trace))),
               html::raw("><p>\n"));
  write_form_token_field(ctx);
  write_html(ctx, html::raw("<table cellspacing=\"10\" cellpadding=\"10\" border=\"0\" "
                            "width=\"100%\">\n"));
  // The page and the action mail show the shortened trace.
  ctx->error_trace = shorten_trace(ctx->error_trace);
  write_error_rows(ctx, message);
  PROPAGATE(ctx);
  if (offer_bug_report) {
    write_html(ctx, html::raw("<tr><td bgcolor=#f0f0f0>\n"));
    write_expanded_text(ctx, "{REPORT_BUG}");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td></tr>\n"));
  }
  write_html(ctx, html::raw("<tr><td bgcolor=#ffffff>\n"));
  write_expanded_between(ctx, html::raw(""), "{ERROR_IF_CORRECTED}", html::raw("\n<p>"));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr></table><p>\n</form>\n</body>\n</html>\n"));
}

void write_error_page(thread_struct* ctx, const sstring& message, bool offer_bug_report) {
  globals_struct* globals = ctx->globals;
  ResponseCapture capture(ctx);
  PROPAGATE(ctx);
  write_error_page_body(ctx, message, offer_bug_report);
  // A failed capture shows here, before the page is stored.
  if (!capture.finish(ctx)) PROPAGATE(ctx);

  // A later status request of this task shows the error page.
  TaskId task = task_id_of(globals);
  store_status_page(ctx, task, capture.release(), globals->requester);
  // An answer under way gets no second header or document: a page begun ends
  // with the error inside it; a complete answer stays as it is (the error is
  // in the TaskLog, and in the status page a task's browser fetches). Only
  // an old Netscape's pushed answer takes one more page as its next part.
  const ResponseRecord& answer = response_record(globals);
  if (!answer.server_push && (answer.response_started || answer.response_ended)) {
    ResponseCapture live(ctx, nullptr);
    if (answer.response_started) end_begun_page_with_error(ctx, message);
    return;
  }
  if (answer.response_started) {
    end_response(ctx, false);
    PROPAGATE(ctx);
  }
  {
    // The answer goes to the response itself, past any capture of the run.
    ResponseCapture response(ctx, nullptr);
    write_response_header(ctx, request_record(ctx).error_status, "text/html", -1, true);
    if (!ctx->error_pending) {
      sstring content_type;
      char* copy = copy_status_page(ctx, task, content_type, engine_requester());
      if (copy) {
        append_to_response(ctx, copy);
        free(copy);
      }
      if (!ctx->error_pending) end_response(ctx, 0);
    }
  }
  PROPAGATE(ctx);
}

// The posted value of a field, form-decoded.
static sstring posted_text(thread_struct* ctx, const char* name) {
  sstring value = get_cgi_parameter(ctx, name);
  value.decode_form_value(ctx);
  return value;
}

void show_bug_report_page(thread_struct* ctx) {
  sstring platform;
  const config_struct* main_config = main_context ? main_context->config : nullptr;
  platform_description(platform,
                       main_config && main_config->show_full_operating_system_details_in_errors);
  sstring error_text = posted_text(ctx, "cgionly_bugreporterror");
  PROPAGATE(ctx);
  sstring trace_text = posted_text(ctx, "cgionly_bugreporttraceback");
  PROPAGATE(ctx);
  begin_html_page(ctx, "{SEND_BUG_REPORT}", TitleBar::None);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<form"), html::attribute("action", script_name(ctx)),
             html::raw(" method=\"POST\">\n"));
  write_form_token_field(ctx);
  write_expanded_between(ctx, html::raw(""), "{REPORT_BUG_PAGE}", html::raw("<p>\n"));
  PROPAGATE(ctx);
  write_expanded_between(ctx, html::raw(""), "{REPORT_BUG_EMAIL}",
                         html::raw(": \n<input type=\"text\" size=\"40\" "
                                   "name=\"cgionly_sendbugemail\" value=\"\"><p>\n"));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<textarea name=\"cgionly_bugreporttext\" rows=\"15\" cols=\"80\" "
                            "wrap=\"on\">"));
  write_expanded_text(ctx, "{BUG_REPORT_TEMPLATE}\n");
  PROPAGATE(ctx);
  // The posted texts come from the request: inside the text area they are text.
  write_html(ctx, html::raw("Platform: "), html::text(platform), html::raw("\n\nError message: "),
             html::text(error_text), html::raw("\n\nTraceback: "), html::text(trace_text),
             html::raw("\n\n</textarea>\n"));
  write_expanded_between(ctx,
                         html::raw("<input type=\"submit\" name=\"cgionly_sendbugreport\" value=\""),
                         "{SEND_BUG_REPORT}", html::raw("\"><p>\n"));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</form>\n"));
  end_html_page(ctx);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}
