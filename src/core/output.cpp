// The error convention (raising, tracing, taking, reporting and clearing the
// pending error of a thread context), debug output by category, the run's output
// stream, the debug file, and the version and platform texts. Only the
// context's own thread touches its error state; the hand-over from a pipeline
// thread goes through the globals record's pipeline_lock. Message parameters
// are data: a taken message is expanded once and never again.
#include "core/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <iostream>

#include "web/response_writer.h"
#include "config/config_struct.h"
#include "config/text_expander.h"
#include "web/error_page.h"
#include "core/globals_struct.h"
#include "config/language_module.h"
#include "core/make_directory.h"
#include "core/pithreads.h"
#include "engine/run.h"
#include "core/string_ops.h"
#include "core/utilities.h"

// Carries a failure from the place that raises it to its reader. raise_error fills the context's
// stream, flag and trace, PROPAGATE adds a line per returning caller, and report_error has the
// text taken and then logs it and shows it as a page or as debug text. A non-empty error_message
// marks a message that was already taken, so it must stay empty between errors. The other half
// chooses output streams: debug_stream tests the mask that parse_verbose_option builds, and the
// open functions create the files behind the run and debug output.
void set_error_pending(thread_struct* ctx) { ctx->error_pending = 1; }

// Assigns the trace instead of appending, so whatever an earlier error left there is gone. File
// and line are also kept on their own, because the task log takes them as separate fields.
void begin_error_traceback(thread_struct* ctx, const char* file, int line) {
  char line_text[24];
  snprintf(line_text, sizeof line_text, "%d", line);
  ctx->error_trace = sstring("\n    ") + stack_trace_error_occurred_at + ": " + file + ":" +
                     line_text + "\n";
  ctx->error_file = file;
  ctx->error_line = line;
}

// Leaves error_file and error_line alone: they keep naming the raising point while the trace grows
// outwards, innermost caller first.
void add_error_traceback(thread_struct* ctx, const char* file, int line) {
  char line_text[24];
  snprintf(line_text, sizeof line_text, "%d", line);
  ctx->error_trace += sstring("    called from: ") + file + ":" + line_text + "\n";
}

void reset_error_state(thread_struct* ctx) {
  delete ctx->error_stream;
  ctx->error_stream = new std::ostringstream;
  ctx->error_pending = 0;
  ctx->error_message = "";
}

// The message is appended to the stream, not put in place of its content, so the stream must be
// fresh for each new error. Two params become PARAM1 and PARAM2; with none, variables set
// beforehand stay as they are, which raise_error_with_param relies on.
void raise_error(thread_struct* ctx, const char* message, const char* file, int line,
                 std::initializer_list<std::string_view> params) {
  int number = 0;
  for (std::string_view param : params) {
    char name[16];
    snprintf(name, sizeof name, "PARAM%d", ++number);
    set_language_variable(ctx, name, sstring(param.data(), int(param.size())));
  }
  *ctx->error_stream << message;
  set_error_pending(ctx);
  begin_error_traceback(ctx, file, line);
}

// Always returns false, so a bool function can raise and return in one statement.
bool raise_error_with_param(thread_struct* ctx, const char* message, const char* param1,
                            const char* file, int line) {
  set_language_variable(ctx, "PARAM1", param1);
  raise_error(ctx, message, file, line);
  return false;
}

void raise_internal_misc_error(thread_struct* ctx, const char* file, int line) {
  char position[256];
  snprintf(position, sizeof position, "%s:%d", file, line);
  set_language_variable(ctx, "PARAM1", position);
  raise_error(ctx, "{ERROR_INTERNAL_MISC}", file, line);
}

