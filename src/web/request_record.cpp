// request_record: see request_record.h.
#include "web/request_record.h"

#include <cctype>
#include <string>
#include <string_view>

#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "config/config_struct.h"
#include "web/cookies.h"
#include "web/http_request.h"
#include "web/response_record.h"

namespace {

// Holds what one unit of work knows of its request, and answers whether that request belongs to
// this server. The request record is filled either from CGI variables or from a parsed HTTP
// request, both driven by this one header table, and cookies are parsed from it last. The run's
// plan lives inside the same record and is copied from the configuration options or set by rows.
// The origin check compares the filled headers with the Host under CGI, or with the process's
// server names in the built-in web server.
const RequestHeaderRow kRequestHeaders[] = {
    {"User-Agent", "HTTP_USER_AGENT", "unknown", &RequestRecord::user_agent},
    {"Referer", "HTTP_REFERER", "unknown", &RequestRecord::referrer},
    {"Host", "HTTP_HOST", "", &RequestRecord::host},
    {"Cookie", "HTTP_COOKIE", "", &RequestRecord::cookie_header},
    {"Origin", "HTTP_ORIGIN", "", &RequestRecord::origin},
    {"Sec-Fetch-Site", "HTTP_SEC_FETCH_SITE", "", &RequestRecord::fetch_site},
};

// "scheme://host[:port]" of an absolute URL, without what follows; empty for
// anything else.
std::string_view origin_of_url(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

// Exact, case-sensitive match of origin against either scheme followed by host. The sizes are
// compared first, so the later substr never starts beyond the end of a short origin, which would
// throw.
bool names_own_host(std::string_view origin, std::string_view host) {
  if (host.empty()) return false;
  for (std::string_view scheme : {"http://", "https://"})
    if (origin.size() == scheme.size() + host.size() && origin.substr(0, scheme.size()) == scheme &&
        origin.substr(scheme.size()) == host)
      return true;
  return false;
}

// The detour through std::string adds the terminating NUL that a view into a larger buffer lacks.
sstring text_of(std::string_view view) { return sstring(std::string(view).c_str()); }

void make_request_record(globals_struct* globals) {
  globals->request = new RequestRecord;
  globals->response = new ResponseRecord;
}

void release_request_record(globals_struct* globals) {
  delete globals->request;
  globals->request = nullptr;
  // The response record owns its capture buffer, which has to go while the record still holds the
  // pointer to it.
  delete globals->response->capture_buffer;
  delete globals->response;
  globals->response = nullptr;
}

// Without a response record, before it is made or after its release, the default mode is returned.
ResponseMode read_response_mode(const globals_struct* globals) {
  const ResponseRecord* response = globals->response;
  if (!response) return ResponseMode();
  return ResponseMode{response->browser_mode != 0, response->live_output != 0,
                      response->web_server_mode != 0, response->web_request != 0};
}

// Null means that the field was not sent or that there is no request record; a field sent empty
// gives a pointer to an empty string. The pointer refers into form_values and lasts only as long
// as that entry.
const sstring* find_form_value(globals_struct* globals, const char* name) {
  if (!globals->request) return nullptr;
  const std::map<sstring, sstring>& values = globals->request->form_values;
  auto found = values.find(sstring(name));
  return found == values.end() ? nullptr : &found->second;
}

}  // namespace

std::span<const RequestHeaderRow> request_header_rows() { return kRequestHeaders; }

RequestRecord& request_record(globals_struct* globals) { return *globals->request; }
RequestRecord& request_record(thread_struct* ctx) { return *ctx->globals->request; }

RequestPlan& request_plan(thread_struct* ctx) { return request_record(ctx).plan; }

// The plan changes first and is not rolled back: when this returns false, it already holds the new
// action.
bool plan_action(thread_struct* ctx, ConfigAction action, ActionSpelling spelling) {
  request_plan(ctx).action = action;
  return set_configuration_action(ctx, action, spelling);
}

void plan_from_options(thread_struct* ctx) {
  plan_action_from_options(ctx);
  RequestPlan& plan = request_plan(ctx);
  plan.wizard = ctx->config->interview;
  plan.page = ctx->config->interview_page;
}

void plan_action_from_options(thread_struct* ctx) {
  RequestPlan& plan = request_plan(ctx);
  plan.action = ctx->config->action;
  plan.table_export = table_export_named(ctx->config->internal_scratch_option.c_str());
  plan.category = ctx->config->active_category;
}

// The match is exact, so other spellings and an empty option both mean no export.
TableExport table_export_named(std::string_view scratch) {
  if (scratch == "exportall") return TableExport::AllRows;
  if (scratch == "exportvisible") return TableExport::ShownRows;
  return TableExport::None;
}

void plan_profile_from_words(thread_struct* ctx) {
  const sstring& named = ctx->config->read_from_config_file;
  // The two names differ when empty: an empty read name leaves the plan's profile alone, while an
  // empty write name clears the profile to write.
  if (!named.empty()) request_plan(ctx).profile = named;
  request_plan(ctx).profile_to_write = ctx->config->write_to_config_file;
}

void plan_wizard_page(thread_struct* ctx, std::string_view wizard, std::string_view page) {
  RequestPlan& plan = request_plan(ctx);
  plan.wizard = sstring(wizard.data(), int(wizard.size()));
  plan.page = sstring(page.data(), int(page.size()));
}

WizardPosition wizard_position(thread_struct* ctx) {
  const RequestPlan& plan = request_plan(ctx);
  return {plan.wizard.c_str(), plan.page.c_str()};
}

ResponseRecord& response_record(globals_struct* globals) { return *globals->response; }
ResponseRecord& response_record(thread_struct* ctx) { return *ctx->globals->response; }
const ResponseRecord& response_record(const globals_struct* globals) { return *globals->response; }

void fill_request_from_environment(RequestRecord& record,
                                   const char* (*variable)(const char* name)) {
  auto value = [&](const char* name, const char* fallback) {
    // The fallback stands in for an unset variable only; one that is set but empty stays empty.
    const char* text = variable(name);
    return sstring(text ? text : fallback);
  };
  for (const RequestHeaderRow& row : kRequestHeaders)
    record.*row.member = value(row.cgi_variable, row.cgi_fallback);
  record.method = value("REQUEST_METHOD", "");
  record.query = value("QUERY_STRING", "");
  record.remote_user = value("REMOTE_USER", "");
  parse_cookie_header(record.cookies, record.cookie_header.c_str());
}

// A missing header becomes empty here, not the "unknown" that the CGI path stores for some, so
// readers of the record must accept both.
void fill_request_from_http(RequestRecord& record, const HttpRequest& request) {
  record.method = text_of(request.method);
  record.target = text_of(request.target);
  size_t question = request.target.find('?');
  record.query =
      question == std::string_view::npos ? sstring() : text_of(request.target.substr(question + 1));
  for (const RequestHeaderRow& row : kRequestHeaders) {
    std::string_view found;
    record.*row.member = find_http_header(request.header, row.http_name, found) ? text_of(found)
                                                                                : sstring();
  }
  // Must follow the loop, which fills cookie_header.
  parse_cookie_header(record.cookies, record.cookie_header.c_str());
}

// Builds the lower-case list that host_is_one_of searches. Empty names are skipped, and repeats
// are kept, which a plain search does not mind.
std::vector<sstring> own_server_names(const config_struct* config, const sstring& host, int port) {
  std::vector<std::string> names = {host.c_str(), config->server_hostname.c_str()};
  std::string added = config->additional_server_hostnames.c_str();
  for (char& c : added)
    if (c == ',') c = ' ';
  size_t start = 0;
  while ((start = added.find_first_not_of(' ', start)) != std::string::npos) {
    size_t end = added.find(' ', start);
    names.push_back(added.substr(start, end - start));
    start = end;
  }
  // A server on a loopback address is also reached under the other loopback names, so these are
  // added.
  if (host.starts_with("127.")) names.insert(names.end(), {"localhost", "127.0.0.1", "[::1]"});
  std::vector<sstring> values;
  std::string suffix = ":" + std::to_string(port);
  for (std::string& name : names) {
    if (name.empty()) continue;
    for (char& c : name) c = char(tolower((unsigned char)c));
    size_t colon = name.rfind(':'), bracket = name.rfind(']');
    // A colon counts as a port separator only after any closing bracket. With port 8080, "[::1]"
    // has its last colon at 3 and its bracket at 4, so it yields "[::1]:8080" and "[::1]";
    // "localhost:81" is kept as it is.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
      values.push_back(name.c_str());
      continue;
    }
    values.push_back((name + suffix).c_str());
    values.push_back(name.c_str());
  }
  return values;
}

