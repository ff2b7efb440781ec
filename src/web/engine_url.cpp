// URL of the engine from the running URL, the statistics URL and host of the
// process's server (or of a run without one), or this machine's address. Everything put in
// the link is escaped for an HTML attribute.
#include "web/engine_url.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "config/config_struct.h"
#include "core/get_hostname.h"
#include "core/globals_struct.h"
#include "core/errors.h"
#include "core/process_record.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "web/html_writer.h"
#include "web/response_record.h"

namespace {

// Scheme and host of an absolute URL: the text before "://" and the text after
// it up to the next "/". Both stay empty when either separator is missing or
// comes first.
void split_scheme_and_host(const sstring& url, sstring& scheme, sstring& host) {
  int separator = url.find("://");
  if (separator <= 0) return;
  int slash = url.find('/', separator + 3);
  if (slash <= 0) return;
  scheme = url.substr(0, separator);
  host = url.substr(separator + 3, slash - separator - 3);
}

}  // namespace

void make_full_url_link(sstring& out, thread_struct* ctx, const sstring& relative) {
  out = empty_text;
  const config_struct* config = ctx->config;
  const globals_struct* globals = ctx->globals;
  // A request of the built-in server links to the server as the server's own
  // configuration names it; a run without a server is the process's only run.
  const ProcessRecord& process = process_record();
  const sstring& url_base = process.web_server ? process.url_base : config->statistics_url_base;
  sstring scheme, host;
  if (!config->running_statistics_url.empty()) {
    split_scheme_and_host(config->running_statistics_url, scheme, host);
  } else if (!url_base.empty()) {
    split_scheme_and_host(url_base, scheme, host);
  } else {
    // "(uncomputed)" is the server host before the server knows its address.
    const sstring& server_host = process.web_server ? process.server_host : globals->server_host;
    if (!server_host.empty() && server_host != "(uncomputed)") {
      host = server_host;
      scheme = "http";
    }
  }
  if (host.empty()) {
    host = local_ip_address(ctx);
    PROPAGATE(ctx);
  }
  if (scheme.empty()) scheme = "http";
  sstring url = scheme + "://" + host;
  if (response_record(globals).web_server_mode && config->web_server_port != 80)
    url += sstring(":") + long_to_text(ctx, config->web_server_port);
  // A CGI run knows its own address on the web server in front of it; the
  // cgi_directory guess serves the runs without a request.
  const char* script = getenv("SCRIPT_NAME");
  if (response_record(globals).web_server_mode)
    url += sstring("/") + globals->program_name;
  else if (response_record(globals).browser_mode && script && script[0] == '/')
    url += script;
  else
    url += config->cgi_directory + globals->program_name;
  url += relative;
  // The URL lands in an attribute and, written the same, in the page text:
  // nothing in it may end either early.
  out = html_string(html::raw("<a href=\""), html::attribute_value(url), html::raw("\">"),
                    html::attribute_value(url), html::raw("</a>"))
            .c_str();
}

bool request_over_https(thread_struct* ctx) {
  if (response_record(ctx).web_server_mode) return false;
  const char* https = getenv("HTTPS");
  return https && (strcasecmp(https, "on") == 0 || strcmp(https, "1") == 0);
}
