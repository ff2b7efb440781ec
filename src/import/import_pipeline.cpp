// import_pipeline: batches, queues and the worker threads of a multi-threaded
// import run. See import_pipeline.h. The DNS thread alone uses its DnsClient.
// Locks: each BatchQueue's mutex guards its batches and its stop flag;
// flight_mutex guards batches_in_flight, stopping and the first failed
// thread's message; the pool has its own. No lock is held
// while a stage runs, and no two of these locks are held at once (the
// globals' pipeline_lock only by the reading thread, alone).
#include "import/import_pipeline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/pithreads.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "database/subitems.h"
#include "filters/filter_execution.h"
#include "filters/log_filter.h"
#include "import/entry_hosts.h"
#include "import/entry_stages.h"
#include "import/import_run.h"
#include "import/log_entry.h"
#include "import/log_entry_pool.h"
#include "import/nslookup.h"
#include "import/search_engine_lists.h"
#include "web/progress_bar.h"
#include "web/progress_state.h"

namespace {

// Batches: at least enough entries to make the lock of a queue cheap per
// entry, at most so many that the stages stay busy at the start and the end
// of a run.
constexpr int MIN_BATCH_ENTRIES = 64;
constexpr int MAX_BATCH_ENTRIES = 256;

// A line of a batch of lines: its text in the batch's text, and its number.
struct LineSpan {
  size_t offset = 0;
  size_t length = 0;
  long long number = 0;
  const char* log_name = "";
  bool has_percent = false;
};

// Entries, or (whole-road crews) lines, handed on together.
struct EntryBatch {
  long long sequence = 0;  // the order the reader made it in
  std::vector<LogEntry*> entries;
  std::string text;              // the lines, one after another
  std::vector<LineSpan> lines;
};

// A queue of batches between two stages. An ordered queue yields its batches
// by sequence number, each only after the one before it.
struct BatchQueue {
  std::mutex mutex;
  std::condition_variable ready;
  bool ordered = false;
  bool stopping = false;                  // guarded by mutex
  std::deque<EntryBatch> batches;         // guarded by mutex; unordered queues
  std::map<long long, EntryBatch> held;   // guarded by mutex; ordered queues
  long long next_sequence = 0;            // guarded by mutex; ordered queues
};

void push_batch(BatchQueue& queue, EntryBatch&& batch) {
  {
    std::lock_guard<std::mutex> hold(queue.mutex);
    if (queue.ordered) {
      long long sequence = batch.sequence;
      queue.held.emplace(sequence, std::move(batch));
    } else {
      queue.batches.push_back(std::move(batch));
    }
  }
  // Ordered: the batch a waiter needs may be this one, whichever waits.
  if (queue.ordered) queue.ready.notify_all();
  else queue.ready.notify_one();
}

// The next batch into out; false once the queue is stopping.
bool pop_batch(BatchQueue& queue, EntryBatch& out) {
  std::unique_lock<std::mutex> hold(queue.mutex);
  for (;;) {
    if (queue.stopping) return false;
    if (queue.ordered) {
      auto first = queue.held.begin();
      if (first != queue.held.end() && first->first == queue.next_sequence) {
        out = std::move(first->second);
        queue.held.erase(first);
        queue.next_sequence++;
        return true;
      }
    } else if (!queue.batches.empty()) {
      out = std::move(queue.batches.front());
      queue.batches.pop_front();
      return true;
    }
    queue.ready.wait(hold);
  }
}

void stop_queue(BatchQueue& queue) {
  {
    std::lock_guard<std::mutex> hold(queue.mutex);
    queue.stopping = true;
  }
  queue.ready.notify_all();
}

// The entries still queued, taken out (the threads have ended).
void empty_queue(BatchQueue& queue, std::vector<LogEntry*>& out) {
  std::lock_guard<std::mutex> hold(queue.mutex);
  for (EntryBatch& batch : queue.batches)
    out.insert(out.end(), batch.entries.begin(), batch.entries.end());
  for (auto& [sequence, batch] : queue.held)
    out.insert(out.end(), batch.entries.begin(), batch.entries.end());
  queue.batches.clear();
  queue.held.clear();
}

bool statement_carries_state(const sstring& text) {
  int code = filter_statement_code(text.c_str());
  return code == STATEMENT_ADD_NUMERICALLY_TO_VARIABLE || code == STATEMENT_SET_VARIABLE ||
         (code >= STATEMENT_COLLECT_FIELD_REGEXP && code <= STATEMENT_SET_FIELDS_FROM_TCPIP_SERVER);
}

// Whether a filter of the profile's log parsing filters (parsing) or log
// filters keeps state from one line to the next.
bool filters_carry_state(thread_struct* ctx, bool parsing) {
  for (TreeObject* item : profile_filter_list(ctx, parsing)) {
    auto* filter = static_cast<LogFilter*>(item);
    if (filter && (statement_carries_state(filter->texts[TEXT_THEN_STATEMENT]) ||
                   statement_carries_state(filter->texts[TEXT_ELSE_STATEMENT])))
      return true;
  }
  return false;
}

}  // namespace

