// The links of the calendar, the date graphs and the pie charts: make_link's
// query (profile, "cm vs", the page's limits, the view) in every output.
#include "reports/data_links.h"

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "reports/report_links.h"
#include "reports/report_page_state.h"

std::string report_page_url(thread_struct* ctx, const PageDescriptor& target, int view,
                            const char* extra) {
  // A static export links to its own page files; a link that changes an
  // option (extra words) has no file and is left out. Online and mailed
  // links name the profile, "cm vs", the limits and the view as every other
  // report link does. They lead into the data like a row's label: an item
  // of fewer hits than the export's cutoff gets no link and no page.
  bool exported = ctx->config->action == ConfigAction::GenerateHtmlFiles;
  if (exported && extra && *extra) return std::string();
  int page_view = view >= 0 ? view : report_page_state(ctx).current_view_number;
  ReportLink link =
      make_link(ctx, target, page_view, exported ? nullptr : extra, nullptr, LinkKind::Data);
  PROPAGATE(ctx, std::string());
  return link.url.c_str();
}
