// PISocket: the engine's stream abstraction over one network connection, with a
// wait-limited read, line and chunk reading and a write-everything loop; its one
// kind is UnixSocket. A socket belongs to one thread at a time and takes no lock.
// It never owns ctx and its destructor does not close the descriptor: the owner
// calls close first.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// Default of read_wait_milliseconds: the longest silence a single read waits
// for, and the longest a line or chunk read keeps waiting without data.
constexpr int SOCKET_READ_WAIT_SECONDS = 10;
// Default limit of read_line: no line of the protocols spoken here is longer.
constexpr size_t SOCKET_LINE_LIMIT = 8192;
// Default of write_stall_milliseconds: the longest time write_all keeps trying
// without sending a byte.
constexpr int SOCKET_WRITE_STALL_SECONDS = 30;

class PISocket {
 public:
  virtual ~PISocket() = default;
  PISocket(const PISocket&) = delete;
  PISocket& operator=(const PISocket&) = delete;

  // Bytes read into buffer; 0 when nothing came within the wait (timed_out set)
  // or the peer closed (eof set); negative when the system call failed.
  virtual int read(char* buffer, int length) = 0;
  // What arrived, up to 1000 bytes (up to a NUL among them). With wait, reads
  // that give nothing are repeated until data comes, the peer closes or
  // read_wait_milliseconds pass without data. "" on failure.
  virtual sstring read_available(int wait);
  // One line without its line feed or the carriage return before it. The whole
  // line must come within read_wait_milliseconds: at the peer's close, when
  // that time has passed (timed_out set) or on a failed read, the partial line
  // read so far. A line of more than limit bytes sets line_too_long and gives
  // its first limit bytes; the rest stays unread. NUL bytes are dropped.
  virtual sstring read_line(size_t limit = SOCKET_LINE_LIMIT);
  // Bytes handed to the system; 0 when none could be sent now; negative on
  // failure (a closed peer included).
  virtual int write(const char* buffer, int length) = 0;
  // 1 when a read would not wait (data, end of data or an error), else 0.
  virtual int data_available() = 0;
  virtual void close() = 0;

  // Writes until every byte is sent; stops on a failed write or after
  // write_stall_milliseconds without progress. True when every byte went; no
  // error is raised for a peer that failed (the caller decides).
  bool write_all(const char* buffer, int length);
  // write_all of the text up to its first NUL.
  void write(const sstring& text);
  void write(const char* text);

  thread_struct* ctx;  // errors and debug lines go here; not owned
  sstring host;        // the client constructor's host; empty when accepted
  uint16_t port = 0;   // the client constructor's port
  int datagram = 0;    // a UDP client socket
  int open = 1;        // until close
  int version_1_1 = 0;           // set by the web server: the request is HTTP/1.1
  int chunked = 0;               // set by the web server: chunked response
  int close_after_response = 0;  // set by the web server
  int requests_left = 0;  // set by the web server: requests a kept-alive connection still takes
  int timed_out = 0;   // a read waited read_wait_milliseconds without data
  int failed = 0;      // the client constructor could not create or connect
  int eof = 0;         // a read found the connection closed by the peer
  int line_too_long = 0;  // the last read_line stopped at its limit
  // The waits of this socket; owners with other needs (and tests) set their own.
  int read_wait_milliseconds = SOCKET_READ_WAIT_SECONDS * 1000;
  int write_stall_milliseconds = SOCKET_WRITE_STALL_SECONDS * 1000;

 protected:
  explicit PISocket(thread_struct* context) : ctx(context) {}
};
