// thread_struct: the context every unit of execution carries as first argument.
// It owns the thread's output stream, error state, temporary pools and work
// buffers; only its own thread uses it. Registration in the main context's
// all_contexts list is guarded by thread_counter_lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/record_ids.h"
#include "core/sstring.h"
#include "core/temp_string.h"

struct globals_struct;
struct config_struct;
class PISocket;
struct RequesterRecord;
class thread_streambuf;

constexpr int TOKEN_BUFFER_SIZE = 50000;

// The state of a context's page sink; web/response_writer is its only user.
struct ResponseSinkState {
  std::string pending;  // page bytes not yet sent on the connection
  // The first failed write of the page, raised when the page is flushed or
  // ended; until then further output is dropped. Empty text: none.
  sstring failure;
  sstring failure_file;
  int failure_line = 0;
};

struct thread_struct {
  thread_struct(globals_struct* globals, config_struct* config);
  ~thread_struct();
  thread_struct(const thread_struct&) = delete;
  thread_struct& operator=(const thread_struct&) = delete;

  globals_struct* globals = nullptr;
  config_struct* config = nullptr;
  std::ostream* out = nullptr;
  thread_streambuf* out_buffer = nullptr;

  // Who the request being served comes from (access/requester); owned.
  RequesterRecord* requester = nullptr;
  // Configuration commands from request text being run; texts run inside them
  // count as request text too (config_types).
  int request_text_depth = 0;
  sstring extra_headers;

  std::vector<thread_struct*>* all_contexts = nullptr;  // main context only
  int thread_number = 0;
  sstring weekday_names[7];
  PISocket* connection = nullptr;  // not owned
  ResponseSinkState response_sink;  // web/response_writer's page sink

  // Temporary pools (temp_string).
  std::vector<TempBlock>* temp_retired = nullptr;
  unsigned temp_used = 0;
  unsigned temp_size = 0;
  char* temp_pool = nullptr;
  unsigned temp_pool_bytes = 0;
  unsigned long temp_generation = 0;  // resets so far; older marks are void
  char* temp_scratch = nullptr;

  // Integer lists (database/integer_lists): entries this thread inserted into
  // lists that count their memory, and the scratch array of set_from_flags.
  int64_t list_entry_count = 0;
  int* int_list_buffer = nullptr;
  unsigned int_list_capacity = 0;
  int run_tasks_inline = 0;
  int expansion_depth = 0;  // nesting of the text expander, bounded there

  char* token_buffer = nullptr;  // tokenizer work buffer
  int token_buffer_size = 0;

  char number_text[100] = {};
  char decimal_text[164] = {};

  // Error record (core/errors): the first error raised since the last reset.
  std::ostringstream* error_stream = nullptr;  // the raised text, e.g. "{ERROR_READ_FILE}"
  std::vector<sstring> error_params;           // PARAM1, PARAM2 ... of the raised text
  // Atomic: a pipeline thread sets the waiting context's flag (hand_on_error)
  // while that context tests it.
  std::atomic<int> error_pending{0};
  int error_taking = 0;                        // the message is being expanded
  sstring error_message;                       // the taken (expanded) message
  sstring error_trace;
  sstring error_file;
  int error_line = 0;
  ErrorKind error_kind = ErrorKind::ProgramFault;  // whose the error is

  // This thread's hit-query state (database/hit_queries: read caches, segment
  // readers), freed with the context through its release function.
  void* hit_query_state = nullptr;
  void (*release_hit_query_state)(void*) = nullptr;

  int last_progress_time = 0;

  // The key of this context's Cancel button; never an address.
  unsigned long thread_id = random_record_id();
  // Set from another thread (Cancel, server termination); this thread turns it into
  // the "Cancelled thread" error at its next progress update.
  std::atomic<int> cancel_requested{0};
};
