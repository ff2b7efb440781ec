// profile_deletion: the administrator's deletion of a profile, its file in
// Configs and its database, in the folder the profile's own options name
// (database_directory) or else the folder of the profile's name in
// Databases. Nothing else is touched: a folder elsewhere goes only when it
// is a database (it holds the database's "config"), never from a path the
// request names; it is removed by descriptor without following a link, and
// only the database's own entries go; files of anyone else stay, with the
// folder that holds them. The database's write lock is held throughout, so
// no build, update or expiry runs meanwhile. No shared state.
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

// Deletes the profile name of Configs and then its database. The database
// goes first: when part of it cannot be removed ({ERROR_DELETE_DATABASE}
// with the folder and the reason) the profile stays, so that the deletion
// can be tried again. While a build, update or expiry of the database runs
// (it holds the write lock) nothing is removed:
// {ERROR_DELETE_PROFILE_DATABASE_BUSY} with the name and the folder. Other errors: those of check_profile_name,
// {ERROR_CONFIG_FILE_DOES_NOT_EXIST} and {ERROR_CONFIG_FILE_IS_DIRECTORY}
// with the path (nothing removed), {ERROR_DELETE_FILE}.
ProfileDeletion delete_profile_and_database(thread_struct* ctx, const sstring& name);
