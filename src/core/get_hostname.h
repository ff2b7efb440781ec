// Host names and IP numbers through the system resolver (getaddrinfo and
// getnameinfo, which any thread may call). Results are temporary strings of the
// calling thread. No shared state; no locks.
#pragma once

#include <string>

#include "core/sstring.h"

struct thread_struct;

// Every character is a digit or a dot (the empty text too).
bool is_ip_number(const char* text);
// The first IPv4 address of the name in dotted form; the name itself when it
// does not resolve. empty_text with the error pending when the pool fails.
const char* resolve_name_to_ip(thread_struct* ctx, const char* name);
// An IP number unchanged, else resolve_name_to_ip.
const char* resolve_host_to_ip(thread_struct* ctx, const char* name);
// The first IPv4 address of this machine's host name; "127.0.0.1" when it does
// not resolve.
const char* local_ip_address(thread_struct* ctx);
// An IP number unchanged; a name without "." gets the system's domain name
// (none when it is "(none)"); one still without "." becomes its IP number when
// it resolves; a final "." after .com, .org, .net, .edu, .mil or .gov is
// dropped.
const char* fully_qualify_hostname(thread_struct* ctx, const char* name);
// A name with "." and without "/" or ":", or an IP number, unchanged; anything
// else resolve_name_to_ip of it. Error pending when the pool fails.
void host_name_or_ip(sstring& out, thread_struct* ctx, const char* name);
// The system's host name; "(unresolvable)" when it cannot be had.
const char* local_host_name(thread_struct* ctx);
// The system resolver's name for an IPv4 dotted text, trailing blanks removed
// and ASCII capitals made small; the text unchanged when there is none.
const char* reverse_lookup_address(thread_struct* ctx, const char* ip_text);
// The address of the web server in front of a CGI run, SERVER_ADDR, without
// the brackets lighttpd puts around an IPv6 one ("::1" for "[::1]"); "" when
// unset.
std::string cgi_server_address();
// address as a Host header names it: an IPv6 one in brackets.
std::string host_form_of_address(const std::string& address);
