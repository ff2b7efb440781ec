// profile_deletion: the administrator's deletion of a profile, its file in
// Configs and its database, the folder of the profile's name in Databases.
// Nothing else is touched: the folder is found from the validated profile
// name (never from a path the profile or the request names), it is removed
// by descriptor without following a link, and only the database's own
// entries go; files of anyone else stay, with the folder that holds them. No
// shared state.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// What became of the database of a deleted profile.
enum class DatabaseRemoval {
  None,              // the profile had no database folder
  Removed,           // the folder is gone
  KeptForeignFiles,  // the database is gone; the folder stays with files that were not its own
};

struct ProfileDeletion {
  sstring database_folder;  // LogAnalysisInfo/Databases/<name>/
  DatabaseRemoval database = DatabaseRemoval::None;
};

// Deletes the profile name of Configs and then its database. The database
// goes first: when part of it cannot be removed ({ERROR_DELETE_DATABASE}
// with the folder and the reason) the profile stays, so that the deletion
// can be tried again. Other errors: those of check_profile_name,
// {ERROR_CONFIG_FILE_DOES_NOT_EXIST} and {ERROR_CONFIG_FILE_IS_DIRECTORY}
// with the path (nothing removed), {ERROR_DELETE_FILE}.
ProfileDeletion delete_profile_and_database(thread_struct* ctx, const sstring& name);
