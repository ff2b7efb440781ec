// Mailed report views. See view_mail.h.
#include "engine/view_mail.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/run_folders.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/process_record.h"
#include "core/page_buffer.h"
#include "core/pithreads.h"
#include "core/thread_struct.h"
#include "database/post_config.h"
#include "config/smtp_mail.h"
#include "engine/view_output.h"
#include "engine/engine_run.h"
#include "reports/mail_images.h"
#include "web/html_page.h"
#include "web/response_capture.h"
#include "web/request_plan.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

constexpr const char* BOUNDARY = "==boundary-1";

// The pieces of a header block in one string (GCC 12 warns falsely about
// chains of "literal" + string).
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}
constexpr int BASE64_LINE = 72;
constexpr const char* ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One encoding: the characters written on the current output line, and up to
// two bytes left over from the last block, so that blocks may end anywhere.
struct Base64State {
  PageBuffer* out;
  int line_count = 0;
  unsigned char pending[3] = {0, 0, 0};
  int pending_count = 0;

  void put_char(char c) {
    if (line_count == BASE64_LINE) {
      out->append("\r\n");
      line_count = 0;
    }
    out->append(c);
    line_count++;
  }
  void put_group(const unsigned char* b, int n) {
    unsigned b1 = n > 1 ? b[1] : 0, b2 = n > 2 ? b[2] : 0;
    put_char(ALPHABET[b[0] >> 2]);
    put_char(ALPHABET[((b[0] & 3) << 4) | (b1 >> 4)]);
    put_char(n > 1 ? ALPHABET[((b1 & 15) << 2) | (b2 >> 6)] : '=');
    put_char(n > 2 ? ALPHABET[b2 & 63] : '=');
  }
  void put_bytes(const unsigned char* data, size_t length) {
    for (size_t i = 0; i < length; i++) {
      pending[pending_count++] = data[i];
      if (pending_count == 3) {
        put_group(pending, 3);
        pending_count = 0;
      }
    }
  }
  void finish() {
    if (pending_count) put_group(pending, pending_count);
    out->append("\r\n");
  }
};

// A header value: no line break, no double quote that would end a quoted one.
std::string header_value(const char* text) {
  std::string value = single_line_header_value(text);
  for (char& c : value)
    if (c == '"') c = '\'';
  return value;
}

// The page that tells the browser which view went to which address. When the
// browser already follows this task's progress page, the confirmation becomes
// that status page instead.
void write_mail_confirmation(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  set_html_text_variable(ctx, "VIEW_TO_SEND_BY_EMAIL", ctx->config->view_to_send_by_email);
  PROPAGATE(ctx);
  set_html_text_variable(ctx, "VIEW_EMAIL_ADDRESS", ctx->config->view_email_address);
  PROPAGATE(ctx);
  bool to_status_page = response_record(g).response_ended && threads_enabled && response_record(g).web_server_mode;
  std::optional<ResponseCapture> status_page;
  if (to_status_page) {
    status_page.emplace(ctx);
    PROPAGATE(ctx);
  }
  begin_html_page(ctx, "{SEND_VIEW_BY_EMAIL_TITLE}", TitleBar::Admin);
  if (!ctx->error_pending) write_expanded_text(ctx, "{SEND_VIEW_BY_EMAIL_TEXT}\n");
  if (!ctx->error_pending) write_back_to_profile_link(ctx);
  if (!ctx->error_pending) end_html_page(ctx);
  if (status_page) status_page->end();
  PROPAGATE(ctx);
  if (status_page) store_status_page(ctx, g->task_id, status_page->release(), g->requester);
}

}  // namespace

void base64_encode_bytes(const char* data, size_t length, PageBuffer* out) {
  Base64State state{out};
  state.put_bytes(reinterpret_cast<const unsigned char*>(data), length);
  state.finish();
}

bool base64_encode_file(thread_struct* ctx, FILE* file, const char* path, PageBuffer* out) {
  Base64State state{out};
  unsigned char block[256];
  for (;;) {
    size_t got = fread(block, 1, sizeof block, file);
    if (got > 0) {
      state.put_bytes(block, got);
      continue;
    }
    if (ferror(file)) {
      RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path, errno_text(errno).c_str());
      return false;
    }
    break;
  }
  state.finish();
  return true;
}

std::string mail_header_text(thread_struct* ctx, const char* text) {
  std::string value = single_line_header_value(text);
  bool ascii = true;
  for (unsigned char c : value) ascii = ascii && c < 0x80;
  if (ascii) return value;
  // 36 bytes give 48 Base64 characters: with "Subject: " and the word's
  // frame a line stays within the 76 characters of an encoded word's line.
  constexpr size_t WORD_BYTES = 36;
  std::string words;
  for (size_t at = 0; at < value.size();) {
    size_t end = std::min(value.size(), at + WORD_BYTES);
    // A byte 10xxxxxx continues the character before it: words end between characters.
    while (end < value.size() && end > at + 1 && (static_cast<unsigned char>(value[end]) & 0xc0) == 0x80)
      end--;
    PageBuffer encoded(ctx, 100);
    PROPAGATE(ctx, std::string());
    base64_encode_bytes(value.data() + at, end - at, &encoded);
    std::string word(encoded.text(), size_t(encoded.size()));
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
    if (!words.empty()) words += "\r\n ";
    words += "=?UTF-8?B?" + word + "?=";
    at = end;
  }
  return words;
}

