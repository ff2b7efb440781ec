// database_connection: connect_profile_database, which makes a profile's
// database ready before an action reads or writes it: checks and creates the
// database folder, erases a database that is to be rebuilt, takes the
// database lock file and loads the database. Runs in the unit of work of the
// action, on records that unit owns; the lock it takes is released by
// unlock_database at the end of the action.
#pragma once

struct thread_struct;

// Makes the profile's database ready. In create_database mode the database is
// erased (after the confirmation page of a web request with
// prompt_before_erasing_database on) and left empty; in any other mode it is
// loaded. Raises {ERROR_NO_DATABASE_FIELDS} for a profile without database
// fields and {ERROR_DATABASE_IS_FILE} ({ERROR_DATABASE_IS_FILE_CREATE} when
// creating) when the database folder's path is a file, before anything is made.
void connect_profile_database(thread_struct* ctx);
