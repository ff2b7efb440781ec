// request_rules: the one table of what a browser request may change and how
// it must arrive to change it. Every kind of request word (a page or view
// that only reads, an option a visitor may set, a protected option, an option
// that names a program, an option that writes files, an action, the end of a
// login, a button of the form dispatcher) is one row: who may ask, whether it
// needs a state-change request (a POST from the server's own origin carrying
// the login's anti-forgery token: thread_struct::state_change_request), and
// whether the words of a query may carry it at all. A later route table takes
// the row as its column. No state, no lock.
#pragma once

#include <span>

#include "config/config_action.h"

struct thread_struct;
class ConfigCommand;

enum class RequestKind : unsigned char {
  Reading,            // pages, report views and their display choices
  VisitorOption,      // navigation and view state; server-wide options (which
                      // only the preferences pages apply)
  ProtectedOption,    // an option that decides access or reaches the file
                      // system, the network or the database
  AdministratorOption,  // any other option: a display choice not (yet)
                        // offered to every reader
  CommandOption,      // an option whose value is a program the engine runs
  FileWritingOption,  // an option that makes the engine write a file
  Action,             // configuration_mode naming anything but viewing
  Logout,             // the end of a login
  FormChoice,         // a button of the administrator's forms
};

enum class Requester : unsigned char { Anyone, Viewer, Administrator };

struct RequestRule {
  RequestKind kind;
  const char* name;
  Requester who;
  bool needs_state_change_request;
  bool from_query;  // the words of a request's query may carry it
};
std::span<const RequestRule> request_rules();
const RequestRule& request_rule(RequestKind kind);

// The kind of an option named by request text.
RequestKind option_request_kind(const ConfigCommand* command);
// The kind of running action: Reading for none, viewing and a table's export
// to the browser, Action for everything else.
RequestKind action_request_kind(ConfigAction action);

enum class RequestRefusal : unsigned char {
  None,
  Requester,           // the requester is below the rule's
  StateChangeRequest,  // not a POST from the own origin with the token
  FromQuery,           // the query's words may not carry it
};

// What keeps ctx's request from doing what kind asks; from_query: the words
// of the request's query carry it. Asked only for what a browser's request
// sends: a command line and the engine's own texts are not requests.
RequestRefusal request_refusal(const thread_struct* ctx, RequestKind kind, bool from_query);
