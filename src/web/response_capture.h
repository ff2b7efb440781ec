// response_capture: a page written into a buffer of its own instead of the
// response: the status pages a task's browser fetches later, a page whose
// header waits until the page is whole. While a capture is open the output
// of its unit of work goes to its page; when it ends, the output goes back
// where it went before (an enclosing capture, or the response). One unit of
// work, one thread.
#pragma once

#include <memory>

#include "core/page_buffer.h"

struct thread_struct;
struct globals_struct;

class ResponseCapture {
 public:
  // Opens a capture into a page of its own. A failed allocation leaves the
  // error pending and nothing captured.
  explicit ResponseCapture(thread_struct* ctx);
  // Opens a capture into page, which stays the caller's; null sends the
  // output to the response itself while an enclosing capture is open.
  ResponseCapture(thread_struct* ctx, PageBuffer* page);
  ~ResponseCapture() { end(); }
  ResponseCapture(const ResponseCapture&) = delete;
  ResponseCapture& operator=(const ResponseCapture&) = delete;

  // Ends the capture after a flush, so that a failed write of the page shows
  // here: false with the error pending.
  [[nodiscard]] bool finish(thread_struct* ctx);
  // Ends the capture as it stands; ending twice does nothing.
  void end();

  // The page written (null after a failed allocation or a release).
  PageBuffer* page() const { return page_; }
  // Hands the own page over, to the status-page store; null if it has none.
  PageBuffer* release() { return owned_.release(); }

 private:
  globals_struct* globals_;
  std::unique_ptr<PageBuffer> owned_;
  PageBuffer* page_ = nullptr;
  PageBuffer* outer_ = nullptr;  // where the output went before
  bool open_ = false;
};
