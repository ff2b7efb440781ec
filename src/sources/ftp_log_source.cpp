// ftp_log_source: the FTP client and the FTP log source. Owned by the reading
// thread; the compiled pattern is used under regex_lock. Replies are read by
// whole lines, whatever pieces the network delivers them in; each command's
// outcome is judged by its own reply.
#include "sources/ftp_log_source.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/pithreads.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "core/unix_socket.h"
#include "sources/network_client.h"
#include "web/progress_state.h"

namespace {

// Longest reply (all its lines) read before a peer counts as talking nonsense.
constexpr size_t MAX_REPLY_BYTES = 64 * 1024;
// Longest file list taken from a server.
constexpr size_t MAX_LISTING_BYTES = 16 << 20;

// A prefix test: "22" takes 220 to 229, a null code matches nothing, and the empty code matches
// any reply, which login uses for the greeting.
bool begins_with_code(const std::string& reply, const char* code) {
  return code && reply.compare(0, strlen(code), code) == 0;
}

// Strips line ends from the end alone, so a reply can be quoted inside an error text; the breaks
// between the lines of a multiline reply stay.
std::string without_line_ends(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string peer_text(PISocket* socket) {
  return std::string(socket->host.c_str()) + ":" + std::to_string(socket->port);
}

}  // namespace

// Each round first takes a whole line out of pending and reads the socket only when there is none.
// Bytes that follow the reply stay in pending for the next call, so one connection must keep
// passing the same string.
sstring read_server_reply(thread_struct* ctx, PISocket* socket, std::string& pending,
                          const char* service, bool report, const char* code1, const char* code2,
                          const char* code3) {
  network_debug(ctx, std::string("Expected response: ") + (code1 ? code1 : "(null)") + " or " +
                         (code2 ? code2 : "(null)") + " or " + (code3 ? code3 : "(null)"));
  std::string reply;
  std::string code;  // of the first line
  // Made once, before the loop, so the pace is measured over the whole reply and not anew for each
  // read.
  TransferPace pace = transfer_pace(socket);
  for (;;) {
    size_t end = pending.find('\n');
    if (end != std::string::npos) {
      std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      reply += line;
      network_debug(ctx, "Read response line: #" + line + "#");
      if (code.empty()) {
        code = line.substr(0, 3);
        // The line still holds its line end, so a bare "220\n" has the four characters needed; its
        // fourth is the line end, which makes it a single-line reply.
        bool digits = line.size() >= 4 && isdigit((unsigned char)line[0]) &&
                      isdigit((unsigned char)line[1]) && isdigit((unsigned char)line[2]);
        if (!digits) break;  // not a reply: judged below
        // After "220-Welcome" lines are collected until one begins with "220 "; another "220-"
        // line or one with a different code in between is only text of the reply.
        if (line[3] == '-') {
          network_debug(ctx, "Detected multiline response");
          continue;
        }
        break;
      }
      // A multiline reply ends with the line of its code and a blank.
      if (line.size() >= 4 && line.compare(0, 3, code) == 0 && line[3] == ' ') {
        network_debug(ctx, "Detected end of multiline response");
        break;
      }
      continue;
    }
    // An endless reply or line must not fill the memory: it ends the dialogue.
    if (reply.size() + pending.size() > MAX_REPLY_BYTES) {
      // The unread rest is dropped, so that it cannot be taken for the start of a later reply.
      pending.clear();
      RAISE_ERROR(ctx, "{ERROR_SERVER_REPLY_TOO_LONG}", service, peer_text(socket).c_str(),
                  std::to_string(MAX_REPLY_BYTES).c_str());
      return sstring();
    }
    char buffer[1000];
    // Cleared before the read because the tests below ask whether this read timed out, not an
    // earlier one.
    socket->timed_out = 0;
    int n = paced_read(socket, buffer, sizeof buffer, pace);
    PROPAGATE(ctx, sstring());
    if (pace.too_slow) {
      raise_too_slow(ctx, service, peer_text(socket).c_str(), pace, "a reply");
      return sstring();
    }
    if (n > 0) {
      pending.append(buffer, size_t(n));
      if (pending.find('\n') == std::string::npos) network_debug(ctx, "No EOL-- trying again");
      continue;
    }
    if (n == 0 && !socket->timed_out && !socket->eof) continue;  // an interrupted wait
    // Without report a silent or closed peer gives just "", the same as an unwanted code; the
    // caller then decides what that means.
    if (report) {
      sstring where = peer_text(socket).c_str();
      if (socket->timed_out)
        RAISE_ERROR(ctx, "{ERROR_SERVER_REPLY_TIMED_OUT}", service, where.c_str(),
                    seconds_text(socket->read_wait_milliseconds).c_str());
      else
        RAISE_ERROR(ctx, "{ERROR_SERVER_CLOSED_CONNECTION}", service, where.c_str());
    }
    return sstring();
  }
  network_debug(ctx, "Server said: " + reply);
  if (begins_with_code(reply, code1) || begins_with_code(reply, code2) ||
      begins_with_code(reply, code3))
    return sstring(reply.c_str());
  if (report) {
    std::string shown = without_line_ends(reply);
    RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_SERVER_RESPONSE}", service, shown.c_str());
  }
  return sstring();
}

