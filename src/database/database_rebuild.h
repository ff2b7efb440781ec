// database_rebuild: building a database into a new folder beside the old one
// (hidden, named after it) and swapping it in only when it is complete, so that
// a failed or killed build leaves the old database as it was. The field model's
// folder points at the new folder while the rebuild runs. The swap happens
// under the database lock (the lock file moves with its folder; see
// database_lock). State in the DatabaseWriterState.
#pragma once

#include <string>
#include <vector>

struct thread_struct;

// The folder a rebuild of live (ending in "/") builds in.
std::string rebuild_folder_of(const std::string& live);
// Starts a rebuild: removes a rebuild folder left by a killed run, makes a new
// empty one and points the field model at it. With carry_live (an update) the
// new folder starts with the live database's files, so that the update
// changes the live folder only by the swap: its counts and its record of
// processed data arrive together or not at all.
bool begin_database_rebuild(thread_struct* ctx, bool carry_live = false);
bool database_rebuild_active(thread_struct* ctx);
// Whether the running rebuild would replace a database (the live folder holds
// its config file) rather than make the first one.
bool replaces_database(thread_struct* ctx);
// Whether a database file is synced to disk as it is written: not while a
// rebuild runs, whose folder is synced before it is swapped in (its files
// together on a few threads instead of one after the other). Raises nothing.
bool database_files_synced_one_by_one(thread_struct* ctx);
// Brings the rebuild folder at staged to the disk before it is swapped in:
// every folder in it and every file with one link only (written or copied by
// this run; the live database's files linked into it are as much on the disk
// as the live database is), on a few threads. A sync of the whole filesystem
// would also wait for every other program's unwritten data (a database just
// copied beside it, a log being written). synced, when given, gets the paths
// synced, relative to staged ("" for staged itself, folders ending in "/").
// False with {ERROR_WRITE_FILE} pending.
bool sync_rebuild_folder(thread_struct* ctx, const std::string& staged,
                         std::vector<std::string>* synced = nullptr);
// Syncs the rebuilt folder to disk (sync_rebuild_folder) and swaps it in for
// the old one (atomically where the system can exchange two names), moves
// whatever is not the database's from the old folder into the new one,
// removes the old database's own entries (core/folder_handles: never through
// a link) and points the field model back. {ERROR_WRITE_FILE} when the sync fails: nothing is
// swapped.
bool finish_database_rebuild(thread_struct* ctx);
// Removes the rebuild folder and points the field model back at the old one
// (nothing when no rebuild runs); never raises.
void abandon_database_rebuild(thread_struct* ctx);
