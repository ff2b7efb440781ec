// Creating folders one level at a time with configured permissions. The
// file-creation mask is process-wide state: it is set for the one mkdir() and
// then set back from the option default_permissions.
#pragma once

struct thread_struct;

// Sets the file-creation mask to 0777 minus permissions; returns the old mask.
unsigned set_umask_for_permissions(thread_struct* ctx, unsigned permissions);
// Creates the last level of path (one trailing "/" ignored) with permissions;
// true when it exists afterwards (a file of that name counts). With
// report_errors a failure raises {ERROR_CREATE_DIRECTORY} (PARAM1 = path).
bool make_directory(thread_struct* ctx, const char* path, bool report_errors, int permissions);