// ---------------------------------------------------------------------------
// FTPSession

FTPSession::FTPSession(thread_struct* context, const sstring& host_text, const sstring& user_name,
                       const sstring& password_text, int wait)
    : ctx(context), user(user_name), password(password_text), wait_milliseconds(wait) {
  // "server:2121" gives the host "server" and port 2121; without a colon the port keeps its
  // default from the class.
  int colon = host_text.find(':');
  if (colon >= 0) {
    host = host_text.substr(0, colon);
    port = atoi(host_text.c_str() + colon + 1);
  } else {
    host = host_text;
  }
  login();
}

FTPSession::~FTPSession() { close_sockets(); }

// Deletes both sockets and sets the pointers to null, so a second call does nothing. Left-over
// reply bytes go too: after a new login they would be read as answers of the new connection.
void FTPSession::close_sockets() {
  if (data) {
    if (data->open) data->close();
    delete data;
    data = nullptr;
  }
  if (control) {
    if (control->open) control->close();
    delete control;
    control = nullptr;
  }
  control_pending.clear();
}

// Takes the command without its line end, which is added here. Sending does not wait for the
// answer: each successful call must be followed by one reply(), or later commands would be judged
// by the wrong reply.
bool FTPSession::send_command(const sstring& command) {
  // The password never reaches the debug output.
  if (command.starts_with("PASS "))
    network_debug(ctx, "Sent command: PASS ********");
  else
    network_debug(ctx, std::string("Sent command: ") + command.c_str());
  std::string line = std::string(command.c_str()) + "\r\n";
  // A missing control connection is reported like one the server closed. An error already raised
  // by the write comes first and is not replaced.
  if (!control || !control->write_all(line.data(), int(line.size()))) {
    PROPAGATE(ctx, false);
    sstring where = (host + ":") + std::to_string(port).c_str();
    RAISE_ERROR(ctx, "{ERROR_SERVER_CLOSED_CONNECTION}", "FTP", where.c_str());
    return false;
  }
  return true;
}

sstring FTPSession::reply(bool report, const char* code1, const char* code2, const char* code3) {
  return read_server_reply(ctx, control, control_pending, "FTP", report, code1, code2, code3);
}

// Can be called again on a used session, as finish_file does: it drops the old connections first.
// The new login knows nothing of the earlier folder, so the caller must repeat change_directory.
void FTPSession::login() {
  close_sockets();
  control = open_client_socket(ctx, host.c_str(), port, 0, 1);
  PROPAGATE(ctx);
  control->read_wait_milliseconds = wait_milliseconds;
  control->write_stall_milliseconds = wait_milliseconds;
  // Any reply is taken here, so that a refusal can be shown as the server said it.
  sstring greeting = reply(false, "");
  PROPAGATE(ctx);
  // A server that closed or stayed silent gives an empty greeting, which also fails this test and
  // is reported as a refusal.
  if (!greeting.starts_with("2")) {
    sstring where = (host + ":") + std::to_string(port).c_str();
    std::string said = without_line_ends(greeting.c_str());
    RAISE_ERROR(ctx, "{ERROR_FTP_SERVER_REFUSED_CONNECTION}", where.c_str(), said.c_str());
    return;
  }
  send_command(sstring("USER ") + user);
  PROPAGATE(ctx);
  // A server that needs no password answers USER with 230 at once.
  sstring answer = reply(true, "331", "230");
  PROPAGATE(ctx);
  // With 230 the user is already logged in and PASS is left out.
  if (answer.starts_with("331")) {
    send_command(sstring("PASS ") + password);
    PROPAGATE(ctx);
    reply(true, "230");
    PROPAGATE(ctx);
  }
  // Binary type: in text mode a server may convert line ends, which would damage compressed files
  // and change byte counts.
  send_command("TYPE I");
  PROPAGATE(ctx);
  reply(true, "200");
  PROPAGATE(ctx);
}

