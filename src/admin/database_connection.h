// database_connection: connect_profile_database, which makes a profile's
// database ready before an action reads or writes it: checks and creates the
// database folder, takes the database lock file and loads the database. Runs in the unit of work of the
// action, on records that unit owns; the lock it takes is released by
// unlock_database at the end of the action.
#pragma once

struct thread_struct;

// Makes the profile's database ready. Runs that change the database hold its
// lock file exclusively, readers share it. In create_database mode nothing is
// loaded and nothing erased: the import builds the new database beside the
// old one. A browser's request that would so replace an existing database
// while prompt_before_erasing_database is on gets the wizard's confirmation
// page instead (NO_ERROR_EXIT pending); only the POST of that page with the
// administrator password and the form's token goes on to the build. In any
// other mode the database is loaded. Raises {ERROR_NO_DATABASE_FIELDS} for a profile without database
// fields and {ERROR_DATABASE_IS_FILE} ({ERROR_DATABASE_IS_FILE_CREATE} when
// creating) when the database folder's path is a file, before anything is made.
void connect_profile_database(thread_struct* ctx);
