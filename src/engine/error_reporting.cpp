// Reporting a pending error once it is taken: TaskLog, the IPC Errors file
// (main context only), the error page or the debug text, the action mail. The
// error state reported is the calling context's own; the files written go
// through utilities and run, which keep their lines whole.
#include "engine/error_reporting.h"

#include <cstring>
#include <iostream>
#include <sstream>

#include "config/config_struct.h"
#include "config/ipc_files.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/globals_struct.h"
#include "core/visible_text.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "engine/run.h"
#include "config/task_log.h"
#include "web/error_page.h"
#include "web/request_record.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

// The status of known raised texts where no page code set one (a refusal
// 403, a request that cannot be read 400, something missing 404, not with
// this profile 409, too many 429), and whether it is the user's mistake on a
// command line (the message alone, without the trace). An error raised with a
// kind of its own (core/errors: ErrorKind) takes its status from the kind;
// any other error is a failure of the program's own, 500. A failure of the
// machine (a full disk) is a 500 that is no fault of the program either.
struct ErrorKindRow {
  const char* raised;
  const char* status;  // null: 500
  bool user_error;
  bool machine_fault = false;
};
const ErrorKindRow kErrorKinds[] = {
    {"{ERROR_CGI_PROTECTED}", "403 Forbidden", false},
    {"{ERROR_DIR_DIVIDER_IN_CGI}", "403 Forbidden", false},
    {"{ERROR_DIRECTIVE_IN_REQUEST}", "403 Forbidden", false},
    {"{ERROR_FORM_TOKEN}", "403 Forbidden", false},
    {"{ERROR_STATE_CHANGE_REFUSED}", "403 Forbidden", false},
    {"{ERROR_COMMAND_OPTION_FROM_QUERY}", "403 Forbidden", false},
    {"{ERROR_NO_PROFILE_PERMISSION}", "403 Forbidden", false},
    {"{ERROR_INCORRECT_PASSWORD}", "403 Forbidden", false},
    {"{ERROR_INFO_FOLDER_SERVED}", "403 Forbidden", false},
    {"{ERROR_INFO_FOLDER_ANSWERS}", "403 Forbidden", false},
    {"{ERROR_INFO_FOLDER_UNCHECKED}", "403 Forbidden", false},
    {"{ERROR_INFO_FOLDER_PROBE}", "403 Forbidden", false},
    {"{ERROR_UNKNOWN_CONFIG_COMMAND}", "400 Bad Request", false},
    {"{ERROR_UNEXPECTED_CONFIG_TOKEN}", "400 Bad Request", false},
    {"{ERROR_GREATER_THAN_MAX}", "400 Bad Request", false},
    {"{ERROR_LESS_THAN_MIN}", "400 Bad Request", false},
    {"{ERROR_PROFILE_NAME}", "400 Bad Request", false},
    {"{ERROR_CONFIG_NAME_TOO_LONG}", "400 Bad Request", false},
    {"{ERROR_CONFIG_NAME_CONTAINS_BRACKETS}", "400 Bad Request", false},
    {"{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}", "400 Bad Request", false},
    {"{ERROR_CONFIG_NAME_ENDS_IN_SPACE}", "400 Bad Request", false},
    {"{ERROR_NO_CONFIG_NAME}", "400 Bad Request", false},
    {"{ERROR_HTTP_POST_FORMAT}", "400 Bad Request", false},
    {"{ERROR_NUL_IN_REQUEST}", "400 Bad Request", false},
    {"{ERROR_INVALID_HTTP_HEADER}", "400 Bad Request", false},
    {"{ERROR_PASSWORDS_DO_NOT_MATCH}", "400 Bad Request", false},
    {"{ERROR_NO_PASSWORD_CHOSEN}", "400 Bad Request", false},
    {"{ERROR_OPTION_VALUE_REFUSED}", "400 Bad Request", false},
    {"{ERROR_UNKNOWN_COMMAND}", "404 Not Found", false},
    {"{ERROR_CONFIG_FILE_DOES_NOT_EXIST}", "404 Not Found", false},
    {"{ERROR_UNKNOWN_SESSION_PAGE}", "404 Not Found", false},
    {"{ERROR_UNKNOWN_SESSION_VISITOR}", "404 Not Found", false},
    {"{ERROR_NO_DATABASE_TO_VIEW}", "404 Not Found", false},
    {"{ERROR_UNKNOWN_VIEW}", "404 Not Found", false},
    {"{ERROR_INVALID_VIEW_NUMBER}", "404 Not Found", false},
    {"{ERROR_NO_SUCH_VIEW}", "404 Not Found", false},
    {"{ERROR_WIZARD_STEP_REFUSED}", "404 Not Found", false},
    {"{ERROR_PASSWORD_CHOSEN_ALREADY}", "404 Not Found", false},
    {"{ERROR_POST_BODY_TOO_LARGE}", "413 Request Entity Too Large", false},
    {"{ERROR_BOOKMARK_LIMIT}", "429 Too Many Requests", false},
    // What the profile is cannot do what was asked.
    {"{ERROR_NO_DATETIME_FOR_EXPIRE}", "409 Conflict", false},
    {"{ERROR_NO_EXPIRY_DATA_SET}", "409 Conflict", false},
    {"{ERROR_PROFILE_ALREADY_EXISTS}", "409 Conflict", false},
    {"{ERROR_NO_DATABASE_YET}", "409 Conflict", true},
    {"{ERROR_SEEN_DATA_NOT_WHOLE}", "409 Conflict", true},
    {"{ERROR_VIEW_BUILD_WITH_REQUEST_OPTIONS}", "409 Conflict", false},
    {"{ERROR_NO_LOG_SOURCE}", "409 Conflict", true},
    {"{ERROR_DATABASE_IS_FILE}", "409 Conflict", true},
    {"{ERROR_DATABASE_IS_FILE_CREATE}", "409 Conflict", true},
    {"{ERROR_STORED_OPTION_VALUE}", "409 Conflict", true},
    {"{ERROR_NO_DNS_SERVER_SPECIFIED}", "409 Conflict", false},
    {"{ERROR_BAD_DNS_SERVER_PORT}", "409 Conflict", false},
    {"{ERROR_DNS_SERVER_REFUSED_CONNECTION}", "409 Conflict", false},
    {"{ERROR_SESSION_VIEW_WITHOUT_SESSION_INFO}", "409 Conflict", false},
    // What else in the profile needs it keeps it.
    {"{ERROR_CANT_DELETE_LOG_FIELD_DB}", "409 Conflict", false},
    {"{ERROR_CANT_DELETE_LOG_FIELD_FILTER}", "409 Conflict", false},
    {"{ERROR_CANT_DELETE_LOG_FIELD_PARSING_FILTER}", "409 Conflict", false},
    {"{ERROR_CANT_DELETE_DB_FIELD_VIEW}", "409 Conflict", false},
    {"{ERROR_CANT_DELETE_VIEW_OPTION}", "409 Conflict", false},
    {"{ERROR_DELETE_PROFILE_DATABASE_BUSY}", "409 Conflict", false},
    {"{ERROR_UNKNOWN_COMMAND_LINE_OPTION}", "400 Bad Request", true},
    {"{ERROR_CONFIG_MODE}", "400 Bad Request", true},
    {"{ERROR_NO_LOG_LINE_ACCEPTED}", nullptr, true},
    {"{ERROR_NO_LOG_LINE_ACCEPTED_OTHER_FORMAT}", nullptr, true},
    {"{ERROR_NO_LOG_ENTRY_ACCEPTED}", nullptr, true},
    {"{ERROR_CREATE_FILE}", nullptr, false, true},
    {"{ERROR_WRITE_SHORT}", nullptr, false, true},
    {"{ERROR_FILE_WRITE_SHORT}", nullptr, false, true},
    {"{ERROR_PORT_IN_USE}", nullptr, true},
    {"{ERROR_NUL_IN_CONFIG_FILE}", nullptr, true},
};

