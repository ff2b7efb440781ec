// read_log_data: the steps of an import run around the reading loop. A
// single-threaded run's reading thread runs every stage of each entry; with
// multithread_log_reading the stages run on the pipeline's threads
// (import_pipeline) and the database writer threads merge while the feed
// runs. Every thread started here has ended when the run returns. The
// accepted-entries file is written under a temporary name and renamed into
// place when the run ends well. What the run found wrong with lines is kept
// in the BAD_LOG_LINES language variable for the run's result.
#include "import/read_log_data.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/date_compare.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/pithreads.h"
#include "core/string_ops.h"
#include "core/string_ops_imp.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_field_info.h"
#include "database/database_rebuild.h"
#include "database/database_writer.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/itemnums.h"
#include "database/post_config.h"
#include "database/subitems.h"
#include "filters/filter_statements.h"
#include "import/collected_entries.h"
#include "import/database_feed.h"
#include "import/derived_fields.h"
#include "import/entry_hosts.h"
#include "import/entry_stages.h"
#include "import/format_description.h"
#include "import/import_pipeline.h"
#include "import/import_run.h"
#include "import/log_entry.h"
#include "import/log_entry_pool.h"
#include "import/log_formats.h"
#include "import/log_scan_record.h"
#include "import/read_log_lines.h"
#include "import/run_log_filters.h"
#include "import/undated_year.h"
#include "sources/log_source.h"
#include "sources/log_source_info.h"
#include "web/import_pages.h"
#include "web/progress_bar.h"
#include "web/request_plan.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

// The profile's fields make sense for an import: one page field at most,
// database field names unique, visitors countable when counted, something
// counted at all.
void check_profile_fields(thread_struct* ctx) {
  config_struct* config = ctx->config;
  int page_fields = 0;
  if (config->log_fields)
    for (LogFieldInfo* field : *config->log_fields) {
      if (log_field_type_code(field, ctx) == 1) page_fields++;
      PROPAGATE(ctx);
    }
  if (page_fields > 1) {
    RAISE_ERROR(ctx, "{ERROR_MULTIPLE_PAGE_FIELDS}");
    return;
  }
  FieldModel* model = field_model_of(ctx);
  if (model && model->database_fields) {
    std::set<std::string> names;
    for (DatabaseFieldInfo* field : *model->database_fields) {
      if (!names.insert(field->name.c_str()).second) {
        RAISE_ERROR(ctx, "{ERROR_DUPLICATE_DATABASE_FIELD}", field->name.c_str());
        return;
      }
    }
  }
}

void check_counting(thread_struct* ctx, int sample_mode) {
  config_struct* config = ctx->config;
  if (!sample_mode && config->count_visitors) {
    FieldRoles* roles = field_roles_of(ctx);
    if (!roles || roles->entry_field_indices[visitor_id_database_field] < 0) {
      RAISE_ERROR(ctx, "{ERROR_NO_VISITOR_ID_DB_FIELD}");
      return;
    }
    if (roles->derived_field_indices[visitor_id_log_field] < 0) {
      RAISE_ERROR(ctx, "{ERROR_NO_VISITOR_ID_LOG_FIELD}");
      return;
    }
  }
  if (!config->count_hits && !config->count_page_views && !config->count_bandwidth &&
      !config->count_visitors) {
    RAISE_ERROR(ctx, "{ERROR_NOT_COUNTING_ANYTHING}");
    return;
  }
}

// Whether text is a number of hours (a sign and decimals allowed, blanks
// around it) that moves an entry by less than 2^31 seconds, as
// date_offset_seconds reads it; empty is no offset.
bool readable_date_offset(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return true;
  double hours = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), hours);
  return failure == std::errc() && end == text.data() + text.size() && std::isfinite(hours) &&
         std::fabs(hours * 3600) < 2147483647.0;
}

