// sstring: the engine's own string value type.
// Owns one heap buffer of exactly length + 1 bytes; every copy is deep and every
// change builds a new exact buffer (no capacity, no sharing). Not synchronised:
// a value shared between threads lives in a record guarded by a lock record.
#pragma once

#include <ostream>

struct thread_struct;

// One process-wide empty text; never released. Text-returning functions give it
// after an error, and an sstring whose allocation failed points at it.
extern const char* const empty_text;

class sstring {
 public:
  sstring();
  sstring(const char* s);
  sstring(const char* s, int n);
  explicit sstring(char k);
  sstring(const sstring& other);
  sstring(sstring&& other) noexcept;
  ~sstring();

  const char* c_str() const { return data; }
  int size() const { return length; }
  bool empty() const { return length == 0; }

  sstring substr(int i) const;
  sstring substr(int i, int n) const;

  int find(const sstring& s) const { return find(s.data, 0); }
  int find(const char* s) const { return find(s, 0); }
  int find(const char* s, int i) const;
  int find(char k) const { return find(k, 0); }
  int find(char k, int i) const;
  bool contains(const sstring& s) const { return find(s) != -1; }
  bool contains(const char* s) const { return find(s) != -1; }
  bool contains(char k) const { return find(k) != -1; }

  bool ends_with(const sstring& s) const { return ends_with(s.data); }
  bool ends_with(const char* s) const;
  bool ends_with(char k) const;
  bool starts_with(const sstring& s) const { return starts_with(s.data); }
  bool starts_with(const char* s) const;
  bool starts_with(char k) const;

  int rfind(const char* s, int i) const;
  int rfind(const char* s) const { return rfind(s, length); }
  int rfind(char k) const;

  // In place; length unchanged (a NUL written here is the caller's business).
  void set_char_at(int i, char k) { data[i] = k; }
  char char_at(int i) const { return data[i]; }

  sstring operator+=(const sstring& s) { return append_text(s.data); }
  sstring operator+=(const char* s) { return append_text(s); }
  sstring operator+=(char k);
  sstring operator+(const sstring& s) const { return joined(s.data); }
  sstring operator+(const char* s) const { return joined(s); }
  sstring operator+(char k) const;

  bool operator==(const sstring& s) const;
  bool operator==(const char* s) const;
  bool operator!=(const sstring& s) const { return !(*this == s); }
  bool operator!=(const char* s) const { return !(*this == s); }
  bool operator<(const sstring& s) const;
  bool operator>=(const sstring& s) const { return !(*this < s); }

  // The source may lie inside this string's own buffer.
  sstring& operator=(const sstring& s);
  sstring& operator=(const char* s);
  sstring& operator=(sstring&& s) noexcept;

  sstring& to_upper();
  sstring& to_lower();

  // %XX-decodes once ("+" stays "+", "%00" ends the text), then turns \' into '.
  // Leaves the error pending when the thread's temporary pool fails.
  sstring& decode_form_value(thread_struct* ctx);
  // Replaces every occurrence of from (non-empty) by to; empty with the error
  // pending when the temporary pool fails.
  void replace_all(thread_struct* ctx, const char* from, const char* to);
  // Drops leading, then trailing double quotes and apostrophes.
  void strip_quotes();
  // Each double quote becomes %22.
  void escape_double_quotes();

 private:
  sstring append_text(const char* s);
  sstring joined(const char* s) const;
  void adopt(char* buffer, int n);

  char* data;
  int length;
};

std::ostream& operator<<(std::ostream& os, const sstring& s);
