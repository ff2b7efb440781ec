// Response output: every page of the engine is a header (write_response_header),
// texts appended piece by piece (append_to_response) and an end (end_response).
// Output goes to the globals record's capture_buffer while one is set, else to
// standard output (CGI and command line) or the request's connection (built-in
// web server, chunk-framed on HTTP/1.1 when the length is unknown). Also the
// lookup of the request's form parameters. One unit of work, one thread.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The value of a form parameter of the request, "" when absent.
sstring get_cgi_parameter(thread_struct* ctx, const char* name);

// Writes the response header when the run answers a browser (browser_mode) and
// headers are on (live_output), unless an inline progress display already began
// the page. content_length -1 means unknown (chunked on an HTTP/1.1 connection).
// Status and content type never carry a line break. A HEAD request then ends the
// run with the pending NO_ERROR_EXIT.
void write_response_header(thread_struct* ctx, const char* status, const char* content_type,
                           long content_length, bool close);
// "200 OK", "text/html", unknown length, close.
void write_html_response_header(thread_struct* ctx);

// The single output primitive; an empty text writes nothing. A failed write to a
// capture buffer or connection leaves the error pending.
void append_to_response(thread_struct* ctx, const char* text);
// The texts in order, stopping at the first failure.
void append_to_response_2(thread_struct* ctx, const char* t1, const char* t2);
void append_to_response_3(thread_struct* ctx, const char* t1, const char* t2, const char* t3);
void append_to_response_4(thread_struct* ctx, const char* t1, const char* t2, const char* t3,
                          const char* t4);
void append_to_response_5(thread_struct* ctx, const char* t1, const char* t2, const char* t3,
                          const char* t4, const char* t5);
void append_to_response_6(thread_struct* ctx, const char* t1, const char* t2, const char* t3,
                          const char* t4, const char* t5, const char* t6);
void append_to_response_7(thread_struct* ctx, const char* t1, const char* t2, const char* t3,
                          const char* t4, const char* t5, const char* t6, const char* t7);
void append_char_to_response(thread_struct* ctx, char c);

// Expands the template (language variables, directives) and appends the result.
void write_expanded_text(thread_struct* ctx, const char* text);
void write_expanded_sstring(thread_struct* ctx, const sstring& text);

// In a browser run: 20 x 999 blanks and "\n", so browsers show what has arrived.
void send_flush_padding(thread_struct* ctx);
// Ends the current response: flushes the run output, pads when asked, counts the
// page and sends the closing chunk of a chunked body.
void end_response(thread_struct* ctx, bool pad);