// Makes the data connection for one transfer. It must come before NLST or RETR, since the server
// sends their data over the connection opened here.
void FTPSession::open_passive() {
  close_data_connection();
  send_command("PASV");
  PROPAGATE(ctx);
  sstring answer = reply(true, "227");
  PROPAGATE(ctx);
  const char* open_paren = strchr(answer.c_str(), '(');
  long numbers[6];
  bool valid = open_paren != nullptr;
  const char* p = open_paren ? open_paren + 1 : nullptr;
  // Reads six numbers, stepping over whichever single character separates them, but never past the
  // end of the string. A missing number or one outside 0 to 255 makes the reply invalid.
  for (int i = 0; valid && i < 6; i++) {
    char* end = nullptr;
    numbers[i] = strtol(p, &end, 10);
    if (end == p || numbers[i] < 0 || numbers[i] > 255) valid = false;
    p = *end ? end + 1 : end;
  }
  if (!valid) {
    std::string shown = without_line_ends(answer.c_str());
    RAISE_ERROR(ctx, "{ERROR_FTP_BAD_PASSIVE_REPLY}", shown.c_str());
    return;
  }
  // The address in the reply is not used: data connections go to the server
  // the control connection reached, never to an address the reply names.
  int data_port = int(numbers[4] * 256 + numbers[5]);
  network_debug(ctx, std::string("Opening socket on ") + host.c_str() + ":" +
                         std::to_string(data_port));
  data = open_client_socket(ctx, host.c_str(), data_port, 0, 1);
  // The pointer must be null after a failure, because read_data and close_data_connection take a
  // non-null one for a usable connection.
  if (ctx->error_pending) {
    delete data;
    data = nullptr;
    PROPAGATE(ctx);
  }
  data->read_wait_milliseconds = wait_milliseconds;
  // Each transfer gets a fresh pace, so a slow earlier one does not count against it.
  data_pace = transfer_pace(data);
  transfer_complete = 0;
}

// NLST is sent without a path and so lists the current folder: change_directory has to come first.
// Names are appended to those already in the vector.
void FTPSession::list_names(std::vector<sstring>& names) {
  open_passive();
  PROPAGATE(ctx);
  send_command("NLST");
  PROPAGATE(ctx);
  sstring answer = reply(true, "125", "150", "550");
  PROPAGATE(ctx);
  if (answer.starts_with("550")) {
    // No files.
    close_data_connection();
    return;
  }
  // Only names the transfer in the errors of read_data; no file is being read here.
  transfer_name = "the file list";
  std::string text;
  char buffer[4096];
  // Still set from an earlier transfer, this flag would make read_data return 0 at once and the
  // list would look empty.
  found_eof = 0;
  for (;;) {
    int n = read_data(buffer, sizeof buffer);
    PROPAGATE(ctx);
    // Errors have already left the method, so 0 here means the server confirmed the list; a list
    // cut short is not used.
    if (n == 0) break;
    text.append(buffer, size_t(n));
    if (text.size() > MAX_LISTING_BYTES) {
      close_data_connection();
      sstring where = (host + ":") + std::to_string(port).c_str();
      RAISE_ERROR(ctx, "{ERROR_SERVER_REPLY_TOO_LONG}", "FTP", where.c_str(),
                  std::to_string(MAX_LISTING_BYTES).c_str());
      return;
    }
  }
  network_debug(ctx, "Got total passive response: " + text);
  // Splits at line feeds and drops carriage returns and empty lines. "a.log\r\nb.log" gives two
  // names: the last needs no line end, as end then is the text's size and start moves beyond it.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    while (!name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(sstring(name.c_str()));
    start = end + 1;
  }
}

