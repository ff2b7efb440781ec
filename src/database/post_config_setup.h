// post_config_setup: the derived log fields of a profile (search phrase, web
// browser, date/time, hour of day ...) made from the fields its log format
// reads, and the role indices of the standard log and database fields that the
// globals record keeps for the rest of the engine. Runs on the thread that owns
// the configuration record and its field model; no lock of its own.
#pragma once

struct thread_struct;

// Appends the derived log fields the log fields call for (or sets them again
// when they exist) and records every log-field role and date_time_derived.
// Stops at the first error ({ERROR_UNKNOWN_LOG_FIELD_TYPE} for a type outside
// the thirteen, or a language-module failure); what was made before stays.
void create_derived_log_fields(thread_struct* ctx);
// Records which database field is built from which log-field role (a later
// field of a role replaces an earlier one) and has_session_fields; forgets the
// database fields' cached log-field indices. Raises nothing.
void map_standard_database_fields(thread_struct* ctx);