void add_mime_image_part(thread_struct* ctx, const sstring& gif_path, const sstring& name) {
  PageBuffer* parts = engine_run(ctx).mail_image_parts;
  if (!parts) return;
  std::string safe_name = header_value(name.c_str());
  std::string location = "Content-Location: " + safe_name + "\r\n";
  if (strstr(parts->text(), location.c_str())) return;  // each image once
  FILE* file = fopen(gif_path.c_str(), "rb");
  if (!file) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", gif_path.c_str(), errno_text(errno).c_str());
    return;
  }
  std::string head = joined({"--", BOUNDARY, "\r\nContent-Type: image/gif; name=\"", safe_name,
                             "\"\r\n", location, "Content-Description: ", safe_name,
                             "\r\nContent-Id: <", mail_image_content_id(name).c_str(),
                             ">\r\nContent-Transfer-Encoding: base64\r\n"
                             "Content-Disposition: inline; filename=\"",
                             safe_name, "\"\r\n\r\n"});
  // Encoded apart first, so that a failed read leaves no half part behind.
  PageBuffer part(ctx, 100);
  part.append(head.c_str());
  bool read = base64_encode_file(ctx, file, gif_path.c_str(), &part);
  fclose(file);
  if (!read) PROPAGATE(ctx);
  parts->append(part.text(), part.size());
  PROPAGATE(ctx);
}

sstring view_mail_message(thread_struct* ctx, const char* html, const char* image_parts) {
  config_struct* config = ctx->config;
  // The subject template is the profile's; its own placeholders (the
  // profile and view names by default) are expanded here.
  const char* template_text =
      config->view_email_subject.empty() ? "{CONFIG_NAME}: {VIEW_TO_SEND_BY_EMAIL}"
                                         : config->view_email_subject.c_str();
  char* expanded = expand_text(ctx, template_text);
  PROPAGATE(ctx, sstring());
  std::string subject = mail_header_text(ctx, expanded);
  PROPAGATE(ctx, sstring());
  std::string from = single_line_header_value(config->return_address.c_str());
  std::string message = joined(
      {"Subject: ", subject, "\r\nFrom: ", from, "\r\nReply-to: ", from,
       "\r\nTo: ", single_line_header_value(config->view_email_address.c_str()),
       "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"", BOUNDARY,
       "\"\r\n\r\n"
       "This is a MIME-encoded HTML message; you need a MIME-compliant mail client to read it. "
       "(2)\r\n\r\n--",
       BOUNDARY, "\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n"});
  PageBuffer encoded(ctx, 100);
  base64_encode_bytes(html, strlen(html), &encoded);
  PROPAGATE(ctx, sstring());
  message += encoded.text();
  message += image_parts;
  message += joined({"--", BOUNDARY, "--\r\n"});
  return sstring(message.c_str());
}

void mail_view_page(thread_struct* ctx, const char* html) {
  PageBuffer* parts = engine_run(ctx).mail_image_parts;
  sstring message = view_mail_message(ctx, html, parts ? parts->text() : "");
  PROPAGATE(ctx);
  send_smtp_mail(ctx, ctx->config->view_email_address.c_str(), message.c_str());
  PROPAGATE(ctx);
}

void check_view_mail_options(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (config->smtp_server_hostname.empty()) {
    RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_NO_SMTP_SERVER}");
    return;
  }
  if (config->view_email_address.empty() ||
      config->view_email_address == PLACEHOLDER_EMAIL_ADDRESS) {
    RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_NO_ADDRESS_FOR_SVBE}");
    return;
  }
  sstring older_placeholder =
      sstring("someone@") + get_language_text(ctx, "PRODUCT_EXECUTABLE_DOCS") + ".com";
  PROPAGATE(ctx);
  if (config->return_address.empty() || config->return_address == PLACEHOLDER_EMAIL_ADDRESS ||
      config->return_address == older_placeholder) {
    RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_NO_RETURN_ADDRESS_FOR_SVBE}");
    return;
  }
}

void send_view_by_email(thread_struct* ctx) {
  check_view_mail_options(ctx);
  PROPAGATE(ctx);
  globals_struct* g = ctx->globals;
  config_struct* config = ctx->config;
  setup_pie_chart_colors(ctx);
  PROPAGATE(ctx);
  set_active_view_from_limit(ctx);
  PROPAGATE(ctx);
  prepare_image_directories(ctx);
  PROPAGATE(ctx);
  if (!apply_track_individual_hosts(ctx, wizard_position(ctx))) PROPAGATE(ctx);
  config->active_statistics_view = config->view_to_send_by_email;
  auto parts = std::make_unique<PageBuffer>(ctx, 100);
  engine_run(g).mail_image_parts = parts.get();
  // The page is read away from the engine: none of its online-only parts.
  int live = response_record(g).live_output;
  response_record(g).live_output = 0;
  produce_view_output(ctx, config->filters_page_descriptor.get());
  response_record(g).live_output = live;
  // A view asked for as an image was sent as one; any other is mailed.
  if (!ctx->error_pending && !config->generate_image)
    mail_view_page(ctx, engine_run(g).view_page_buffer->text());
  engine_run(g).mail_image_parts = nullptr;
  PROPAGATE(ctx);
  if (response_record(g).browser_mode) {
    write_mail_confirmation(ctx);
    PROPAGATE(ctx);
  }
}