void take_error_message(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  {
    // A message handed on by a pipeline thread was expanded there already, so it is copied as it
    // is and removed to be taken only once. The inner block ends the lock before the expansion
    // below.
    MutexLockHolder hold(ctx, &globals->pipeline_lock);
    if (!globals->handed_on_error_message.empty() && globals->waiting_context == ctx) {
      ctx->error_message = globals->handed_on_error_message;
      globals->handed_on_error_message = "";
      return;
    }
  }
  std::string raised = ctx->error_stream->str();
  ctx->error_message = raised.c_str();
  // The expansion may itself fail; the original error must survive that.
  sstring trace = ctx->error_trace, file = ctx->error_file;
  int line = ctx->error_line;
  // The flag must be down during the expansion, or its own PROPAGATE checks would take the old
  // error for a new one.
  ctx->error_pending = 0;
  char* expanded = expand_text(ctx, raised.c_str());
  // On a failed expansion the stream, trace and position are put back over those of the second
  // error, and error_message keeps the raw text set above. An expansion to nothing keeps the raw
  // text too.
  if (ctx->error_pending) {
    ctx->error_stream->str(raised);
    ctx->error_trace = trace;
    ctx->error_file = file;
    ctx->error_line = line;
  } else if (expanded[0]) {
    ctx->error_message = expanded;
  }
  ctx->error_pending = 1;
}

void hand_on_error(thread_struct* worker) {
  // Must come before the lock, since take_error_message locks pipeline_lock itself.
  take_error_message(worker);
  globals_struct* globals = worker->globals;
  MutexLockHolder hold(worker, &globals->pipeline_lock);
  // With no context waiting there is nobody to receive the message, and it goes no further than
  // the worker.
  if (!globals->waiting_context) return;
  globals->handed_on_error_message = worker->error_message;
  globals->waiting_context->error_pending = 1;
}

static void write_errors_ipc_file(thread_struct* ctx) {
  // Reports are separated by 61 dashes and an empty line.
  static const char separator[] = "-------------------------------------------------------------\n";
  if (ipc_file_exists(ctx, "Errors")) write_ipc_file(ctx, "Errors", separator, true, true);
  write_ipc_file(ctx, "Errors", ctx->error_message.c_str(), true, true);
  write_ipc_file(ctx, "Errors", ctx->error_trace.c_str(), true, true);
}

static void write_text_report(thread_struct* ctx, const sstring& message) {
  write_debug_line(ctx, DEBUG_ERRORS, message.c_str());
  write_debug_line(ctx, DEBUG_ERRORS, "\n");
  // Only the trace is expanded here; the message already was, and a second pass would treat
  // parameter data as template syntax.
  char* trace = expand_text(ctx, ctx->error_trace.c_str());
  if (ctx->error_pending) return;
  write_debug_line(ctx, DEBUG_ERRORS, trace);
  write_debug_line(ctx, DEBUG_ERRORS, "\n");
  if (!ctx->globals->run_output_stream) std::cerr << message << "\n";
}

// Does everything after the message was taken; the caller empties it.
static void report_taken_error(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  config_struct* config = ctx->config;
  // Tested before any output, so such an exit leaves no log line, IPC entry or page.
  if (ctx->error_message.starts_with(NO_ERROR_EXIT)) {
    reset_error_state(ctx);
    return;
  }
  // The calls below test this flag themselves; left set, the first PROPAGATE would return before
  // anything was shown.
  ctx->error_pending = 0;
  char line_text[24];
  snprintf(line_text, sizeof line_text, "%d", ctx->error_line);
  append_task_log(ctx, "ERROR", config->configuration_mode.c_str(), config->config_name.c_str(),
                  globals->client_host.c_str(), ctx->error_file.c_str(), line_text,
                  ctx->error_message.c_str());
  if (ctx == main_context) write_errors_ipc_file(ctx);
  if (globals->response_started) {
    end_response(ctx, 0);
    PROPAGATE(ctx);
  }
  sstring message = ctx->error_message;
  // Like reset_error_state, but error_message stays for report_error to empty. Without the fresh
  // stream, a failure while writing the page would be appended to the old text.
  delete ctx->error_stream;
  ctx->error_stream = new std::ostringstream;
  ctx->error_pending = 0;

  // A page needs a browser to read it: a browser-mode run outside the web server qualifies, and so
  // does a server context with a connection. A server context without a connection gets the text
  // report.
  if (globals->browser_mode && (!globals->web_server_mode || ctx->connection)) {
    write_error_page(ctx, message);
    PROPAGATE(ctx);
  } else {
    write_text_report(ctx, message);
    PROPAGATE(ctx);
  }
  if (config->action != ConfigAction::None && config->action != ConfigAction::ViewStatistics &&
      !config->actions_email_address.empty()) {
    send_action_error_email(ctx);
    PROPAGATE(ctx);
  }
  if (globals->run_output_stream) globals->run_output_stream->flush();
}

