// cookies: the Cookie header of a request read into a cookie map (the request
// record's), and the Set-Cookie lines of a response prepared in the context's
// extra header lines. Every cookie the engine sets is HttpOnly, SameSite=Strict and
// valid for the path "/"; values are percent-encoded so that no request text
// can end a header line or add an attribute. One context, one thread; no lock.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;

// The cookies of a Cookie header ("name=value" pieces separated by ";") into
// cookies; a later value of a name replaces an earlier one. Values stay as
// sent (a value the engine set comes back percent-encoded).
void parse_cookie_header(std::map<sstring, sstring>& cookies, std::string_view text);

// text with every byte outside letters, digits and "-._~" written as %XX.
std::string encode_cookie_value(std::string_view text);

// Appends a "Set-Cookie:" line for name=value to ctx->extra_headers; with
// expire set the cookie is deleted instead (an expiry date in the past). A
// cookie with max_age_seconds outlives the browser's session by that long;
// without, it ends with the session.
void add_set_cookie_line(thread_struct* ctx, const char* name, std::string_view value,
                         bool expire = false, long max_age_seconds = 0);
