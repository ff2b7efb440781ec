// The SMTP client. See smtp_mail.h.
#include "config/smtp_mail.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include "config/config_struct.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/get_hostname.h"
#include "core/thread_struct.h"
#include "core/unix_socket.h"

namespace {

// The longest reply we read: a server that sends more continuation lines
// than this is not talking SMTP. Each line has the socket's length limit and
// must come within its read wait.
constexpr int MAX_REPLY_LINES = 100;

bool has_line_break(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// One dialogue with the server: the socket, the configured server text for
// messages, and the last command sent (named when a reply is wrong).
struct SmtpDialogue {
  thread_struct* ctx;
  const char* server;
  PISocket* socket = nullptr;
  std::string last_command = "(the greeting)";

  ~SmtpDialogue() {
    if (!socket) return;
    socket->close();
    delete socket;
  }

  bool lost(const char* reply) {
    RAISE_ERROR_OF(ctx, ErrorKind::Installation, "{ERROR_SMTP_CONNECTION_LOST}", server,
                   last_command.c_str(), reply);
    return false;
  }

  // Reads one reply (all its continuation lines) and checks its code.
  bool expect(const char* code) {
    std::string reply;
    for (int lines = 0; lines < MAX_REPLY_LINES; lines++) {
      sstring line = socket->read_line();
      if (socket->line_too_long) {
        // Not SMTP: nothing more is read from it.
        RAISE_ERROR_OF(ctx, ErrorKind::Installation, "{ERROR_SERVER_REPLY_TOO_LONG}", "SMTP",
                       server, std::to_string(SOCKET_LINE_LIMIT).c_str());
        return false;
      }
      std::string text(line.c_str());
      if (text.empty() && (socket->eof || socket->timed_out || !socket->open))
        return lost(reply.empty() ? "(no reply)" : reply.c_str());
      if (socket->eof && text.size() < 4) return lost(text.empty() ? "(no reply)" : text.c_str());
      write_debug_line(ctx, DEBUG_NETWORK, ("Received: " + text + "\n").c_str());
      if (!reply.empty()) reply += " ";
      reply += text;
      bool well_formed = text.size() >= 3 && isdigit((unsigned char)text[0]) &&
                         isdigit((unsigned char)text[1]) && isdigit((unsigned char)text[2]);
      if (well_formed && text.size() > 3 && text[3] == '-') continue;
      if (!well_formed || text.compare(0, 3, code) != 0) {
        // The reply with what it answered: the command, the server, the code expected.
        std::string detail = reply + " (to " + last_command + " on " + server + ", where " +
                             code + " was expected; the message was not sent)";
        RAISE_ERROR_OF(ctx, ErrorKind::Installation, "{ERROR_UNEXPECTED_SERVER_RESPONSE}", "SMTP",
                       detail.c_str());
        return false;
      }
      return true;
    }
    return lost(reply.c_str());
  }

  bool send_text(const std::string& text) {
    if (!socket->write_all(text.data(), int(text.size()))) return lost("(the connection failed)");
    return true;
  }

  bool command(const std::string& text, const char* code) {
    last_command = text;
    if (!send_text(text + "\r\n")) return false;
    write_debug_line(ctx, DEBUG_NETWORK, ("Sent command: " + text + "\n").c_str());
    return expect(code);
  }
};

}  // namespace

int smtp_read_wait_milliseconds = SOCKET_READ_WAIT_SECONDS * 1000;

bool split_smtp_server(thread_struct* ctx, const char* server, std::string& host, int& port) {
  std::string text(server);
  port = SMTP_DEFAULT_PORT;
  std::string port_text;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    host = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < text.size()) {
      if (text[close + 1] != ':') {
        RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_SMTP_BAD_PORT}", server);
        return false;
      }
      port_text = text.substr(close + 2);
    }
  } else if (size_t colon = text.find(':');
             colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  } else {
    host = text;
  }
  if (!port_text.empty() || text.ends_with(":")) {
    bool digits = !port_text.empty() && port_text.size() <= 5 &&
                  port_text.find_first_not_of("0123456789") == std::string::npos;
    long number = digits ? strtol(port_text.c_str(), nullptr, 10) : 0;
    if (number < 1 || number > 65535) {
      RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_SMTP_BAD_PORT}", server);
      return false;
    }
    port = int(number);
  }
  return true;
}

