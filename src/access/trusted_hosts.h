// trusted_hosts: the request's peer address and whether it is one the
// administrator trusts (option trusted_hosts: addresses and CIDR blocks,
// IPv4 or IPv6). A trusted peer is the administrator without a password.
// Pure functions of their arguments and the configuration; no state.
#pragma once

#include <string_view>

#include "core/sstring.h"

struct thread_struct;

// The address of the request's peer: the socket's for the built-in server,
// REMOTE_ADDR (set by the web server, never by the client) under CGI.
sstring request_peer_address(thread_struct* ctx);

// Whether address (IPv4 or IPv6 text) lies in entry ("addr" or "addr/bits").
// Names and malformed texts never match.
bool address_matches_trusted_entry(std::string_view address, std::string_view entry);

// 1 when address matches an entry of trusted_hosts (the verdict goes to the
// administrative debug output).
int address_is_trusted(thread_struct* ctx, const sstring& address);

// 1 when the request's peer address (the socket's, or REMOTE_ADDR under CGI)
// matches an entry of trusted_hosts: an address exactly or a CIDR block.
// Under CGI only for a request whose Host is one of the server's own names
// (own_server_names of SERVER_ADDR and SERVER_PORT: the server's address,
// server_hostname, additional_server_hostnames); a cookie login is not
// affected.
int is_trusted_host(thread_struct* ctx);
