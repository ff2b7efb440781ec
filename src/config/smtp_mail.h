// The SMTP client: sends one message to a list of recipients through the
// profile's smtp_server_hostname (host, optionally ":port"), as return_address.
// Used by the mailed report views, the action e-mails and the bug report.
// Keeps no shared state: each call owns its connection and closes it on every
// path. It never takes an address from anywhere but its caller, refuses
// addresses that would break the dialogue, and reports every refusal or lost
// connection as an error naming the server's reply.
#pragma once

#include <string>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// SMTP's own port, used when the server text names none.
constexpr int SMTP_DEFAULT_PORT = 25;

// The longest a server may stay silent, and the longest a reply line may take
// to arrive whole; past either the connection counts as lost. (A test of a
// slow or hostile peer gives it more, so that a busy machine cannot stand in
// for the peer's fault.)
extern int smtp_read_wait_milliseconds;

// Sends message (header lines, an empty line and the body; lines ended by "\n"
// or "\r\n") to every address of the comma-separated recipients, in order.
// Returns true when the server accepted the message; otherwise an error is
// pending and nothing counts as sent.
bool send_smtp_mail(thread_struct* ctx, const char* recipients, const char* message);

// The parts of a server text "host", "host:port" or "[v6-address]:port".
// False with an error pending when the port is not a number from 1 to 65535.
[[nodiscard]] bool split_smtp_server(thread_struct* ctx, const char* server, std::string& host,
                                     int& port);

// The addresses of a comma-separated list, trimmed, empty ones left out.
std::vector<std::string> split_smtp_recipients(const char* recipients);

// The message as it goes after DATA: every line ended by CRLF (a lone "\n"
// gains its CR), a leading "." doubled, and a final line end when the message
// had none. The terminating "." line is not included.
std::string smtp_data_text(const char* message);

// The text with every CR and LF replaced by a space: what a header value may
// carry.
std::string single_line_header_value(const char* text);