// What ctx's pending error is, as its report treats it.
struct ErrorClass {
  const char* status;  // of a browser's error page
  bool user_error;     // a command line shows the message without the trace
  bool program_fault;  // offered as a bug to report
};

ErrorClass classify_error(thread_struct* ctx) {
  switch (raised_error_kind(ctx)) {
    case ErrorKind::Mistake: return {"400 Bad Request", true, false};
    case ErrorKind::Conflict: return {"409 Conflict", true, false};
    case ErrorKind::Installation: return {"500 Internal Server Error", false, false};
    case ErrorKind::ProgramFault: break;
  }
  std::string raised = ctx->error_stream ? ctx->error_stream->str() : std::string();
  for (const ErrorKindRow& row : kErrorKinds)
    if (raised == row.raised)
      return {row.status ? row.status : "500 Internal Server Error", row.user_error,
              !row.status && !row.user_error && !row.machine_fault};
  return {"500 Internal Server Error", false, true};
}

char* expand_message(thread_struct* ctx, const char* text) { return expand_text(ctx, text); }

void write_errors_ipc_file(thread_struct* ctx) {
  // Reports are separated by 61 dashes and an empty line.
  static const char separator[] = "-------------------------------------------------------------\n";
  if (ipc_file_exists(ctx, "Errors")) write_ipc_file(ctx, "Errors", separator, true, true);
  write_ipc_file(ctx, "Errors", ctx->error_message.c_str(), true, true);
  write_ipc_file(ctx, "Errors", ctx->error_trace.c_str(), true, true);
}

