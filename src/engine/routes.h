// routes: the one table of everything a browser request or a run can reach,
// each phase of the road (engine/do_commands) serving its kind of row: the
// built-in server's answers without a unit of work (images, status pages,
// served by the server itself), the pages named by the query's first word or by the plan's
// page, the buttons posted to the form dispatcher, and the actions
// configuration_mode names. Each row says what it answers (match), who may
// reach it, the methods it accepts, whether it needs the login's anti-forgery
// token from the own origin, and its handler. One function finds a row, one
// applies its rule and calls its handler. The table is constant; serving a
// row changes only the calling unit of work's records.
#pragma once

#include <span>
#include <vector>

#include "admin/form_variables.h"
#include "config/config_action.h"
#include "config/request_rules.h"
#include "core/sstring.h"
#include "core/task_requester.h"

struct thread_struct;
struct HttpRequest;
class PISocket;

// What kind of request a row answers; the rows of one kind are tried in the
// table's order.
enum class RouteKind : unsigned char {
  StaticFile,     // the built-in server: a GET or HEAD of a path ending in the row's name
  StatusPage,     // the built-in server: a task's status page ("scs+__id_<id>")
  QueryWord,      // the first word of the query; "" for a request without words
  InterviewPage,  // the plan's page, once the request's text and form have
                  // run: served in their place among the RunOption rows
  Form,           // a form posted to the program: the path browser's and the
                  // setup wizards', then any other (the form dispatcher)
  Button,         // a button or field posted to the form dispatcher
  RunOption,      // what the run's words, text or form left in its options (a
                  // status page, help, a profile to write, an editor, a
                  // wizard's page); who may set each option decided there
  Action,         // the action configuration_mode names
};

// How a button is posted (Button rows).
constexpr unsigned FORM_IMAGE = 1;        // the image button cgionly_<name> (posted as .x)
constexpr unsigned FORM_BUTTON = 2;       // the button cgionly_<name>
constexpr unsigned FORM_ADMIN_MENU = 4;   // cgionly_adminmenuoption = <name>
constexpr unsigned FORM_CONFIG_MENU = 8;  // cgionly_configmenuoption = <name>
constexpr unsigned FORM_FIELD = 16;       // the field <name> itself

// The methods a row accepts (a CGI run without REQUEST_METHOD is a GET).
constexpr unsigned ROUTE_GET = 1, ROUTE_HEAD = 2, ROUTE_POST = 4;
constexpr unsigned ROUTE_ANY_METHOD = ROUTE_GET | ROUTE_HEAD | ROUTE_POST;

// What a request must bring to be served a row (its forgery rule):
enum class RouteToken : unsigned char {
  None,        // the row only reads
  PostedForm,  // a form posted to it changes something: a POST needs the
               // login's anti-forgery token (the login form itself, which
               // changes nothing, excepted)
  Required,    // the row itself is a change: a state-change request only (a
               // POST from the own origin with the token)
};

// What an action needs of the dispatcher (Action rows).
constexpr unsigned NEEDS_EXISTING_DATABASE = 1;    // built first when the profile has none
constexpr unsigned NEEDS_DATABASE_FOLDER = 2;      // the profile's database folder and its lock
constexpr unsigned NEEDS_DATABASE_CONNECTION = 4;  // reads the profile's database
constexpr unsigned NEEDS_LOG_IMPORT = 8;           // reads log data into the database
constexpr unsigned NEEDS_CONFIGURATION_PAGE = 16;  // a browser sees the profile's page after it

// An action's steps: the dispatcher runs them around its common ones.
struct ActionSteps {
  ConfigAction action;
  unsigned needs;                       // NEEDS_* bits
  void (*prepare)(thread_struct* ctx);  // its own database work, after the connection
  void (*output)(thread_struct* ctx);   // its own output, after the common steps
  const char* last_operation_key;       // text of the database's lastoperation file
};

// The page or action a menu choice of the administrator leads to. Null
// leaves the option as it is.
struct MenuChoice {
  bool needs_profile;        // only with a profile named (rfcf); otherwise the chooser
  const char* wizard;        // the plan's wizard and page
  const char* page;
  ConfigAction action;       // the plan's action (None: left as it is)
  const char* category;      // the plan's category of an options page
  bool forgets_profile;      // the plan's profile and profile to write
                             // emptied: the profile is saved under a new name
};

