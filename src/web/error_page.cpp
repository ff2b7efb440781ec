// The HTML error page with its bug-report form, and the bug-report page. The
// error page is built in a page buffer of its own, kept as this unit of work's
// status page in the main context's store (under its status_lock), then sent.
// The message was expanded once when it was taken and is never expanded again:
// what a request put into it stays text. Posted values are shown escaped.
#include "web/error_page.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "web/request_record.h"
#include "web/response_writer.h"
#include "config/config_struct.h"
#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "core/errors.h"
#include "core/debug_output.h"
#include "core/page_buffer.h"
#include "core/pithreads.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"

static const char doctype[] = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n";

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

namespace {

// One text of a page: appended as it is, or expanded first (texts of this
// program only, never values from a request).
struct PagePiece {
  bool expanded;
  sstring text;
};

}  // namespace

static void write_pieces(thread_struct* ctx, const PagePiece* pieces, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (!pieces[i].expanded) {
      append_to_response(ctx, pieces[i].text);
      continue;
    }
    write_expanded_text(ctx, pieces[i].text.c_str());
    PROPAGATE(ctx);
  }
}

static void write_error_page_body(thread_struct* ctx, const sstring& message) {
  sstring shown = message;
  for (int i = 0; i < shown.size(); i++)
    if (strchr("&<>", shown.char_at(i))) shown.set_char_at(i, ' ');
  char* encoded_message = percent_encode_all(ctx, message.c_str());
  PROPAGATE(ctx);
  char* encoded_trace = percent_encode_all(ctx, ctx->error_trace.c_str());
  PROPAGATE(ctx);
  const PagePiece head[] = {
      {false, doctype},
      {false, "<html>\n"},
      {true, "<head><title>{ERROR_TITLE}</title></head>\n"},
      {false, "<body bgcolor=\"#ffffff\">\n"},
      {false, sstring("<form action=\"") + script_name(ctx) + "\" method=\"POST\">\n"},
      {false, sstring("<input type=\"hidden\" name=\"cgionly_bugreporterror\" value=\"") +
                  encoded_message + "\"><p>\n"},
      {false, sstring("<input type=\"hidden\" name=\"cgionly_bugreporttraceback\" value=\"") +
                  encoded_trace + "\"><p>\n"},
      {false, "<table cellspacing=\"10\" cellpadding=\"10\" border=\"0\" width=\"100%\">\n"},
  };
  write_pieces(ctx, head, std::size(head));
  PROPAGATE(ctx);
  // The hidden field keeps the full trace; the page and the action mail do not.
  ctx->error_trace = shorten_trace(ctx->error_trace);
  const PagePiece body[] = {
      {true, "<tr><td bgcolor=\"#ff6060\"><font size=\"+2\"><b>{ERROR_TITLE}</b></font></td></tr>\n"},
      {false, "<tr><td bgcolor=#e0e0e0><br><font size=+2>"},
      {false, shown},
      {false, "</font><br><br></td></tr><p>\n"},
      {false, "<tr><td bgcolor=#f0f0f0>\n"},
      {true, "{REPORT_BUG}"},
      {false, "</td></tr>\n"},
      {false, "<tr><td bgcolor=#ffffff>\n"},
      {true, "{ERROR_IF_CORRECTED}\n<p>"},
      {false, "</td></tr></table><p>\n"},
      {false, "</form>\n"},
      {false, "</body>\n"},
      {false, "</html>\n"},
  };
  write_pieces(ctx, body, std::size(body));
  PROPAGATE(ctx);
}

void write_error_page(thread_struct* ctx, const sstring& message) {
  globals_struct* globals = ctx->globals;
  PageBuffer* remembered = globals->capture_buffer;
  PageBuffer* page = new PageBuffer(ctx, 100);
  if (ctx->error_pending) {
    delete page;
    PROPAGATE(ctx);
  }
  globals->capture_buffer = page;
  write_error_page_body(ctx, message);
  flush_response(ctx);  // a failed capture shows here, before the page is stored
  if (ctx->error_pending) {
    globals->capture_buffer = remembered;
    delete page;
    PROPAGATE(ctx);
  }

  // A later status request of this task shows the error page.
  globals_struct* store = main_context->globals;
  TaskId task = task_id_of(globals);
  store->set_status_page_buffer(task, page, globals->requester);
  globals->capture_buffer = nullptr;
  write_response_header(ctx, request_record(ctx).error_status, "text/html", -1, true);
  if (!ctx->error_pending) {
    sstring content_type;
    char* copy = store->copy_status_page_buffer(ctx, task, content_type, engine_requester());
    if (copy) {
      append_to_response(ctx, copy);
      free(copy);
    }
    if (!ctx->error_pending) end_response(ctx, 0);
  }
  globals->capture_buffer = remembered;
  PROPAGATE(ctx);
}

// The posted value of a field, form-decoded, with < and > escaped for the page.
static char* posted_text(thread_struct* ctx, const char* name) {
  sstring value = get_cgi_parameter(ctx, name);
  value.decode_form_value(ctx);
  PROPAGATE(ctx, nullptr);
  return escape_angle_brackets(ctx, value.c_str());
}

void show_bug_report_page(thread_struct* ctx) {
  write_html_response_header(ctx);
  PROPAGATE(ctx);
  sstring platform;
  const config_struct* main_config = main_context ? main_context->config : nullptr;
  platform_description(platform,
                       main_config && main_config->show_full_operating_system_details_in_errors);
  char* error_text = posted_text(ctx, "cgionly_bugreporterror");
  PROPAGATE(ctx);
  char* trace_text = posted_text(ctx, "cgionly_bugreporttraceback");
  PROPAGATE(ctx);
  const PagePiece pieces[] = {
      {false, doctype},
      {false, "<html>\n"},
      {false, "<head>\n"},
      {true, "<title>{SEND_BUG_REPORT}</title>\n"},
      {false, "</head>\n"},
      {false, "<body bgcolor=\"#ffffff\">\n"},
      {false, sstring("<form action=\"") + script_name(ctx) + "\" method=\"POST\">\n"},
      {true, "{REPORT_BUG_PAGE}<p>\n"},
      {true, "{REPORT_BUG_EMAIL}: \n"},
      {true, "<input type=\"text\" size=\"40\" name=\"cgionly_sendbugemail\" value=\"\"><p>\n"},
      {false, "<textarea name=\"cgionly_bugreporttext\" rows=\"15\" cols=\"80\" wrap=\"on\">"},
      {true, "{BUG_REPORT_TEMPLATE}\n"},
      {false, sstring("Platform: ") + platform + "\n\n"},
      {false, sstring("Error message: ") + error_text + "\n\n"},
      {false, sstring("Traceback: ") + trace_text + "\n\n"},
      {false, "</textarea>\n"},
      {true, "<input type=\"submit\" name=\"cgionly_sendbugreport\" value=\"{SEND_BUG_REPORT}\"><p>\n"},
      {false, "</form>\n"},
      {false, "</body>\n"},
      {false, "</html>\n"},
  };
  write_pieces(ctx, pieces, std::size(pieces));
  PROPAGATE(ctx);
  end_response(ctx, 0);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}