// For "logs" this sends "CWD logs" and, if that is refused, "CWD /logs". The first refusal is
// silent; only the second raises an error.
void FTPSession::change_directory(const sstring& directory) {
  send_command(sstring("CWD ") + directory);
  PROPAGATE(ctx);
  sstring answer = reply(false, "250");
  PROPAGATE(ctx);
  if (!answer.empty()) return;
  // Refused relative: some servers want it from the root.
  send_command(sstring("CWD /") + directory);
  PROPAGATE(ctx);
  reply(true, "250");
  PROPAGATE(ctx);
}

// Only starts the transfer; the bytes come from read_data. A 550 is no error but sets
// file_missing, so the caller must test that before reading.
void FTPSession::retrieve(const sstring& name) {
  if (name.empty()) {
    RAISE_ERROR(ctx, "{ERROR_NO_FTP_FILENAME_SPECIFIED}");
    return;
  }
  open_passive();
  PROPAGATE(ctx);
  send_command(sstring("RETR ") + name);
  PROPAGATE(ctx);
  sstring answer = reply(true, "125", "150", "550");
  PROPAGATE(ctx);
  transfer_name = name;
  found_eof = 0;
  file_missing = answer.starts_with("550");
  if (file_missing) close_data_connection();
}

// Returns 0 both at a confirmed end and after a failure, so callers must look at the pending error
// before they trust it.
int FTPSession::read_data(char* buffer, int length) {
  // Repeated calls after the end stop here; otherwise they would wait for a second confirmation
  // that the server does not send.
  if (found_eof || !data) return 0;
  for (;;) {
    data->timed_out = 0;
    int n = paced_read(data, buffer, length, data_pace);
    PROPAGATE(ctx, 0);
    if (data_pace.too_slow) {
      sstring where = (host + ":") + std::to_string(port).c_str();
      raise_too_slow(ctx, "FTP", where.c_str(), data_pace, transfer_name.c_str());
      return 0;
    }
    network_debug(ctx, "bytesRead: " + std::to_string(n));
    if (n > 0) return n;
    if (n == 0 && !data->timed_out && !data->eof) continue;  // an interrupted wait
    if (data->timed_out) {
      sstring where = (host + ":") + std::to_string(port).c_str();
      RAISE_ERROR(ctx, "{ERROR_NETWORK_TIMED_OUT}", "FTP", where.c_str(),
                  seconds_text(wait_milliseconds).c_str(), transfer_name.c_str());
      return 0;
    }
    break;
  }
  // The data connection ended: only the server's confirmation makes the
  // transfer complete (a dropped connection looks the same from here).
  close_data_connection();
  found_eof = 1;
  network_debug(ctx, "set foundEOF to true");
  // Any 2xx code confirms the transfer; any other reply, or none, raises an error.
  reply(true, "2");
  // The reply's own error is turned into the detail of a new one that names the file. Its text is
  // copied before the error state is reset; transfer_complete stays 0.
  if (ctx->error_pending) {
    take_error_message(ctx);
    std::string said = ctx->error_message.c_str();
    reset_error_state(ctx);
    sstring where = (host + ":") + std::to_string(port).c_str();
    RAISE_ERROR(ctx, "{ERROR_FTP_TRANSFER_INCOMPLETE}", where.c_str(), transfer_name.c_str(),
                said.c_str());
    return 0;
  }
  transfer_complete = 1;
  return 0;
}

void FTPSession::close_data_connection() {
  if (!data) return;
  network_debug(ctx, "Waiting FTP file");
  if (data->open) data->close();
  delete data;
  data = nullptr;
}

// The codes accepted include refusals, since the connection is closed anyway; only a lost, silent
// or senseless answer is an error. The sockets are closed on every path.
void FTPSession::quit(bool report_errors) {
  close_data_connection();
  if (control && control->open) {
    if (send_command("QUIT")) reply(true, "4", "22", "5");
    if (!report_errors) reset_error_state(ctx);
  }
  if (ctx->error_pending) {
    close_sockets();
    PROPAGATE(ctx);
  }
  close_sockets();
}

// ---------------------------------------------------------------------------
// FTPFileLogSource

