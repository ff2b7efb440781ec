// DatabaseSettings: the database values a unit of work takes from its options
// (the tuning values post_config_copy copies) and from the database's info
// file (the processed log file names). Hung on every globals record by the
// record handlers install_database_settings installs; one thread, no lock.
#pragma once

#include "core/sstring.h"

struct globals_struct;
struct thread_struct;

struct DatabaseSettings {
  sstring processed_filenames;   // saved list of processed log file names
  int database_read_cache_size = 0;
  int database_access_chunk_size = 0;
  int num_database_segments = 0;
  double database_write_buffer_size = 0;
  double maximum_session_memory_usage = 0;
  double database_disk_write_buffer_size = 0;
};

// The info-file line saving the processed file names:
// processed_filenames "<list>"\n
sstring format_processed_filenames(const DatabaseSettings& settings);
// Restores a saved value by key; only "processed_filenames" is kept.
void set_saved_state_value(DatabaseSettings& settings, thread_struct* ctx, const sstring& key,
                           const sstring& value);

// Installs the globals-record handlers of DatabaseSettings (start-up only,
// before the first globals record).
void install_database_settings();

// The DatabaseSettings of ctx's (or globals') unit of work; null before its record
// is made.
DatabaseSettings* database_settings_of(thread_struct* ctx);
DatabaseSettings* database_settings_of(globals_struct* globals);
