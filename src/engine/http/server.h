// server: the built-in web server of a subordinate process. The main thread
// runs the accept loop, which also reads every connection without blocking
// (epoll) until one whole request has arrived; only then does a worker take
// the connection, answer it and hand a kept-alive connection back. Answers
// never wait for the peer: what it does not take at once is sent by the loop.
// So an idle, slow or non-reading client holds no worker. The hand-over queues are guarded by the
// server's queue mutex (a leaf lock); a connection belongs to one thread at a
// time. Must not be started twice in one process.
#pragma once

#include <string>

#include "web/http_request.h"

struct thread_struct;
class PISocket;

// How long a kept-alive connection may stay silent, and how long one request
// may take to arrive, before the server closes the connection.
constexpr int SERVER_IDLE_SECONDS = KEEP_ALIVE_TIMEOUT_SECONDS;
constexpr int SERVER_REQUEST_SECONDS = 30;
// Answers are written without waiting for the peer: what it has not taken yet
// waits in the connection's memory, at most SERVER_OUTPUT_LIMIT bytes (a page
// beyond that fails), and the connection is closed when none of it leaves for
// SERVER_SEND_STALL_SECONDS. A worker answers pipelined requests only while
// less than SERVER_PIPELINE_OUTPUT_BYTES wait unsent.
constexpr size_t SERVER_OUTPUT_LIMIT = 32u << 20;
constexpr int SERVER_SEND_STALL_SECONDS = 30;
constexpr size_t SERVER_PIPELINE_OUTPUT_BYTES = 64u << 10;

// Serves the web interface on web_server_port until the process ends. In a
// process started without "subordinate" it runs the supervisor instead, which
// reruns the engine as the serving child. Returns only with an error pending
// (the port cannot be opened, the child keeps failing ...).
void run_web_server(thread_struct* ctx);

// The listening socket on port: 127.0.0.1 until an administrator password
// exists (LogAnalysisInfo/AdminPassword), then server_hostname or the
// machine's address. Tries to bind ten times, a second apart, except when
// another listener holds the port: then PORT_IN_USE with {ERROR_PORT_IN_USE}
// pending at once. Writes the URL to IPC/URL. -1 with {ERROR_STARTING_SERVER}
// pending on any other failure.
constexpr int PORT_IN_USE = -2;
int open_server_socket(thread_struct* ctx, int port);

// A command request: the query (or the POST form) of request run through the
// action dispatcher in a fresh unit of work answering on socket, followed by
// its access-log line. ctx is the worker's context; client the peer's address.
// A request whose request line could not be read (valid_request_line false)
// is answered with the error page {ERROR_INVALID_HTTP_HEADER} as
// "400 Bad Request" and gets no access-log line.
void run_command_request(thread_struct* ctx, const HttpRequest& request, PISocket* socket,
                         const std::string& client, bool valid_request_line = true);
