// process_record: see process_record.h.
#include "core/process_record.h"

#include <cstring>

#include "core/errors.h"
#include "core/page_buffer.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"

ProcessRecord& process_record() {
  // Never destroyed: threads may still read it while the process exits.
  static ProcessRecord* record = new ProcessRecord;
  return *record;
}

void store_status_page(thread_struct* ctx, TaskId task_id, PageBuffer* buffer,
                       const TaskRequester& owner) {
  ProcessRecord& process = process_record();
  MutexLockHolder hold(ctx, &process.status_lock);
  StoredStatusPage& slot = process.status_pages[task_id];
  delete slot.page;
  slot.page = buffer;
  slot.owner = owner;
}

char* copy_status_page(thread_struct* ctx, TaskId task_id, sstring& content_type,
                       const TaskRequester& requester) {
  ProcessRecord& process = process_record();
  MutexLockHolder hold(ctx, &process.status_lock);
  const StoredStatusPage& slot = process.status_pages[task_id];
  PageBuffer* buffer = slot.page;
  if (!buffer || !requester_may_reach(requester, slot.owner)) return nullptr;
  content_type = buffer->content_type;
  int size = buffer->size();
  char* copy = static_cast<char*>(SMALLOC(ctx, size + 1, "copying status page buffer"));
  PROPAGATE(ctx, nullptr);
  memcpy(copy, buffer->text(), size_t(size) + 1);
  return copy;
}
