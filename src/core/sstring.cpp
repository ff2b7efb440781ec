// sstring: exact-size heap text, deep copies, a new buffer on every change.
// The only allocation that is checked is the one of the constructor from a text;
// elsewhere an exhausted heap ends the process through std::bad_alloc.
#include "core/sstring.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/string_ops.h"
#include "core/string_ops_imp.h"

// Buffers come from malloc, and release_text frees them unless they are the shared empty_text,
// which moved-from strings and a failed text constructor hold. Appending, copy assignment and
// quote escaping finish a new buffer before adopt swaps it in and frees the old one; case folding
// writes in place. Copies, searches and comparisons mostly stop at the first NUL, so length can
// exceed the text they see.
const char* const empty_text = "";

namespace {

char* new_text_buffer(int n) {
  char* p = static_cast<char*>(malloc(size_t(n) + 1));
  if (!p) throw std::bad_alloc();
  return p;
}

char* copy_of(const char* s, int n) {
  char* p = new_text_buffer(n);
  memcpy(p, s, size_t(n));
  p[n] = 0;
  return p;
}

void release_text(char* p) {
  if (p != empty_text) free(p);
}

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

sstring::sstring() : data(copy_of("", 0)), length(0) {}

sstring::sstring(const char* s) {
  int n = int(strlen(s));
  data = static_cast<char*>(malloc(size_t(n) + 1));
  if (!data) {
    data = const_cast<char*>(empty_text);
    length = 0;
    return;
  }
  memcpy(data, s, size_t(n) + 1);
  length = n;
}

sstring::sstring(const char* s, int n) : data(new_text_buffer(n)), length(n) {
  // The copy stops at a NUL inside the n bytes; the rest is NUL-filled.
  int i = 0;
  for (; i < n && s[i]; i++) data[i] = s[i];
  // With n = 4 and s = "ab", i stops at 2 and three NULs follow, the last being the terminator;
  // length stays 4 although strlen gives 2.
  memset(data + i, 0, size_t(n - i) + 1);
}

sstring::sstring(char k) : data(new_text_buffer(1)), length(1) {
  data[0] = k;
  data[1] = 0;
}

// Measures the text again instead of taking other.length, so a copy drops the NUL padding of its
// source.
sstring::sstring(const sstring& other) {
  length = int(strlen(other.data));
  data = copy_of(other.data, length);
}

sstring::sstring(sstring&& other) noexcept : data(other.data), length(other.length) {
  other.data = const_cast<char*>(empty_text);
  other.length = 0;
}

sstring::~sstring() { release_text(data); }

// Takes ownership of buffer, which must come from malloc and hold n characters plus the NUL.
void sstring::adopt(char* buffer, int n) {
  char* old = data;
  data = buffer;
  length = n;
  release_text(old);
}

sstring sstring::substr(int i) const { return sstring(data + i); }

// The range is not clipped: asking "abc" for 5 characters from 1 gives "bc" with length 5.
sstring sstring::substr(int i, int n) const { return sstring(data + i, n); }

int sstring::find(const char* s, int i) const {
  const char* p = strstr(data + i, s);
  return p ? int(p - data) : -1;
}

int sstring::find(char k, int i) const {
  // The terminator counts as found at length, whatever i is.
  if (k == 0) return length;
  const char* p = strchr(data + i, k);
  return p ? int(p - data) : -1;
}

bool sstring::ends_with(const char* s) const { return cstring_ends_with(data, s); }

bool sstring::ends_with(char k) const { return length > 0 && data[length - 1] == k; }

bool sstring::starts_with(const char* s) const { return strncmp(data, s, strlen(s)) == 0; }

bool sstring::starts_with(char k) const { return data[0] == k; }

int sstring::rfind(const char* s, int i) const {
  int m = int(strlen(s));
  if (m > length) return -1;
  // Moves the start back to the last place where s fits: for "bc" in "abcabc", i = 6 becomes 4,
  // which matches at once. An empty s matches at i.
  if (i + m > length) i = length - m;
  for (int p = i; p >= 0; p--)
    if (memcmp(data + p, s, size_t(m)) == 0) return p;
  return -1;
}

int sstring::rfind(char k) const {
  char s[2] = {k, 0};
  return rfind(s, length);
}

sstring sstring::joined(const char* s) const {
  int n = int(strlen(s));
  sstring result;
  char* buffer = new_text_buffer(length + n);
  memcpy(buffer, data, size_t(length));
  // The extra byte brings the NUL of s along, which ends the joined text.
  memcpy(buffer + length, s, size_t(n) + 1);
  result.adopt(buffer, length + n);
  return result;
}

sstring sstring::append_text(const char* s) {
  *this = joined(s);
  return *this;
}

sstring sstring::operator+=(char k) {
  char s[2] = {k, 0};
  return append_text(s);
}

sstring sstring::operator+(char k) const {
  char s[2] = {k, 0};
  return joined(s);
}

bool sstring::operator==(const sstring& s) const { return strcmp(data, s.data) == 0; }

bool sstring::operator==(const char* s) const { return strcmp(data, s) == 0; }

// strcmp compares bytes as unsigned char: this is the key order of every map.
bool sstring::operator<(const sstring& s) const { return strcmp(data, s.data) < 0; }

sstring& sstring::operator=(const sstring& s) { return *this = s.data; }

sstring& sstring::operator=(const char* s) {
  // The copy is made before the old buffer goes, so s may point into it.
  int n = int(strlen(s));
  adopt(copy_of(s, n), n);
  return *this;
}

sstring& sstring::operator=(sstring&& s) noexcept {
  // On self-assignment, the release below would free the very buffer that is then kept.
  if (this != &s) {
    release_text(data);
    data = s.data;
    length = s.length;
    s.data = const_cast<char*>(empty_text);
    s.length = 0;
  }
  return *this;
}

sstring& sstring::to_upper() {
  if (data != empty_text)
    for (int i = 0; i < length; i++) data[i] = fold_to_upper(data[i]);
  return *this;
}

sstring& sstring::to_lower() {
  if (data != empty_text)
    for (int i = 0; i < length; i++) data[i] = fold_to_lower(data[i]);
  return *this;
}

sstring& sstring::decode_form_value(thread_struct* ctx) {
  // The decoder writes a NUL even into an empty text, and empty_text is a constant that must not
  // be written.
  if (data == empty_text) return *this;
  // Decoding shortens the text but not length: "a%27b" becomes three characters while length stays
  // 5 until the assignment below measures it again.
  url_decode_in_place(data);
  const char* unescaped = replace_all_into_temp_string(ctx, data, "\\'", "'");
  *this = unescaped;
  return *this;
}

void sstring::replace_all(thread_struct* ctx, const char* from, const char* to) {
  *this = replace_all_into_temp_string(ctx, data, from, to);
}

// A text made only of quotes ends up empty: the first loop stops at the NUL. Each dropped quote
// costs a new buffer.
void sstring::strip_quotes() {
  while (is_quote(data[0])) *this = data + 1;
  while (length > 0 && is_quote(data[length - 1])) *this = sstring(data, length - 1);
}

void sstring::escape_double_quotes() {
  int quotes = 0;
  for (int i = 0; i < length; i++) quotes += data[i] == '"';
  if (quotes == 0) return;
  // Each quote grows from one byte to three: a"b has length 3 and one quote, so 5 characters,
  // a%22b.
  char* buffer = new_text_buffer(length + 2 * quotes);
  char* w = buffer;
  for (int i = 0; i < length; i++) {
    if (data[i] == '"') {
      memcpy(w, "%22", 3);
      w += 3;
    } else {
      *w++ = data[i];
    }
  }
  *w = 0;
  adopt(buffer, int(w - buffer));
}

std::ostream& operator<<(std::ostream& os, const sstring& s) { return os << s.c_str(); }
