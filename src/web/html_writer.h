// The one writer of HTML. A page is written as pieces: fixed markup of this
// program (raw, string literals only), values escaped for the place they go
// (text, attribute, url_part, js_string) and numbers. Values from a log, a
// profile or a request reach a page only through these pieces; no other file
// escapes HTML or encodes URL parts of its own. Pieces go to the page sink
// (write_html) or into a text (append_html). No shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;

namespace html {

// The contexts of the escaper.
enum class Context {
  Text,       // & < > as entities: safe in element text
  Attribute,  // & < > " ' as entities: safe in a quoted attribute value (and in text)
  UrlPart,    // every byte outside A-Z a-z 0-9 - . _ ~ as %XX (RFC 3986 unreserved)
  JsString,   // the contents of a JavaScript string: \ ' " < > & and control bytes as \xHH
};

// Calls emit with the pieces of value escaped for context, in order: runs of
// value that need nothing, and the escape of each byte that does.
void escape(Context context, std::string_view value,
            void (*emit)(void* target, std::string_view piece), void* target);

// Fixed markup of this program: a string literal, written as it stands.
struct Raw {
  std::string_view markup;
};
template <size_t N>
constexpr Raw raw(const char (&markup)[N]) {
  return Raw{std::string_view(markup, N - 1)};
}
// Fixed markup written only when on (" checked", " selected").
template <size_t N>
constexpr Raw raw_if(bool on, const char (&markup)[N]) {
  return Raw{on ? std::string_view(markup, N - 1) : std::string_view()};
}

// A value shown as page text (never inside an attribute: see attribute()).
struct Text {
  std::string_view value;
};
inline Text text(std::string_view value) { return Text{value}; }
inline Text text(const char* value) {
  return Text{value ? std::string_view(value) : std::string_view()};
}
inline Text text(const sstring& value) { return Text{value.c_str()}; }
inline Text text(const std::string& value) { return Text{value}; }

// ` name="value"`: an attribute, always double-quoted, its value escaped.
// name is fixed markup.
struct Attribute {
  std::string_view name;
  std::string_view value;
};
template <size_t N>
Attribute attribute(const char (&name)[N], std::string_view value) {
  return Attribute{std::string_view(name, N - 1), value};
}
template <size_t N>
Attribute attribute(const char (&name)[N], const sstring& value) {
  return Attribute{std::string_view(name, N - 1), value.c_str()};
}
template <size_t N>
Attribute attribute(const char (&name)[N], const char* value) {
  return Attribute{std::string_view(name, N - 1),
                   value ? std::string_view(value) : std::string_view()};
}

// The value of an attribute whose quotes are in the fixed markup around it
// (value="...", content="..."); prefer attribute().
struct AttributeValue {
  std::string_view value;
};
inline AttributeValue attribute_value(std::string_view value) { return AttributeValue{value}; }
inline AttributeValue attribute_value(const sstring& value) {
  return AttributeValue{value.c_str()};
}

// A part of a URL (a query word, a path segment), percent-encoded.
struct UrlPart {
  std::string_view value;
};
inline UrlPart url_part(std::string_view value) { return UrlPart{value}; }
inline UrlPart url_part(const sstring& value) { return UrlPart{value.c_str()}; }

// A JavaScript string literal: the value escaped between single quotes, safe
// in a script element and in a double-quoted event attribute.
struct JsString {
  std::string_view value;
};
inline JsString js_string(std::string_view value) { return JsString{value}; }
inline JsString js_string(const sstring& value) { return JsString{value.c_str()}; }

// A number, in decimal.
struct Number {
  long long value;
};
inline Number number(long long value) { return Number{value}; }

// Appending one piece to a text.
void append_piece(std::string& out, const Raw& piece);
void append_piece(std::string& out, const Text& piece);
void append_piece(std::string& out, const Attribute& piece);
void append_piece(std::string& out, const AttributeValue& piece);
void append_piece(std::string& out, const UrlPart& piece);
void append_piece(std::string& out, const JsString& piece);
void append_piece(std::string& out, const Number& piece);

// Writing one piece to the page sink (append_to_response); never raises.
void write_piece(thread_struct* ctx, const Raw& piece);
void write_piece(thread_struct* ctx, const Text& piece);
void write_piece(thread_struct* ctx, const Attribute& piece);
void write_piece(thread_struct* ctx, const AttributeValue& piece);
void write_piece(thread_struct* ctx, const UrlPart& piece);
void write_piece(thread_struct* ctx, const JsString& piece);
void write_piece(thread_struct* ctx, const Number& piece);

}  // namespace html

// Appends the pieces to out, in order.
template <typename... Pieces>
void append_html(std::string& out, const Pieces&... pieces) {
  (html::append_piece(out, pieces), ...);
}
// The pieces as one text.
template <typename... Pieces>
std::string html_string(const Pieces&... pieces) {
  std::string out;
  append_html(out, pieces...);
  return out;
}
// Writes the pieces to the page sink, in order (see response_writer.h: a
// failed write is kept and raised at the next flush or end).
template <typename... Pieces>
void write_html(thread_struct* ctx, const Pieces&... pieces) {
  (html::write_piece(ctx, pieces), ...);
}
