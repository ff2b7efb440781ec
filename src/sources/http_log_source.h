// http_log_source: HTTPLogSource, one log file fetched from a web server with a
// single GET, and HTTPSession, the small HTTP/1.1 client it uses (status line,
// headers matched without regard to case, bodies framed by Content-Length or
// chunked encoding; a short body or a silent peer is an error). Compressed
// files go through a local copy in TempLogs. A source and its session belong
// to the thread that reads the log data; no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "core/pisocket.h"
#include "core/sstring.h"
#include "sources/local_copy.h"
#include "sources/log_source.h"
#include "sources/network_client.h"

class HTTPSession {
 public:
  // host_and_port is "host" (port 80) or "host:port". Connects; a failure
  // leaves the socket layer's error pending.
  HTTPSession(thread_struct* ctx, const sstring& host_and_port, int wait_milliseconds);
  ~HTTPSession();
  HTTPSession(const HTTPSession&) = delete;
  HTTPSession& operator=(const HTTPSession&) = delete;

  // Sends the request and reads the response head: status, not_found,
  // content_length, chunked. A head that cannot be read is an error.
  void get(const sstring& path);
  // The next bytes of the body, up to n; 0 at its end (at_end). A body cut
  // short or a peer silent for the wait raises an error and gives 0.
  int read_data(char* buffer, int n);
  void close();

  thread_struct* ctx;
  PISocket* socket = nullptr;
  sstring host;  // without the port
  int port = 80;
  int wait_milliseconds;
  sstring path;  // of the last request
  int status = 0;
  int not_found = 0;  // the status was not 200
  int at_end = 0;
  int64_t content_length = -1;
  int chunked = 0;
  int64_t received = 0;    // body bytes read
  int64_t chunk_left = 0;  // bytes left in the current chunk
  TransferPace pace;       // the progress of the current response

 private:
  bool read_chunk_size();
  // One line of the response head or of the chunk framing, counted in the
  // response's progress; "" with the error pending for a line too long or a
  // response too slow (a silent or closing peer gives "" with no error).
  sstring read_head_line();
  sstring where_text() const;
  void fail_read(const char* what);
};

class HTTPLogSource : public LogSource {
 public:
  // hostname may carry ":port"; pathname begins with "/".
  HTTPLogSource(thread_struct* ctx, const sstring& hostname, const sstring& pathname,
                int check_seen_data);
  ~HTTPLogSource() override;

  void open() override;
  int read_raw(LogReadState& state, char* buf, int len) override;
  void close() override;
  void list_files() override;
  sstring reading_message() override;
  long last_modified() override { return 0; }
  sstring progress_bar_label() override;
  const char* current_name() override { return pathname.c_str(); }
  double total_size() override { return -1; }

  sstring hostname;
  sstring pathname;
  int transfer_active = 0;
  int started = 0;
  HTTPSession* session = nullptr;
  sstring temp_path;  // the local copy of a compressed file; "" when none
  std::unique_ptr<LocalCopyReader> local_copy;
  // How long a read waits for the server (tests shorten it).
  int wait_milliseconds = SOCKET_READ_WAIT_SECONDS * 1000;

 private:
  void start_transfer(LogReadState& state);
  void download_local_copy(const sstring& name);
  void end_transfer(const sstring& name, bool complete);
  void remove_local_copy();
  sstring file_name;  // pathname from its last "/"
  uint64_t offset = 0;  // bytes of the file delivered
};
