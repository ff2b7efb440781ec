// End-of-run clean-up and the periodic checks of a web server: expired per-run
// folders of TempConfigs and TempImages, the IPC Terminate file and the master
// process. The termination flag is process-wide and atomic; everything else
// touches only the caller's own records and the file system.
#pragma once

struct thread_struct;
struct globals_struct;

// Refreshes the clock; cleans the temporary folders when this globals record
// never did or did more than an hour ago (an error of that is returned pending);
// drops the expired status pages.
// With check_ipc (the web server's periodic thread): a Terminate file in IPC, or
// a master_process_id naming a process that no longer exists, stops the server:
// no new work, every running task is cancelled and given time to unwind, then
// (for Terminate) IPC/Killed is written and the process exits with status 0.
void check_server_termination(thread_struct* ctx, bool check_ipc);

// Deletes the leftovers of killed runs (remove_killed_run_leftovers) and the
// expired run folders of LogAnalysisInfo/TempConfigs, TempLogs and
// PictureOwners, of WebServerRoot's TempImages (where the built-in server's
// pages put their pictures) and of the statistics folder's TempImages, and
// the index entries of the pages removed (remove_expired_page_index).
void remove_temporary_directories(thread_struct* ctx);
// Deletes each subfolder of folder whose name, read as Unix seconds (a name that
// is no number reads as 0), lies more than temporary_files_lifespan seconds in
// the past. A folder that is a symbolic link, or cannot be read, is left alone;
// a subfolder that cannot be deleted is left for a later pass.
void remove_expired_run_folders(thread_struct* ctx, const char* folder);

// Releases what a unit of work holds at its end: the run buffers of its
// configuration record, the pie chart colours and the debug file, and cleans the
// temporary folders for the main context.
void free_run_resources(globals_struct* globals);
