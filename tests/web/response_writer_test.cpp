// Response output: headers in CGI and built-in server mode, chunk framing on a
// connection, capture buffers, HEAD requests, server push and padding.
#include "core/globals_struct.h"
#include "web/response_record.h"
#include "web/response_writer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "config/text_expander.h"
#include "web/form_input.h"
#include "web/request_record.h"
#include "core/errors.h"
#include "core/page_buffer.h"
#include "configured_context.h"
#include "core/thread_struct.h"
#include "stdout_capture.h"
#include "test_context.h"
#include "core/unix_socket.h"

namespace {

// A connection whose far end the test reads.
struct SocketPair {
  // The unit of work writes to `connection`, which owns fds[0], and the test reads what was sent
  // from `far_end`.
  SocketPair(thread_struct* ctx) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    connection = new UnixSocket(ctx, fds[0]);
    far_end = fds[1];
  }
  // Deleting the connection here means any context still pointing at it must have that pointer
  // cleared before the pair goes out of scope.
  ~SocketPair() {
    delete connection;
    close(far_end);
  }
  // Closes the connection and returns everything sent on it.
  std::string received() {
    // Closing first gives the far end an end of file once the sent bytes are drained; without it
    // the read loop would wait for more. Nothing can be sent after this call, so it belongs at the
    // end of a test.
    connection->close();
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(far_end, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    return text;
  }
  UnixSocket* connection;
  int far_end;
};

// The Date line changes with the clock, so its value becomes a star and the rest of the header can
// be compared exactly.
std::string without_date(const std::string& text) {
  return std::regex_replace(text, std::regex("Date: [^\r]*\r\n"), "Date: *\r\n");
}

// The chunks of a chunked body (the closing empty chunk included), or a single
// "malformed" entry.
std::vector<std::string> chunks_of(const std::string& body) {
  std::vector<std::string> chunks;
  size_t at = 0;
  // Each round reads one size line and its data. For "3\r\nabc\r\n0\r\n\r\n" the first round reads
  // size 3, takes "abc" and moves to offset 8; the second reads size 0 and ends at offset 13, the
  // full length, giving {"abc", ""}.
  for (;;) {
    size_t line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) return {"malformed"};
    // Chunk sizes are hexadecimal, so "a" means ten bytes.
    size_t size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
    at = line_end + 2;
    // The length test must come first: it ensures that the data and its closing line break lie
    // inside the body before compare looks at them.
    if (body.size() < at + size + 2 || body.compare(at + size, 2, "\r\n") != 0) return {"malformed"};
    chunks.push_back(body.substr(at, size));
    at += size + 2;
    // The empty chunk has to be the last thing in the body; bytes after it make the whole body
    // malformed.
    if (size == 0) return at == body.size() ? chunks : std::vector<std::string>{"malformed"};
  }
}

// A unit of work answering on a connection: built-in server, browser run.
struct ServerUnit {
  // `pair` is built from the context of `unit`, so `unit` must stay declared before it. That order
  // also destroys the pair first and the context after it.
  ServerUnit(int http11 = 1) : pair(unit.ctx()) {
    response_record(&unit.globals).browser_mode = 1;
    response_record(&unit.globals).web_server_mode = 1;
    pair.connection->version_1_1 = http11;
    unit.ctx()->connection = pair.connection;
  }
  // Runs before the members are destroyed, so the context no longer points at the connection when
  // the pair deletes it.
  ~ServerUnit() { unit.ctx()->connection = nullptr; }
  thread_struct* ctx() { return unit.ctx(); }
  // What followed the header.
  std::string body() {
    // Closes the connection through received(), so call it once, after end_response has sent the
    // closing chunk.
    std::string text = pair.received();
    size_t end = text.find("\r\n\r\n");
    return end == std::string::npos ? "no header" : text.substr(end + 4);
  }
  ConfiguredContext unit;
  SocketPair pair;
};

}  // namespace

// With browser_mode left unset, the header and padding calls write nothing, yet end_response still
// counts the page.
TEST(ResponseOutput, CommandLineWritesNoHeaderAndTheTextToStandardOutput) {
  ConfiguredContext unit;
  StdoutCapture capture;
  write_html_response_header(unit.ctx());
  append_to_response(unit.ctx(), "abc");
  send_flush_padding(unit.ctx());
  end_response(unit.ctx(), false);
  EXPECT_EQ(capture.finish(), "abc");
  EXPECT_EQ(response_record(&unit.globals).pages_ended, 1);
}

