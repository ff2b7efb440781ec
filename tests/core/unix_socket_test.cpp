// Sockets over loopback (127.0.0.1, and ::1 for an IPv6 literal): lines and chunks on both socket kinds
// (client and accepted), end of data, time-outs, peers that hang up or stop
// reading, datagrams, failed connections and descriptors above 1,024.
#include "core/unix_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "configured_context.h"
#include "core/thread_struct.h"
#include "test_context.h"

namespace {

using Clock = std::chrono::steady_clock;

// A wait no test outlives: a call that waited for it hangs its test, which
// ctest's time limit then fails, whatever the machine's speed.
constexpr int NEVER_MS = 3600 * 1000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

sockaddr_in loopback(int port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A bound socket on 127.0.0.1 with a port of the system's choice; listening
// for TCP.
class Endpoint {
 public:
  explicit Endpoint(int type) {
    fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    if (type == SOCK_STREAM) listen(fd, 8);
  }
  ~Endpoint() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
  int port;
};

// A TCP connection made by the engine's client socket, with the socket that
// wraps the accepted end.
struct Connection {
  explicit Connection(thread_struct* ctx)
      : listener(SOCK_STREAM),
        client(open_client_socket(ctx, "127.0.0.1", listener.port, 0, 1)),
        accepted(new UnixSocket(ctx, accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC))) {}
  ~Connection() {
    client->close();
    accepted->close();
  }
  // The end that reads and the end that writes: the client reads first, then
  // the accepted end, so both kinds go through every test that asks for both.
  PISocket* reader(bool client_reads) { return client_reads ? client.get() : accepted.get(); }
  PISocket* writer(bool client_reads) { return client_reads ? accepted.get() : client.get(); }

  Endpoint listener;
  std::unique_ptr<PISocket> client;
  std::unique_ptr<UnixSocket> accepted;
};

}  // namespace

TEST(Socket, ReadsLinesOfBothEndingsUpToTheEndOfData) {
  thread_struct* ctx = test_context();
  for (bool client_reads : {true, false}) {
    Connection c(ctx);
    ASSERT_FALSE(ctx->error_pending);
    ASSERT_EQ(c.client->failed, 0);
    const char text[] = "GET / HTTP/1.0\r\nHost: x\n\r\n\nn\0ul\r\r\nlast";
    c.writer(client_reads)->write_all(text, sizeof text - 1);
    c.writer(client_reads)->close();
    PISocket* in = c.reader(client_reads);
    // A read that waited for the time-out would hang the test.
    in->read_wait_milliseconds = NEVER_MS;
    for (const char* line : {"GET / HTTP/1.0", "Host: x", "", "", "nul\r", "last", ""})
      EXPECT_EQ(in->read_line(), line) << client_reads;
    EXPECT_EQ(in->eof, 1);
    EXPECT_EQ(in->timed_out, 0);
  }
  EXPECT_FALSE(ctx->error_pending);
}

TEST(Socket, ReadsAvailableDataInChunksOfAtMost1000Bytes) {
  thread_struct* ctx = test_context();
  for (bool client_reads : {true, false}) {
    Connection c(ctx);
    PISocket* in = c.reader(client_reads);
    EXPECT_EQ(in->data_available(), 0);
    std::string text(2500, 'x');
    text[1234] = 'y';
    c.writer(client_reads)->write(text.c_str());
    for (int i = 0; i < 12000 && !in->data_available(); i++) usleep(10000);  // up to two minutes
    EXPECT_EQ(in->data_available(), 1);
    c.writer(client_reads)->close();
    std::string received;
    for (;;) {
      sstring chunk = in->read_available(1);
      EXPECT_LE(chunk.size(), 1000);
      if (chunk.empty()) break;
      received += chunk.c_str();
    }
    EXPECT_EQ(received, text);
    EXPECT_EQ(in->eof, 1);
  }
}

