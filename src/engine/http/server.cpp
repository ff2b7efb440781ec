// The built-in web server: listening socket, the accept-and-read loop of the
// main thread, the worker threads and the handling of one complete request.
// Shared state is the WebServer record below: its queues are guarded by
// queue_mutex (a leaf lock; workers wait on queue_ready, never poll); the
// table of waiting connections belongs to the main thread alone, and so do the
// unsent answers of the connections in it (the loop sends them as the peer
// takes them). Each worker answers in its own thread context and globals
// record, so per-response state is never shared; command requests get a unit
// of work of their own.
#include "engine/http/server.h"
#include "access/setup_token.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "config/config_struct.h"
#include "config/init.h"
#include "config/ipc_files.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/get_hostname.h"
#include "core/globals_struct.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/pithreads.h"
#include "core/process_record.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "core/unix_socket.h"
#include "core/utilities.h"
#include "access/requester.h"
#include "engine/cleanup.h"
#include "engine/error_reporting.h"
#include "engine/do_commands.h"
#include "engine/resident_configs.h"
#include "engine/routes.h"
#include "engine/run.h"
#include "config/task_log.h"
#include "engine/http/server_supervisor.h"
#include "web/form_input.h"
#include "web/request_record.h"
#include "web/html_page.h"
#include "web/response_record.h"
#include "web/response_writer.h"
#include "web/web_request.h"

