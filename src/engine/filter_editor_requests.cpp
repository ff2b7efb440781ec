// filter_editor_requests: see filter_editor_requests.h.
#include "engine/filter_editor_requests.h"

#include "admin/authentication_pages.h"
#include "admin/filter_editor_pages.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "engine/read_command_line_config.h"
#include "engine/resident_configs.h"

namespace {

// The requester's view permission first, before anything is read; then the
// profile's resident entry in the built-in web server.
void prepare(thread_struct* ctx) {
  prepare_filters_editor(ctx);
  PROPAGATE(ctx);
  if (process_record().web_server) {
    open_resident_configuration(ctx);
    PROPAGATE(ctx);
  }
}

void serve(thread_struct* ctx, FilterEditorKind kind, long view) {
  prepare(ctx);
  PROPAGATE(ctx);
  if (kind == FilterEditorKind::Filters)
    serve_filters_editor(ctx, view);
  else
    serve_session_filters_editor(ctx, view);
}

}  // namespace

void serve_filters_editor_words(thread_struct* ctx, FilterEditorKind kind) {
  open_request_profile(ctx, request_word(ctx, 2));
  PROPAGATE(ctx);
  FilterEditorWords words;
  words.filters = request_word(ctx, 4);
  words.session_filter = request_word(ctx, 5);
  words.view = request_word(ctx, 3);
  long view = apply_filters_editor_words(ctx, words);
  PROPAGATE(ctx);
  if (kind == FilterEditorKind::SessionFilters || ctx->globals->command_line_word_count < 7) {
    serve(ctx, kind, view);
    return;
  }
  // A stored filter of the profile: the administrator's, of a view and
  // element that exist.
  words.element = request_word(ctx, 6);
  require_administrator(ctx);
  PROPAGATE(ctx);
  prepare(ctx);
  PROPAGATE(ctx);
  serve_stored_filter_editor(ctx, view, words);
}

void serve_posted_filters_editor(thread_struct* ctx, FilterEditorKind kind, long view) {
  serve(ctx, kind, view);
}