// An empty line would end the header early and turn what follows into page text. The expected
// texts show empty prepared lines dropped, a bare newline turned into "\r\n", and line breaks
// removed from the content type.
TEST(ResponseOutput, CgiHeaderCarriesPreparedLinesAndNeverALineBreakFromAValue) {
  struct Case {
    const char* label;
    const char* prepared;
    const char* content_type;
    int msie;
    const char* expected;
  } cases[] = {
      {"plain", "", "text/html", 0, "Content-type: text/html\r\n\r\n"},
      {"cookie line", "Set-Cookie: a=1\r\n", "text/html", 1,
       "Set-Cookie: a=1\r\nContent-type: text/html\r\n\r\n"},
      {"empty line inside prepared lines", "Set-Cookie: a=1\r\n\r\n<b>x</b>\n", "text/csv", 0,
       "Set-Cookie: a=1\r\n<b>x</b>\r\nContent-type: text/csv\r\n\r\n"},
      {"line break in the content type", "", "text/html\r\n\r\n<script>", 0,
       "Content-type: text/html<script>\r\n\r\n"},
  };
  for (const Case& c : cases) {
    ConfiguredContext unit;
    response_record(&unit.globals).browser_mode = 1;
    response_record(&unit.globals).msie_browser = c.msie;
    unit.ctx()->extra_headers = c.prepared;
    StdoutCapture capture;
    // A length of -1 means unknown. In CGI mode neither the length nor the close flag produces a
    // header line.
    write_response_header(unit.ctx(), "200 OK", c.content_type, -1, true);
    append_to_response(unit.ctx(), "page");
    end_response(unit.ctx(), false);
    EXPECT_EQ(capture.finish(), std::string(c.expected) + "page") << c.label;
    // end_response clears response_started, which leaves the record ready for another page.
    EXPECT_EQ(response_record(&unit.globals).response_started, 0) << c.label;
  }
}

TEST(ResponseOutput, ServerFramesUnknownLengthAsChunksOnlyOnHttp11) {
  struct Case {
    const char* label;
    int http11;
    long length;
    bool close;
    const char* expected;
  } cases[] = {
      {"HTTP/1.1, unknown length", 1, -1, false,
       "HTTP/1.1 200 OK\r\nDate: *\r\nServer: Brindle/6.3.11\r\n"
       "X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\n"
       "Keep-Alive: timeout=10, max=7\r\nConnection: Keep-Alive\r\n"
       "Transfer-Encoding: chunked\r\nContent-type: text/html\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n"},
      {"HTTP/1.1, known length", 1, 3, true,
       "HTTP/1.1 200 OK\r\nDate: *\r\nServer: Brindle/6.3.11\r\n"
       "X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\nContent-length: 3\r\n"
       "Connection: close\r\nContent-type: text/html\r\n\r\nabc"},
      {"HTTP/1.0", 0, -1, false,
       "HTTP/1.0 200 OK\r\nDate: *\r\nServer: Brindle/6.3.11\r\n"
       "X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-type: text/html\r\n\r\nabc"},
  };
  for (const Case& c : cases) {
    ConfiguredContext unit;
    response_record(&unit.globals).browser_mode = 1;
    response_record(&unit.globals).web_server_mode = 1;
    SocketPair pair(unit.ctx());
    pair.connection->version_1_1 = c.http11;
    // This count shows up as "max=7" in the Keep-Alive line, and only in the case that keeps the
    // connection open.
    pair.connection->requests_left = 7;  // as the server counts them
    unit.ctx()->connection = pair.connection;
    write_response_header(unit.ctx(), "200 OK", "text/html", c.length, c.close);
    append_to_response(unit.ctx(), "abc");
    // An empty append must not become a chunk of its own: a chunk of size 0 would tell the client
    // that the body is over.
    append_to_response(unit.ctx(), "");
    end_response(unit.ctx(), false);
    EXPECT_EQ(unit.ctx()->error_pending, 0) << c.label;
    EXPECT_EQ(without_date(pair.received()), c.expected) << c.label;
    // The pair is destroyed before the unit at the end of each round, so the pointer is cleared
    // while the connection still exists.
    unit.ctx()->connection = nullptr;
  }
}

