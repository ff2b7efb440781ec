// database_writer: the life of a profile's database folder as a whole: the
// segment tables of every cross-reference group, loading, the config and info
// files, the writer threads that merge the feeding threads' buffer files into
// the segments (several segments at once, one thread per segment), the final
// write, the item tables and hierarchy files, erasing, and the rebuild of a
// database into a new folder that replaces the old one only when complete.
// Shared state is the DatabaseWriterState (its mutex, its condition variable);
// writers wait, never spin. Must not leave a half-written database in place.
#pragma once

struct thread_struct;
struct DatabaseWriterState;

// Creates the segment tables of every group (none when they exist).
bool create_database_segments(thread_struct* ctx);
// Frees the segment tables and makes them again.
bool reset_database_segments(thread_struct* ctx);
// Whether the database in the model's folder holds a log entry: a segment of
// its first cross-reference group counts a used entry (only the segments'
// headers are read). False with the error pending when a header cannot be read.
bool database_holds_entries(thread_struct* ctx);

// Loads a connected database: a folder without config holds none yet and is
// left as it is (an empty database in memory); otherwise the config, info,
// item tables and hierarchy files are read.
bool load_database(thread_struct* ctx);
// Reads every database field's item table and subitems file.
bool read_field_tables(thread_struct* ctx);
// The config file: the options that shape the database, in short form.
bool write_database_config(thread_struct* ctx);
bool load_database_config(thread_struct* ctx);
// The info file: the processed log file names.
bool write_database_info(thread_struct* ctx);
bool read_database_info(thread_struct* ctx);
// Writes every field's item table and hierarchy file, then config and info;
// under a rebuild, the new folder then replaces the old one.
bool build_database_indices(thread_struct* ctx);

// The end of feeding: flushes every thread's buffers (rolled up by helper
// threads), then merges every segment's buffer files (with the running writer
// threads, helper writers started for it, and the calling thread) until each
// segment has been written once. consolidation_flag set
// (conversion, expiry) drops entries left empty. item_files_final says that
// the item tables and sub-item lists no longer change (an import's end): a
// rebuild then writes their files beside the merge, and
// build_database_indices leaves them as they are.
bool write_database_files(thread_struct* ctx, int consolidation_flag, bool item_files_final = false);
// One writer step: consolidates one segment that needs it, or waits for work
// (without wait_for_work it returns at once instead: the step a
// single-threaded import takes between blocks of its log). done is set when
// the writer has nothing more to do.
bool write_database_step(thread_struct* ctx, bool& done, bool wait_for_work = true);
// Whether a writer step would find a segment to consolidate now (state's
// mutex held): new buffer files wake the writers only then.
bool writer_has_work(thread_struct* ctx, DatabaseWriterState& state);
// Runs steps until done.
bool write_database_until_done(thread_struct* ctx);
// The body of a writer thread (start: the starting thread's context).
void database_writer_thread_main(void* start);
// Starts count writer threads for ctx's database; they run until the final
// write is done or stop_database_writers.
bool start_database_writers(thread_struct* ctx, int count);
// Tells the writer threads to end (after an error) and waits for them.
void stop_database_writers(thread_struct* ctx);
// Waits for the writer threads; an error of one of them is raised in ctx.
bool join_database_writers(thread_struct* ctx);

// Removes the database's own files and folders (item tables, hierarchies,
// config, info, flock, seendata, lastoperation, the group folders, the raw
// session data and session caches), and the folder when nothing else is left.
bool erase_database(thread_struct* ctx);
