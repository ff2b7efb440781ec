// command_log_source: CommandLogSource (the standard output of a shell command)
// and StdinLogSource (the engine's standard input). Used by the reading thread
// only; no shared state. The command is started by open alone, never by a
// listing of the files, and every start is named in the TaskLog.
#pragma once

#include <cstdio>

#include "sources/log_source.h"

class CommandLogSource : public LogSource {
 public:
  CommandLogSource(thread_struct* ctx, const sstring& command, int check_seen_data);
  ~CommandLogSource() override;

  // Starts the command; {ERROR_EXECUTE_COMMAND} when it cannot be started.
  void open() override;
  // {ERROR_EXECUTE_COMMAND} at the end of a command that gave no data because
  // the shell could not run it.
  int read_raw(LogReadState& state, char* buf, int len) override;
  // Closes the pipe and waits for the command.
  void close() override;
  void list_files() override;
  sstring reading_message() override;
  long last_modified() override { return 0; }
  sstring progress_bar_label() override;
  const char* current_name() override { return "command"; }
  double total_size() override { return -1; }

  sstring command;
  FILE* pipe = nullptr;
  int delivered = 0;     // the command has given data since open
  int exit_status = -1;  // its wait status once waited for by read_raw
};

class StdinLogSource : public LogSource {
 public:
  StdinLogSource(thread_struct* ctx, int check_seen_data);

  void open() override { closed = 0; }
  // Reads standard input; the end of the data is the first empty read.
  int read_raw(LogReadState& state, char* buf, int len) override;
  void close() override { closed = 1; }
  void list_files() override;
  sstring reading_message() override;
  long last_modified() override { return 0; }
  sstring progress_bar_label() override;
  const char* current_name() override { return "stdin"; }
  double total_size() override { return -1; }

  // The stream read; standard input unless a test gives another.
  FILE* input = stdin;
};
