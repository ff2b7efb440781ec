// The absolute URL of this engine as a link, for pages and mails that point
// back to it from elsewhere. Reads the calling unit of work's records and the
// process record; no shared state of its own, no lock. The configuration
// interpreter reaches it through ExpanderServices::full_url_link.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// out = <a href="URL">URL</a> with the absolute URL of this engine followed by
// relative: scheme and host of running_statistics_url, else of the server's (or
// a run without a server: the unit's own) statistics_url_base, else the server host, else this machine's IP
// number; the port when the web server does not use 80; "/" or cgi_directory;
// the program name. The URL is written with <, > and " escaped.
void make_full_url_link(sstring& out, thread_struct* ctx, const sstring& relative);

// Whether ctx's request came over HTTPS: a CGI run whose web server says so
// (its HTTPS variable is "on" or "1"). The built-in server speaks plain HTTP.
bool request_over_https(thread_struct* ctx);
