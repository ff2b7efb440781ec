// response_capture: the capture sets the response record's capture buffer and
// puts back the one it found.
#include "web/response_capture.h"

#include "core/errors.h"
#include "core/thread_struct.h"
#include "web/response_record.h"
#include "web/response_writer.h"

ResponseCapture::ResponseCapture(thread_struct* ctx) : globals_(ctx->globals) {
  auto page = std::make_unique<PageBuffer>(ctx, 100);
  // Returning here leaves open_ false, so end() and the destructor restore nothing; the unusable
  // page is freed with the local pointer.
  if (ctx->error_pending) return;
  owned_ = std::move(page);
  page_ = owned_.get();
  outer_ = response_record(globals_).capture_buffer;
  response_record(globals_).capture_buffer = page_;
  open_ = true;
}

ResponseCapture::ResponseCapture(thread_struct* ctx, PageBuffer* page)
    : globals_(ctx->globals), page_(page), outer_(response_record(globals_).capture_buffer),
      open_(true) {
  response_record(globals_).capture_buffer = page_;
}

bool ResponseCapture::finish(thread_struct* ctx) {
  flush_response(ctx);
  // Runs even when the flush left an error pending, so the earlier destination is restored.
  end();
  return !ctx->error_pending;
}

void ResponseCapture::end() {
  if (!open_) return;
  // Puts back what was found at opening without checking the current buffer, so nested captures
  // must end innermost first.
  response_record(globals_).capture_buffer = outer_;
  open_ = false;
}