// The header call itself stops the run by raising NO_ERROR_EXIT, so an error is pending although
// nothing failed. The header must already be on the connection by then, as end_response is not
// called here.
TEST(ResponseOutput, HeadRequestGetsTheHeaderAloneAndEndsTheRun) {
  ConfiguredContext unit;
  response_record(&unit.globals).browser_mode = 1;
  response_record(&unit.globals).web_server_mode = 1;
  request_record(unit.ctx()).method = "HEAD";
  SocketPair pair(unit.ctx());
  unit.ctx()->connection = pair.connection;
  write_response_header(unit.ctx(), "404 Not Found", "text/html", -1, true);
  EXPECT_EQ(unit.ctx()->error_pending, 1);
  EXPECT_EQ(unit.ctx()->error_stream->str(), NO_ERROR_EXIT);
  EXPECT_EQ(without_date(pair.received()),
            "HTTP/1.0 404 Not Found\r\nDate: *\r\nServer: Brindle/6.3.11\r\n"
       "X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\n"
            "Content-type: text/html\r\n\r\n");
  unit.ctx()->connection = nullptr;
}

// A capture buffer takes precedence over browser mode: the header call writes neither to standard
// output nor into the buffer, and does not mark the response as started.
TEST(ResponseOutput, CaptureBufferTakesThePageWithoutAHeader) {
  ConfiguredContext unit;
  response_record(&unit.globals).browser_mode = 1;
  PageBuffer buffer(unit.ctx(), 100);
  response_record(&unit.globals).capture_buffer = &buffer;
  StdoutCapture capture;
  write_html_response_header(unit.ctx());
  append_to_response(unit.ctx(), "<p>", "kept", "</p>");
  append_char_to_response(unit.ctx(), '!');
  EXPECT_EQ(capture.finish(), "");
  EXPECT_STREQ(buffer.text(), "<p>kept</p>!");
  EXPECT_EQ(response_record(&unit.globals).response_started, 0);
  // The buffer is a local that is destroyed before the unit, so the record must let go of it
  // first.
  response_record(&unit.globals).capture_buffer = nullptr;
}

TEST(ResponseOutput, ServerPushSendsTheMultipartHeaderOnceAndAPartPerPage) {
  ConfiguredContext unit;
  response_record(&unit.globals).browser_mode = 1;
  response_record(&unit.globals).server_push = 1;
  StdoutCapture capture;
  // Both pages go through one unit, because the multipart header is sent once per run while each
  // page opens its own part with a boundary line.
  for (const char* page : {"one", "two"}) {
    write_html_response_header(unit.ctx());
    append_to_response(unit.ctx(), page);
    end_response(unit.ctx(), false);
  }
  EXPECT_EQ(capture.finish(),
            "Content-type: Multipart/x-mixed-replace;boundary=next-section\r\n\r\n"
            "\r\n\r\n--next-section\r\nContent-type: text/html\r\n\r\none"
            "\r\n\r\n--next-section\r\nContent-type: text/html\r\n\r\ntwo");
}

TEST(ResponseOutput, PaddingOnlyInABrowserRun) {
  for (int browser : {0, 1}) {
    ConfiguredContext unit;
    response_record(&unit.globals).browser_mode = browser;
    StdoutCapture capture;
    send_flush_padding(unit.ctx());
    // The padding is 20 times 999 spaces plus one newline: 19980 + 1 = 19981 bytes.
    EXPECT_EQ(capture.finish().size(), browser ? 19981u : 0u);
  }
}

// A CGI program: POST body on standard input, header and page on standard output.
TEST(ResponseOutput, CgiRunWithAPostBodyAnswersWithHeaderAndPage) {
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  pid_t child = fork();
  if (child == 0) {
    // The child's standard input and output become the pipe ends, as a web server would set them
    // up for a CGI program.
    dup2(input[0], 0);
    dup2(output[1], 1);
    // A copy of the write end kept in the child would stop its standard input from ever reaching
    // end of file.
    close(input[1]);
    close(output[0]);
    // Must match the body the parent writes: "greeting=" is 9 bytes and "hello+world" is 11,
    // together 20.
    setenv("CONTENT_LENGTH", "20", 1);
    ConfiguredContext unit;
    response_record(&unit.globals).browser_mode = 1;
    read_cgi_post_query(unit.ctx());
    write_html_response_header(unit.ctx());
    append_to_response(unit.ctx(), "<p>", get_cgi_parameter(unit.ctx(), "greeting").c_str(), "</p>");
    end_response(unit.ctx(), false);
    // _exit leaves without running the test program's exit handlers or flushing stdio buffers, so
    // the page must have been written out by end_response. The exit status carries a pending error
    // to the parent.
    _exit(unit.ctx()->error_pending ? 1 : 0);
  }
  close(input[0]);
  // The read loop below ends only when no write end of the output pipe is open, so the parent has
  // to give up its own copy.
  close(output[1]);
  const char body[] = "greeting=hello+world";
  ASSERT_EQ(write(input[1], body, sizeof body - 1), ssize_t(sizeof body - 1));
  close(input[1]);
  std::string page;
  char buffer[256];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) page.append(buffer, size_t(n));
  close(output[0]);
  int status = 0;
  // Waiting comes after reading to end of file, so the child cannot be stuck on a full pipe while
  // the parent waits for it.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(page, "Content-type: text/html\r\n\r\n<p>hello world</p>");
}

