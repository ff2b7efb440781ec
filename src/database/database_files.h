// database_files: which entries of a database folder the database owns (the
// files and folders its writer, feed, locks and runs make), removing only
// those, and the check of a folder before a database is built in it. Anything
// else in the folder is the user's: it is never removed, and is carried along
// when the folder is replaced. Every removal works by descriptor
// (core/folder_handles) and never follows a link. No shared state.
#pragma once

#include <string>

#include "core/sstring.h"

struct thread_struct;
class FolderHandle;

// Whether name, directly in a database folder, is one of the database's own
// entries: items_dbfield<N> (with _added and _index), hierarchy_dbfield<N>
// (with _changes), config, info, seendata,
// lastoperation, flock, writeLock, the folders hits_xrefgroup<N> (and the
// older hits_by_<field>), RawSessionData and SessionsCache, and the hidden
// temporary files of a killed write of any of them.
bool is_database_entry(const std::string& name);

// Removes the database's own entries from folder name inside parent (inside
// its own subfolders only what the database writes there), then the folder
// itself when nothing else is left in it. A link in place of the folder is
// removed as a link. True when the folder is gone; false (errno set) when
// something of the database could not be removed. Entries of anyone else
// stay, and so does the folder that holds them.
// Under a pending error this thread removes everything alone.
bool remove_database_folder(thread_struct* ctx, const FolderHandle& parent, const char* name);

// Moves every entry of from that is not the database's into to (also those in
// the database's own folders, RawSessionData and the group folders, into the
// same folder of to) unless to already holds that name; a name that to holds
// as the very same file is only unlinked from from. False (errno set) when a
// move fails.
bool move_foreign_entries(const FolderHandle& from, const FolderHandle& to);

// Whether a database may be built in folder: it is missing, empty, holds
// only a database's entries or is a database (holds its "config"). Otherwise
// raises {ERROR_DATABASE_FOLDER_NOT_EMPTY} with the folder and the first
// foreign name. A folder that is a symbolic link or no folder raises the
// errors of check_database_folder_kind.
bool check_folder_for_database(thread_struct* ctx, const sstring& folder);
// {ERROR_DATABASE_FOLDER_IS_LINK} when folder is a symbolic link;
// {ERROR_DATABASE_IS_FILE} ({ERROR_DATABASE_IS_FILE_CREATE} for a run that
// creates the database) when it is a file or anything else but a folder.
bool check_database_folder_kind(thread_struct* ctx, const sstring& folder, bool creating);
