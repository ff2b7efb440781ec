// ftp_log_source: FTPFileLogSource, the log files of one folder of an FTP
// server selected by name or pattern, and FTPSession, the small FTP client it
// uses (control connection, passive data connections to the control peer,
// NLST, CWD, RETR). A file counts as read only when the server confirmed its
// transfer. Compressed files go through a local copy in TempLogs. A source
// and its session belong to the thread that reads the log data; the compiled
// pattern is made, matched and freed under regex_lock. The password is never
// written to debug output or errors.
#pragma once

#include <regex.h>

#include <memory>
#include <string>
#include <vector>

#include "core/pisocket.h"
#include "core/sstring.h"
#include "sources/local_copy.h"
#include "sources/log_source.h"
#include "sources/network_client.h"

// One reply of a line-based server (FTP, SMTP) from socket: complete lines
// are assembled from pending (bytes received but not yet used) and new reads;
// a multiline reply ("NNN-" ... "NNN ") is read to its last line. The reply
// when it begins with code1, code2 or code3 (prefixes; code2 and code3 may be
// null); otherwise "" and, with report, {ERROR_UNEXPECTED_SERVER_RESPONSE}.
// A peer that closes or stays silent for the socket's wait gives "" and, with
// report, an error that says so. A reply longer than 64 KB, or one that comes
// too slowly (the progress rule of network_client.h), gives "" and always an
// error naming the peer.
sstring read_server_reply(thread_struct* ctx, PISocket* socket, std::string& pending,
                          const char* service, bool report, const char* code1,
                          const char* code2 = nullptr, const char* code3 = nullptr);

class FTPSession {
 public:
  // host may end in ":port" (else port 21). Connects and logs in; a failure
  // leaves the error pending.
  FTPSession(thread_struct* ctx, const sstring& host, const sstring& user, const sstring& password,
             int wait_milliseconds);
  ~FTPSession();
  FTPSession(const FTPSession&) = delete;
  FTPSession& operator=(const FTPSession&) = delete;

  void login();
  void open_passive();
  void list_names(std::vector<sstring>& names);
  void change_directory(const sstring& directory);
  // Starts the transfer of name; file_missing when the server answered 550.
  void retrieve(const sstring& name);
  // Up to length bytes of the transfer; 0 once the server confirmed its end.
  // A transfer cut short, unconfirmed or silent raises an error.
  int read_data(char* buffer, int length);
  void close_data_connection();
  // QUIT and close; without report_errors the outcome of QUIT is ignored.
  void quit(bool report_errors);

  thread_struct* ctx;
  PISocket* control = nullptr;
  PISocket* data = nullptr;
  std::string control_pending;  // bytes of the control connection not yet used
  int found_eof = 0;
  sstring host;  // without the port
  int port = 21;
  sstring user;
  sstring password;
  int file_missing = 0;
  int transfer_complete = 0;
  int wait_milliseconds;
  sstring transfer_name;  // the file of the current transfer
  TransferPace data_pace;  // the progress of the current transfer

 private:
  // Sends one command; false with the error pending.
  bool send_command(const sstring& command);
  sstring reply(bool report, const char* code1, const char* code2 = nullptr,
                const char* code3 = nullptr);
  void close_sockets();
};

class FTPFileLogSource : public LogSource {
 public:
  // pattern is a regular expression with regexp set, else a wildcard pattern
  // or (without "*" and "?") one file name. {ERROR_COMPILING_REGEXP_LOGSOURCE}
  // leaves the error pending; the caller then deletes the object unused.
  FTPFileLogSource(thread_struct* ctx, const sstring& host, const sstring& user,
                   const sstring& password, const sstring& directory, const sstring& pattern,
                   int regexp, int check_seen_data);
  ~FTPFileLogSource() override;

  void open() override;
  int read_raw(LogReadState& state, char* buf, int len) override;
  void close() override;
  void list_files() override;
  sstring reading_message() override;
  long last_modified() override { return 0; }
  sstring progress_bar_label() override { return reading_message(); }
  const char* current_name() override { return current_file_name.c_str(); }
  double total_size() override { return -1; }

  sstring host, user, password, directory, pattern;
  int single_file = 0;
  sstring current_file_name;
  sstring pattern_expression;
  int matched_count = 0;
  int file_index = -1;
  int transfer_open = 0;
  FTPSession* session = nullptr;
  sstring local_copy_path;
  std::unique_ptr<LocalCopyReader> local_copy;
  // How long a read waits for the server (tests shorten it).
  int wait_milliseconds = SOCKET_READ_WAIT_SECONDS * 1000;

 private:
  bool open_next_file(LogReadState& state);
  void finish_file(bool complete);
  void remove_local_copy();
  regex_t compiled_pattern;
  int pattern_compiled = 0;
  uint64_t offset = 0;  // bytes of the current file delivered
};