void report_error(thread_struct* ctx) {
  if (!ctx->error_pending) return;
  // A message taken earlier is not taken again, which would expand it twice.
  if (ctx->error_message.empty()) take_error_message(ctx);
  report_taken_error(ctx);
  ctx->error_message = "";
}

// ---- Debug output.

std::ostream* debug_stream(thread_struct* ctx, DebugCategory category) {
  // Comes before the configuration test, so these messages get out even from a context that has
  // none.
  if (category == DEBUG_ALWAYS) return ctx->out;
  const config_struct* config = ctx->config;
  if (!config) return nullptr;  // a context made before its configuration
  if (config->verbose & category) return ctx->out;
  // The main context's mask can switch a category on for other contexts, but the text still goes
  // to ctx's own stream.
  if (config->all_output_to_master_config && main_context->config &&
      (main_context->config->verbose & category))
    return ctx->out;
  return nullptr;
}

void write_debug_line(thread_struct* ctx, DebugCategory category, const char* text) {
  std::ostream* stream = debug_stream(ctx, category);
  if (!stream) return;
  // The configuration can be null here, because DEBUG_ALWAYS passes debug_stream without one.
  if (ctx->config && (ctx->config->verbose & DEBUG_TIMESTAMPS)) {
    sstring now;
    current_time_text(now);
    *stream << "[" << now << "]: ";
  }
  *stream << text << std::ends;
  stream->flush();
}

namespace {

struct VerboseLetter {
  char letter;
  int bit;
};

// Case matters: d and D are different bits. No entry has bit 0, which the parser uses for "not
// found".
const VerboseLetter verbose_letters[] = {
    {'w', DEBUG_WEB_SERVER},   {'b', DEBUG_WEB_SERVER_BASIC}, {'e', DEBUG_ERRORS},
    {'f', DEBUG_FILTERS},      {'p', DEBUG_LOG_PARSING},      {'i', DEBUG_DATABASE_IO},
    {'d', DEBUG_DATABASE},     {'D', DEBUG_DATABASE_DETAIL},  {'s', DEBUG_STATISTICS},
    {'l', DEBUG_LOG_READING},  {'a', DEBUG_ADMINISTRATIVE},   {'g', DEBUG_BANNER},
    {'m', DEBUG_LANGUAGE},     {'n', DEBUG_DNS},              {'N', DEBUG_DNS_DETAIL},
    {'t', DEBUG_NETWORK},      {'o', DEBUG_TIMESTAMPS},
};

// Indexed by the digit, so there must be one entry for each of 0 to 7. "2" stands for "egbp",
// which gives 0x4 | 0x800 | 0x2 | 0x10 = 0x816.
const char* const verbose_presets[] = {
    "e", "egb", "egbp", "egbpd", "egbfpdst", "egbwpidslnt", "egbwfpidslamnt", "egbwfpidDslamnNt",
};

}  // namespace

// Bits gather in a local and reach mask only after the last letter, so a bad letter changes
// nothing. An empty value gives 0; an 8 or 9 is looked up as a letter and raises the error.
bool parse_verbose_option(thread_struct* ctx, const char* value, int* mask) {
  if (value[0] >= '0' && value[0] <= '7') value = verbose_presets[value[0] - '0'];
  int parsed = 0;
  for (const char* c = value; *c; c++) {
    int bit = 0;
    for (const VerboseLetter& entry : verbose_letters)
      if (entry.letter == *c) bit = entry.bit;
    if (!bit) {
      // The offending character shows as itself, never as template syntax.
      char letter[2] = {*c, 0};
      char* shown = protect_from_expansion(ctx, letter);
      PROPAGATE(ctx, false);
      sstring message = sstring("Unknown verbose option: ") + shown +
                        " valid options are egbwfpidDslamnNto";
      RAISE_ERROR(ctx, message.c_str());
      return false;
    }
    parsed |= bit;
  }
  *mask = parsed;
  return true;
}

