// read_log_data: one run of the import: checks the profile, opens its log
// source, fills the entry pool, reads every line through the entry stages into
// the database, and ends by writing the database files, the record of
// processed data and the result of the run. The single way log data enters
// the engine. Runs on the calling thread with the calling unit of work's
// records; owns the run's pool, source and accepted-entries file until it
// returns.
#pragma once

struct thread_struct;

// add_to_database: accepted entries go into the database; sample_mode: the
// first lines only, for format detection, nothing written; update_mode: data
// that the record of processed data shows as seen is skipped, and a run that
// accepts nothing ends normally. Errors leave the error pending; a build that
// accepted nothing ends with the all-rejected page and NO_ERROR_EXIT.
void read_log_data(thread_struct* ctx, int add_to_database, int sample_mode, int update_mode);
