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

// Item tables, sub-item lists and the root item of every database field of the
// profile; sets the field model's database_initialised flag.
void init_profile_database(thread_struct* ctx);
// init_profile_database unless ctx's field model is initialised already (the
// interpreter's hook after a text in the older layout).
void init_profile_database_once(thread_struct* ctx);

// A query of a database that was never built has nothing to read: raises
// {ERROR_NO_DATABASE_YET} naming the profile and the folder, and leaves no
// folders behind that a later run would take for a database of another
// layout. Derives the profile's server paths first.
void require_built_database(thread_struct* ctx);

// A profile read with read_from_config_file whose text sets no config_name is
// known by its file name, so that its action finds its database folder and
// its permissions apply.
void name_profile_after_its_file(thread_struct* ctx);
