// Construction and destruction of thread contexts, and their numbering (0 for the
// first context of the process, then 1, 2 ... in construction order).
#include "core/thread_struct.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "core/errors.h"
#include "core/pithreads.h"
#include "core/requester_record.h"
#include "core/smalloc.h"
#include "core/temp_string.h"
#include "core/thread_ostream.h"

// The main context's list of the other live contexts; lives as long as the process.
static std::vector<thread_struct*> other_contexts;

thread_struct::thread_struct(globals_struct* g, config_struct* c)
    : globals(g), config(c), requester(new RequesterRecord) {
  if (!main_context) {
    main_context = this;
    all_contexts = &other_contexts;
  } else {
    MutexLockHolder hold(main_context, &thread_counter_lock);
    other_contexts.push_back(this);
  }
  out_buffer = new thread_streambuf(&std::cout, this);
  out = new std::ostream(out_buffer);
  error_stream = new std::ostringstream;
  temp_retired = new std::vector<TempBlock>;
  {
    MutexLockHolder hold(main_context, &thread_counter_lock);
    thread_number = thread_counter++;
  }
  // A failure below stays pending in this context, which is usable all the same.
  temp_string_init(this);
  if (error_pending) return;
  token_buffer_size = TOKEN_BUFFER_SIZE;
  token_buffer = static_cast<char*>(SMALLOC(this, token_buffer_size, "initializing token buffer"));
  if (token_buffer) memset(token_buffer, 0, 20);
}

thread_struct::~thread_struct() {
  delete requester;
  if (main_context != this) {
    MutexLockHolder hold(main_context, &thread_counter_lock);
    auto found = std::find(other_contexts.begin(), other_contexts.end(), this);
    if (found != other_contexts.end()) other_contexts.erase(found);
  }
  if (release_hit_query_state) release_hit_query_state(hit_query_state);
  temp_string_free_all(this);
  delete temp_retired;
  SFREE(token_buffer);
  SFREE(int_list_buffer);
  delete error_stream;
  delete out;
  delete out_buffer;
}
