// profile_deletion: the administrator's deletion of a profile, its file in
// Configs and its database, in the folder the profile's own options name
// (database_directory) or else the folder of the profile's name in
// Databases. Nothing else is touched: a folder elsewhere goes only when it
// is a database (it holds the database's "config"), never from a path the
// request names; it is removed by descriptor without following a link, and
// only the database's own entries go; files of anyone else stay, with the
// folder that holds them. The database's write lock and its database lock
// are held throughout, so no build, update, expiry or reader runs meanwhile.
// No shared state.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// What became of the database of a deleted profile.
enum class DatabaseRemoval {
  None,              // the profile had no database folder
  Removed,           // the folder is gone
  KeptForeignFiles,  // the database is gone; the folder stays with files that were not its own
  NotADatabase,      // the folder the profile named holds no database: left as it is
};

struct ProfileDeletion {
  sstring database_folder;  // the profile's database folder, ending in "/"
  DatabaseRemoval database = DatabaseRemoval::None;
};

// Deletes the profile name of Configs and its database, all or nothing: it
// waits for the database's readers (new ones wait behind it), then the
// profile's file and the database folder go to their work names, the folder
// is emptied and the work file removed last; what a killed deletion left is
// finished by finish_killed_profile_deletions. While a build, update or
// expiry of the database runs (it holds the write lock) nothing is removed:
// {ERROR_DELETE_PROFILE_DATABASE_BUSY} with the name and the folder. When the
// folder cannot be set aside, {ERROR_DELETE_DATABASE} with the folder and the
// reason, and nothing is removed. Other errors: those of check_profile_name,
// {ERROR_CONFIG_FILE_DOES_NOT_EXIST} and {ERROR_CONFIG_FILE_IS_DIRECTORY}
// with the path, {ERROR_DELETE_FILE} (nothing removed).
ProfileDeletion delete_profile_and_database(thread_struct* ctx, const sstring& name);

// Ends the deletions a killed run left (a profile's work file in Configs):
// the database folder it names, or what of it was set aside, is removed and
// the work file with it. A folder a run still holds waits for a later pass;
// a profile made again under the name keeps its folder. Silent.
void finish_killed_profile_deletions(thread_struct* ctx);