struct ImportPipeline {
  thread_struct* main = nullptr;
  ImportRun* run = nullptr;
  PipelineShape shape;
  BatchQueue parse_queue, filter_queue, feed_queue;
  BatchQueue dns_queue;  // entries whose host names the DNS thread looks up

  std::mutex flight_mutex;
  std::condition_variable flight_changed;
  long long batches_in_flight = 0;  // guarded by flight_mutex; handed on, road not ended
  bool stopping = false;            // guarded by flight_mutex
  sstring failure;                  // guarded by flight_mutex; the first failed thread's message
  // Whole-road crews: the reader hands on at most most_in_flight batches of
  // lines (the pool does not bound them) and then waits, with reader_waits
  // set, on room_on_road until no more than wake_in_flight are left. Ended
  // batches come back as spares, so that their buffers are reused. All
  // guarded by flight_mutex.
  std::condition_variable room_on_road;
  long long most_in_flight = 0;
  long long wake_in_flight = 0;
  bool reader_waits = false;
  std::vector<EntryBatch> spare_batches;

  std::vector<ThreadHandle*> threads;  // the main thread's
  ThreadHandle* progress = nullptr;    // the main thread's
  thread_struct* progress_context = nullptr;  // made and deleted by the main thread

  // The reading thread's own.
  std::vector<LogEntry*> free_entries;  // taken from the pool in batches
  EntryBatch filling;
  long long next_sequence = 0;
};

