// request_rules: what the option words of a browser request may change and
// how the request must arrive to change them. Every kind of option (one a
// visitor may set, a protected option, an option that names a program, an
// option that writes files, any other) is one row: who may ask, whether it
// needs a state-change request (a POST from the server's own origin carrying
// the login's anti-forgery token: thread_struct::state_change_request), and
// whether the words of a query may carry it at all. Pages, buttons and
// actions carry the same two columns in their own rows (engine/routes).
// No state, no lock.
#pragma once

#include <span>

struct thread_struct;
class ConfigCommand;

enum class RequestKind : unsigned char {
  VisitorOption,      // navigation and view state; server-wide options (which
                      // only the preferences pages apply)
  ProtectedOption,    // an option that decides access or reaches the file
                      // system, the network or the database
  AdministratorOption,  // any other option: a display choice not (yet)
                        // offered to every reader
  CommandOption,      // an option whose value is a program the engine runs
  FileWritingOption,  // an option that makes the engine write a file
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
// Whether ctx's requester is who or above (a viewer: any login).
bool requester_reaches(const thread_struct* ctx, Requester who);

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