// The date options are what they say, or empty: a date range read as some
// other date would keep or drop other lines than meant, an offset of "5:30"
// or a word would move every entry by 5 hours or none, and a default year
// other than four digits would be ignored or make every undated line bad.
void check_date_options(thread_struct* ctx) {
  const struct {
    const char* name;
    const sstring& value;
  } range[] = {{"reject_entries_before", ctx->config->reject_entries_before},
               {"reject_entries_after", ctx->config->reject_entries_after}};
  for (const auto& option : range) {
    char* text = temp_string_copy(ctx, option.value.c_str());
    PROPAGATE(ctx);
    url_decode_in_place(text);
    if (*text && !is_moment_date_text(text)) {
      RAISE_ERROR(ctx, "{ERROR_DATE_RANGE_OPTION}", option.name, text);
      return;
    }
  }
  if (!readable_date_offset(ctx->config->date_offset.c_str())) {
    RAISE_ERROR(ctx, "{ERROR_DATE_OFFSET_OPTION}", ctx->config->date_offset);
    return;
  }
  std::string_view year(ctx->config->default_log_date_year.c_str());
  if (!year.empty() && (year.size() != 4 || year.find_first_not_of("0123456789") != year.npos))
    RAISE_ERROR(ctx, "{ERROR_DEFAULT_YEAR_OPTION}", ctx->config->default_log_date_year);
}

// The file of write_accepted_entries_to_log, open under its temporary name.
struct AcceptedEntriesFile {
  FILE* file = nullptr;
  sstring temp_path;
};

void open_accepted_entries_file(thread_struct* ctx, AcceptedEntriesFile& out) {
  const sstring& path = ctx->config->write_accepted_entries_to_log;
  if (path.empty()) return;
  out.file = open_replacement_file(ctx, path.c_str(), out.temp_path, default_file_permissions(ctx));
  if (!out.file) RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path.c_str(), errno_text(errno).c_str());
}

void close_accepted_entries_file(thread_struct* ctx, AcceptedEntriesFile& accepted, bool keep) {
  if (!accepted.file) return;
  FILE* file = accepted.file;
  accepted.file = nullptr;
  if (!keep) {
    abandon_replacement_file(file, accepted.temp_path);
    return;
  }
  commit_replacement_file(ctx, file, accepted.temp_path,
                          ctx->config->write_accepted_entries_to_log.c_str());
}

// Tells the run's result about the lines that could not be read: the
// BAD_LOG_LINES variable (" " + summary, or empty) and, when there were any,
// a console line.
void report_bad_lines(thread_struct* ctx, ImportRun* run) {
  sstring summary = bad_lines_summary(run);
  set_language_variable(ctx, "BAD_LOG_LINES", summary.empty() ? sstring() : sstring(" ") + summary);
  PROPAGATE(ctx);
  if (!summary.empty())
    write_debug_line(ctx, DEBUG_ALWAYS, (std::string(summary.c_str()) + "\n").c_str());
}

// Accepted entries go into the database through the feed.
void feed_database(thread_struct* ctx, LogEntry* entry, int store_hits, int verdict) {
  add_log_entry_to_database(ctx, entry, store_hits != 0, verdict);
}

// The server-response field's item "404" is a sub-item of its root from the
// start, so that reports of broken links find it in every database.
void add_broken_link_item(thread_struct* ctx) {
  FieldRoles* roles = field_roles_of(ctx);
  int field = roles ? roles->entry_field_indices[response_database_field] : -1;
  if (field < 0) return;
  int item = get_item_number(ctx, field, "404");
  PROPAGATE(ctx);
  add_subitem(ctx, field, 1, item);
  PROPAGATE(ctx);
}

// Removes an unfinished rebuild (nothing when the new database is in place).
// In a context of its own: the run's pending error must neither stop the
// removal nor be replaced by an error of it.
void abandon_rebuild(thread_struct* ctx) {
  thread_struct cleaner(ctx->globals, ctx->config);
  abandon_database_rebuild(&cleaner);
  reset_error_state(&cleaner);
}

struct PoolDeleter {
  void operator()(LogEntryPool* pool) const { destroy_log_entry_pool(pool); }
};