namespace {

struct WorkerStart {
  ImportPipeline* pipeline;
  void (*loop)(ImportPipeline* pipeline, thread_struct* ctx);
  thread_struct* own;
};

// Stops every queue and the pool, and wakes the reader and the progress thread.
void stop_everything(ImportPipeline* p) {
  {
    std::lock_guard<std::mutex> hold(p->flight_mutex);
    p->stopping = true;
  }
  p->flight_changed.notify_all();
  p->room_on_road.notify_all();
  stop_queue(p->parse_queue);
  stop_queue(p->filter_queue);
  stop_queue(p->feed_queue);
  stop_queue(p->dns_queue);
  stop_log_entry_pool(p->run->pool);
}

// The reading thread takes up the error of a failed worker, at one of its own
// steps: the error record of a context is its own thread's, and a flag set
// from another thread in the middle of a step would end that step half done.
// The message is handed on as taken, not expanded again. False when no
// worker failed.
bool take_up_worker_error(thread_struct* ctx, ImportPipeline* p) {
  sstring message;
  {
    std::lock_guard<std::mutex> hold(p->flight_mutex);
    message = p->failure;
  }
  if (message.empty()) return false;
  globals_struct* globals = ctx->globals;
  {
    MutexLockHolder hold(ctx, &globals->pipeline_lock);
    globals->waiting_context = ctx;
    globals->handed_on_error_message = message;
  }
  RAISE_ERROR(ctx, message.c_str());
  return true;
}

// A batch ended its road; spare (when given) is kept for the reader to fill again.
void batch_ended(ImportPipeline* p, EntryBatch* spare = nullptr) {
  bool none_left, room;
  {
    std::lock_guard<std::mutex> hold(p->flight_mutex);
    long long left = --p->batches_in_flight;
    none_left = left == 0;
    // The reader is woken once several batches have ended: it then hands on
    // several for each time it sleeps.
    room = p->reader_waits && left <= p->wake_in_flight;
    if (spare) {
      spare->entries.clear();
      spare->text.clear();
      spare->lines.clear();
      p->spare_batches.push_back(std::move(*spare));
    }
  }
  if (none_left) p->flight_changed.notify_all();
  if (room) p->room_on_road.notify_one();
}

// A worker failed: its message is kept for the reading thread, and
// everything stops.
void worker_failed(ImportPipeline* p, thread_struct* ctx) {
  take_error_message(ctx);
  {
    std::lock_guard<std::mutex> hold(p->flight_mutex);
    if (p->failure.empty()) p->failure = ctx->error_message;
  }
  stop_everything(p);
}

// Runs stage on every entry of batch (temporary texts given back after each);
// the entries it keeps go into kept. The entries the stage ended go back to
// the pool together after the batch, and are counted together. False when
// the stage failed: the worker has then handed its error on and given back
// every entry it held.
template <typename Stage>
bool run_stage(ImportPipeline* p, thread_struct* ctx, EntryBatch& batch,
               std::vector<LogEntry*>& kept, Stage stage) {
  EntryEnds ended;
  ended.entries.reserve(batch.entries.size());
  gather_entry_ends(&ended);
  bool ok = true;
  for (size_t i = 0; i < batch.entries.size() && ok; i++) {
    LogEntry* entry = batch.entries[i];
    TempStringMark mark = temp_string_mark(ctx);
    bool goes_on = stage(entry);
    temp_string_release_to_mark(ctx, mark);
    if (ctx->error_pending) {
      ended.entries.insert(ended.entries.end(), batch.entries.begin() + long(i) + 1,
                           batch.entries.end());
      ended.entries.insert(ended.entries.end(), kept.begin(), kept.end());
      kept.clear();
      ok = false;
    } else if (goes_on) {
      kept.push_back(entry);
    }
  }
  gather_entry_ends(nullptr);
  hand_over_entry_ends(p->run, ended);
  if (!ok) worker_failed(p, ctx);
  return ok;
}

void parse_worker_loop(ImportPipeline* p, thread_struct* ctx) {
  ImportRun* run = p->run;
  EntryBatch batch;
  while (pop_batch(p->parse_queue, batch)) {
    EntryBatch parsed;
    parsed.sequence = batch.sequence;
    parsed.entries.reserve(batch.entries.size());
    bool ok = run_stage(p, ctx, batch, parsed.entries, [&](LogEntry* entry) {
      int verdict = FILTER_REJECT;
      if (!parse_stage(ctx, run, entry, verdict)) return false;
      entry->filter_verdict = verdict;
      return true;
    });
    if (!ok) return;
    // Even an empty batch goes on: an ordered filter stage waits for each.
    push_batch(p->filter_queue, std::move(parsed));
  }
}

// The batch handed on goes on as up to two: the entries for the feed and
// those for the DNS thread; none ends it.
void hand_on_split(ImportPipeline* p, EntryBatch& to_feed, EntryBatch& to_dns) {
  bool feed = !to_feed.entries.empty(), dns = !to_dns.entries.empty();
  if (feed && dns) {
    std::lock_guard<std::mutex> hold(p->flight_mutex);
    p->batches_in_flight++;
  }
  if (feed) push_batch(p->feed_queue, std::move(to_feed));
  if (dns) push_batch(p->dns_queue, std::move(to_dns));
  if (!feed && !dns) batch_ended(p);
}

// Filters the batches of queue. With parses set the entries come straight
// from the reader and are parsed first, on the same thread: for runs whose
// filtering needs no order, the parse and filter workers are one crew, so
// that an entry's parsed values are filtered in the cache of the core that
// parsed them, and each batch is handed on once less.
void filter_batches(ImportPipeline* p, thread_struct* ctx, BatchQueue& queue, bool parses) {
  ImportRun* run = p->run;
  // Ordered filtering with host lookups: the DNS thread runs the final stage
  // of every entry, in order, so that the final stage (its filters, the
  // accepted-entries file) never runs on two threads at once.
  bool all_to_dns = run->hosts && p->shape.ordered_filtering;
  EntryBatch batch;
  while (pop_batch(queue, batch)) {
    EntryBatch accepted, waiting;
    accepted.sequence = waiting.sequence = batch.sequence;
    accepted.entries.reserve(batch.entries.size());
    bool ok = run_stage(p, ctx, batch, accepted.entries, [&](LogEntry* entry) {
      int verdict = parses ? FILTER_REJECT : entry->filter_verdict;
      if (parses && !parse_stage(ctx, run, entry, verdict)) return false;
      if (!filter_stage(ctx, run, entry, verdict)) return false;
      // An IP number the cache does not know: the DNS thread names it.
      bool waits = all_to_dns || host_needs_lookup(ctx, run->hosts, entry);
      if (ctx->error_pending) {
        release_log_entry(run->pool, entry);
        return false;
      }
      if (waits) {
        entry->filter_verdict = verdict;
        waiting.entries.push_back(entry);
        return false;
      }
      return final_stage(ctx, run, entry, verdict);
    });
    if (!ok) {
      // The entries set aside for the DNS thread are not among the stage's ends.
      release_log_entries(run->pool, waiting.entries);
      return;
    }
    hand_on_split(p, accepted, waiting);
  }
}

void filter_worker_loop(ImportPipeline* p, thread_struct* ctx) {
  filter_batches(p, ctx, p->filter_queue, false);
}

void parse_and_filter_worker_loop(ImportPipeline* p, thread_struct* ctx) {
  filter_batches(p, ctx, p->parse_queue, true);
}

// The DNS thread: takes every batch waiting for it, looks the host names up
// together (one lookup per IP number), and runs the final stage on each
// entry, handing the accepted ones to the feed.
void dns_worker_loop(ImportPipeline* p, thread_struct* ctx) {
  ImportRun* run = p->run;
  DnsClient* client = nullptr;
  EntryBatch batch;
  while (pop_batch(p->dns_queue, batch)) {
    long long merged = 0;
    {
      std::lock_guard<std::mutex> hold(p->dns_queue.mutex);
      for (EntryBatch& more : p->dns_queue.batches) {
        batch.entries.insert(batch.entries.end(), more.entries.begin(), more.entries.end());
        merged++;
      }
      p->dns_queue.batches.clear();
    }
    if (merged) {
      // Never the last: batch itself is still on the road.
      std::lock_guard<std::mutex> hold(p->flight_mutex);
      p->batches_in_flight -= merged;
    }
    if (!name_entry_hosts(ctx, run->hosts, &client, batch.entries)) {
      release_log_entries(run->pool, batch.entries);
      worker_failed(p, ctx);
      break;
    }
    EntryBatch accepted;
    accepted.sequence = batch.sequence;
    bool ok = run_stage(p, ctx, batch, accepted.entries, [&](LogEntry* entry) {
      return final_stage(ctx, run, entry, entry->filter_verdict);
    });
    if (!ok) break;
    if (accepted.entries.empty()) batch_ended(p);
    else push_batch(p->feed_queue, std::move(accepted));
  }
  if (client) close_dns_client(client);
}

void feed_worker_loop(ImportPipeline* p, thread_struct* ctx) {
  ImportRun* run = p->run;
  EntryBatch batch;
  std::vector<LogEntry*> none;
  while (pop_batch(p->feed_queue, batch)) {
    bool ok = run_stage(p, ctx, batch, none, [&](LogEntry* entry) {
      feed_stage(ctx, run, entry);
      return false;  // back in the pool
    });
    if (!ok) return;
    batch_ended(p);
  }
}

// The whole road of every line of a batch on this thread: its entry is
// made, parsed, filtered and fed here, so that it never leaves this core's
// cache and no stage waits for another. One entry of the pool serves every
// line; the stages give it back as each line's road ends, and it is taken
// again for the next.
void whole_road_worker_loop(ImportPipeline* p, thread_struct* ctx) {
  ImportRun* run = p->run;
  LogEntry* entry = acquire_log_entry(ctx, run->pool);
  if (!entry) {
    // Null without an error: the pipeline is stopping.
    if (ctx->error_pending) worker_failed(p, ctx);
    return;
  }
  EntryBatch batch;
  EntryEnds ended;
  while (pop_batch(p->parse_queue, batch)) {
    gather_entry_ends(&ended);
    for (const LineSpan& line : batch.lines) {
      entry->reset(ctx, ReadLine{std::string_view(batch.text.data() + line.offset, line.length),
                                 line.has_percent});
      if (!ctx->error_pending) {
        entry->line_number = line.number;
        entry->log_name = line.log_name;
        // The single-threaded road: without host lookups no entry waits.
        process_log_entry(ctx, run, entry);
      }
      std::erase(ended.entries, entry);  // still this thread's
      if (ctx->error_pending) break;
    }
    gather_entry_ends(nullptr);
    hand_over_entry_ends(run, ended);
    if (ctx->error_pending) {
      release_log_entry(run->pool, entry);
      worker_failed(p, ctx);
      return;
    }
    batch_ended(p, &batch);
  }
  release_log_entry(run->pool, entry);
}

// Redraws the progress display about every progress_page_interval seconds
// (the first pass at once) until the pipeline stops.
void progress_loop(ImportPipeline* p, thread_struct* ctx) {
  int interval = std::max(ctx->config->progress_page_interval, 1);
  auto last = std::chrono::steady_clock::now() - std::chrono::seconds(interval);
  std::unique_lock<std::mutex> hold(p->flight_mutex);
  while (!p->stopping) {
    auto now = std::chrono::steady_clock::now();
    if (now - last >= std::chrono::seconds(interval)) {
      last = now;
      hold.unlock();
      update_progress(ctx, ctx->globals->log_bytes_processed.load() / 1000);
      if (ctx->error_pending) {
        worker_failed(p, ctx);
        return;
      }
      hold.lock();
    }
    p->flight_changed.wait_for(hold, std::chrono::seconds(1));
  }
}

// Runs a thread's loop. Any stage may feed the database (a collecting filter
// hands its entries on from the thread that completes them), so every thread
// adds the sub-items its walks kept before it ends.
void run_worker_loop(ImportPipeline* p, WorkerStart* start, thread_struct* ctx) {
  start->loop(p, ctx);
  if (!add_kept_subitems(ctx)) worker_failed(p, ctx);
  temp_string_reset(ctx);
}

void worker_main(void* argument) {
  auto* start = static_cast<WorkerStart*>(argument);
  ImportPipeline* p = start->pipeline;
  if (start->own) {
    run_worker_loop(p, start, start->own);
  } else {
    thread_struct ctx(p->main->globals, p->main->config);
    run_worker_loop(p, start, &ctx);
  }
  delete start;
}

// own: the context the thread runs with, made by the caller (null: the
// thread makes its own).
ThreadHandle* start_worker(thread_struct* ctx, ImportPipeline* p,
                           void (*loop)(ImportPipeline*, thread_struct*),
                           thread_struct* own = nullptr) {
  auto* start = new WorkerStart{p, loop, own};
  ThreadHandle* handle = create_thread(ctx, worker_main, 9, start);
  if (!handle) {
    delete start;
    if (!ctx->error_pending) RAISE_ERROR(ctx, "{ERROR_CREATE_THREAD}");
  }
  return handle;
}

}  // namespace

