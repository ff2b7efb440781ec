// profile_database: the in-memory set-up of a profile's database (item
// tables, sub-item lists, the root items) and the test that a profile's
// database was ever built. Works on the calling unit of work's field model.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Item tables, sub-item lists and the root item of every database field of the
// profile; sets the field model's database_initialised flag.
void init_profile_database(thread_struct* ctx);
// init_profile_database unless ctx's field model is initialised already (the
// interpreter's hook after a text in the older layout).
void init_profile_database_once(thread_struct* ctx);

// Whether the profile's database folder holds a built database (its config
// file).
bool database_config_exists(thread_struct* ctx);

// A query of a database that was never built has nothing to read: raises
// {ERROR_NO_DATABASE_YET} naming the profile (as the run named it, profile;
// by config_name when that is empty) and the folder, and leaves no folders
// behind that a later run would take for a database of another layout.
// Derives the profile's server paths first. True when the database was built;
// false with the error pending.
[[nodiscard]] bool require_built_database(thread_struct* ctx, const sstring& profile);
