// report_help: see report_help.h.
#include "reports/report_help.h"

#include <string>
#include <string_view>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "reports/instructions.h"
#include "reports/mail_images.h"
#include "reports/report_element.h"
#include "reports/report_links.h"
#include "reports/report_page_state.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

void write_report_help_icon(thread_struct* ctx, const char* topic) {
  const ReportElement* element = report_page_state(ctx).current_element;
  if (element && !is_element_shown(element, "Hints")) return;
  if (!has_live_links(ctx) || !ctx->config->show_docs_links_in_stats) return;
  // A mailed view's reader reaches the documentation of the running engine.
  std::string base = page_is_online(ctx) ? script_name(ctx) : ctx->config->running_statistics_url.c_str();
  sstring icon = make_image_tag(ctx, "question.gif", 10, 10, false);
  // A picture that cannot be written (a full disk) leaves the icon out of a
  // page, which is still read; a mailed view needs its pictures.
  if (!mailing_view(ctx) && drop_write_failure(ctx)) return;
  PROPAGATE(ctx);
  write_html(ctx, html::raw(" <a"),
             html::attribute("href", base + "?ho+" + html_string(html::url_part(std::string_view(topic)))),
             html::raw(" target=\"brindle_docs\">"));
  append_to_response(ctx, icon);
  write_html(ctx, html::raw("</a>"));
}