// ---- Run output, debug file, version and platform.

namespace {

// An output stream that owns the descriptor it writes to.
class DescriptorStream : public std::ostream {
 public:
  // The base is built before the buffer member exists, so it starts with a null buffer; rdbuf then
  // attaches the real one and clears the bad state the null one caused.
  explicit DescriptorStream(int fd) : std::ostream(nullptr), buffer(fd, std::ios::out) {
    rdbuf(&buffer);
  }

 private:
  __gnu_cxx::stdio_filebuf<char> buffer;
};

// Opens path for writing from its start without following a link at its end.
std::ostream* open_new_file_stream(const char* path, int extra_flags, mode_t mode) {
  int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | extra_flags, mode);
  if (fd < 0) return nullptr;
  return new DescriptorStream(fd);
}

// The stream of open_run_output.
std::ostream* make_run_output(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  config_struct* config = ctx->config;
  sstring folder = get_log_analysis_info_dir() + "Output/";
  if (!is_directory(ctx, folder.c_str())) {
    make_directory(ctx, folder.c_str(), false, config->log_analysis_info_directory_permissions);
    PROPAGATE(ctx, nullptr);
    if (!is_directory(ctx, folder.c_str())) return globals->run_output_stream;
  }
  // This is the shared standard stream, which the caller must not delete, unlike the file stream
  // below.
  if (!globals->browser_mode || config->config_name == "cmdlineconfig") return &std::cout;
  // config_name comes from the request: one safe name inside the Output folder.
  sstring path = folder + "Output-" + make_file_name_safe(config->config_name);
  if (!config->show_configuration_status.empty()) path += "-status";
  // A link at this name is itself removed, not its target; left there, it would make the
  // O_NOFOLLOW open fail.
  remove(path.c_str());
  std::ostream* stream = open_new_file_stream(path.c_str(), O_TRUNC, 0666);
  return stream ? stream : globals->run_output_stream;
}

}  // namespace

std::ostream* open_run_output(thread_struct* ctx) {
  std::ostream* stream = make_run_output(ctx);
  // Stored even when null, and a pending error is left for the caller to test.
  ctx->globals->primary_output_stream = stream;
  return stream;
}

std::ostream* open_debug_file(thread_struct*) {
  static const char heading[] = "Log Analysis debugging output:\n";
  const char* shared_path = "/tmp/LogAnalysisDebug.txt";
  // Only a file this process creates anew is used in the shared folder; one
  // left by another user, or a link, sends the output to LogAnalysisInfo.
  unlink(shared_path);
  std::ostream* stream = open_new_file_stream(shared_path, O_EXCL, 0600);
  if (!stream) {
    sstring own_path = get_log_analysis_info_dir() + "LogAnalysisDebug.txt";
    stream = open_new_file_stream(own_path.c_str(), O_TRUNC, 0600);
  }
  if (stream) *stream << heading << std::flush;
  return stream;
}

void version_text(sstring& out) { out = "6.3.11"; }

void platform_description(sstring& out) {
  out = "UNIX/Other";
  // main_context may still be null, in which case the short text is enough.
  const config_struct* config = main_context ? main_context->config : nullptr;
  if (!config || !config->show_full_operating_system_details_in_errors) return;
  char line[999] = "";
  if (FILE* command = popen("uname -a", "r")) {
    if (!fgets(line, sizeof line, command)) line[0] = 0;
    pclose(command);
  }
  // Cuts at the first line end; without one, this only rewrites the terminating NUL.
  line[strcspn(line, "\r\n")] = 0;
  out += sstring(" (") + line + ")";
}