FTPFileLogSource::FTPFileLogSource(thread_struct* context, const sstring& host_text,
                                   const sstring& user_name, const sstring& password_text,
                                   const sstring& folder, const sstring& file_pattern, int regexp,
                                   int check_seen_data)
    : LogSource(context),
      host(host_text),
      user(user_name),
      password(password_text),
      directory(folder),
      pattern(file_pattern) {
  state.check_seen_data = check_seen_data;
  // Three ways to select: a regular expression as given, a wildcard pattern turned into one, or
  // one plain name.
  if (regexp) {
    pattern_expression = pattern;
  } else if (pattern.contains('*') || pattern.contains('?')) {
    wildcard_to_regexp(pattern_expression, pattern, true);
  } else {
    // A plain name is compared exactly by list_files, so the dot in "access.log" stands for
    // itself. The expression "." is compiled but not matched in this case.
    single_file = 1;
    current_file_name = pattern;
    pattern_expression = ".";
  }
  int result;
  {
    MutexLockHolder hold(ctx, &regex_lock);
    result = regcomp(&compiled_pattern, pattern_expression.c_str(), REG_EXTENDED | REG_NOSUB);
  }
  if (result != 0) {
    RAISE_ERROR(ctx, "{ERROR_COMPILING_REGEXP_LOGSOURCE}", pattern_expression.c_str());
    return;
  }
  // Set only after success, so that the destructor does not free a pattern that was never
  // compiled.
  pattern_compiled = 1;
}

FTPFileLogSource::~FTPFileLogSource() {
  delete session;
  remove_local_copy();
  if (pattern_compiled) {
    MutexLockHolder hold(ctx, &regex_lock);
    regfree(&compiled_pattern);
  }
}

// The reader is destroyed before the file it reads is removed. An empty path means there is no
// copy.
void FTPFileLogSource::remove_local_copy() {
  local_copy.reset();
  if (!local_copy_path.empty()) remove(local_copy_path.c_str());
  local_copy_path = "";
}

sstring FTPFileLogSource::reading_message() {
  return sstring("Getting data by FTP from ") + host;
}

// Needs the session made by open and does nothing without it. It adds to file_names and
// matched_count, which open therefore clears first.
void FTPFileLogSource::list_files() {
  if (!session) return;
  std::vector<sstring> names;
  session->list_names(names);
  PROPAGATE(ctx);
  for (const sstring& name : names) {
    bool selected;
    if (single_file) {
      selected = name == current_file_name;
    } else {
      // The lock is held for one match at a time, not for the whole list.
      MutexLockHolder hold(ctx, &regex_lock);
      selected = regexec(&compiled_pattern, name.c_str(), 0, nullptr, 0) == 0;
    }
    if (!selected) continue;
    file_names.push_back(name);
    matched_count++;
  }
}

void FTPFileLogSource::open() {
  closed = 0;
  finished = 0;
  delete session;
  session = new FTPSession(ctx, host, user, password, wait_milliseconds);
  PROPAGATE(ctx);
  if (!directory.empty()) {
    session->change_directory(directory);
    PROPAGATE(ctx);
  }
  file_names.clear();
  matched_count = 0;
  list_files();
  PROPAGATE(ctx);
  if (matched_count == 0) {
    RAISE_ERROR(ctx, "{ERROR_NO_MATCHING_REGEXP_FILES}", directory.c_str(), pattern.c_str());
    return;
  }
  // One before the first file, as open_next_file increments the index before using it.
  file_index = -1;
  transfer_open = 0;
  remove_local_copy();
}

void FTPFileLogSource::close() {
  if (closed) return;
  closed = 1;
  if (session) {
    // After an error the connection is only closed: the error is what counts.
    if (!ctx->error_pending) session->quit(true);
    // Reached even when quit has left an error pending, so the session and the local copy are
    // released either way.
    delete session;
    session = nullptr;
  }
  remove_local_copy();
}