// Text gathers until the flush size is reached, then goes out whole rather than cut to that size.
// Two pieces of 10000 bytes make one chunk of 20000, so this case needs a flush size above 10000
// and at most 20000. The last "" in each list is the closing chunk.
TEST(ResponseSink, ChunksGoOutAtTheFlushSizeAndAtTheEnd) {
  const std::string a(10000, 'a'), b(10000, 'b'), c(RESPONSE_FLUSH_BYTES, 'c');
  const struct {
    const char* label;
    std::vector<std::string> appended;
    std::vector<std::string> chunks;
  } cases[] = {
      {"small pieces make one chunk", {"abc", "", "def"}, {"abcdef", ""}},
      {"a chunk once the flush size is reached", {a, b, "x"}, {a + b, "x", ""}},
      {"a piece of exactly the flush size", {c, "y"}, {c, "y", ""}},
      {"nothing appended", {}, {""}},
  };
  for (const auto& k : cases) {
    ServerUnit server;
    write_html_response_header(server.ctx());
    for (const std::string& piece : k.appended) append_to_response(server.ctx(), piece);
    end_response(server.ctx(), false);
    EXPECT_EQ(server.ctx()->error_pending, 0) << k.label;
    EXPECT_EQ(chunks_of(server.body()), k.chunks) << k.label;
  }
}

