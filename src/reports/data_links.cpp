// A query of configuration words: the profile, the page's limits as the
// filters option reads them and the view's number.
#include "reports/data_links.h"

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "reports/report_links.h"
#include "reports/report_page_state.h"
#include "web/html_writer.h"

std::string report_page_url(thread_struct* ctx, const PageDescriptor& target, int view,
                            const char* extra) {
  const config_struct* config = ctx->config;
  // A static export links to its own page files; a link that changes an
  // option (extra words) has no file and is left out. A mailed view links
  // only through the running server, when the profile names one.
  bool exported = config->action == ConfigAction::GenerateHtmlFiles;
  if (exported || config->action == ConfigAction::SendViewByEmail) {
    if (exported && extra && *extra) return std::string();
    int page_view = view >= 0 ? view : report_page_state(ctx).current_view_number;
    ReportLink link =
        make_link(ctx, target, page_view, exported ? nullptr : extra, nullptr, LinkKind::Control);
    PROPAGATE(ctx, std::string());
    return link.url.c_str();
  }
  const sstring& profile =
      config->read_from_config_file.empty() ? config->config_name : config->read_from_config_file;
  if (profile.empty()) return std::string();
  sstring limits = target.as_text();
  PROPAGATE(ctx, std::string());
  std::string url = html_string(html::url_part(std::string_view(script_name(ctx))));
  url += "?rfcf+" + html_string(html::url_part(profile)) + "+f+" + html_string(html::url_part(limits));
  if (view >= 0) url += "+dp+" + std::to_string(view);
  if (extra && *extra) url += std::string("+") + extra;
  return url;
}