TEST(Socket, SilentPeerEndsReadsAfterTheWait) {
  thread_struct* ctx = test_context();
  Connection c(ctx);
  // The waits are the sockets' own: short ones here, the same code path as the
  // engine's ten seconds.
  EXPECT_EQ(c.client->read_wait_milliseconds, SOCKET_READ_WAIT_SECONDS * 1000);
  EXPECT_EQ(c.accepted->read_wait_milliseconds, SOCKET_READ_WAIT_SECONDS * 1000);
  const int wait_ms = 150;
  c.client->read_wait_milliseconds = wait_ms;
  c.accepted->read_wait_milliseconds = wait_ms;
  c.accepted->write("abc");
  Clock::time_point start = Clock::now();
  EXPECT_EQ(c.client->read_line(), "abc");
  double waited = seconds_since(start);
  EXPECT_GE(waited, wait_ms / 1000.0 - 0.01);
  // A socket that ignored its own wait would take the engine's 10 s: the
  // bound lies between the two, 60 times this wait past it.
  EXPECT_LT(waited, wait_ms / 1000.0 + 9) << "the read must end after its own wait";
  EXPECT_EQ(c.client->timed_out, 1);
  EXPECT_EQ(c.client->eof, 0);

  start = Clock::now();
  EXPECT_EQ(c.accepted->read_available(1), "");
  waited = seconds_since(start);
  EXPECT_GE(waited, wait_ms / 1000.0 - 0.01);
  EXPECT_LT(waited, wait_ms / 1000.0 + 9) << "the read must end after its own wait";
  EXPECT_EQ(c.accepted->timed_out, 1);
  EXPECT_FALSE(ctx->error_pending);
}

