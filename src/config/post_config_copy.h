// post_config_copy: fills the flat runtime options of the configuration record
// (and six database tuning values of its FieldModel) from the option commands,
// and parses the option verbose into the debug mask. Runs on the thread that
// owns the record; no lock. Reads options only through the typed getters.
#pragma once

struct thread_struct;

// Copies every option in the fixed order of its four steps (server, statistics,
// display, date graph) and sets options_current. Stops at the first failing
// getter or an unknown verbose letter with the error pending; members copied
// before it keep their new values and options_current stays as it was.
// log_block_size is raised to 65536 when smaller.
void copy_configuration_to_options(thread_struct* ctx);
void copy_server_options(thread_struct* ctx);
void copy_statistics_options(thread_struct* ctx);
void copy_display_options(thread_struct* ctx);
void copy_date_graph_options(thread_struct* ctx);
