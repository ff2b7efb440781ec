// import_pipeline: the threads of a multi-threaded import run and the queues
// between them. The reading thread cuts lines and hands them on in batches.
// When filtering needs no order and no host names are looked up, one crew of
// workers runs every stage of each line, the whole road on one thread.
// Otherwise the lines become entries on the reading thread; parse workers run
// the parse stage, filter workers the filter and final stages (one crew
// running all three when filtering needs no order), feed workers the feed
// stage, each a whole batch at a time, so that one lock covers a batch, not
// an entry. With look_up_ip_numbers on, the
// filter workers send entries whose IP numbers the cache does not know to one
// DNS thread, which looks them up and runs their final stage. A progress
// thread alone redraws the progress display. Each queue has its own mutex and condition variable,
// the pool its own; the count of batches on the road has the pipeline's
// flight mutex. Every thread has a thread_struct of its own made from the
// run's globals and configuration. Must not lose an entry: every entry ends
// back in the pool, also when a thread fails or the run is stopped.
#pragma once

struct thread_struct;
struct ImportRun;
struct LogEntry;
struct ReadLine;
struct ImportPipeline;

// Thread counts of a pipeline (each at least 1) and the entries of a batch.
struct PipelineShape {
  int parse_workers = 1;
  int filter_workers = 1;
  int feed_workers = 1;
  int batch_entries = 1;
  int pool_entries = 1;  // log_entry_pool_size, or more when the threads need more
  // The filter stage takes the batches in the order the lines were read, on
  // one filter worker: for filters that carry state from line to line
  // (collecting entries, variables, commands, field servers) and for the
  // accepted-entries file, whose lines keep the log's order. Log parsing
  // filters that carry state also leave one parse worker.
  bool ordered_filtering = false;
  // One crew of parse + filter + feed workers runs the whole road of each
  // line: for unordered filtering without host lookups.
  bool whole_road = false;
};

// The shape of a multi-threaded run for ctx's profile (log_parsing_threads,
// log_filtering_threads, database_feeding_threads, log_entry_pool_size, the
// log filters) and run (its accepted-entries file). The run's pool must hold
// pool_entries.
PipelineShape pipeline_shape(thread_struct* ctx, ImportRun* run);

// Starts the worker threads of run (whose pool must wait for returns). Null
// with {ERROR_CREATE_THREAD} pending when a thread cannot be started; the
// threads already started are stopped again. A worker's error stops the
// pipeline; the reading thread takes it up as its own at its next call here
// (the message as the worker took it).
ImportPipeline* start_import_pipeline(thread_struct* ctx, ImportRun* run,
                                      const PipelineShape& shape);
// Starts the progress thread; from now on only it redraws the progress
// display. Errors as start_import_pipeline.
void start_progress_thread(thread_struct* ctx, ImportPipeline* pipeline);

// The reading thread's side. A free entry for the next line; null with the
// failed worker's error pending when the pipeline has stopped.
LogEntry* pipeline_free_entry(thread_struct* ctx, ImportPipeline* pipeline);
// Whether the pipeline takes lines (pipeline_submit_line) rather than
// entries (pipeline_free_entry, pipeline_submit).
bool pipeline_takes_lines(ImportPipeline* pipeline);
// Hands entry (its line set) to the parse stage; full batches go on at once.
void pipeline_submit(ImportPipeline* pipeline, LogEntry* entry);
// Hands a copy of line, numbered line_number and read from the log named
// log_name (a text that lives as long as the run), to the crew; a full batch
// goes on once the road has room for it. False with the failed worker's error
// pending when the pipeline has stopped.
bool pipeline_submit_line(thread_struct* ctx, ImportPipeline* pipeline, ReadLine line,
                          long long line_number, const char* log_name);
// Hands on the batch being filled and waits until every entry handed on has
// ended its road (entries held by the collected-entries table are not waited
// for). False with the error pending when the pipeline stopped on an error.
bool drain_import_pipeline(thread_struct* ctx, ImportPipeline* pipeline);

// Stops every thread, waits for each to end and returns the entries left in
// the queues to the pool; then deletes the pipeline. Safe on every path: a
// pending error of ctx stays as it is; without one, a worker's error becomes
// pending.
void stop_import_pipeline(thread_struct* ctx, ImportPipeline* pipeline);