// The profile's log source; null with the error pending.
LogSource* make_log_source(thread_struct* ctx, int update_mode) {
  std::vector<TreeObject*>* sources = ctx->config->log_sources;
  if (!sources || sources->empty() ||
      (sources->size() == 1 && static_cast<LogSourceInfo*>((*sources)[0])->type == "local" &&
       static_cast<LogSourceInfo*>((*sources)[0])->pathname.empty())) {
    RAISE_ERROR(ctx, "{ERROR_NO_LOG_SOURCE}", ctx->config->config_name.c_str());
    return nullptr;
  }
  apply_global_field_flags(ctx);
  LogSource* source = create_log_source(ctx, update_mode);
  PROPAGATE(ctx, nullptr);
  ctx->globals->log_source_description = source->reading_message();
  return source;
}

void hand_on_collected_entry(thread_struct* ctx, void* run, LogEntry* entry) {
  process_log_entry(ctx, static_cast<ImportRun*>(run), entry);
}

// After the last line, also when reading failed: the field servers hear the
// end, and entries still collected go back to the pool (no line will complete
// them). A pending error of the reading stays the one reported.
void end_of_log_data(thread_struct* ctx) {
  bool failed = ctx->error_pending;
  SavedError saved;
  if (failed) saved = set_error_aside(ctx);
  end_field_server_sessions(ctx);
  size_t left = end_collecting_entries(ctx);
  if (left && debug_stream(ctx, DEBUG_FILTERS))
    write_debug_line(ctx, DEBUG_FILTERS,
                     (std::to_string(left) + " collected entries were never accepted.\n").c_str());
  if (failed) put_error_back(ctx, saved);
}

// What the import leaves for the end of the run.
struct ImportOutcome {
  long long accepted = 0;
  bool wrote_accepted_entries = false;
  bool built_empty = false;  // a first build accepted nothing: the database is empty
  long long lines_read = 0;
  long long unreadable_lines = 0;
  long long first_rejected = 0;  // its line number; 0: none
  std::string first_rejected_text;
  std::vector<std::string> first_lines;  // of the data, as read
};

// A build that accepted nothing (and wrote no accepted-entries file) keeps the
// old database and ends with the all-rejected page or, on a command line, an
// error. An update ends normally, unless a command line's update could read
// none of its new lines: that one keeps the database as it was, so that the
// next update, with the right format, reads them again.
bool all_rejected(thread_struct* ctx, const ImportOutcome& outcome, int update_mode) {
  if (outcome.accepted != 0 || outcome.wrote_accepted_entries ||
      ctx->config->allow_empty_log_source)
    return false;
  if (update_mode) return !response_record(ctx).browser_mode && outcome.unreadable_lines > 0;
  return true;
}

// The lines of a run that accepted nothing: their count, the first rejected
// one and the first lines of the data.
void describe_rejected_lines(ImportRun* run, ImportOutcome& outcome) {
  outcome.lines_read = run->lines_read;
  outcome.unreadable_lines = run->bad_line_count.load(std::memory_order_relaxed);
  if (outcome.accepted != 0 || outcome.lines_read == 0) return;
  {
    std::lock_guard<std::mutex> hold(run->bad_lines_mutex);
    outcome.first_rejected =
        run->bad_lines.empty() ? run->first_entry_line : run->bad_lines.front().line_number;
  }
  outcome.first_lines = run->first_lines;
  if (outcome.first_rejected > 0 && outcome.first_rejected <= (long long)run->first_lines.size())
    outcome.first_rejected_text = run->first_lines[size_t(outcome.first_rejected - 1)];
}

// Another format whose autodetection matches the first lines (web servers'
// formats first); empty when none does. The search is a hint: when the
// formats cannot be read, there is none, and the run's own report stands.
sstring format_that_reads(thread_struct* ctx, const ImportOutcome& outcome) {
  sstring found;
  begin_log_format_detection(ctx);
  for (const std::string& line : outcome.first_lines) {
    autodetect_log_format_line(ctx, line.c_str());
    if (ctx->error_pending) break;
  }
  if (!ctx->error_pending) {
    for (const sstring& name : detected_log_formats_web_first(ctx)) {
      if (name == ctx->config->log_file_format) continue;
      found = name;
      break;
    }
  }
  end_log_format_detection(ctx);
  reset_error_state(ctx);
  return found;
}

