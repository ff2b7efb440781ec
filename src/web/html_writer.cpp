// The escaper of every context and the pieces of a page. Escaping emits runs
// of the value that need nothing as they are, so a page of long texts costs no
// copy per byte. No shared state.
#include "web/html_writer.h"

#include "core/visible_text.h"
#include "web/response_writer.h"

namespace html {

namespace {

const char HEX[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The entity of a byte of an attribute value, or empty when it stands as it
// is; page text needs only the first three (quotes are plain text there).
std::string_view attribute_entity(unsigned char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return {};
  }
}

// Whether a byte in a JavaScript string is written as \xHH: the quotes and
// the backslash, what could end a script element or start an entity, and
// control bytes (a line break ends a string literal).
bool js_escaped(unsigned char c) {
  return c < 0x20 || c == 0x7f || c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' ||
         c == '&';
}

void append_to_string(void* target, std::string_view piece) {
  static_cast<std::string*>(target)->append(piece);
}

void append_to_page(void* target, std::string_view piece) {
  append_text_to_response(static_cast<thread_struct*>(target), piece);
}

}  // namespace

void escape(Context context, std::string_view value, void (*emit)(void*, std::string_view),
            void* target) {
  size_t run = 0;
  for (size_t i = 0; i < value.size(); i++) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    char code[7];
    char code5[5];
    std::string_view replacement;
    switch (context) {
      case Context::Text:
      case Context::Attribute:
        // A control byte or a byte of no valid UTF-8 sequence (the pages name
        // no character set) is shown, never passed on; line breaks stay, so
        // that a text area keeps its lines.
        if (c >= 0x80) {
          size_t length = utf8_sequence_length(value, i);
          if (length > 0) {
            i += length - 1;
            continue;
          }
          replacement = visible_escape(c, code5);
        } else if (shown_as_escape(c, true)) {
          replacement = visible_escape(c, code5);
        } else if (context == Context::Attribute || c == '&' || c == '<' || c == '>') {
          replacement = attribute_entity(c);
        }
        break;
      case Context::UrlPart:
        if (!is_unreserved(c)) {
          code[0] = '%';
          code[1] = HEX[c >> 4];
          code[2] = HEX[c & 15];
          replacement = std::string_view(code, 3);
        }
        break;
      case Context::JsString:
        if (js_escaped(c)) {
          code[0] = '\\';
          code[1] = 'x';
          code[2] = HEX[c >> 4];
          code[3] = HEX[c & 15];
          replacement = std::string_view(code, 4);
        } else if (c == 0xe2 && i + 2 < value.size() &&
                   static_cast<unsigned char>(value[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(value[i + 2]) & 0xfe) == 0xa8) {
          // U+2028 and U+2029 end a line inside a string literal too.
          replacement = static_cast<unsigned char>(value[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
          if (i > run) emit(target, value.substr(run, i - run));
          emit(target, replacement);
          i += 2;
          run = i + 1;
          continue;
        }
        break;
    }
    if (replacement.empty()) continue;
    if (i > run) emit(target, value.substr(run, i - run));
    emit(target, replacement);
    run = i + 1;
  }
  if (value.size() > run) emit(target, value.substr(run));
}

void append_piece(std::string& out, const Raw& piece) { out.append(piece.markup); }

void append_piece(std::string& out, const Text& piece) {
  escape(Context::Text, piece.value, append_to_string, &out);
}

void append_piece(std::string& out, const Attribute& piece) {
  out += ' ';
  out.append(piece.name);
  out += "=\"";
  escape(Context::Attribute, piece.value, append_to_string, &out);
  out += '"';
}

void append_piece(std::string& out, const AttributeValue& piece) {
  escape(Context::Attribute, piece.value, append_to_string, &out);
}

void append_piece(std::string& out, const UrlPart& piece) {
  escape(Context::UrlPart, piece.value, append_to_string, &out);
}

void append_piece(std::string& out, const JsString& piece) {
  out += '\'';
  escape(Context::JsString, piece.value, append_to_string, &out);
  out += '\'';
}

void append_piece(std::string& out, const Number& piece) { out += std::to_string(piece.value); }

void write_piece(thread_struct* ctx, const Raw& piece) {
  append_text_to_response(ctx, piece.markup);
}

void write_piece(thread_struct* ctx, const Text& piece) {
  escape(Context::Text, piece.value, append_to_page, ctx);
}

void write_piece(thread_struct* ctx, const Attribute& piece) {
  append_char_to_response(ctx, ' ');
  append_text_to_response(ctx, piece.name);
  append_text_to_response(ctx, "=\"");
  escape(Context::Attribute, piece.value, append_to_page, ctx);
  append_char_to_response(ctx, '"');
}

void write_piece(thread_struct* ctx, const AttributeValue& piece) {
  escape(Context::Attribute, piece.value, append_to_page, ctx);
}

void write_piece(thread_struct* ctx, const UrlPart& piece) {
  escape(Context::UrlPart, piece.value, append_to_page, ctx);
}

void write_piece(thread_struct* ctx, const JsString& piece) {
  append_char_to_response(ctx, '\'');
  escape(Context::JsString, piece.value, append_to_page, ctx);
  append_char_to_response(ctx, '\'');
}

void write_piece(thread_struct* ctx, const Number& piece) {
  append_text_to_response(ctx, std::to_string(piece.value));
}

}  // namespace html
