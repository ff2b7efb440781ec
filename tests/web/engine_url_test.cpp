// The link to this engine: scheme, host, port and path from the options.
#include "core/globals_struct.h"
#include "web/engine_url.h"

#include <gtest/gtest.h>

#include <string>

#include "configured_context.h"
#include "core/get_hostname.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "web/response_record.h"

TEST(MakeFullUrlLink, SchemeHostPortAndPath) {
  ConfiguredContext configured;
  thread_struct* ctx = configured.ctx();
  config_struct& config = configured.config;
  globals_struct& globals = configured.globals;
  ProcessRecord& process = process_record();
  ScopedValue<int> server(process.web_server, 0);
  ScopedValue<sstring> server_host(process.server_host, "(uncomputed)");
  ScopedValue<sstring> url_base(process.url_base, "");
  globals.program_name = "brindle";
  config.cgi_directory = "/cgi-bin/";

  // A request of the built-in server takes the server's statistics URL and
  // host; a run without a server (CGI) its own.
  struct Case {
    const char* running_url;
    const char* master_url;
    const char* server_host;
    int web_server_mode;
    int port;
    const char* relative;
    const char* url;
  } cases[] = {
      {"https://stats.example.com:8443/cgi-bin/brindle", "http://master/", "10.0.0.5", 0, 8987,
       "?dp+x", "https://stats.example.com:8443/cgi-bin/brindle?dp+x"},
      {"", "http://master.example/stats/", "10.0.0.5", 1, 8987, "?x",
       "http://master.example:8987/brindle?x"},
      {"", "", "10.0.0.5", 1, 80, "", "http://10.0.0.5/brindle"},
      {"", "", "10.0.0.5", 0, 80, "?a=\"<b>\"", "http://10.0.0.5/cgi-bin/brindle?a=&quot;&lt;b&gt;&quot;"},
      {"", "http://own.example/", "10.0.0.5", 0, 80, "", "http://own.example/cgi-bin/brindle"},
  };
  for (const Case& c : cases) {
    config.running_statistics_url = c.running_url;
    // The source not in use holds other values, which must not show.
    bool serving = c.web_server_mode;
    process.web_server = serving;
    process.url_base = serving ? c.master_url : "http://unused.example/";
    process.server_host = serving ? c.server_host : "10.9.9.9";
    config.statistics_url_base = serving ? "http://unused.example/" : c.master_url;
    globals.server_host = serving ? "10.9.9.9" : c.server_host;
    response_record(&globals).web_server_mode = c.web_server_mode;
    config.web_server_port = c.port;
    sstring out;
    make_full_url_link(out, ctx, c.relative);
    EXPECT_EQ(out, (std::string("<a href=\"") + c.url + "\">" + c.url + "</a>").c_str()) << c.url;
  }
  // No usable URL or host: this machine's address. The server host is not known
  // before the server computed it.
  config.running_statistics_url = "no scheme here";
  process.url_base = "";
  process.server_host = "(uncomputed)";
  process.web_server = 1;
  response_record(&globals).web_server_mode = 1;
  config.web_server_port = 80;
  sstring out;
  make_full_url_link(out, ctx, "");
  std::string url = std::string("http://") + local_ip_address(ctx) + "/brindle";
  EXPECT_EQ(out, ("<a href=\"" + url + "\">" + url + "</a>").c_str());
  EXPECT_FALSE(ctx->error_pending);
}