// The message, then the source trace; a user error's trace (its message says
// what to do) only with the debug category "a". The TaskLog and the IPC
// Errors file keep it always. A command line's report goes to standard error,
// apart from what the run writes (a table export's standard output holds only
// the table); the server's goes to its debug output.
void write_text_report(thread_struct* ctx, const sstring& message, bool user_error) {
  hook_error_reported(ctx, message.c_str());
  bool with_trace = !user_error || debug_stream(ctx, DEBUG_ADMINISTRATIVE);
  const char* trace = "";
  if (with_trace) {
    trace = expand_text(ctx, ctx->error_trace.c_str());
    PROPAGATE(ctx);
  }
  if (!response_record(ctx->globals).web_server_mode) {
    // A log's escape sequences never act on the terminal.
    std::string shown;
    append_visible_text(shown, message.c_str(), true);
    shown += "\n";
    if (debug_stream(ctx, DEBUG_ERRORS)) append_visible_text(shown, trace, true);
    std::cout.flush();
    std::cerr << shown;
    std::cerr.flush();
    return;
  }
  write_debug_line(ctx, DEBUG_ERRORS, message.c_str());
  write_debug_line(ctx, DEBUG_ERRORS, "\n");
  if (with_trace) {
    write_debug_line(ctx, DEBUG_ERRORS, trace);
    write_debug_line(ctx, DEBUG_ERRORS, "\n");
  }
  if (!ctx->globals->run_output_stream) std::cerr << message << "\n";
}

// Does everything after the message was taken; the caller empties it.
void report_taken_error(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  config_struct* config = ctx->config;
  if (ctx->error_message.starts_with(NO_ERROR_EXIT)) {
    reset_error_state(ctx);
    return;
  }
  // The record is cleared first: a failure of the report itself is raised as
  // an error of its own. The taken message stays readable for the IPC file
  // and the action mail; the trace, file and line stay as they were.
  sstring message = ctx->error_message;
  ErrorClass kind = classify_error(ctx);
  RequestRecord& request = request_record(ctx);
  if (response_record(globals).browser_mode && strcmp(request.error_status, "200 OK") == 0)
    request.error_status = kind.status;
  reset_error_state(ctx);
  // A browser's wrong words (no such page, a request that cannot be read) are
  // answered, not logged: any visitor could fill the TaskLog with them.
  bool requesters_words =
      response_record(globals).browser_mode &&
      (strncmp(kind.status, "400", 3) == 0 || strncmp(kind.status, "404", 3) == 0);
  if (!requesters_words)
    append_task_log(ctx, "ERROR", config->configuration_mode.c_str(), config->config_name.c_str(),
                    globals->client_host.c_str(), ctx->error_file.c_str(),
                    std::to_string(ctx->error_line).c_str(), message.c_str());
  ctx->error_message = message;
  if (ctx == main_context) write_errors_ipc_file(ctx);
  bool answers_browser = response_record(globals).browser_mode &&
                         (!response_record(globals).web_server_mode || ctx->connection);
  if (!answers_browser && response_record(globals).response_started) {
    end_response(ctx, 0);
    PROPAGATE(ctx);
  }
  if (answers_browser) {
    // Only a failure of the program's own is offered as a bug to report: not
    // a refusal of the request (its 4xx status), not the machine's.
    bool internal = strncmp(request.error_status, "500", 3) == 0 && kind.program_fault;
    write_error_page(ctx, message, internal);
    PROPAGATE(ctx);
  } else {
    write_text_report(ctx, message, kind.user_error);
    PROPAGATE(ctx);
  }
  if (config->action != ConfigAction::None && config->action != ConfigAction::ViewStatistics &&
      !config->actions_email_address.empty()) {
    send_action_error_email(ctx);
    PROPAGATE(ctx);
  }
  if (globals->run_output_stream) globals->run_output_stream->flush();
}

}  // namespace

const ErrorHandlers engine_error_handlers = {expand_message};

void report_error(thread_struct* ctx) {
  if (!ctx->error_pending) return;
  if (ctx->error_message.empty()) take_error_message(ctx);
  report_taken_error(ctx);
  ctx->error_message = "";
}
