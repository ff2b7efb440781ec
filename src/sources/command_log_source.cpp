// command_log_source: the command and standard-input sources. Used by the
// reading thread only; no shared state.
#include "sources/command_log_source.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "config/language_module.h"
#include "config/task_log.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"

CommandLogSource::CommandLogSource(thread_struct* context, const sstring& text, int check_seen_data)
    : LogSource(context), command(text) {
  state.check_seen_data = check_seen_data;
}

CommandLogSource::~CommandLogSource() {
  if (pipe) pclose(pipe);
}

void CommandLogSource::open() {
  closed = 0;
  if (pipe) {
    pclose(pipe);
    pipe = nullptr;
  }
  finished = 0;
  delivered = 0;
  exit_status = -1;
  append_task_log(ctx, "RUN_COMMAND", command.c_str(), "", "", "", "", "");
  fflush(nullptr);  // nothing buffered is written twice by the child
  pipe = popen(command.c_str(), "r");
  if (!pipe) {
    RAISE_ERROR(ctx, "{ERROR_EXECUTE_COMMAND}", command.c_str());
    return;
  }
}

int CommandLogSource::read_raw(LogReadState&, char* buf, int len) {
  if (!pipe) {
    RAISE_INTERNAL_ERROR(ctx);
    return 0;
  }
  size_t n = fread(buf, 1, size_t(len), pipe);
  if (n > 0) delivered = 1;
  if (feof(pipe) || ferror(pipe) || n == 0) finished = 1;
  if (!finished || delivered) return int(n);
  // A command that gave nothing may never have run: the shell's status 127
  // (no such command) or 126 (not executable) is no empty log.
  exit_status = pclose(pipe);
  pipe = nullptr;
  if (exit_status != -1 && WIFEXITED(exit_status) &&
      (WEXITSTATUS(exit_status) == 127 || WEXITSTATUS(exit_status) == 126)) {
    std::string named = std::string(command.c_str()) + " (status " +
                        std::to_string(WEXITSTATUS(exit_status)) + ": " +
                        (WEXITSTATUS(exit_status) == 127 ? "the shell found no such command"
                                                         : "it is not executable") +
                        ")";
    RAISE_ERROR(ctx, "{ERROR_EXECUTE_COMMAND}", named.c_str());
    exit_status = -1;  // said once, by the error
  }
  return 0;
}

void CommandLogSource::close() {
  if (closed) return;
  closed = 1;
  int status = exit_status;
  if (pipe) {
    status = pclose(pipe);
    pipe = nullptr;
  } else if (status == -1) {
    return;
  }
  // A command that failed (a damaged archive it unpacks, a missing file) may
  // have given only part of its data: say so, with its exit status.
  if (finished && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    std::string text = std::string("Warning: the log data command ") + command.c_str() +
                       " ended with status " + std::to_string(WEXITSTATUS(status)) +
                       "; its data may be incomplete.";
    warnings.emplace_back(text.c_str(), int(text.size()));
    write_debug_line(ctx, DEBUG_ALWAYS, (text + "\n").c_str());
  }
}

void CommandLogSource::list_files() { file_names.push_back("(data comes from command)"); }

sstring CommandLogSource::reading_message() {
  set_language_variable(ctx, "PARAM1", command);
  PROPAGATE(ctx, sstring());
  return sstring(expand_text(ctx, "{MSG_READING_LOG_COMMAND}"));
}

sstring CommandLogSource::progress_bar_label() {
  set_language_variable(ctx, "PARAM1", command);
  PROPAGATE(ctx, sstring());
  return sstring(expand_text(ctx, "{PROGRESS_BAR_READING_COMMAND}"));
}

StdinLogSource::StdinLogSource(thread_struct* context, int check_seen_data) : LogSource(context) {
  state.check_seen_data = check_seen_data;
}

int StdinLogSource::read_raw(LogReadState&, char* buf, int len) {
  return int(fread(buf, 1, size_t(len), input));
}

void StdinLogSource::list_files() {
  file_names.push_back("(data comes from standard input stream)");
}

sstring StdinLogSource::reading_message() {
  return sstring(expand_text(ctx, "{MSG_READING_LOG_STDIN}"));
}

sstring StdinLogSource::progress_bar_label() {
  return sstring(expand_text(ctx, "{PROGRESS_BAR_READING_STDIN}"));
}
