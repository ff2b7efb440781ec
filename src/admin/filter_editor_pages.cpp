// filter_editor_pages: see filter_editor_pages.h.
#include "admin/filter_editor_pages.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "admin/filters_editor.h"
#include "admin/wizard.h"
#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "config/profile_names.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/process_record.h"
#include "core/pithreads.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/post_config.h"
#include "database/profile_database.h"
#include "reports/default_views.h"
#include "reports/report_element.h"
#include "reports/view.h"
#include "web/request_record.h"

namespace {

FilterEditorServices services = {};

// Whether every service is installed; else {ERROR_INTERNAL_MISC}.
bool services_installed(thread_struct* ctx) {
  if (services.request_word && services.open_request_profile && services.authorize_request &&
      services.open_resident_configuration)
    return true;
  RAISE_ERROR(ctx, "{ERROR_INTERNAL_MISC}", "the filters editor's request services: not installed");
  return false;
}

sstring request_word(thread_struct* ctx, int i) { return services.request_word(ctx, i); }

// Opens the profile of word 2 with the filters of word 4 and the session
// filter of word 5; returns the view of word 3.
long open_editor_profile(thread_struct* ctx) {
  if (!services_installed(ctx)) return -1;
  services.open_request_profile(ctx, request_word(ctx, 2));
  PROPAGATE(ctx, -1);
  sstring filters = request_word(ctx, 4), session_filter = request_word(ctx, 5);
  set_string_options(ctx, {{"configuration_mode", "vs"},
                           {"filters", filters.c_str()},
                           {"session_information_filters", session_filter.c_str()}});
  PROPAGATE(ctx, -1);
  ctx->config->config_name = get_string_option(ctx, "config_name", 0);
  PROPAGATE(ctx, -1);
  name_profile_after_its_file(ctx);
  PROPAGATE(ctx, -1);
  return atol(request_word(ctx, 3).c_str());
}

// Authorizes the request and makes the profile's database ready.
void prepare_editor(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  if (!services_installed(ctx)) return;
  services.authorize_request(ctx);
  PROPAGATE(ctx);
  apply_track_individual_hosts(ctx);
  PROPAGATE(ctx);
  setup_log_date_time_formats(ctx);
  PROPAGATE(ctx);
  require_built_database(ctx);
  PROPAGATE(ctx);
  if (process_record().web_server) {
    services.open_resident_configuration(ctx);
    PROPAGATE(ctx);
  }
  if (g->field_model->owner == g) {
    if (!connect_requested_database(ctx)) PROPAGATE(ctx);
  }
  set_active_view_from_limit(ctx);
  PROPAGATE(ctx);
  // The view numbers of the report name default views when the profile has
  // none of its own, as on the report page.
  if (view_list(ctx->config).empty()) {
    create_default_views(ctx);
    PROPAGATE(ctx);
  }
}

// view when it names one of the profile's views, else -1.
int known_view(thread_struct* ctx, long view) {
  long count = long(view_list(ctx->config).size());
  return view >= 0 && view < count ? int(view) : -1;
}

void serve(thread_struct* ctx, long view, void (*editor)(thread_struct*, int)) {
  prepare_editor(ctx);
  PROPAGATE(ctx);
  editor(ctx, known_view(ctx, view));
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

}  // namespace

void install_filter_editor_services(const FilterEditorServices& installed) {
  services = installed;
}

const FilterEditorServices& installed_filter_editor_services() { return services; }

void serve_filters_editor(thread_struct* ctx, long view) {
  serve(ctx, view, [](thread_struct* c, int v) { generate_filters_editor_page(c, v); });
}

void serve_session_filters_editor(thread_struct* ctx, long view) {
  serve(ctx, view, generate_session_filters_page);
}

void filters_editor_page(thread_struct* ctx) {
  long view = open_editor_profile(ctx);
  PROPAGATE(ctx);
  if (ctx->globals->command_line_word_count < 7) {
    serve_filters_editor(ctx, view);
    return;
  }
  // A stored filter of the profile: the administrator's, of a view and
  // element that exist.
  require_administrator(ctx);
  PROPAGATE(ctx);
  prepare_editor(ctx);
  PROPAGATE(ctx);
  sstring element_word = request_word(ctx, 6);
  char* end = nullptr;
  long element = strtol(element_word.c_str(), &end, 10);
  // The digest of the view as shown: hexadecimal digits, which go into addresses as they are.
  bool shown = *end == STORED_FILTER_SHOWN_MARK && end[1] &&
               strspn(end + 1, "0123456789abcdef") == strlen(end + 1);
  if (shown) request_record(ctx).stored_filter_shown = end + 1;
  View* stored = view_list_item(ctx->config, known_view(ctx, view));
  if (!stored || end == element_word.c_str() || (*end && !shown) || element < -1 ||
      element >= long(stored->elements.size())) {
    RAISE_ERROR(ctx, "{ERROR_NO_SUCH_VIEW}", request_word(ctx, 3), element_word);
    return;
  }
  generate_filters_editor_page(ctx, int(view), int(element));
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

void session_filters_editor_page(thread_struct* ctx) {
  long view = open_editor_profile(ctx);
  PROPAGATE(ctx);
  serve_session_filters_editor(ctx, view);
}
