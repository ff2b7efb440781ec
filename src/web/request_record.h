// request_record: RequestRecord, what one browser request brings to its unit
// of work: method, target and query, the header values the engine acts on
// (through one name table, so that a CGI run and the built-in web server fill
// them alike), its cookies and form values, the remote user, and the
// report-view state the query words ask for. Hangs on its globals record (made
// and freed with it by the handlers install_request_record installs); one unit
// of work, one thread, no lock.
// Values are kept as received: whoever writes one into a page escapes it there.
#pragma once

#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "core/sstring.h"
#include "web/request_plan.h"

struct config_struct;
struct globals_struct;
struct thread_struct;
struct HttpRequest;

struct RequestRecord {
  sstring method;  // "GET", "HEAD", "POST"; empty for a command line
  sstring target;  // path and query as sent, not decoded
  sstring query;   // what follows the first "?" of the target (QUERY_STRING), not decoded
  // The header values of kRequestHeaders.
  sstring user_agent;
  sstring referrer;
  sstring host;
  sstring cookie_header;
  sstring origin;      // the Origin header: who made the browser send it
  sstring fetch_site;  // Sec-Fetch-Site: "same-origin", "same-site", "cross-site", "none"
  sstring remote_user;  // REMOTE_USER of a CGI run
  // The cookies of cookie_header, as sent (parse_cookie_header).
  std::map<sstring, sstring> cookies;
  // The decoded fields of a posted form (a CGI run's POST body, the body of a
  // built-in server's POST); a later field of a name replaces an earlier one.
  // Read them with get_cgi_parameter, or here.
  std::map<sstring, sstring> form_values;
  // The status line of an error page for this request: a request the server
  // could not read is answered with its error page as a bad request.
  const char* error_status = "200 OK";
  // The anti-forgery token the requester's forms carry (field
  // FORM_TOKEN_FIELD); set once the requester of a page is known.
  sstring form_token;
  // A POST that carried form_token: the page may apply what it sent.
  bool state_change_allowed = false;
  // The administrator confirmed, on the wizard's page and with the password
  // and form_token of this very POST, that an existing database is erased.
  bool database_erase_confirmed = false;
  // A setup wizard's last page created its profile in this request: the
  // form's Save is answered.
  bool profile_created = false;
  // Why the pictures' folder posted on the server-folder page was refused
  // (its test picture could not be written there): the page shows it again.
  sstring server_folder_refusal;
  // The outcome of the tree editor's buttons for the page written next: a
  // button was recognised, and the element the page places its anchor at.
  int tree_action_taken = 0;
  int tree_target_index = -1;
  int tree_target_subindex = -1;  // the report element of a view's target
  // The filters editor on a stored filter: the digest of its view as the
  // options page showed it, carried in the editor's address, so that the
  // save refuses a view changed meanwhile. Empty: none carried.
  sstring stored_filter_shown;

  // Report-view state picked off the query words (maxrows:, sort changes,
  // shown and hidden view elements, session-path toggles); the report pages
  // read it from here.
  int maxrows = 0;
  // "element:" word: the position (from 1) of the one table of the view that
  // a row-count or export link is for; 0: every table.
  int element = 0;
  sstring change_sort, show_view_element, hide_view_element;
  sstring view_element_states;  // the shown parts of the page a show/hide link came from
  sstring toggled_session_path;  // last addtoesp: or removefromesp: path
  // The request's address carries its page's whole state (a report link with
  // no words, fields or view-state changes of its own): the page's links
  // name the profile itself, and no temporary profile is written for it.
  bool state_in_address = false;
  // What the run has decided to do (web/request_plan).
  RequestPlan plan;
};

// The hidden form field that carries RequestRecord::form_token.
inline constexpr char FORM_TOKEN_FIELD[] = "cgionly_form_token";

// One header the engine acts on: its HTTP name, its CGI variable, the value
// a CGI run takes when the variable is missing, and where it is kept.
struct RequestHeaderRow {
  const char* http_name;
  const char* cgi_variable;
  const char* cgi_fallback;
  sstring RequestRecord::*member;
};
std::span<const RequestHeaderRow> request_header_rows();

// The record of ctx's unit of work.
RequestRecord& request_record(thread_struct* ctx);
RequestRecord& request_record(globals_struct* globals);

// Fills record from the CGI variables that variable(name) gives (null: not
// set): the header values and the cookies, REQUEST_METHOD, QUERY_STRING and
// REMOTE_USER.
void fill_request_from_environment(RequestRecord& record,
                                   const char* (*variable)(const char* name));
// Fills record from a request of the built-in web server: method, target,
// query, the header values and the cookies.
void fill_request_from_http(RequestRecord& record, const HttpRequest& request);

// Whether record comes from a page of the server's own origin, as far as the
// browser says: Sec-Fetch-Site, when sent, is "same-origin" or "none" (typed
// by the user); Origin, when sent, is "http://" or "https://" and the Host
// the request was sent to ("null" and every other site are foreign); without
// Origin, a Referer's scheme, host and port are the same. A request that
// names none of the three (a program, not a browser page) passes: the
// anti-forgery token still decides.
// In the built-in server the own origin is one of the server's own names
// (names_this_server), whatever Host the request names.
bool request_from_own_origin(const RequestRecord& record);

// Whether a build for ctx's request asks before its new database replaces
// one that exists: a browser waits for the answer, the profile's
// prompt_before_erasing_database is on, and the wizard's confirmation page
// has not been posted (database_erase_confirmed).
bool must_confirm_database_erase(thread_struct* ctx);

// The Host values a server listening on host (an address, an IPv6 one in
// brackets) at port answers to: host, the configured names (server_hostname
// and the words of additional_server_hostnames, split at spaces and commas)
// and, on a loopback address, the loopback names; each as "name:port" and as
// "name" alone (a rebound name is what a Host check keeps out, whatever port
// it names). A configured "name:port" (a proxy's) stays as it is. Lower-case.
std::vector<sstring> own_server_names(const config_struct* config, const sstring& host, int port);

// Whether host, a Host header's value, is one of names (lower-case), compared
// without regard to case.
bool host_is_one_of(std::string_view host, const std::vector<sstring>& names);

// Whether host, a Host header's value, is one of the names this process's
// built-in server answers to (ProcessRecord::server_names), compared without
// regard to case.
bool names_this_server(std::string_view host);

// Installs the record handlers that give every globals record its
// RequestRecord and ResponseRecord, the reader of its form values
// (get_cgi_parameter) and the reader of its response mode (response_mode).
// Start-up only, before the first globals record is made.
void install_request_record();
