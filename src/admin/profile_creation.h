// profile_creation: the end of the setup wizards that create a profile (the
// Save of createconfig and quickstart): the profile written from the
// wizard's configuration, its database folder made ready and its creation
// recorded as the database's last operation.
#pragma once

struct thread_struct;

// Creates the profile named by the posted cn from the current configuration
// (the Save of the setup wizards): the name passes the one check of profile
// names ({ERROR_PROFILE_NAME}); a profile of that name is never replaced
// ({ERROR_PROFILE_ALREADY_EXISTS}); a database left in the name's default
// folder is erased, so the new profile starts empty; the database's last
// operation records the creation. Then, from the quick start, the action
// create_database is set for the run; otherwise the new profile's
// configuration page ends the run.
void create_configuration_from_form(thread_struct* ctx);
