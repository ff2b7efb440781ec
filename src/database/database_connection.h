// database_connection: connect_profile_database, which makes a profile's
// database ready before an action reads or writes it: checks and creates the
// database folder, takes the database lock file and loads the database. Runs in the unit of work of the
// action, on records that unit owns; the lock it takes is released by
// unlock_database at the end of the action.
#pragma once

#include "config/wizard_position.h"

struct thread_struct;

// What became of a connection. Like any failure, Failed leaves its error
// pending; the caller decides what a confirmation that is needed shows.
enum class [[nodiscard]] DatabaseConnection {
  Failed,
  Connected,
  // A new database would replace one that exists, and the caller asked to
  // be told first: nothing was made, locked or loaded.
  NeedsEraseConfirmation,
};

// Makes the profile's database ready. Runs that change the database hold its
// lock file exclusively, readers share it. In create_database mode nothing is
// loaded and nothing erased: the import builds the new database beside the
// old one. With confirm_before_erasing, such a run whose database exists
// stops before anything is made and returns NeedsEraseConfirmation (a
// browser's request shows the wizard's confirmation page, whose POST with the
// administrator password and the form's token goes on to the build). In any
// other mode the database is loaded. Raises {ERROR_NO_DATABASE_FIELDS} for a profile without database
// fields and {ERROR_DATABASE_IS_FILE} ({ERROR_DATABASE_IS_FILE_CREATE} when
// creating) when the database folder's path is a file, before anything is made.
// position is where the run's wizard is: the settings derived first
// (apply_track_individual_hosts) leave the log fields to a wizard's pages.
[[nodiscard]] DatabaseConnection connect_profile_database(thread_struct* ctx,
                                                          bool confirm_before_erasing,
                                                          const WizardPosition& position);