namespace {

long long now_milliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// One accepted connection; owned by the main thread while it waits for a
// request and by one worker while that answers it.
struct ServerConnection {
  int fd = -1;
  UnixSocket* socket = nullptr;
  std::string client;            // dotted address of the peer
  std::string buffer;            // bytes received and not yet answered
  long long last_activity = 0;   // monotonic milliseconds of the last bytes
  long long request_start = 0;   // first bytes of the request being received; 0 none
  int requests = 0;              // requests answered on it
  bool continue_sent = false;    // "100 Continue" went out for this request
  bool closing = false;          // the worker is done with it for good
  bool sending = false;          // the loop waits for room to send its answers
};

struct WebServer {
  thread_struct* ctx = nullptr;  // the server's (main) context
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;              // eventfd: a worker handed a connection back
  std::mutex queue_mutex;
  std::condition_variable queue_ready;
  std::deque<ServerConnection*> ready;      // complete requests; guarded by queue_mutex
  std::vector<ServerConnection*> returned;  // back from workers; guarded by queue_mutex
  std::unordered_map<int, ServerConnection*> waiting;  // main thread only
  thread_struct* inline_worker = nullptr;   // answers in the main thread without threads
};

WebServer* server = nullptr;

// epoll markers of the two descriptors that are no connection.
char listen_marker, wake_marker;

void destroy_connection(ServerConnection* connection) {
  if (connection->socket) {
    connection->socket->close();
    delete connection->socket;
  }
  delete connection;
}

// Sends text on a socket whose answer is given before any page code runs.
void send_fixed(ServerConnection* connection, const std::string& answer) {
  connection->socket->write_all(answer.data(), int(answer.size()));
}

void forget_worker_error(thread_struct* ctx) {
  if (!ctx->error_pending) return;
  take_error_message(ctx);
  if (!ctx->error_message.starts_with(NO_ERROR_EXIT)) {
    // The peer closed or stopped reading: nothing can be shown to it.
    write_debug_line(ctx, DEBUG_WEB_SERVER, (ctx->error_message + "\n").c_str());
  }
  reset_error_state(ctx);
}

// Who sends a status-page request: its peer address and login cookie decide.
TaskRequester requester_of(thread_struct* ctx, const HttpRequest& request,
                           const ServerConnection* connection) {
  std::string_view cookies;
  if (!find_http_header(request.header, "Cookie", cookies)) cookies = {};
  return status_request_requester(ctx, cookies, connection->client.c_str());
}

// The rows of the route table the worker answers in its own context (images,
// status pages); false when none answers the request, which then is a command
// request.
bool serve_without_unit_of_work(thread_struct* ctx, const HttpRequest& http,
                                const ServerConnection* connection) {
  RouteRequest request;
  request.http = &http;
  request.socket = connection->socket;
  request.peer = connection->client.c_str();
  for (RouteKind kind : {RouteKind::StaticFile, RouteKind::StatusPage}) {
    const Route* route = find_route(ctx, kind, request);
    if (!route) continue;
    if (kind == RouteKind::StatusPage) request.requester = requester_of(ctx, http, connection);
    if (serve_route(ctx, *route, request)) return true;
  }
  return false;
}

// Answers the complete requests at the front of the connection's buffer, until
// the peer leaves too much of the answers unread. Leaves closing set when the
// connection is to be closed.
void handle_http_connection(thread_struct* ctx, ServerConnection* connection) {
  increment_active_request_count();
  hook_activity_changed(ctx);
  UnixSocket* socket = connection->socket;
  socket->ctx = ctx;
  for (;;) {
    if (socket->queued_bytes() >= SERVER_PIPELINE_OUTPUT_BYTES) break;
    HttpRequest request;
    HttpReceive state = receive_http_message(connection->buffer, request);
    if (state == HttpReceive::Incomplete) break;
    if (state == HttpReceive::TooLarge) {
      send_fixed(connection, fixed_http_answer(true, true, "413 Request Entity Too Large",
                                               fixed_page(FixedPage::RequestTooLarge)));
      connection->closing = true;
      break;
    }
    if (state == HttpReceive::BadRequest && request.bad_request_line) {
      // A line without a version is answered as HTTP/1.1.
      request.http11 = request.http11 || request.version.empty();
      run_command_request(ctx, request, socket, connection->client, false);
      temp_string_reset(ctx);
      connection->closing = true;
      break;
    }
    if (state == HttpReceive::BadRequest) {
      send_fixed(connection,
                 fixed_http_answer(request.http11 || request.version.empty(), true,
                                   "400 Bad Request", fixed_page(FixedPage::BadRequest)));
      connection->closing = true;
      break;
    }
    // The last request a connection carries is answered as closing it.
    connection->requests++;
    socket->requests_left = KEEP_ALIVE_MAX_REQUESTS - connection->requests;
    if (socket->requests_left <= 0) request.keep_alive = false;
    bool close = !request.keep_alive;
    if (request.http11 && !request.has_host) {
      send_fixed(connection, fixed_http_answer(true, close, "400 Bad Request",
                                               fixed_page(FixedPage::NoHostHeader)));
    } else if (std::string_view host;
               find_http_header(request.header, "Host", host) && !names_this_server(host)) {
      // A name rebound to this address (DNS rebinding) reaches nothing here.
      send_fixed(connection, fixed_http_answer(request.http11, close, "421 Misdirected Request",
                                               fixed_page(FixedPage::MisdirectedRequest)));
    } else if (serve_without_unit_of_work(ctx, request, connection)) {
      close = close || socket->close_after_response || ctx->error_pending;
      forget_worker_error(ctx);
    } else {
      run_command_request(ctx, request, socket, connection->client);
      close = true;  // a command request always ends its connection
    }
    temp_string_reset(ctx);
    connection->buffer.erase(0, request.consumed);
    connection->continue_sent = false;
    connection->request_start = connection->buffer.empty() ? 0 : now_milliseconds();
    if (close || !socket->open) {
      connection->closing = true;
      break;
    }
  }
  connection->last_activity = now_milliseconds();
  hook_activity_changed(ctx);
  decrement_active_request_count();
  hook_activity_changed(ctx);
  hook_activity_ended(ctx);
}

// Gives a connection back to the main thread.
void return_connection(ServerConnection* connection) {
  {
    std::lock_guard<std::mutex> hold(server->queue_mutex);
    server->returned.push_back(connection);
  }
  uint64_t one = 1;
  ssize_t n = write(server->wake_fd, &one, sizeof one);
  (void)n;  // a full counter still wakes the loop
}

void server_worker_thread_main(void*) {
  config_struct* config = server->ctx->config;
  globals_struct* globals = new globals_struct(config);
  thread_struct* ctx = new thread_struct(globals, config);
  forget_worker_error(ctx);
  for (;;) {
    ServerConnection* connection;
    {
      std::unique_lock<std::mutex> hold(server->queue_mutex);
      server->queue_ready.wait(hold, [] { return !server->ready.empty(); });
      connection = server->ready.front();
      server->ready.pop_front();
    }
    handle_http_connection(ctx, connection);
    return_connection(connection);
  }
}

// A connection whose buffer holds a whole request (or one that can never
// become one) goes to a worker.
void hand_to_worker(ServerConnection* connection) {
  epoll_ctl(server->epoll_fd, EPOLL_CTL_DEL, connection->fd, nullptr);
  server->waiting.erase(connection->fd);
  if (server->inline_worker) {
    handle_http_connection(server->inline_worker, connection);
    return_connection(connection);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(server->queue_mutex);
    server->ready.push_back(connection);
  }
  server->queue_ready.notify_one();
}

void close_waiting(ServerConnection* connection) {
  epoll_ctl(server->epoll_fd, EPOLL_CTL_DEL, connection->fd, nullptr);
  server->waiting.erase(connection->fd);
  destroy_connection(connection);
}

// What the loop waits for on a connection: room to send, or bytes to read.
bool set_watch(ServerConnection* connection, int operation) {
  epoll_event event = {};
  event.events = connection->sending ? EPOLLOUT : EPOLLIN | EPOLLRDHUP;
  event.data.ptr = connection;
  return epoll_ctl(server->epoll_fd, operation, connection->fd, &event) == 0;
}

// Decides what the bytes received so far call for.
void examine_buffer(ServerConnection* connection) {
  if (connection->buffer.empty()) return;
  if (!connection->request_start) connection->request_start = now_milliseconds();
  HttpRequest request;
  HttpReceive state = receive_http_message(connection->buffer, request);
  if (state != HttpReceive::Incomplete) {
    hand_to_worker(connection);
    return;
  }
  // The client waits for leave to send its body; only it gets the interim answer.
  if (!request.header.empty() && request.expect_continue && request.http11 &&
      !connection->continue_sent) {
    connection->continue_sent = true;
    connection->socket->write_all("HTTP/1.1 100 Continue\r\n\r\n", 25);
  }
}

// Sends what waits of the connection's answers. Once all has left, a connection
// to be closed is closed, any other is read again, starting with the pipelined
// requests it already sent.
void send_answers(ServerConnection* connection) {
  long sent = connection->socket->send_queued_output();
  if (sent < 0) {
    close_waiting(connection);
    return;
  }
  if (sent > 0) connection->last_activity = now_milliseconds();
  if (connection->socket->queued_bytes() > 0) return;
  if (connection->closing) {
    close_waiting(connection);
    return;
  }
  connection->sending = false;
  if (!set_watch(connection, EPOLL_CTL_MOD)) {
    close_waiting(connection);
    return;
  }
  examine_buffer(connection);
}

// Reads what the connection has; closes it at the peer's end or a failure.
void read_connection(ServerConnection* connection) {
  char block[16384];
  for (;;) {
    ssize_t n = recv(connection->fd, block, sizeof block, MSG_DONTWAIT);
    if (n > 0) {
      connection->last_activity = now_milliseconds();
      // Never more than one byte over the limit: that is enough to refuse it.
      size_t room = HTTP_REQUEST_LIMIT + 1 - std::min(connection->buffer.size(),
                                                      HTTP_REQUEST_LIMIT + 1);
      connection->buffer.append(block, std::min(size_t(n), room));
      if (room <= size_t(n)) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close_waiting(connection);  // end of data or a failed connection
    return;
  }
  examine_buffer(connection);
}

void watch_connection(ServerConnection* connection) {
  connection->sending = connection->socket->queued_bytes() > 0;
  if (!set_watch(connection, EPOLL_CTL_ADD)) {
    destroy_connection(connection);
    return;
  }
  server->waiting[connection->fd] = connection;
}

void accept_connections(thread_struct* ctx) {
  for (;;) {
    sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    write_debug_line(ctx, DEBUG_WEB_SERVER, "Waiting for HTTP connection.\n");
    int fd = accept4(server->listen_fd, reinterpret_cast<sockaddr*>(&peer), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // Out of descriptors: leave the rest in the backlog until some close.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        sleep_milliseconds(100);
      return;
    }
    write_debug_line(ctx, DEBUG_WEB_SERVER, "Got HTTP connection\n");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ServerConnection* connection = new ServerConnection;
    connection->fd = fd;
    connection->socket = new UnixSocket(ctx, fd);
    connection->socket->queue_output(SERVER_OUTPUT_LIMIT);
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    connection->client = address;
    connection->last_activity = now_milliseconds();
    watch_connection(connection);
  }
}

void take_returned_connections() {
  uint64_t count;
  ssize_t n = read(server->wake_fd, &count, sizeof count);
  (void)n;
  std::vector<ServerConnection*> back;
  {
    std::lock_guard<std::mutex> hold(server->queue_mutex);
    back.swap(server->returned);
  }
  for (ServerConnection* connection : back) {
    connection->socket->ctx = server->ctx;
    if (connection->socket->send_queued_output() < 0 ||
        (connection->closing && connection->socket->queued_bytes() == 0)) {
      destroy_connection(connection);
      continue;
    }
    watch_connection(connection);
    // Pipelined bytes that arrived with the last request are looked at now.
    if (server->waiting.count(connection->fd) && !connection->sending)
      examine_buffer(connection);
  }
}

// Closes connections that stayed silent too long, are too slow to send one
// request or take none of their answers.
void close_stale_connections() {
  long long now = now_milliseconds();
  std::vector<ServerConnection*> stale;
  for (auto& [fd, connection] : server->waiting) {
    if (connection->sending) {
      if (now - connection->last_activity > SERVER_SEND_STALL_SECONDS * 1000LL)
        stale.push_back(connection);
      continue;
    }
    bool idle = now - connection->last_activity > SERVER_IDLE_SECONDS * 1000LL;
    bool slow = connection->request_start &&
                now - connection->request_start > SERVER_REQUEST_SECONDS * 1000LL;
    if (idle || slow) stale.push_back(connection);
  }
  for (ServerConnection* connection : stale) close_waiting(connection);
}

// The accept loop: never returns.
[[noreturn]] void serve_forever(thread_struct* ctx) {
  epoll_event events[256];
  long long last_scan = now_milliseconds();
  for (;;) {
    int count = epoll_wait(server->epoll_fd, events, 256, 1000);
    for (int i = 0; i < count; i++) {
      void* tag = events[i].data.ptr;
      if (tag == &listen_marker)
        accept_connections(ctx);
      else if (tag == &wake_marker)
        take_returned_connections();
      else if (server->waiting.count(static_cast<ServerConnection*>(tag)->fd)) {
        ServerConnection* connection = static_cast<ServerConnection*>(tag);
        if (connection->sending)
          send_answers(connection);
        else
          read_connection(connection);
      }
    }
    if (ctx->error_pending) {
      report_error(ctx);
      reset_error_state(ctx);
    }
    long long now = now_milliseconds();
    if (now - last_scan >= 1000) {
      close_stale_connections();
      last_scan = now;
      // Without threads no periodic thread runs: its checks run here.
      if (server->inline_worker) {
        check_server_termination(ctx, true);
        if (ctx->error_pending) {
          report_error(ctx);
          reset_error_state(ctx);
        }
      }
    }
  }
}

bool add_to_epoll(int fd, void* tag) {
  epoll_event event = {};
  event.events = EPOLLIN;
  event.data.ptr = tag;
  return epoll_ctl(server->epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0;
}

// The answer of a command request goes through the connection's own socket
// (so it never waits for the peer either); this one counts what it sent: its
// status code and the bytes after the header. Closing it leaves the
// connection to its owner.
class CountingSocket : public PISocket {
 public:
  CountingSocket(thread_struct* ctx, PISocket* connection) : PISocket(ctx), connection(connection) {}
  int read(char* buffer, int length) override { return connection->read(buffer, length); }
  int write(const char* buffer, int length) override {
    int n = connection->write(buffer, length);
    if (n > 0) count(buffer, n);
    return n;
  }
  using PISocket::write;
  int data_available() override { return connection->data_available(); }
  void close() override { open = 0; }
  int status = 0;
  long body_bytes = 0;

 private:
  void count(const char* buffer, int n) {
    if (header_done) {
      body_bytes += n;
      return;
    }
    size_t before = header.size();
    header.append(buffer, size_t(n));
    size_t end = header.find("\r\n\r\n");
    if (end == std::string::npos) return;
    header_done = true;
    body_bytes += long(header.size() - (end + 4));
    (void)before;
    if (header.compare(0, 5, "HTTP/") == 0 && header.size() > 12)
      status = atoi(header.c_str() + 9);
    header.clear();
  }
  PISocket* connection;
  std::string header;
  bool header_done = false;
};

std::string header_value(const HttpRequest& request, const char* name) {
  std::string_view value;
  return find_http_header(request.header, name, value) ? std::string(value) : std::string();
}

// The form of a POST body: its last line, without the line end.
void parse_http_post_body(thread_struct* ctx, std::string_view body) {
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  size_t line = body.rfind('\n');
  if (line != std::string_view::npos) body.remove_prefix(line + 1);
  if (body.empty()) return;
  std::string form(body);
  split_cgi_pairs(ctx, form.data());
}

// Prepares the request's unit of work and runs the dispatcher in it: the
// request record holds the request as a CGI run's would, and the program's
// name is the run's only argument. A request line that could not be read
// ends with its error page, as a bad request.
void setup_request_context(thread_struct* rctx, const HttpRequest& request, PISocket* socket,
                           const std::string& client, bool valid_request_line,
                           std::string& program, std::vector<char*>& argv) {
  globals_struct* g = rctx->globals;
  init_program(rctx);
  PROPAGATE(rctx);
  begin_server_response(rctx, socket, request);
  RequestRecord& record = request_record(rctx);
  fill_request_from_http(record, request);
  const ProcessRecord& process = process_record();
  g->client_host = client.c_str();
  g->server_host = process.server_host;
  rctx->config->verbose = process.verbose;
  rctx->config->web_server_port = process.web_server_port;
  if (!valid_request_line) {
    record.error_status = "400 Bad Request";
    RAISE_ERROR(rctx, "{ERROR_INVALID_HTTP_HEADER}");
    return;
  }
  if (request.method == "POST") {
    parse_http_post_body(rctx, request.body);
    PROPAGATE(rctx);
  }
  sstring name = get_language_text(rctx, "PRODUCT_EXECUTABLE");
  PROPAGATE(rctx);
  program = name.empty() ? "brindle" : name.c_str();
  argv = {program.data(), nullptr};
  g->argument_count = 1;
  g->argument_vector = argv.data();
  run_dispatcher(rctx);
  PROPAGATE(rctx);
}

// The access-log line of a command request with the status and body bytes
// its answer sent; a failure to write it is reported in ctx and forgotten.
void write_access_log_line(thread_struct* ctx, const HttpRequest& request,
                           const CountingSocket& socket, const std::string& client,
                           time_t arrived) {
  AccessLogEntry entry;
  entry.client = client;
  entry.method = request.method;
  entry.target = request.target;
  entry.version = request.version;
  std::string referrer = header_value(request, "Referer");
  std::string agent = header_value(request, "User-Agent");
  entry.referrer = referrer;
  entry.user_agent = agent;
  entry.status = socket.status;
  entry.bytes = socket.body_bytes;
  entry.when = arrived;
  write_web_server_access_log(ctx, entry);
  if (ctx->error_pending) {
    report_error(ctx);
    reset_error_state(ctx);
  }
}

// Who this process is as a server, for every request to copy: the host it
// listens on and the values of its own configuration that requests take over.
void record_server_identity(thread_struct* ctx, int port) {
  ProcessRecord& process = process_record();
  process.web_server = 1;
  process.server_host = ctx->globals->server_host;
  process.url_base = ctx->config->statistics_url_base;
  process.verbose = ctx->config->verbose;
  process.web_server_port = ctx->config->web_server_port;
  process.server_names = own_server_names(ctx->config, ctx->globals->server_host, port);
}

}  // namespace

void run_command_request(thread_struct* ctx, const HttpRequest& request, PISocket* worker_socket,
                         const std::string& client, bool valid_request_line) {
  time_t arrived = time(nullptr);
  config_struct* config = create_config_struct();
  globals_struct* g = new globals_struct(config);
  thread_struct* rctx = new thread_struct(g, config);
  CountingSocket socket(rctx, worker_socket);
  std::string program;
  std::vector<char*> argv;
  if (!rctx->error_pending)
    setup_request_context(rctx, request, &socket, client, valid_request_line, program, argv);
  if (rctx->error_pending) {
    take_error_message(rctx);
    if (rctx->error_message.starts_with(NO_ERROR_EXIT)) {
      reset_error_state(rctx);
    } else {
      // The error page needs the page state of an answer to this request.
      if (!response_record(g).browser_mode) begin_server_response(rctx, &socket, request);
      report_error(rctx);
      if (rctx->error_pending) reset_error_state(rctx);
    }
  }
  if (response_record(g).response_started && !response_record(g).response_ended) {
    end_response(rctx, false);
    if (rctx->error_pending) reset_error_state(rctx);
  }
  if (socket.status == 0 && !response_record(g).response_ended) {
    // Nothing was answered at all: the client still gets a status line.
    std::string answer = fixed_http_answer(request.http11, true, "500 Internal Server Error",
                                           fixed_page(FixedPage::InternalError));
    socket.write_all(answer.data(), int(answer.size()));
  }
  hook_after_command(rctx);
  if (valid_request_line) write_access_log_line(ctx, request, socket, client, arrived);
  g->argument_vector = nullptr;
  g->argument_count = 0;
  release_resident_configuration(rctx);
  if (rctx->error_pending) reset_error_state(rctx);
  delete rctx;
}

int open_server_socket(thread_struct* ctx, int port) {
  globals_struct* g = ctx->globals;
  sstring admin_password = get_log_analysis_info_dir() + "AdminPassword";
  struct stat info;
  bool local_only = stat(admin_password.c_str(), &info) != 0;
  sstring host = "127.0.0.1";
  if (!local_only) {
    host = g->server_host;
    if (host.empty() || host == "(uncomputed)" || !is_ip_number(host.c_str())) {
      const char* address = local_ip_address(ctx);
      PROPAGATE(ctx, -1);
      host = address;
    }
  }
  g->server_host = host;
  std::string port_text = std::to_string(port);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    RAISE_ERROR(ctx, "{ERROR_STARTING_SERVER}", port_text, host.c_str());
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    RAISE_ERROR(ctx, "{ERROR_STARTING_SERVER}", port_text, host.c_str());
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  for (int attempt = 1;; attempt++) {
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    // Another listener holds the port: waiting or restarting frees nothing
    // (the socket's reuse flag already passes connections left waiting).
    if (errno == EADDRINUSE) {
      close(fd);
      RAISE_ERROR(ctx, "{ERROR_PORT_IN_USE}", port_text, host.c_str());
      return PORT_IN_USE;
    }
    if (debug_stream(ctx, DEBUG_ERRORS)) {
      sstring line = sstring("Unable to start web server on port ") + port_text.c_str() +
                     " of IP " + host + " (can't bind); retrying\n";
      write_debug_line(ctx, DEBUG_ERRORS, line.c_str());
    }
    if (attempt == 10) {
      close(fd);
      RAISE_ERROR(ctx, "{ERROR_STARTING_SERVER}", port_text, host.c_str());
      return -1;
    }
    sleep_milliseconds(1000);
  }
  // A backlog of a few would drop connections of any burst of clients.
  if (listen(fd, SOMAXCONN) != 0) {
    close(fd);
    RAISE_ERROR(ctx, "{ERROR_STARTING_SERVER}", port_text, host.c_str());
    return -1;
  }
  sstring url = sstring("http://") + host + ":" + port_text.c_str() + "/";
  set_language_variable(ctx, "SERVING_URL", url);
  PROPAGATE(ctx, fd);
  if (debug_stream(ctx, DEBUG_WEB_SERVER_BASIC)) {
    const char* message = expand_text(ctx, "{SERVING_MESSAGE}\n");
    if (ctx->error_pending) reset_error_state(ctx);
    write_debug_line(ctx, DEBUG_WEB_SERVER_BASIC, message);
  }
  // Until a password is chosen, only the holder of the setup token may choose
  // it. The token is in place before the URL file tells that the server
  // answers, so that whoever waits for that file finds the token too.
  if (local_only && ctx->config->authentication_command_line.empty()) announce_setup_token(ctx);
  // A full disk keeps the file from being written, not the server from
  // serving: what could not be written is named, and the server goes on.
  if (!write_ipc_file(ctx, "URL", url.c_str(), false, false)) {
    take_error_message(ctx);
    sstring message = ctx->error_message + "\n";
    if (drop_write_failure(ctx)) write_debug_line(ctx, DEBUG_ALWAYS, message.c_str());
    PROPAGATE(ctx, fd);
  }
  return fd;
}

void run_web_server(thread_struct* ctx) {
  if (!subordinate_process) {
    run_server_supervisor(ctx);
    PROPAGATE(ctx);
    return;
  }
  if (server) {
    RAISE_ERROR(ctx, "{ERROR_SERVER_ALREADY_RUNNING}");
    return;
  }
  globals_struct* g = ctx->globals;
  int port = ctx->config->web_server_port > 0 ? ctx->config->web_server_port : 8987;
  int listen_fd = open_server_socket(ctx, port);
  if (ctx->error_pending && listen_fd == PORT_IN_USE) {
    // Said once, and the supervisor starts no other child.
    report_error(ctx);
    fflush(nullptr);
    exit(SERVER_PORT_IN_USE_STATUS);
  }
  PROPAGATE(ctx);
  server = new WebServer;
  server->ctx = ctx;
  server->listen_fd = listen_fd;
  server->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  server->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (server->epoll_fd < 0 || server->wake_fd < 0 || !add_to_epoll(listen_fd, &listen_marker) ||
      !add_to_epoll(server->wake_fd, &wake_marker)) {
    RAISE_ERROR(ctx, "{ERROR_STARTING_SERVER}", std::to_string(port), g->server_host.c_str());
    return;
  }
  response_record(g).web_server_mode = 1;
  hook_server_starting(ctx);
  hook_server_listening(ctx);
  record_server_identity(ctx, port);
  int workers = ctx->config->maximum_number_of_threads > 0 ? ctx->config->maximum_number_of_threads : 4;
  // What an administrator reading the TaskLog needs to find this server: where
  // it listens, how many requests it answers at once, and which processes
  // serve and supervise it.
  sstring url = get_language_text(ctx, "SERVING_URL");
  PROPAGATE(ctx);
  append_task_log(ctx, "START_SERVER", g->server_host.c_str(), std::to_string(port).c_str(),
                  url.c_str(), std::to_string(threads_enabled ? workers : 1).c_str(),
                  std::to_string(getpid()).c_str(), ctx->config->master_process_id.c_str());
  start_periodic_thread(ctx);
  PROPAGATE(ctx);
  if (threads_enabled) {
    for (int i = 0; i < workers; i++) {
      create_thread(ctx, server_worker_thread_main, 9, nullptr);
      PROPAGATE(ctx);
    }
  } else {
    server->inline_worker = new thread_struct(new globals_struct(ctx->config), ctx->config);
  }
  serve_forever(ctx);
}
