// Response output: every page of the engine is a header (write_response_header),
// texts appended piece by piece (append_to_response) and an end (end_response).
// Output goes to the globals record's capture_buffer while one is set, else to
// standard output (CGI and command line) or the request's connection (built-in
// web server, chunk-framed on HTTP/1.1 when the length is unknown). One unit of
// work, one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;

// Writes the response header when the run answers a browser (browser_mode) and
// headers are on (live_output), unless an inline progress display already began
// the page. content_length -1 means unknown (chunked on an HTTP/1.1 connection).
// Status and content type never carry a line break. The header goes out at once,
// never framed, after what the page before it left waiting. A HEAD request then
// ends the run with the pending NO_ERROR_EXIT.
void write_response_header(thread_struct* ctx, const char* status, const char* content_type,
                           long content_length, bool close);
// "200 OK", "text/html", unknown length, close.
void write_html_response_header(thread_struct* ctx);

// The page sink. Texts are appended in order to the capture buffer while one is
// set, else to standard output, else to the request's connection, where they
// wait in the context's buffer and go out at RESPONSE_FLUSH_BYTES (one chunk on
// a chunked connection), at flush_response and at end_response. Appending never
// raises: the first failed write (a capture buffer that cannot grow, a
// connection that closed or stopped reading) is kept, everything after it is
// dropped, and flush_response, end_response or the next header raises it.
// Whoever gives a context another connection flushes or ends the page first.
constexpr size_t RESPONSE_FLUSH_BYTES = 16384;

// A text of a response: a C text (null counts as empty), a view, or a string
// up to its first NUL.
inline std::string_view response_text(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}
inline std::string_view response_text(std::string_view text) { return text; }
inline std::string_view response_text(const sstring& text) { return text.c_str(); }
inline std::string_view response_text(const std::string& text) { return text.c_str(); }

void append_text_to_response(thread_struct* ctx, std::string_view text);
// Appends the texts in order; an empty text writes nothing.
template <typename... Texts>
void append_to_response(thread_struct* ctx, const Texts&... texts) {
  (append_text_to_response(ctx, response_text(texts)), ...);
}
void append_char_to_response(thread_struct* ctx, char c);
// Sends what waits for the connection and raises the kept failure, if any.
// Callers that read a capture buffer they set, or must stop on a failed page
// before it ends, call it and test the pending error.
void flush_response(thread_struct* ctx);

// Expands the template (language variables, directives) and appends the result.
void write_expanded_text(thread_struct* ctx, const char* text);
void write_expanded_sstring(thread_struct* ctx, const sstring& text);

// In a browser run: 20 x 999 blanks and "\n", so browsers show what has
// arrived; then flush_response.
void send_flush_padding(thread_struct* ctx);
// Ends the current response: flushes the run output, pads when asked, sends what
// waits, counts the page and sends the closing chunk of a chunked body; then
// raises the kept failure, if any.
void end_response(thread_struct* ctx, bool pad);
