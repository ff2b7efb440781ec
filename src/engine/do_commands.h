// do_commands: the action dispatcher, the body of every run (a command-line
// action, a CGI request, each request of the built-in web server), and the
// in-memory set-up of a profile's database. Works on the calling unit of work's
// records; the shared stores it reaches (status pages, resident configurations)
// lock themselves.
#pragma once

#include <span>

#include "config/config_action.h"

struct thread_struct;

// What an action needs of the dispatcher.
constexpr unsigned NEEDS_EXISTING_DATABASE = 1;    // built first when the profile has none
constexpr unsigned NEEDS_DATABASE_FOLDER = 2;      // the profile's database folder and its lock
constexpr unsigned NEEDS_DATABASE_CONNECTION = 4;  // reads the profile's database
constexpr unsigned NEEDS_LOG_IMPORT = 8;           // reads log data into the database
constexpr unsigned NEEDS_CONFIGURATION_PAGE = 16;  // a browser sees the profile's page after it

// The dispatcher's row of one action (its name is config_action_name(action)).
struct ActionRow {
  ConfigAction action;
  unsigned needs;                       // NEEDS_* bits
  void (*prepare)(thread_struct* ctx);  // its own database work, after the connection
  void (*output)(thread_struct* ctx);   // its own output, after the common steps
  const char* last_operation_key;       // text of the database's lastoperation file
};

// The rows, one per action (ConfigAction::None and Unknown have none).
std::span<const ActionRow> action_rows();
// The row of action; null for None and Unknown.
const ActionRow* find_action_row(ConfigAction action);

// Runs one unit of work: reads the run's words, prepares the configuration,
// writes the Version and pid files, then shows the page or performs the action
// that the run asks for, bracketed by BEGIN_TASK and END_TASK lines of the
// TaskLog. Leaves a pending error (possibly NO_ERROR_EXIT after a page). Ends
// the unit of work: the thread's temporary pools are reset on return, so no
// temporary text from before the call survives it.
void run_dispatcher(thread_struct* ctx);
