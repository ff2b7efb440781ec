// Parsing of POST bodies into the form values of the request record.
// Everything here works on one unit of work in its own thread; no lock is taken.
// Names and values are stored as received (decoded, never expanded or escaped):
// whoever shows them on a page escapes them there.
#include "web/form_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/smalloc.h"
#include "core/string_ops_imp.h"
#include "core/thread_struct.h"
#include "web/request_record.h"
#include "web/response_record.h"

// The value buffer grows by this much whenever it is full.
static constexpr int CGI_VALUE_STEP = 102400;

bool refuse_encoded_nul(thread_struct* ctx, std::string_view raw) {
  for (size_t at = raw.find('%'); at != std::string_view::npos; at = raw.find('%', at + 1))
    if (raw.substr(at + 1, 2) == "00") {
      request_record(ctx).error_status = "400 Bad Request";
      RAISE_ERROR(ctx, "{ERROR_NUL_IN_REQUEST}", raw.substr(0, at));
      return true;
    }
  return false;
}

void plus_to_space(char* text) {
  for (; *text; text++)
    if (*text == '+') *text = ' ';
}

char* read_cgi_parameter_value(thread_struct* ctx, FILE* in, char separator, long* remaining) {
  int capacity = CGI_VALUE_STEP;
  char* value = static_cast<char*>(SMALLOC(ctx, capacity + 1, "reading CGI parameters"));
  PROPAGATE(ctx, nullptr);
  int length = 0;
  while (*remaining != 0) {
    int c = getc(in);
    if (c == EOF) break;
    (*remaining)--;
    if (c == separator) break;
    if (length == capacity) {
      capacity += CGI_VALUE_STEP;
      char* grown = static_cast<char*>(SREALLOC(ctx, value, capacity + 1, "reading CGI paramaters"));
      if (!grown) SFREE(value);
      PROPAGATE(ctx, nullptr);
      value = grown;
    }
    value[length++] = char(c);
  }
  value[length] = 0;
  return value;
}

char* read_cgi_parameter_name(thread_struct* ctx, char* text, char separator) {
  size_t length = strlen(text);
  char* name = static_cast<char*>(SMALLOC(ctx, int(length + 1), "reading CGI parameters"));
  PROPAGATE(ctx, nullptr);
  const char* cut = strchr(text, separator);
  size_t name_length = cut ? size_t(cut - text) : length;
  memcpy(name, text, name_length);
  name[name_length] = 0;
  if (cut) memmove(text, cut + 1, length - name_length);  // the rest with its NUL
  else text[0] = 0;
  return name;
}

// CONTENT_LENGTH as a byte count: 0 when unset, negative or not a number;
// LONG_MAX stands for any count past it.
static long posted_body_length() {
  const char* text = getenv("CONTENT_LENGTH");
  if (!text || !*text) return 0;
  long length = 0;
  for (const char* c = text; *c; c++) {
    if (*c < '0' || *c > '9') return 0;
    length = length > (LONG_MAX - 9) / 10 ? LONG_MAX : length * 10 + (*c - '0');
  }
  return length;
}

void discard_input(int fd, long bytes, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[65536];
  while (bytes > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd input = {fd, POLLIN, 0};
    int ready = poll(&input, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t got = read(fd, buffer, size_t(std::min<long>(bytes, long(sizeof buffer))));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    bytes -= got;
  }
}

void read_cgi_post_query(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  response_record(globals).posted_parameter_count = 0;
  long remaining = posted_body_length();
  if (remaining > MAX_POST_BODY_BYTES) {
    // The web server is still writing the body: exiting before it has
    // written all of it makes the server answer its own error in place of
    // this refusal. Nothing of the body has gone through stdin's buffer yet.
    discard_input(fileno(stdin), remaining, REFUSED_BODY_SECONDS);
    char limit[24];
    snprintf(limit, sizeof limit, "%ld", MAX_POST_BODY_BYTES);
    RAISE_ERROR(ctx, "{ERROR_POST_BODY_TOO_LARGE}", getenv("CONTENT_LENGTH"), limit);
    return;
  }
  while (remaining > 0) {
    char* pair = read_cgi_parameter_value(ctx, stdin, '&', &remaining);
    PROPAGATE(ctx);
    // A body shorter than its length ends where the input ends (a read error
    // included); the empty piece found there is no parameter.
    bool input_ended = feof(stdin) || ferror(stdin);
    if (input_ended) remaining = 0;
    if (input_ended && !pair[0]) {
      SFREE(pair);
      break;
    }
    // The whole pair is decoded before it is split: an "=" written as %3D in a
    // name splits it too.
    if (refuse_encoded_nul(ctx, pair)) SFREE(pair);
    PROPAGATE(ctx);
    plus_to_space(pair);
    url_decode_in_place(pair);
    char* name = read_cgi_parameter_name(ctx, pair, '=');
    if (!name) SFREE(pair);
    PROPAGATE(ctx);
    request_record(ctx).form_values[sstring(name)] = sstring(pair);
    response_record(globals).posted_parameter_count++;
    SFREE(name);
    SFREE(pair);
  }
}

void split_cgi_pairs(thread_struct* ctx, char* text) {
  std::map<sstring, sstring>& parameters = request_record(ctx).form_values;
  char* piece = text;
  while (piece) {
    char* next = strchr(piece, '&');
    if (next) *next++ = 0;
    // The last piece counts like the others: a body "a=1&b=2" gives both pairs.
    if (*piece) {
      char* equals = strchr(piece, '=');
      if (!equals) {
        RAISE_ERROR(ctx, "{ERROR_HTTP_POST_FORMAT}");
        return;
      }
      *equals = 0;
      char* value = equals + 1;
      if (refuse_encoded_nul(ctx, piece) || refuse_encoded_nul(ctx, value)) return;
      plus_to_space(value);
      url_decode_in_place(value);
      parameters[sstring(piece, int(equals - piece))] = sstring(value);
      // Posted like a CGI run's body: the dispatcher answers the form.
      response_record(ctx).posted_parameter_count++;
    }
    piece = next;
  }
}
