// The database settings of a globals record: made and freed with it.
#include "config/database_settings.h"

#include "core/globals_struct.h"
#include "core/thread_struct.h"

// The leading word is the key that set_saved_state_value compares, so the two must change
// together. An empty list still gives a line, with nothing between the quotes.
sstring format_processed_filenames(const DatabaseSettings& settings) {
  return sstring("processed_filenames \"") + settings.processed_filenames + "\"\n";
}

// Other keys are ignored without raising an error.
void set_saved_state_value(DatabaseSettings& settings, thread_struct*, const sstring& key,
                           const sstring& value) {
  if (key == "processed_filenames") settings.processed_filenames = value;
}

static void make_database_settings(globals_struct* globals) {
  globals->database_settings = new DatabaseSettings;
}

// Clearing the pointer makes database_settings_of return null afterwards instead of a freed
// record; deleting a null pointer does nothing.
static void release_database_settings(globals_struct* globals) {
  delete database_settings_of(globals);
  globals->database_settings = nullptr;
}

void install_database_settings() {
  install_globals_record_handlers({make_database_settings, release_database_settings});
}

// The globals record owns the result, so callers must not delete it.
DatabaseSettings* database_settings_of(thread_struct* ctx) { return ctx->globals->database_settings; }
DatabaseSettings* database_settings_of(globals_struct* globals) { return globals->database_settings; }