// Raises the error of a run that read lines but accepted none: the format,
// the lines read and not read, the first rejected line (given as line_text)
// and the format that autodetection finds for the data, when there is one.
void raise_nothing_accepted(thread_struct* ctx, const ImportOutcome& outcome,
                            const std::string& line_text) {
  sstring format = ctx->config->log_file_format;
  sstring lines = long_to_text(ctx, long(outcome.lines_read));
  sstring first = long_to_text(ctx, long(outcome.first_rejected));
  if (outcome.unreadable_lines == 0) {
    RAISE_ERROR(ctx, "{ERROR_NO_LOG_ENTRY_ACCEPTED}", lines, format, first, line_text);
    return;
  }
  sstring unreadable = long_to_text(ctx, long(outcome.unreadable_lines));
  sstring readable_by = format_that_reads(ctx, outcome);
  if (readable_by.empty())
    RAISE_ERROR(ctx, "{ERROR_NO_LOG_LINE_ACCEPTED}", lines, format, unreadable, first,
                line_text);
  else
    RAISE_ERROR(ctx, "{ERROR_NO_LOG_LINE_ACCEPTED_OTHER_FORMAT}", lines, format, unreadable,
                first, line_text, readable_by);
}

// The end of a command line's run that accepted nothing, as text: an error
// when the log held lines, else the all-rejected text and a normal end.
void report_nothing_accepted(thread_struct* ctx, const ImportOutcome& outcome) {
  if (outcome.lines_read == 0) {
    const char* text = expand_text(ctx, outcome.built_empty
                                            ? "{ALL_LOG_ENTRIES_REJECTED_EMPTY_DATABASE_TEXT}\n"
                                            : "{ALL_LOG_ENTRIES_REJECTED_TEXT}\n");
    PROPAGATE(ctx);
    write_debug_line(ctx, DEBUG_ALWAYS, text);
    RAISE_ERROR(ctx, NO_ERROR_EXIT);
    return;
  }
  raise_nothing_accepted(ctx, outcome, outcome.first_rejected_text);
}

// What a browser is told of a run that accepted nothing: when it read lines,
// the command line's message (taken in a context of its own) by paragraphs,
// with the first rejected line left out of it and given apart, as log data.
RejectedLogDetails rejected_log_details(thread_struct* ctx, const ImportOutcome& outcome) {
  RejectedLogDetails details;
  if (outcome.lines_read == 0) return details;
  thread_struct reporter(ctx->globals, ctx->config);
  raise_nothing_accepted(&reporter, outcome, "");
  take_error_message(&reporter);
  std::string message = reporter.error_message.c_str();
  for (size_t at = 0; at < message.size();) {
    size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    if (end > at) details.paragraphs.push_back(message.substr(at, end - at));
    at = end + 1;
  }
  details.has_rejected_line = outcome.first_rejected > 0;
  details.rejected_line = outcome.first_rejected_text;
  return details;
}

// Whether the run's stages run on threads of their own.
bool runs_multi_threaded(thread_struct* ctx, int sample_mode) {
  return threads_enabled && ctx->config->use_multithreading &&
         ctx->config->multithread_log_reading && !sample_mode;
}

// The database writer threads of a run, stopped when the run ends before the
// final write (which waits for them itself).
struct DatabaseWriters {
  thread_struct* ctx = nullptr;
  bool running = false;
  ~DatabaseWriters() {
    if (running) stop_database_writers(ctx);
  }
};