TEST(Socket, PeerHangingUpMidWriteDoesNotKillTheEngine) {
  thread_struct* ctx = test_context();
  Connection c(ctx);
  // Reset the connection at once, as a browser that gives up does.
  linger reset = {1, 0};
  setsockopt(c.accepted->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  c.accepted->close();
  // A writer that waited for the peer instead of failing would hang the test.
  c.client->write_stall_milliseconds = NEVER_MS;
  std::string big(8 << 20, 'z');
  c.client->write_all(big.data(), int(big.size()));
  EXPECT_FALSE(c.client->write_all(big.data(), int(big.size())));
  EXPECT_LT(c.client->write("x", 1), 0);
  EXPECT_FALSE(ctx->error_pending);
}

TEST(Socket, WriteGivesUpOnAPeerThatStopsReading) {
  thread_struct* ctx = test_context();
  Connection c(ctx);
  EXPECT_EQ(c.client->write_stall_milliseconds, SOCKET_WRITE_STALL_SECONDS * 1000);
  const int stall_ms = 300;
  c.client->write_stall_milliseconds = stall_ms;
  // Far more than the loopback buffers of both ends hold.
  std::string big(64 << 20, 'z');
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(c.client->write_all(big.data(), int(big.size())));
  double waited = seconds_since(start);
  EXPECT_GE(waited, stall_ms / 1000.0);
  // A socket that ignored its own stall would take the engine's 30 s: the
  // bound lies between the two.
  EXPECT_LT(waited, stall_ms / 1000.0 + 25) << "write_all must give up after its own stall";
  // The peer still has bytes to read: the writer gave up, it did not fail.
  EXPECT_EQ(c.accepted->data_available(), 1);
  EXPECT_FALSE(ctx->error_pending);
}

// The web server's connections: a writer never waits for a peer that does
// not read; what waits is bounded, and leaves whole and in order.
TEST(Socket, QueuedOutputNeverWaitsAndKeepsItsOrder) {
  thread_struct* ctx = test_context();
  Connection c(ctx);
  const size_t limit = 16 << 20;
  c.accepted->queue_output(limit);
  // A write that waited for the peer, who reads nothing yet, would hang the test.
  c.accepted->write_stall_milliseconds = NEVER_MS;
  std::string sent;
  for (int i = 0; sent.size() < limit - (1 << 20); i++) {
    std::string block = std::to_string(i) + std::string(4096, char('a' + i % 26));
    ASSERT_EQ(c.accepted->write(block.data(), int(block.size())), int(block.size()));
    sent += block;
  }
  EXPECT_GT(c.accepted->queued_bytes(), 0u);
  // More than the limit fails instead of waiting.
  std::string too_much(limit, 'z');
  EXPECT_LT(c.accepted->write(too_much.data(), int(too_much.size())), 0);
  // The peer reads; the owner sends what waits as room appears.
  std::string received;
  char block[65536];
  while (received.size() < sent.size()) {
    ASSERT_GE(c.accepted->send_queued_output(), 0);
    int n = c.client->read(block, sizeof block);
    ASSERT_GT(n, 0);
    received.append(block, size_t(n));
  }
  EXPECT_EQ(c.accepted->queued_bytes(), 0u);
  EXPECT_TRUE(received == sent);
  // A peer that is gone fails the send.
  c.client->close();
  bool failed = false;
  for (int i = 0; i < 100 && !failed; i++)
    failed = c.accepted->write(block, sizeof block) < 0 || c.accepted->send_queued_output() < 0;
  EXPECT_TRUE(failed);
  EXPECT_FALSE(ctx->error_pending);
}

// A line has a length limit, and the whole line a time limit: neither a
// huge line nor a peer that sends a byte now and then holds the reader.
TEST(Socket, LinesHaveALengthLimitAndATimeLimit) {
  thread_struct* ctx = test_context();
  Connection c(ctx);
  std::string huge(20000, 'h');
  c.accepted->write((huge + "\nnext\n").c_str());
  EXPECT_EQ(std::string(c.client->read_line(1000).c_str()), huge.substr(0, 1000));
  EXPECT_EQ(c.client->line_too_long, 1);
  c.client->read_line(50000);
  EXPECT_EQ(c.client->line_too_long, 0);
  EXPECT_EQ(c.client->read_line(), "next");

  const int wait_ms = 300;
  c.client->read_wait_milliseconds = wait_ms;
  // The bytes trickle until the read ends: a read whose wait began anew with
  // each byte would never end, and hang the test.
  std::atomic<bool> read_ended{false};
  std::thread trickle([&] {
    while (!read_ended) {
      c.accepted->write("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  Clock::time_point start = Clock::now();
  c.client->read_line();
  double waited = seconds_since(start);
  read_ended = true;
  trickle.join();
  EXPECT_EQ(c.client->timed_out, 1);
  EXPECT_GE(waited, wait_ms / 1000.0 - 0.01);
  EXPECT_FALSE(ctx->error_pending);
}

TEST(Socket, DatagramsGoToTheConnectedPeer) {
  thread_struct* ctx = test_context();
  Endpoint server(SOCK_DGRAM);
  std::unique_ptr<PISocket> client(open_client_socket(ctx, "127.0.0.1", server.port, 1, 1));
  ASSERT_FALSE(ctx->error_pending);
  EXPECT_EQ(client->datagram, 1);
  client->write("ping");
  char buffer[16] = {};
  sockaddr_in from = {};
  socklen_t size = sizeof from;
  ASSERT_EQ(recvfrom(server.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size), 4);
  EXPECT_STREQ(buffer, "ping");
  sendto(server.fd, "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), size);
  EXPECT_EQ(client->read_available(0), "pong");
  client->close();
}

TEST(Socket, ClientConnectionFailuresAndNames) {
  thread_struct* ctx = test_context();
  int closed_port;
  {
    Endpoint gone(SOCK_STREAM);
    closed_port = gone.port;
  }
  std::unique_ptr<PISocket> quiet(open_client_socket(ctx, "127.0.0.1", closed_port, 0, 0));
  EXPECT_EQ(quiet->failed, 1);
  EXPECT_FALSE(ctx->error_pending);
  EXPECT_EQ(quiet->read_line(), "");
  EXPECT_LT(quiet->write("x", 1), 0);

  std::unique_ptr<PISocket> loud(open_client_socket(ctx, "127.0.0.1", closed_port, 0, 1));
  EXPECT_EQ(loud->failed, 1);
  EXPECT_TRUE(ctx->error_pending);
  EXPECT_EQ(take_message(ctx),
            "Unable to open connection on port " + std::to_string(closed_port) + " of hostname 127.0.0.1");

  // A host name goes through the resolver.
  Endpoint listener(SOCK_STREAM);
  std::unique_ptr<PISocket> named(open_client_socket(ctx, "localhost", listener.port, 0, 1));
  EXPECT_EQ(named->failed, 0);
  EXPECT_EQ(named->host, "localhost");
  EXPECT_EQ(named->port, listener.port);
  named->close();
  EXPECT_FALSE(ctx->error_pending);
}

// A web server names its own IPv6 address as a literal ("::1"): the client
// socket connects to it as it stands.
TEST(Socket, ConnectsToAnIpv6Literal) {
  thread_struct* ctx = test_context();
  int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address = {};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (listener >= 0) close(listener);
    GTEST_SKIP() << "no ::1 on this machine";
  }
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  listen(listener, 1);
  std::unique_ptr<PISocket> client(open_client_socket(ctx, "::1", ntohs(address.sin6_port), 0, 1));
  EXPECT_FALSE(ctx->error_pending);
  ASSERT_EQ(client->failed, 0);
  int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  client->write("over six");
  char buffer[16] = {};
  EXPECT_EQ(recv(accepted, buffer, sizeof buffer, 0), 8);
  EXPECT_STREQ(buffer, "over six");
  client->close();
  close(accepted);
  close(listener);
}

TEST(Socket, ClosedSocketsAndEmptyWrites) {
  thread_struct* ctx = test_context();
  Connection c(ctx);
  // Waits no test outlives: nothing here may wait for them.
  c.client->read_wait_milliseconds = NEVER_MS;
  c.client->write_stall_milliseconds = NEVER_MS;
  EXPECT_TRUE(c.client->write_all("", 0));
  c.client->write("");
  c.client->close();
  EXPECT_EQ(c.client->open, 0);
  char byte;
  EXPECT_LT(c.client->read(&byte, 1), 0);
  EXPECT_LT(c.client->write("x", 1), 0);
  EXPECT_EQ(c.client->data_available(), 0);
  EXPECT_EQ(c.client->read_line(), "");
  EXPECT_FALSE(c.client->write_all("x", 1));
  EXPECT_EQ(c.client->timed_out, 0);
}

TEST(Socket, WorksOnDescriptorsAbove1024) {
  thread_struct* ctx = test_context();
  rlimit old_limit;
  getrlimit(RLIMIT_NOFILE, &old_limit);
  if (old_limit.rlim_max < 1200) GTEST_SKIP() << "the descriptor limit is below 1,200";
  rlimit raised = old_limit;
  raised.rlim_cur = std::max<rlim_t>(old_limit.rlim_cur, 1200);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  std::vector<int> fillers;
  while (fillers.empty() || (fillers.back() >= 0 && fillers.back() < 1100)) fillers.push_back(dup(0));
  {
    Connection c(ctx);
    ASSERT_FALSE(ctx->error_pending);
    ASSERT_EQ(c.client->failed, 0);
    EXPECT_GT(static_cast<UnixSocket*>(c.client.get())->fd, 1024);
    EXPECT_GT(c.accepted->fd, 1024);
    c.accepted->write("high\r\n");
    EXPECT_EQ(c.client->read_line(), "high");
    EXPECT_EQ(c.client->data_available(), 0);
  }
  for (int fd : fillers)
    if (fd >= 0) close(fd);
  setrlimit(RLIMIT_NOFILE, &old_limit);
}

TEST(Socket, ReadsWriteNetworkDebugLines) {
  ConfiguredContext configured;
  configured.config.verbose = DEBUG_NETWORK;
  Connection c(configured.ctx());
  c.accepted->write("abc");
  int fd = static_cast<UnixSocket*>(c.client.get())->fd;
  testing::internal::CaptureStdout();
  char buffer[8];
  EXPECT_EQ(c.client->read(buffer, sizeof buffer), 3);
  std::string lines = testing::internal::GetCapturedStdout();
  std::string n = std::to_string(fd);
  EXPECT_EQ(lines, "Waiting up to 10 seconds for data to appear on socket " + n + "....\n" +
                       "select() says there is now data available on socket " + n + "; reading it\n" +
                       "Read 3 bytes from socket " + n + "\n");
  // Without the letter t nothing is written.
  configured.config.verbose = 0;
  c.accepted->write("d");
  testing::internal::CaptureStdout();
  EXPECT_EQ(c.client->read(buffer, sizeof buffer), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A wait that is no whole number of seconds is named in milliseconds.
  configured.config.verbose = DEBUG_NETWORK;
  c.client->read_wait_milliseconds = 250;
  c.accepted->write("e");
  testing::internal::CaptureStdout();
  EXPECT_EQ(c.client->read(buffer, sizeof buffer), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind(
                "Waiting up to 250 milliseconds for data to appear on socket " + n + "....\n", 0),
            0u);
}
