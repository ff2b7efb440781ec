// Host names and IP numbers through the system resolver. Results are temporary
// strings of the calling thread. No shared state; no locks.
#pragma once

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