PipelineShape pipeline_shape(thread_struct* ctx, ImportRun* run) {
  config_struct* config = ctx->config;
  PipelineShape shape;
  shape.parse_workers = std::max(config->log_parsing_threads, 1);
  shape.filter_workers = std::max(config->log_filtering_threads, 1);
  shape.feed_workers = std::max(config->database_feeding_threads, 1);
  // Sampling after the filters counts the filtered entries in log order.
  bool samples_filtered = config->filter_before_skipping && config->skip_log_entries > 0;
  bool parsing_state = filters_carry_state(ctx, true);
  shape.ordered_filtering = run->accepted_entries_file != nullptr || samples_filtered ||
                            parsing_state || filters_carry_state(ctx, false);
  if (shape.ordered_filtering) shape.filter_workers = 1;
  // The parsing filters run in the parse stage: a record gathered from
  // several lines needs those lines parsed one after the other, in log order.
  if (parsing_state) shape.parse_workers = 1;
  shape.whole_road = !shape.ordered_filtering && !run->hosts;
  // Every worker holds a batch and each queue can hold some: a batch is a
  // small share of the pool, so that no stage waits for entries held
  // elsewhere. A pool too small for that many threads is made larger: tiny
  // batches would cost a lock and a wake-up every few entries.
  int workers = shape.parse_workers + shape.filter_workers + shape.feed_workers;
  int shares = 2 * (workers + 1);
  int pool = std::max(config->log_entry_pool_size, 1);
  shape.batch_entries = std::clamp(pool / shares, MIN_BATCH_ENTRIES, MAX_BATCH_ENTRIES);
  shape.pool_entries = std::max(pool, shape.batch_entries * shares);
  // A whole-road crew holds one entry a worker; the lines wait in batches.
  if (shape.whole_road) shape.pool_entries = workers;
  return shape;
}