TEST(ResponseSink, PaddingAndFlushSendWhatWaitsAtOnce) {
  ServerUnit server;
  write_html_response_header(server.ctx());
  append_to_response(server.ctx(), "<p>", std::string_view("one"), sstring("</p>"));
  flush_response(server.ctx());
  // Header and chunk are on the wire before the page ends.
  char buffer[4096];
  // The connection is still open, so this read would block if the flush had sent nothing.
  ssize_t n = read(server.pair.far_end, buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  std::string early(buffer, size_t(n));
  // The three pieces, of different string types, join into one chunk of 3 + 3 + 4 = 10 bytes,
  // hence the size "a".
  EXPECT_TRUE(early.ends_with("\r\n\r\na\r\n<p>one</p>\r\n")) << early;
  send_flush_padding(server.ctx());
  n = read(server.pair.far_end, buffer, sizeof buffer);
  EXPECT_GT(n, 0) << "the padding goes out at once";
  std::string rest(buffer, size_t(n > 0 ? n : 0));
  append_char_to_response(server.ctx(), '!');
  // A zero character adds nothing: the last chunk with text is expected to be just "!".
  append_char_to_response(server.ctx(), '\0');
  end_response(server.ctx(), false);
  // One read may stop in the middle of a chunk, so its bytes are joined with the remainder before
  // the chunks are parsed.
  std::vector<std::string> chunks = chunks_of(rest + server.pair.received());
  ASSERT_GE(chunks.size(), 3u);
  std::string padding;
  // The padding may arrive as several chunks, so they are joined; the last two, "!" and the
  // closing one, are left out.
  for (size_t i = 0; i + 2 < chunks.size(); i++) padding += chunks[i];
  EXPECT_EQ(padding, std::string(20 * 999, ' ') + "\n");
  EXPECT_EQ(chunks[chunks.size() - 2], "!");
  EXPECT_EQ(server.ctx()->error_pending, 0);
}

// A flush during a pending error neither sends nor discards the waiting text. The single chunk
// "abcdef" proves it: had "abc" gone out at the flush, there would be two.
TEST(ResponseSink, WhatWaitsStaysWholeWhileAnErrorIsPending) {
  ServerUnit server;
  write_html_response_header(server.ctx());
  append_to_response(server.ctx(), "abc");
  RAISE_ERROR(server.ctx(), "{ERROR_INTERNAL_MISC}", "elsewhere");
  flush_response(server.ctx());
  EXPECT_EQ(take_raised(server.ctx()), "{ERROR_INTERNAL_MISC}");
  append_to_response(server.ctx(), "def");
  end_response(server.ctx(), false);
  EXPECT_EQ(server.ctx()->error_pending, 0);
  EXPECT_EQ(chunks_of(server.body()), (std::vector<std::string>{"abcdef", ""}));
}

TEST(ResponseSink, HttpTenBodyIsSentUnframed) {
  ServerUnit server(0);
  write_html_response_header(server.ctx());
  // Large enough to pass the flush size several times, so a size line between the sends would show
  // up in the comparison. Nothing reads the far end until body(), so the text has to fit in the
  // socket's buffer.
  std::string big(3 * RESPONSE_FLUSH_BYTES + 5, 'z');
  append_to_response(server.ctx(), "<p>", big, "</p>");
  end_response(server.ctx(), false);
  EXPECT_EQ(server.body(), "<p>" + big + "</p>");
}

TEST(ResponseSink, AClosedConnectionIsKeptAndRaisedWhenThePageEnds) {
  ServerUnit server;
  write_html_response_header(server.ctx());
  close(server.pair.far_end);
  // Gives the pair's destructor a valid descriptor to close in place of the one closed above.
  server.pair.far_end = open("/dev/null", O_RDONLY);
  // Appends go on without an error; the failed chunk drops the rest.
  append_to_response(server.ctx(), std::string(RESPONSE_FLUSH_BYTES, 'x'));
  EXPECT_EQ(server.ctx()->error_pending, 0);
  append_to_response(server.ctx(), "more");
  // After the failed send the sink no longer gathers text, so "more" is not kept.
  EXPECT_EQ(server.ctx()->response_sink.pending, "");
  end_response(server.ctx(), false);
  // The failure is remembered silently during the appends and raised here, but the page is still
  // counted and its started flag cleared.
  EXPECT_EQ(take_raised(server.ctx()), "{ERROR_SEND_PAGE}");
  EXPECT_STREQ(expand_text(server.ctx(), "{ERROR_SEND_PAGE}"),
               "Unable to send the page: the browser closed the connection or stopped reading it.");
  EXPECT_EQ(response_record(&server.unit.globals).pages_ended, 1);
  EXPECT_EQ(response_record(&server.unit.globals).response_started, 0);
  // Raised once: the sink is clear for the next page.
  flush_response(server.ctx());
  EXPECT_EQ(server.ctx()->error_pending, 0);
}

TEST(ResponseSink, ACaptureBufferThatCannotGrowRaisesWithItsParametersAndDropsTheRest) {
  ConfiguredContext unit;
  PageBuffer buffer(unit.ctx(), 100);
  response_record(&unit.globals).capture_buffer = &buffer;
  // A text longer than a page buffer may grow; its bytes are never touched
  // (reading the reserved, inaccessible pages would crash the test).
  const size_t huge = size_t(1) << 30;
  void* reserved = mmap(nullptr, huge, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  append_to_response(unit.ctx(), "<p>");
  append_to_response(unit.ctx(), std::string_view(static_cast<const char*>(reserved), huge));
  append_to_response(unit.ctx(), "dropped");
  munmap(reserved, huge);
  // Raised where the buffer failed, with its parameters; later output dropped.
  EXPECT_EQ(unit.ctx()->error_pending, 1);
  EXPECT_STREQ(buffer.text(), "<p>");
  flush_response(unit.ctx());
  // The flush leaves the first error in place, so the message, file and parameters checked next
  // are those of the failed growth.
  EXPECT_EQ(unit.ctx()->error_pending, 1);
  EXPECT_EQ(unit.ctx()->error_stream->str(), "{ERROR_OUT_OF_MEMORY2}");
  EXPECT_NE(std::string(unit.ctx()->error_file.c_str()).find("smalloc.cpp"), std::string::npos);
  EXPECT_EQ(error_param(unit.ctx(), 2), "reallocating page buffer");
  reset_error_state(unit.ctx());
  // The next page is written again.
  append_to_response(unit.ctx(), "ok");
  // The failed append left the earlier "<p>" intact, and once the error state is reset new text
  // follows it; "dropped" never returns.
  EXPECT_STREQ(buffer.text(), "<p>ok");
  response_record(&unit.globals).capture_buffer = nullptr;
}
