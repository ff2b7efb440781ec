// The mailed bug report. See bug_report_mail.h.
#include "engine/bug_report_mail.h"

#include <string>
#include <utility>

#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "engine/smtp_mail.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

// Swaps a configuration value in for the life of the object.
class SwappedValue {
 public:
  // The old value is copied into saved before the body overwrites the variable, so the destructor
  // can put it back on every way out of the scope, an early return included.
  SwappedValue(sstring& variable, const sstring& value) : target(variable), saved(variable) {
    target = value;
  }
  ~SwappedValue() { target = saved; }
  // A copy would restore the variable a second time, at the end of its own life, so copying is
  // ruled out.
  SwappedValue(const SwappedValue&) = delete;
  SwappedValue& operator=(const SwappedValue&) = delete;

 private:
  sstring& target;
  sstring saved;
};

// Cuts spaces and tabs at both ends and keeps those inside: "  a b " has first 2 and last 4, so 3
// characters remain, "a b". A text of blanks alone gives "".
std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

void mail_bug_report(thread_struct* ctx, const char* server, const char* reporter,
                     const char* report_text) {
  config_struct* config = ctx->config;
  sstring support = get_language_text(ctx, "SUPPORT_EMAIL");
  PROPAGATE(ctx);
  sstring sender = config->return_address;
  if (sender.empty() || sender == PLACEHOLDER_EMAIL_ADDRESS) sender = support;
  std::string from = single_line_header_value(sender.c_str());
  std::string who = trimmed(single_line_header_value(reporter));
  // The empty line after From ends the headers, so the reporter's address and the report are body
  // text.
  std::string message = "Subject: Bug Report\nFrom: " + from + "\n\n" +
                        "Reporter's address: " + (who.empty() ? "(none given)" : who) + "\n\n" +
                        report_text;
  // Both swaps last until the function returns, so they cover the whole sending and are undone
  // even when it leaves an error pending.
  SwappedValue server_value(config->smtp_server_hostname, server);
  SwappedValue sender_value(config->return_address, sender);
  send_smtp_mail(ctx, support.c_str(), message.c_str());
  PROPAGATE(ctx);
}

void send_bug_report(thread_struct* ctx) {
  sstring reporter = get_cgi_parameter(ctx, "cgionly_sendbugemail");
  reporter.decode_form_value(ctx);
  PROPAGATE(ctx);
  sstring text = get_cgi_parameter(ctx, "cgionly_bugreporttext");
  text.decode_form_value(ctx);
  PROPAGATE(ctx);
  mail_bug_report(ctx, BRINDLE_SUPPORT_SMTP_SERVER, reporter.c_str(), text.c_str());
  PROPAGATE(ctx);
  // Reached only when the mail left no error pending, so a failed sending never shows the
  // confirmation.
  begin_html_page(ctx, "{SEND_BUG_REPORT}", TitleBar::None);
  PROPAGATE(ctx);
  write_expanded_text(ctx, "{REPORTED_BUG_PAGE}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<p>\n"));
  end_html_page(ctx);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}
