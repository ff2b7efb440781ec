// Form parameters of a request: the CGI POST body on standard input and the
// query-style POST body of a built-in server request, stored in the request
// record's form_values (one unit of work, one thread; no lock).
#pragma once

#include <cstdio>
#include <string_view>

struct thread_struct;

// The largest CGI POST body read, in bytes.
constexpr long MAX_POST_BODY_BYTES = 10L * 1024 * 1024;

// A NUL belongs to no name, value or word of this program: a request piece
// (raw, still %-encoded) holding %00 raises {ERROR_NUL_IN_REQUEST} naming
// what comes before it, answered "400 Bad Request", and returns true; a
// decoded NUL would cut a profile name or a path short instead.
bool refuse_encoded_nul(thread_struct* ctx, std::string_view raw);

// How long a refused CGI POST body is read and thrown away, in seconds: time
// for a web server to hand over a body it holds, yet no client that stops
// sending keeps the program.
constexpr int REFUSED_BODY_SECONDS = 10;

// Reads and throws away up to bytes of fd, stopping earlier at its end, at a
// read error or when seconds have passed.
void discard_input(int fd, long bytes, int seconds);

// Reads CONTENT_LENGTH bytes (or up to the end of standard input, or a read
// error) of a CGI POST body into form_values and counts them in
// posted_parameter_count. A CONTENT_LENGTH that is negative or not a number
// reads nothing; one over MAX_POST_BODY_BYTES raises {ERROR_POST_BODY_TOO_LARGE}
// and stores nothing, after reading and throwing away the body (for at most
// REFUSED_BODY_SECONDS). On an allocation failure {ERROR_OUT_OF_MEMORY2} is pending
// and the pairs read so far stay.
void read_cgi_post_query(thread_struct* ctx);

// Stores the name=value pairs of text (pairs separated by "&"; the value has "+"
// turned into blanks and is then %XX-decoded, the name is taken as it is) in
// form_values, each counted in posted_parameter_count; text is changed in
// place. Empty pieces are skipped. A piece without "=" raises
// {ERROR_HTTP_POST_FORMAT}, one holding %00 {ERROR_NUL_IN_REQUEST}; the pairs
// before it stay.
void split_cgi_pairs(thread_struct* ctx, char* text);

// One "&"-separated piece of the stream: a heap text (caller frees with SFREE)
// without its separator; remaining is decremented per character read and reading
// also stops when it reaches 0 or at the end of the input. Null with the error
// pending on an allocation failure.
char* read_cgi_parameter_value(thread_struct* ctx, FILE* in, char separator, long* remaining);

// A heap copy (caller frees with SFREE) of text up to the first separator; the
// rest after the separator moves to the front of text (text becomes empty without
// a separator). Null with the error pending on an allocation failure.
char* read_cgi_parameter_name(thread_struct* ctx, char* text, char separator);

// Turns every "+" of text into a blank, in place.
void plus_to_space(char* text);
