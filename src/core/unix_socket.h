// UnixSocket: PISocket over a BSD socket descriptor, for connections the web
// server accepted and for the client connections of the DNS, FTP, HTTP and SMTP
// clients. Waits use poll, so descriptors above 1,024 work; sends never raise
// SIGPIPE. One thread at a time; no locks.
#pragma once

#include <cstddef>
#include <string>

#include "core/pisocket.h"

class UnixSocket : public PISocket {
 public:
  // Wraps an accepted descriptor; cannot fail.
  UnixSocket(thread_struct* ctx, int fd);
  // Connects to host (dotted address, IPv6 literal or name) and port over TCP, or UDP with
  // datagram. On failure failed is 1, and with report_errors the error
  // "Unable to create socket ..." or "Unable to open connection ..." is raised.
  UnixSocket(thread_struct* ctx, const char* host, int port, int datagram, int report_errors);

  int read(char* buffer, int length) override;
  // Waits at most 100 milliseconds for room, then sends what fits without
  // blocking: 0 when nothing fitted. With queued output it never waits: what
  // the peer does not take at once is kept, and the whole length is taken;
  // negative when the connection failed or the kept bytes would pass the limit.
  int write(const char* buffer, int length) override;
  int data_available() override;
  // Closes the descriptor; later reads and writes fail.
  void close() override;
  using PISocket::write;

  int fd = -1;

  // Queued output, for connections whose owner sends from an event loop: after
  // queue_output(limit), writes keep what cannot leave at once (at most limit
  // bytes), so no writer ever waits for the peer; send_queued_output sends it.
  void queue_output(size_t limit);
  // Sends kept bytes without waiting: how many left now, or -1 when the
  // connection failed.
  long send_queued_output();
  size_t queued_bytes() const { return output.size() - output_sent; }

 private:
  bool queued = false;
  size_t output_limit = 0;
  std::string output;      // kept bytes; those before output_sent have left
  size_t output_sent = 0;
};

// A new client socket, connected or not; the caller tests the pending error
// (report_errors) or failed, and deletes it in every case.
PISocket* open_client_socket(thread_struct* ctx, const char* host, int port, int datagram,
                             int report_errors);
