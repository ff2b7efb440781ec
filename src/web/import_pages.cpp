// The pages of a running import: fixed markup and language texts, with the
// log source's reading message as text.
#include "web/import_pages.h"

#include "core/errors.h"
#include "core/globals_struct.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_record.h"
#include "web/response_writer.h"

// Builds the two pages by alternating raw markup with expanded language templates, while the
// message and the rejected log text go through html::text and so are never expanded as templates.
// An expansion can fail, so an error pending after one ends the function with the page half
// written. The waiting page sends its own response header and ends its part itself; the rejection
// page leaves its frame to begin_html_page and end_html_page.
void write_reading_log_page(thread_struct* ctx, const sstring& message) {
  write_html_response_header(ctx);
  PROPAGATE(ctx);
  write_html(ctx, html::raw(HTML_DOCTYPE),
             html::raw("<html>\n<head>\n<title>Reading Log; Please Wait</title>\n</head>\n"
                       "<body bgcolor=#ffffff>\n"
                       "<table width=100% bgcolor=#c0f0c0 border=0 cellspacing=5 cellpadding=5>\n"
                       "<tr>\n<td align=center>\n<font size=+2>"));
  write_expanded_text(ctx, "{PLEASE_WAIT}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</font></td>\n</tr></table>\n"
                            "<table width=100% border=0 cellspacing=5 cellpadding=5><tr>"
                            "<td align=center>\n<br><br><br><br><br>\n<font size=+2><b>"));
  write_expanded_text(ctx, "{PLEASE_WAIT}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</b></font><p>"), html::text(message),
             html::raw("</td></tr></table>\n</body>\n</html>\n"));
  // True ends one part of a pushed response, as the pushed progress display does; pages that are
  // the whole answer pass false.
  end_response(ctx, true);
  PROPAGATE(ctx);
  // The pushed response goes on: the page after the import is its next part,
  // written as if nothing had been answered yet.
  response_record(ctx).response_ended = 0;
}

void write_all_rejected_page(thread_struct* ctx, bool built_empty,
                             const RejectedLogDetails& details) {
  begin_html_page(ctx, "{ALL_LOG_ENTRIES_REJECTED_TITLE}", TitleBar::Admin);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<p>\n"));
  write_expanded_text(ctx, built_empty ? "{ALL_LOG_ENTRIES_REJECTED_EMPTY_DATABASE_TEXT}"
                                       : "{ALL_LOG_ENTRIES_REJECTED_TEXT}");
  PROPAGATE(ctx);
  const std::vector<std::string>& paragraphs = details.paragraphs;
  // The rejected line follows the first paragraph only: three paragraphs give paragraph 0, the
  // line, then 1 and 2. Without paragraphs the line is not shown.
  for (size_t i = 0; i < paragraphs.size(); i++) {
    write_html(ctx, html::raw("\n<p>"), html::text(paragraphs[i]), html::raw("</p>"));
    if (i == 0 && details.has_rejected_line)
      write_html(ctx, html::raw("\n<pre class=\"rejected\">"), html::text(details.rejected_line),
                 html::raw("</pre>"));
  }
  if (!paragraphs.empty()) write_html(ctx, html::raw("\n"));
  write_back_to_profile_link(ctx);
  PROPAGATE(ctx);
  // Nothing follows, so an error raised here simply stays pending for the caller.
  end_html_page(ctx);
}