// Only host is lowered here, so names must already be in lower case, as own_server_names makes
// them.
bool host_is_one_of(std::string_view host, const std::vector<sstring>& names) {
  std::string lower(host);
  for (char& c : lower) c = char(tolower((unsigned char)c));
  for (const sstring& name : names)
    if (lower == name.c_str()) return true;
  return false;
}

bool names_this_server(std::string_view host) {
  return host_is_one_of(host, process_record().server_names);
}

bool request_from_own_origin(const RequestRecord& record) {
  std::string_view site(record.fetch_site.c_str());
  // An empty value means the browser sent no such header, and the decision falls to the checks
  // below. Values such as "cross-site" and "same-site" are refused at once.
  if (!site.empty() && site != "same-origin" && site != "none") return false;
  std::string_view origin(record.origin.c_str());
  std::string_view referrer(record.referrer.c_str());
  // With neither Origin nor a usable Referer there is nothing to compare, and the request counts
  // as own. Otherwise Origin takes precedence and the Referer is reduced to its origin.
  if (origin.empty() && (referrer.empty() || referrer == "unknown")) return true;
  if (origin.empty()) origin = origin_of_url(referrer);
  // Under CGI the web server in front has already chosen this site by its Host.
  if (!process_record().web_server) return names_own_host(origin, record.host.c_str());
  // An origin names its port, the scheme's when it has none: the server's
  // own origin is one of its names with the port it listens on.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.substr(0, scheme.size()) != scheme) continue;
    std::string host(origin.substr(scheme.size()));
    size_t colon = host.rfind(':'), bracket = host.rfind(']');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
      host += scheme == "http://" ? ":80" : ":443";
    return names_this_server(host);
  }
  // Reached by origins of neither scheme, such as the "null" that browsers send for opaque
  // origins, and by a Referer that is no absolute URL.
  return false;
}

// A run outside a browser is never asked, and a confirmation already recorded in the request ends
// the asking.
bool must_confirm_database_erase(thread_struct* ctx) {
  return response_record(ctx).browser_mode && ctx->config->prompt_before_erasing_database &&
         !request_record(ctx).database_erase_confirmed;
}

// The record handlers have to be installed before a globals record is made, since the accessors
// above dereference its pointers unchecked; the two readers test for null themselves.
void install_request_record() {
  install_globals_record_handlers({make_request_record, release_request_record});
  install_form_value_reader(find_form_value);
  install_response_mode_reader(read_response_mode);
}