ImportPipeline* start_import_pipeline(thread_struct* ctx, ImportRun* run,
                                      const PipelineShape& shape) {
  // The lists the derived fields read are loaded on first use by running
  // their files as configuration text, which no two threads may do at once:
  // they are loaded here, before any worker runs. A list that cannot be
  // loaded fails the entries that need it, as without threads, not the run.
  for (void (*load)(thread_struct*) : {load_search_engines, load_spiders, load_worms}) {
    load(ctx);
    if (ctx->error_pending) reset_error_state(ctx);
  }
  auto* p = new ImportPipeline;
  p->main = ctx;
  p->run = run;
  p->shape = shape;
  p->filter_queue.ordered = shape.ordered_filtering;
  p->filling.entries.reserve(size_t(shape.batch_entries));
  int workers = shape.parse_workers + shape.filter_workers + shape.feed_workers;
  // Ten batches a worker (a few MB of lines in all), and the reader wakes
  // while seven a worker still wait: the reader shares the cores with the
  // crew and the flushes, and a reader that is not running when the queue
  // runs low leaves every worker waiting. With fewer batches in the queue
  // the workers were found waiting hundreds of times a run.
  p->most_in_flight = 10 * workers;
  p->wake_in_flight = 7 * workers;
  struct {
    int count;
    void (*loop)(ImportPipeline*, thread_struct*);
  } kinds[] = {{shape.parse_workers, parse_worker_loop},
               {shape.filter_workers, filter_worker_loop},
               {shape.feed_workers, feed_worker_loop}};
  if (shape.whole_road) {
    // Every worker runs every stage.
    kinds[0] = {workers, whole_road_worker_loop};
    kinds[1].count = kinds[2].count = 0;
  } else if (!shape.ordered_filtering) {
    // Filtering in any order: the parse and filter workers are one crew.
    kinds[0] = {shape.parse_workers + shape.filter_workers, parse_and_filter_worker_loop};
    kinds[1].count = 0;
  }
  for (const auto& kind : kinds)
    for (int i = 0; i < kind.count; i++) {
      ThreadHandle* handle = start_worker(ctx, p, kind.loop);
      if (!handle) {
        stop_import_pipeline(ctx, p);
        PROPAGATE(ctx, nullptr);
      }
      p->threads.push_back(handle);
    }
  if (run->hosts) {
    ThreadHandle* handle = start_worker(ctx, p, dns_worker_loop);
    if (!handle) {
      stop_import_pipeline(ctx, p);
      PROPAGATE(ctx, nullptr);
    }
    p->threads.push_back(handle);
  }
  return p;
}

