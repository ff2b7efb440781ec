// Creating folders one level at a time with configured permissions, without
// touching the process-wide file-creation mask.
#pragma once

struct thread_struct;

// Creates the last level of path (one trailing "/" ignored) with permissions;
// true when it exists afterwards (a file of that name counts). With
// report_errors a failure raises {ERROR_CREATE_DIRECTORY} (PARAM1 = path,
// PARAM2 = the reason).
bool make_directory(thread_struct* ctx, const char* path, bool report_errors, int permissions);
