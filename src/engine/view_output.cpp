// view_output: rendering one view into the view page buffer and delivering
// it. Everything belongs to the calling unit of work (one thread, no lock).
#include "engine/view_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "config/config_struct.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/process_record.h"
#include "core/page_buffer.h"
#include "core/pithreads.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/field_model.h"
#include "database/limit_items.h"
#include "database/page_descriptor.h"
#include "database/post_config.h"
#include "database/profile_database.h"
#include "engine/engine_run.h"
#include "reports/page_frame.h"
#include "reports/report_element.h"
#include "reports/report_page.h"
#include "reports/report_page_state.h"
#include "reports/table_sink.h"
#include "reports/view.h"
#include "web/request_record.h"
#include "web/response_capture.h"
#include "web/response_record.h"
#include "web/response_writer.h"
#include "web/progress_state.h"

namespace {

bool is_mode(thread_struct* ctx, ConfigAction action) { return ctx->config->action == action; }

// The GIF a view rendered, with its header. In the built-in web server the
// header is a whole HTTP response header with its status line; without a file
// the answer is the header with length 0.
void send_generated_image(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  const char* path = engine_run(g).generated_image_path.c_str();
  struct stat info;
  FILE* file = stat(path, &info) == 0 && S_ISREG(info.st_mode) ? fopen(path, "rb") : nullptr;
  long length = file ? long(info.st_size) : 0;
  if (response_record(g).browser_mode) {
    write_response_header(ctx, "200 OK", "image/gif", length, false);
  } else {
    append_to_response(ctx, "Content-Length: ", std::to_string(length), "\n",
                       "Content-type: image/gif\n", "\n");
  }
  if (ctx->error_pending) {
    if (file) fclose(file);
    PROPAGATE(ctx);
  }
  if (!file) return;
  char block[1000];
  long left = length;
  size_t got;
  // Never more than the length announced, even when the file grew meanwhile.
  while (left > 0 && (got = fread(block, 1, size_t(std::min<long>(left, sizeof block)), file)) > 0) {
    append_text_to_response(ctx, std::string_view(block, got));
    left -= long(got);
  }
  fclose(file);
  flush_response(ctx);
  PROPAGATE(ctx);
}

// Steps after rendering for every mode but the mailed view, the static pages
// and the printed export.
void deliver_view(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  EngineRun& run = engine_run(g);
  bool csv = run.view_page_buffer->content_type == "text/csv";
  // The browser already follows a progress page: the view becomes this task's
  // status page, fetched by task id.
  if (response_record(g).response_ended && response_record(g).web_request && threads_enabled && response_record(g).web_server_mode) {
    store_status_page(ctx, g->task_id, run.view_page_buffer, g->requester);
    run.view_page_buffer = nullptr;
    return;
  }
  if (csv)
    write_response_header(ctx, "200 OK", "text/csv", -1, true);
  else
    write_html_response_header(ctx);
  PROPAGATE(ctx);
  append_to_response(ctx, std::string_view(run.view_page_buffer->text(),
                                           size_t(run.view_page_buffer->size())));
  end_response(ctx, false);
  PROPAGATE(ctx);
}

// The rows of the table export take the rendered page's place.
void replace_view_page(thread_struct* ctx, std::unique_ptr<PageBuffer> rows) {
  EngineRun& run = engine_run(ctx->globals);
  delete run.view_page_buffer;
  run.view_page_buffer = rows.release();
}

void render_view(thread_struct* ctx, PageDescriptor* page) {
  write_page_header(ctx);
  PROPAGATE(ctx);
  generate_html_page(ctx, page);
  PROPAGATE(ctx);
  write_info_bar(ctx, page);
  PROPAGATE(ctx);
}

}  // namespace

void print_report_page(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  setup_pie_chart_colors(ctx);
  PROPAGATE(ctx);
  set_active_view_from_limit(ctx);
  PROPAGATE(ctx);
  int live = response_record(g).live_output;
  response_record(g).live_output = 0;
  PageDescriptor page(ctx);
  produce_view_output(ctx, &page);
  response_record(g).live_output = live;
  PROPAGATE(ctx);
  write_debug_line(ctx, DEBUG_ALWAYS, engine_run(g).view_page_buffer->text());
}

void copy_field_limits_to_page(thread_struct* ctx, PageDescriptor* page) {
  PageDescriptor* root = ctx->config->apparent_root_page_descriptor.get();
  if (!root) return;
  int fields = std::min(root->field_count(), page->field_count());
  for (int field = 0; field < fields; field++) {
    bool covered = limit_covers(ctx, *root->field_limit(field), *page->field_limit(field));
    PROPAGATE(ctx);
    if (covered) continue;
    FieldLimit* copy = root->field_limit(field)->copy();
    copy->owner = ctx;
    page->set_field_limit(field, copy);
  }
}

void produce_view_output(thread_struct* ctx, PageDescriptor* page) {
  globals_struct* g = ctx->globals;
  if (!page) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  copy_field_limits_to_page(ctx, page);
  PROPAGATE(ctx);
  delete engine_run(g).view_page_buffer;
  engine_run(g).view_page_buffer = new PageBuffer(ctx, 100);
  PROPAGATE(ctx);
  progress_state(g).view_output_active = 1;
  // The view's tables go to the export instead of the page when one is asked.
  std::unique_ptr<CsvTableSink> table_export;
  // Nothing of the view is left half made on any path out.
  struct Finish {
    thread_struct* ctx;
    ~Finish() {
      report_page_state(ctx).table_export = nullptr;
      progress_state(ctx).view_output_active = 0;
    }
  } finish{ctx};
  ResponseCapture view_page(ctx, engine_run(g).view_page_buffer);
  init_profile_database_once(ctx);
  PROPAGATE(ctx);
  if (request_plan(ctx).table_export != TableExport::None) {
    table_export = std::make_unique<CsvTableSink>(ctx);
    PROPAGATE(ctx);
    report_page_state(ctx).table_export = table_export.get();
  }
  render_view(ctx, page);
  PROPAGATE(ctx);
  // An export of a view without a table says so instead of printing nothing.
  const View* view = report_page_state(ctx).current_view;
  if (table_export && table_export->rows()->size() == 0 && view &&
      std::none_of(view->elements.begin(), view->elements.end(),
                   [](const ReportElement* element) { return element->has_table; })) {
    RAISE_ERROR(ctx, "{ERROR_NO_TABLE_TO_EXPORT}", view->name);
    return;
  }
  view_page.end();
  if (is_mode(ctx, ConfigAction::ExportViewTable)) {
    // With an export of the table asked for, the table is what is printed.
    if (table_export) replace_view_page(ctx, table_export->release_rows());
    return;
  }
  if (ctx->config->generate_image) {
    send_generated_image(ctx);
    PROPAGATE(ctx);
    return;
  }
  // A mailed view and the static pages take the rendered view from the
  // view page buffer themselves.
  if (is_mode(ctx, ConfigAction::SendViewByEmail) || is_mode(ctx, ConfigAction::GenerateHtmlFiles))
    return;
  if (table_export) {
    replace_view_page(ctx, table_export->release_rows());
    engine_run(g).view_page_buffer->content_type = "text/csv";
  }
  deliver_view(ctx);
  PROPAGATE(ctx);
}