void start_progress_thread(thread_struct* ctx, ImportPipeline* p) {
  globals_struct* globals = ctx->globals;
  // The progress thread's context is known before it runs: update_progress
  // compares with it on every thread.
  p->progress_context = new thread_struct(globals, ctx->config);
  progress_state(globals).progress_thread_context = p->progress_context;
  progress_state(globals).progress_thread_mode = 1;
  p->progress = start_worker(ctx, p, progress_loop, p->progress_context);
  PROPAGATE(ctx);
}

LogEntry* pipeline_free_entry(thread_struct* ctx, ImportPipeline* p) {
  if (p->free_entries.empty()) {
    acquire_log_entries(ctx, p->run->pool, size_t(p->shape.batch_entries), p->free_entries);
    PROPAGATE(ctx, nullptr);
    if (p->free_entries.empty()) {
      // Stopped: a worker failed.
      if (!take_up_worker_error(ctx, p)) RAISE_INTERNAL_ERROR(ctx);
      return nullptr;
    }
  }
  LogEntry* entry = p->free_entries.back();
  p->free_entries.pop_back();
  return entry;
}

namespace {

// Hands on the batch being filled. A whole-road crew's batch waits first
// for room on the road; false (nothing handed on) when the pipeline stopped
// meanwhile.
bool hand_on_filling(ImportPipeline* p) {
  if (p->filling.entries.empty() && p->filling.lines.empty()) return true;
  EntryBatch next;
  {
    std::unique_lock<std::mutex> hold(p->flight_mutex);
    if (p->shape.whole_road) {
      p->reader_waits = true;
      p->room_on_road.wait(
          hold, [p] { return p->batches_in_flight < p->most_in_flight || p->stopping; });
      p->reader_waits = false;
      if (p->stopping) return false;
      if (!p->spare_batches.empty()) {
        next = std::move(p->spare_batches.back());
        p->spare_batches.pop_back();
      }
    }
    p->batches_in_flight++;
  }
  p->filling.sequence = p->next_sequence++;
  push_batch(p->parse_queue, std::move(p->filling));
  p->filling = std::move(next);
  if (!p->shape.whole_road) p->filling.entries.reserve(size_t(p->shape.batch_entries));
  return true;
}

}  // namespace