// Reads the log data into the run's database (or the accepted-entries file)
// and, when the build accepted something, writes the database files and the
// record of processed data. Errors leave the error pending.
ImportOutcome import_log_data(thread_struct* ctx, LogSource* source, int add_to_database,
                              int sample_mode, int update_mode, AcceptedEntriesFile& accepted,
                              HostNaming* hosts) {
  config_struct* config = ctx->config;
  globals_struct* globals = ctx->globals;
  ImportOutcome outcome;
  bool writes_database = add_to_database && !sample_mode;
  bool threaded = runs_multi_threaded(ctx, sample_mode);
  DatabaseWriters writers;
  writers.ctx = ctx;
  if (writes_database) {
    // The segments and their folders. Single-threaded there are no writer
    // threads: the final write merges what the feed flushed.
    int writer_threads = threaded ? std::max(config->database_consolidating_threads, 1) : 0;
    writers.running = writer_threads > 0;
    start_database_writers(ctx, writer_threads);
    PROPAGATE(ctx, outcome);
    write_database_config(ctx);
    PROPAGATE(ctx, outcome);
  }

  ImportRun run;
  run.globals = globals;
  run.add_to_database = add_to_database;
  run.sample_mode = sample_mode;
  run.update_mode = update_mode;
  run.multi_threaded = threaded;
  run.hosts = hosts->active ? hosts : nullptr;
  run.date_range_in_force =
      config->reject_entries_before_time > 0 || config->reject_entries_after_time > 0;
  globals->log_entries_accepted = 0;
  globals->entries_added = 0;

  if (!sample_mode) {
    open_accepted_entries_file(ctx, accepted);
    PROPAGATE(ctx, outcome);
  }
  run.accepted_entries_file = accepted.file;
  // A scan for the database information page: its record gets the depths of
  // the values as the run goes on, and the counts at its end.
  if (!add_to_database && !sample_mode && globals->scan_record) {
    run.scan = globals->scan_record;
    start_log_scan(ctx, run.scan);
  }
  run.steps_database_writer = writes_database && !threaded;
  outcome.wrote_accepted_entries = accepted.file != nullptr;
  if (writes_database) {
    run.feed = feed_database;
    add_broken_link_item(ctx);
    PROPAGATE(ctx, outcome);
  }

  int pool_size = sample_mode ? 1 : config->log_entry_pool_size > 0 ? config->log_entry_pool_size : 1;
  PipelineShape shape;
  if (threaded) {
    shape = pipeline_shape(ctx, &run);
    pool_size = shape.pool_entries;
    run.feed_on_another_thread = !shape.whole_road;
  }
  std::unique_ptr<LogEntryPool, PoolDeleter> pool(
      create_log_entry_pool(ctx, pool_size, threaded, config->parse_only_with_filters != 0));
  PROPAGATE(ctx, outcome);
  run.pool = pool.get();
  // The tokenizer's map of the profile's log fields, made before the first line.
  build_log_field_index_map(ctx);

  if (threaded) {
    run.pipeline = start_import_pipeline(ctx, &run, shape);
    PROPAGATE(ctx, outcome);
  }
  begin_collecting_entries(pool.get(), hand_on_collected_entry, &run);
  read_log_lines(ctx, &run, source);
  // Entries still waiting for their host names end their road (or, after an
  // error, go back to the pool) before the pool goes away.
  add_waiting_entries(ctx, &run);
  if (run.pipeline) {
    // The end of the data waits for the entries on the road; every path,
    // errors included, stops the threads before the pool goes away.
    if (!ctx->error_pending) drain_import_pipeline(ctx, run.pipeline);
    stop_import_pipeline(ctx, run.pipeline);
    run.pipeline = nullptr;
  }
  source->close();
  end_of_log_data(ctx);
  add_waiting_entries(ctx, &run);  // entries the field servers' end handed on
  PROPAGATE(ctx, outcome);
  pool.reset();
  outcome.accepted = globals->log_entries_accepted.load();
  globals->entries_added = int(outcome.accepted);
  if (run.scan) {
    run.scan->entries = globals->log_entries_processed.load();
    run.scan->bytes = globals->log_bytes_processed.load();
    run.scan->accepted = outcome.accepted;
  }
  report_bad_lines(ctx, &run);
  PROPAGATE(ctx, outcome);
  describe_rejected_lines(&run, outcome);

  // A first build that accepts nothing still leaves a whole (empty)
  // database, so that later updates and queries find one; over an existing
  // database it leaves the old one as it was.
  bool rejected = writes_database && all_rejected(ctx, outcome, update_mode);
  bool keep_old = rejected && replaces_database(ctx);
  PROPAGATE(ctx, outcome);
  outcome.built_empty = rejected && !keep_old;
  if (writes_database && !keep_old) {
    // The final write waits for the writer threads, also when it fails.
    writers.running = false;
    write_database_files(ctx, 0, true);
    PROPAGATE(ctx, outcome);
    // Before the indices: a rebuilt folder is swapped in with its record.
    write_seen_data_file(ctx);
    PROPAGATE(ctx, outcome);
    build_database_indices(ctx);
    PROPAGATE(ctx, outcome);
  }
  return outcome;
}

}  // namespace

