// filter_editor_pages: see filter_editor_pages.h.
#include "admin/filter_editor_pages.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "admin/authentication_pages.h"
#include "admin/filters_editor.h"
#include "admin/wizard.h"
#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "config/profile_names.h"
#include "core/errors.h"
#include "core/globals_struct.h"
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

// Makes the profile's database ready for the editor once the requester is
// authorized: connected unless the request shares a resident field model.
void connect_editor_database(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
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
  connect_editor_database(ctx);
  PROPAGATE(ctx);
  editor(ctx, known_view(ctx, view));
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

}  // namespace

long apply_filters_editor_words(thread_struct* ctx, const FilterEditorWords& words) {
  if (!plan_action(ctx, ConfigAction::ViewStatistics, ActionSpelling::Short)) return -1;
  set_string_options(ctx, {{"filters", words.filters.c_str()},
                           {"session_information_filters", words.session_filter.c_str()}});
  PROPAGATE(ctx, -1);
  ctx->config->config_name = get_string_option(ctx, "config_name", 0);
  PROPAGATE(ctx, -1);
  if (!name_profile_after_its_file(ctx, request_plan(ctx).profile)) PROPAGATE(ctx, -1);
  return atol(words.view.c_str());
}

void prepare_filters_editor(thread_struct* ctx) {
  authorize_request(ctx);
  PROPAGATE(ctx);
  if (!set_up_fields_and_formats(ctx, wizard_position(ctx))) PROPAGATE(ctx);
  if (!require_built_database(ctx, request_plan(ctx).profile)) PROPAGATE(ctx);
}

void serve_filters_editor(thread_struct* ctx, long view) {
  serve(ctx, view, [](thread_struct* c, int v) { generate_filters_editor_page(c, v); });
}

void serve_session_filters_editor(thread_struct* ctx, long view) {
  serve(ctx, view, generate_session_filters_page);
}

void serve_stored_filter_editor(thread_struct* ctx, long view, const FilterEditorWords& words) {
  connect_editor_database(ctx);
  PROPAGATE(ctx);
  const sstring& element_word = words.element;
  char* end = nullptr;
  long element = strtol(element_word.c_str(), &end, 10);
  // The digest of the view as shown: hexadecimal digits, which go into addresses as they are.
  bool shown = *end == STORED_FILTER_SHOWN_MARK && end[1] &&
               strspn(end + 1, "0123456789abcdef") == strlen(end + 1);
  if (shown) request_record(ctx).stored_filter_shown = end + 1;
  View* stored = view_list_item(ctx->config, known_view(ctx, view));
  if (!stored || end == element_word.c_str() || (*end && !shown) || element < -1 ||
      element >= long(stored->elements.size())) {
    RAISE_ERROR(ctx, "{ERROR_NO_SUCH_VIEW}", words.view, element_word);
    return;
  }
  generate_filters_editor_page(ctx, int(view), int(element));
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}