bool pipeline_takes_lines(ImportPipeline* pipeline) { return pipeline->shape.whole_road; }

void pipeline_submit(ImportPipeline* p, LogEntry* entry) {
  p->filling.entries.push_back(entry);
  if (p->filling.entries.size() >= size_t(p->shape.batch_entries)) hand_on_filling(p);
}

bool pipeline_submit_line(thread_struct* ctx, ImportPipeline* p, ReadLine line,
                          long long line_number, const char* log_name) {
  EntryBatch& filling = p->filling;
  filling.lines.push_back(
      {filling.text.size(), line.text.size(), line_number, log_name, line.has_percent});
  filling.text.append(line.text);
  if (filling.lines.size() < size_t(p->shape.batch_entries) || hand_on_filling(p)) return true;
  if (!take_up_worker_error(ctx, p)) RAISE_INTERNAL_ERROR(ctx);
  return false;
}

bool drain_import_pipeline(thread_struct* ctx, ImportPipeline* p) {
  bool stopped = !hand_on_filling(p);
  {
    std::unique_lock<std::mutex> hold(p->flight_mutex);
    p->flight_changed.wait(hold, [p] { return p->batches_in_flight == 0 || p->stopping; });
    stopped = stopped || p->stopping;
  }
  if (!stopped) return true;
  if (!take_up_worker_error(ctx, p)) RAISE_INTERNAL_ERROR(ctx);
  return false;
}

void stop_import_pipeline(thread_struct* ctx, ImportPipeline* p) {
  stop_everything(p);
  for (ThreadHandle* handle : p->threads) join_thread(handle);
  if (p->progress) join_thread(p->progress);
  globals_struct* globals = ctx->globals;
  progress_state(globals).progress_thread_mode = 0;
  progress_state(globals).progress_thread_context = nullptr;
  delete p->progress_context;
  // A worker that failed after the reader's last look (the progress thread,
  // a worker while the reader ended with an error of its own): its error is
  // the run's unless the reader's came first.
  if (!ctx->error_pending) take_up_worker_error(ctx, p);
  std::vector<LogEntry*> left = std::move(p->free_entries);
  left.insert(left.end(), p->filling.entries.begin(), p->filling.entries.end());
  empty_queue(p->parse_queue, left);
  empty_queue(p->filter_queue, left);
  empty_queue(p->feed_queue, left);
  empty_queue(p->dns_queue, left);
  release_log_entries(p->run->pool, left);
  delete p;
}