std::vector<std::string> split_smtp_recipients(const char* recipients) {
  std::vector<std::string> list;
  std::string text(recipients);
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = text.substr(start, comma - start);
    size_t first = piece.find_first_not_of(" \t");
    size_t last = piece.find_last_not_of(" \t");
    if (first != std::string::npos) list.push_back(piece.substr(first, last - first + 1));
    start = comma + 1;
  }
  return list;
}

std::string smtp_data_text(const char* message) {
  std::string out;
  bool line_start = true;
  for (const char* p = message; *p; p++) {
    if (line_start && *p == '.') out += '.';
    if (*p == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += *p;
    line_start = *p == '\n';
  }
  if (!out.empty() && !line_start) out += "\r\n";
  return out;
}

std::string single_line_header_value(const char* text) {
  std::string value(text);
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

bool send_smtp_mail(thread_struct* ctx, const char* recipients, const char* message) {
  config_struct* config = ctx->config;
  const char* server = config->smtp_server_hostname.c_str();
  if (config->smtp_server_hostname.empty()) {
    RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_NO_SMTP_SERVER}");
    return false;
  }
  std::string sender(config->return_address.c_str());
  std::vector<std::string> list = split_smtp_recipients(recipients);
  if (list.empty()) {
    RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_SMTP_NO_RECIPIENTS}");
    return false;
  }
  // An address with a line break would end our command early and let the
  // rest of it be read as a command of its own.
  list.push_back(sender);
  for (const std::string& address : list)
    if (has_line_break(address)) {
      std::string shown = single_line_header_value(address.c_str());
      RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_SMTP_ADDRESS_LINE_BREAK}", shown.c_str());
      return false;
    }
  list.pop_back();
  std::string host;
  int port = 0;
  if (!split_smtp_server(ctx, server, host, port)) return false;

  // A name that does not resolve is told apart from a server that refuses.
  const char* address = resolve_host_to_ip(ctx, host.c_str());
  PROPAGATE(ctx, false);
  if (!is_ip_number(address)) {
    RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_SMTP_SERVER_DOES_NOT_RESOLVE}", server);
    return false;
  }
  SmtpDialogue dialogue{ctx, server};
  dialogue.socket = open_client_socket(ctx, address, port, 0, 0);
  PROPAGATE(ctx, false);
  if (!dialogue.socket || dialogue.socket->failed) {
    RAISE_ERROR_OF(ctx, ErrorKind::Installation, "{ERROR_SMTP_SERVER_REFUSED_CONNECTION}", server,
                std::to_string(port).c_str());
    return false;
  }
  dialogue.socket->read_wait_milliseconds = smtp_read_wait_milliseconds;
  std::string helo_name = single_line_header_value(local_host_name(ctx));
  bool sent = dialogue.expect("220") && dialogue.command("HELO " + helo_name, "250") &&
              dialogue.command("MAIL FROM:<" + sender + ">", "250");
  for (size_t i = 0; sent && i < list.size(); i++)
    sent = dialogue.command("RCPT TO:<" + list[i] + ">", "250");
  if (sent) sent = dialogue.command("DATA", "354");
  if (sent) {
    dialogue.last_command = "the end of the message";
    sent = dialogue.send_text(smtp_data_text(message) + ".\r\n") && dialogue.expect("250");
  }
  if (!sent) {
    // Leave politely where the connection still stands; the error stays.
    // (One plain send: the pending error must not gain lines of its own.)
    if (dialogue.socket->open && !dialogue.socket->eof) dialogue.socket->write("QUIT\r\n", 6);
    PROPAGATE(ctx, false);
  }
  // The message is delivered; a server that does not answer QUIT properly
  // changes nothing about that.
  dialogue.last_command = "QUIT";
  if (dialogue.send_text("QUIT\r\n")) {
    write_debug_line(ctx, DEBUG_NETWORK, "Sent command: QUIT\n");
    dialogue.socket->read_line();
  }
  return true;
}