struct Route;

// The typed request a handler gets: the row and what the edge read for it.
struct RouteRequest {
  const Route* route = nullptr;
  std::vector<sstring> words;         // QueryWord: the request's words, the program's first
                                      // (see query_route_request)
  const HttpRequest* http = nullptr;  // the built-in server's rows
  PISocket* socket = nullptr;
  TaskRequester requester;            // StatusPage: who asks, from address and cookie
  sstring peer;                       // the built-in server's rows: the peer's address
  FormVariables form;                 // Button: the posted form, classified once
  sstring profile;                    // Button: the profile the form names (rfcf), loaded
};

struct RouteMatch {
  RouteKind kind;
  const char* name;          // path suffix, first word, option value, button or action name
  int min_words = 0, max_words = 0;  // QueryWord: the query's words, the program's included
  unsigned forms = 0;                // Button: FORM_* ways it may be posted
  // A further condition (Button: all of it when forms is 0; Form and
  // RunOption: the whole match); null for none.
  bool (*when)(thread_struct* ctx, const RouteRequest& request) = nullptr;
  bool before_setup = false;  // QueryWord: answered before LogAnalysisInfo is located
};

struct Route {
  RouteMatch match;
  Requester who;
  unsigned methods;
  RouteToken token;
  // true: the request is answered (its run ends, NO_ERROR_EXIT or an error
  // pending); false: the request goes on along its road (the next rows, the
  // action). Null for Action rows, whose steps run inside the dispatcher.
  bool (*handler)(thread_struct* ctx, RouteRequest& request);
  const MenuChoice* choice = nullptr;  // a menu choice's Button row
  const ActionSteps* action = nullptr;  // an Action row
};

// The typed request of ctx's query words for the QueryWord rows: the words
// as command_line_words holds them (decoded once the LogAnalysisInfo folder
// is located; a word with blanks in quotes).
RouteRequest query_route_request(thread_struct* ctx);

// Every row, in the order they are tried.
std::span<const Route> routes();

// The requester's menu, ending the request: the administrator's main menu; the
// profile chooser with its log-out for a reader who logged in, or for any
// reader where browsers may not modify profiles; for anyone else the login
// page first.
void requester_menu(thread_struct* ctx, const RouteRequest& request);

// The first row of kind after `after` (null: from the start) that ctx's
// request matches; null when none does. The RunOption walk takes the
// InterviewPage rows in their place among its own. QueryWord rows match the words of
// ctx's request (command_line_words): a request without words names the start
// page only when it posted no form (or has just chosen the administrator
// password).
const Route* find_route(thread_struct* ctx, RouteKind kind, const RouteRequest& request,
                        const Route* after = nullptr);
// The row of kind whose name is name; null when none.
const Route* find_named_route(RouteKind kind, const char* name);
// The row of action (Unknown: the row of a spelling no action has, which
// refuses as any change does); null for None.
const Route* find_action_route(ConfigAction action);

// Serves every row of kind that ctx's request matches, in the table's order,
// until one answers (true) or an error is pending.
bool serve_routes(thread_struct* ctx, RouteKind kind, RouteRequest& request);

// Applies the row's rule to ctx's request, then calls its handler; returns
// the handler's answer. A method the row does not accept is refused with
// {ERROR_PAGE_METHOD_NOT_ALLOWED} ("405 Method Not Allowed"); a requester
// below the row's gets the login page (ending the run); a request without
// what the row's token asks is refused with {ERROR_FORM_TOKEN} ("403
// Forbidden"). The built-in server's rows have no unit of work: only their
// handler runs. A refusal returns true with the error pending.
bool serve_route(thread_struct* ctx, const Route& route, RouteRequest& request);

// What keeps ctx's request from what row's who and token ask (Action rows:
// the dispatcher answers a refusal with 403 before any work).
RequestRefusal route_refusal(const thread_struct* ctx, const Route& route);

