// UnixSocket over BSD sockets. Waits use poll (select breaks above 1,024
// descriptors); sends use MSG_NOSIGNAL, so a peer that hangs up never kills the
// engine; descriptors are close-on-exec, so commands the engine starts do not
// hold its connections open. No shared state; no locks.
#include "core/unix_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "core/get_hostname.h"
#include "core/errors.h"
#include "core/debug_output.h"

namespace {

constexpr int WRITE_WAIT_MILLISECONDS = 100;

// One network debug line (verbose letter t) with its line end; the text is
// built only when the category is on.
__attribute__((format(printf, 2, 3))) void network_debug(thread_struct* ctx, const char* format,
                                                          ...) {
  if (!debug_stream(ctx, DEBUG_NETWORK)) return;
  char line[256];
  va_list arguments;
  va_start(arguments, format);
  int n = vsnprintf(line, sizeof line - 1, format, arguments);
  va_end(arguments);
  n = n < 0 ? 0 : n < int(sizeof line) - 2 ? n : int(sizeof line) - 2;
  line[n] = '\n';
  line[n + 1] = 0;
  write_debug_line(ctx, DEBUG_NETWORK, line);
}

}  // namespace

UnixSocket::UnixSocket(thread_struct* context, int descriptor) : PISocket(context), fd(descriptor) {}

UnixSocket::UnixSocket(thread_struct* context, const char* host_name, int port_number,
                       int datagram_flag, int report_errors)
    : PISocket(context) {
  datagram = datagram_flag;
  host = host_name;
  port = uint16_t(port_number);
  // An IPv6 literal ("::1", as a web server names its own address) is taken
  // as it stands; anything else goes through the IPv4 resolver.
  sockaddr_storage address = {};
  socklen_t address_size = 0;
  bool address_valid = false;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET6, host_name, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address_size = sizeof *v6;
    address_valid = true;
  } else {
    const char* address_text = resolve_host_to_ip(ctx, host_name);
    PROPAGATE(ctx);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    address_size = sizeof *v4;
    address_valid = inet_pton(AF_INET, address_text, &v4->sin_addr) == 1;
  }

  fd = socket(address.ss_family == AF_INET6 ? AF_INET6 : AF_INET,
              (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failed = 1;
    if (report_errors)
      RAISE_ERROR(ctx, "Unable to create socket on port {PARAM1} of hostname {PARAM2}",
                  std::to_string(port_number), host_name);
    return;
  }
  // An address that is no IP number cannot be reached: that is a failed connection.
  if (!address_valid ||
      connect(fd, reinterpret_cast<const sockaddr*>(&address), address_size) != 0) {
    ::close(fd);
    fd = -1;
    failed = 1;
    if (report_errors)
      RAISE_ERROR(ctx, "Unable to open connection on port {PARAM1} of hostname {PARAM2}",
                  std::to_string(port_number), host_name);
    return;
  }
  eof = 0;
}

int UnixSocket::read(char* buffer, int length) {
  if (fd < 0) return -1;
  if (read_wait_milliseconds % 1000 == 0)
    network_debug(ctx, "Waiting up to %d seconds for data to appear on socket %d....",
                  read_wait_milliseconds / 1000, fd);
  else
    network_debug(ctx, "Waiting up to %d milliseconds for data to appear on socket %d....",
                  read_wait_milliseconds, fd);
  pollfd wait = {fd, POLLIN, 0};
  int ready = poll(&wait, 1, read_wait_milliseconds);
  if (ready == 0) {
    network_debug(ctx, "select() timed out waiting for data on socket %d", fd);
    timed_out = 1;
    return 0;
  }
  if (ready < 0) {
    network_debug(ctx, "select() returned error waiting for data on socket %d", fd);
    return 0;
  }
  network_debug(ctx, "select() says there is now data available on socket %d; reading it", fd);
  ssize_t n = recv(fd, buffer, size_t(length), 0);
  network_debug(ctx, "Read %ld bytes from socket %d", long(n), fd);
  if (n == 0) eof = 1;
  return int(n);
}

int UnixSocket::write(const char* buffer, int length) {
  if (fd < 0) return -1;
  if (queued) {
    // Kept bytes leave first, so the order on the wire stays the order written.
    if (send_queued_output() < 0) return -1;
    ssize_t n = 0;
    if (queued_bytes() == 0) {
      n = send(fd, buffer, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
      if (n < 0) n = 0;
    }
    size_t rest = size_t(length) - size_t(n);
    if (queued_bytes() + rest > output_limit) return -1;
    output.append(buffer + n, rest);
    return length;
  }
  pollfd room = {fd, POLLOUT, 0};
  int ready = poll(&room, 1, WRITE_WAIT_MILLISECONDS);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
  ssize_t n = send(fd, buffer, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return int(n);
}

int UnixSocket::data_available() {
  if (fd < 0) return 0;
  pollfd wait = {fd, POLLIN, 0};
  return poll(&wait, 1, 0) > 0 ? 1 : 0;
}

void UnixSocket::queue_output(size_t limit) {
  queued = true;
  output_limit = limit;
}

long UnixSocket::send_queued_output() {
  long total = 0;
  while (queued_bytes() > 0) {
    if (fd < 0) return -1;
    ssize_t n = send(fd, output.data() + output_sent, queued_bytes(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return -1;
    output_sent += size_t(n);
    total += n;
  }
  // Sent bytes are dropped once they are the larger part, so each byte moves
  // at most a few times.
  if (output_sent == output.size()) {
    if (output.capacity() > 65536) output = std::string();  // a large page gives its memory back
    output.clear();
    output_sent = 0;
  } else if (output_sent > output.size() / 2) {
    output.erase(0, output_sent);
    output_sent = 0;
  }
  return total;
}

void UnixSocket::close() {
  // The descriptor number is forgotten, so later calls cannot reach a file that
  // reuses it.
  if (fd >= 0) ::close(fd);
  fd = -1;
  open = 0;
}

PISocket* open_client_socket(thread_struct* ctx, const char* host, int port, int datagram,
                             int report_errors) {
  return new UnixSocket(ctx, host, port, datagram, report_errors);
}