void read_log_data(thread_struct* ctx, int add_to_database, int sample_mode, int update_mode) {
  set_language_variable(ctx, "BAD_LOG_LINES", sstring());
  PROPAGATE(ctx);
  // Dates without a year fall at or before the run's time, or the time of
  // the log file once one is opened.
  set_undated_year_reference(time(nullptr));
  derive_server_paths(ctx);
  PROPAGATE(ctx);
  if (!set_up_fields_and_formats(ctx, wizard_position(ctx))) PROPAGATE(ctx);
  // A format description string gives the log fields, the parsing expression
  // and the date formats: they are built before anything reads them.
  apply_log_format_descriptions(ctx);
  PROPAGATE(ctx);
  check_profile_fields(ctx);
  PROPAGATE(ctx);
  check_counting(ctx, sample_mode);
  PROPAGATE(ctx);
  check_date_options(ctx);
  PROPAGATE(ctx);
  load_derived_field_texts(ctx);
  PROPAGATE(ctx);
  // Compiling the filters may add the log fields they name.
  prepare_log_filters(ctx);
  PROPAGATE(ctx);

  // The source is made first: making it settles the profile's paths again.
  std::unique_ptr<LogSource> source(make_log_source(ctx, update_mode));
  PROPAGATE(ctx);
  // The IP-number cache of the host lookups, loaded before the first line.
  HostNaming hosts;
  begin_host_naming(ctx, &hosts, sample_mode);
  PROPAGATE(ctx);

  // A build starts from an empty database in a folder of its own, which
  // replaces the old one only when it is complete: a failed or cancelled
  // build, or one that accepted nothing, leaves the old database as it was.
  // An update works the same way on a copy of the live database (linked, not
  // copied, where it can be): its counts and its record of processed data
  // replace the old ones together, so a killed update is simply done again.
  bool rebuilding = add_to_database && !sample_mode;
  if (rebuilding) {
    // The record of processed data the update skips, read from the live folder.
    if (update_mode && !load_seen_data_for_update(ctx)) PROPAGATE(ctx);
    begin_database_rebuild(ctx, update_mode);
    PROPAGATE(ctx);
    // A build forgets what earlier builds processed.
    if (!update_mode) {
      delete ctx->config->seen_data;
      ctx->config->seen_data = nullptr;
    }
  }
  AcceptedEntriesFile accepted;
  ImportOutcome outcome = import_log_data(ctx, source.get(), add_to_database, sample_mode,
                                          update_mode, accepted, &hosts);
  bool failed = ctx->error_pending;
  close_accepted_entries_file(ctx, accepted, !failed);
  if (rebuilding) abandon_rebuild(ctx);
  PROPAGATE(ctx);
  if (sample_mode) return;
  // A scan's cache is never saved.
  bool scan = !add_to_database && ctx->globals->scan_record;
  if (!scan && !(add_to_database && all_rejected(ctx, outcome, update_mode))) {
    save_host_names(ctx, &hosts);
    PROPAGATE(ctx);
  }
  finish_progress(ctx);
  if (!add_to_database || !all_rejected(ctx, outcome, update_mode)) return;
  // A terminal gets text, never a page; the page ends the run early, without
  // an error report.
  if (!response_record(ctx).browser_mode) {
    report_nothing_accepted(ctx, outcome);
    return;
  }
  write_all_rejected_page(ctx, outcome.built_empty, rejected_log_details(ctx, outcome));
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}