// True when a file is ready to read. False means either the end of the list, with finished set, or
// a pending error. Processed and vanished files are passed over inside the loop.
bool FTPFileLogSource::open_next_file(LogReadState& read_state) {
  for (;;) {
    file_index++;
    if (file_index >= int(file_names.size())) {
      finished = 1;
      return false;
    }
    sstring name = file_names[size_t(file_index)];
    current_file_name = name;
    // Tested before RETR, so a file already processed costs no transfer.
    if (ctx->config && ctx->config->skip_processed_filenames_on_update &&
        read_state.check_seen_data && is_file_processed(ctx, name))
      continue;
    if (!session) {
      RAISE_INTERNAL_ERROR(ctx);
      return false;
    }
    session->retrieve(name);
    PROPAGATE(ctx, false);
    set_language_variable(ctx, "PARAM", current_file_name);
    PROPAGATE(ctx, false);
    progress_state(ctx).progress_sublabel = expand_text(ctx, "{TASK_PROCESSING_FILE}");
    PROPAGATE(ctx, false);
    apply_filename_date(ctx, name);
    PROPAGATE(ctx, false);
    if (session->file_missing) {
      // Gone since the listing: skipped, and read by the next update if it returns.
      network_debug(ctx, std::string("Skipping ") + name.c_str() + ": the server has no such file");
      session->close_data_connection();
      continue;
    }
    transfer_open = 1;
    offset = 0;
    // A compressed file is fetched whole before any of it is read, and so its transfer is
    // confirmed before the first byte is delivered.
    if (is_compressed_log_name(name)) {
      network_debug(ctx, std::string("Downloading compressed file ") + name.c_str() +
                             " from FTP server");
      remove_local_copy();
      local_copy_path = new_local_copy_path(ctx, name);
      PROPAGATE(ctx, false);
      FTPSession* s = session;
      if (!download_local_copy(ctx, local_copy_path,
                               [s](char* buf, int len) { return s->read_data(buf, len); })) {
        local_copy_path = "";
        transfer_open = 0;
        PROPAGATE(ctx, false);
      }
      network_debug(ctx, std::string("Done reading compressed file ") + name.c_str() +
                             " from FTP server");
      session->close_data_connection();
      local_copy = std::make_unique<LocalCopyReader>();
      if (!local_copy->open(ctx, local_copy_path, name, "FTP")) {
        // Copied first, because remove_local_copy destroys the reader that holds the text.
        std::string text = local_copy->error_text;
        remove_local_copy();
        transfer_open = 0;
        RAISE_ERROR(ctx, text.c_str());
        return false;
      }
    }
    read_state.bytes_read = 0;
    read_state.checksum_pending = 1;
    read_state.new_stream = 1;
    return true;
  }
}

void FTPFileLogSource::finish_file(bool complete) {
  transfer_open = 0;
  progress_state(ctx).progress_sublabel = "";
  // Only a file whose transfer the server confirmed, read to its end, counts
  // as processed.
  if (complete) mark_file_processed(ctx, current_file_name);
  // Tells how the file was read, so it must be tested before remove_local_copy resets it.
  if (local_copy) {
    remove_local_copy();
    // A fresh login for the next file, as after every compressed file.
    session->quit(false);
    session->login();
    PROPAGATE(ctx);
    if (!directory.empty()) {
      // The new login starts in the server's default folder, while the names still to be fetched
      // are relative to this one.
      session->change_directory(directory);
      PROPAGATE(ctx);
    }
  } else {
    session->close_data_connection();
  }
}

// Joins the selected files into one run of data: the end of one file leads to the next within the
// same call. The caller gets 0 only at the end of the list, on an error or while skipping.
int FTPFileLogSource::read_raw(LogReadState& read_state, char* buf, int len) {
  for (;;) {
    if (!transfer_open) {
      if (finished) return 0;
      if (!open_next_file(read_state)) {
        PROPAGATE(ctx, 0);
        return 0;
      }
      continue;
    }
    int n;
    if (local_copy) {
      n = local_copy->read(buf, len);
      if (n < 0) {
        // Damaged compressed data: reported; the file is not counted as processed.
        warn_log_data_unreadable(this, current_file_name.c_str(), offset,
                                 local_copy->reason.c_str());
        // Reading goes on with the next file; what was delivered before the damage is kept.
        finish_file(false);
        PROPAGATE(ctx, 0);
        continue;
      }
    } else {
      n = session->read_data(buf, len);
      if (ctx->error_pending) {
        // The file is given up without finish_file, so it is not marked as processed.
        transfer_open = 0;
        progress_state(ctx).progress_sublabel = "";
        PROPAGATE(ctx, 0);
      }
    }
    if (n > 0) {
      offset += uint64_t(n);
      return n;
    }
    // Returns before finish_file, so a file that ends while skipping is neither marked as
    // processed nor followed by the next one in this call.
    if (skipping) return 0;
    finish_file(true);
    PROPAGATE(ctx, 0);
  }
}
