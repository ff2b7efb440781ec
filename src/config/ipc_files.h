// The files of LogAnalysisInfo/IPC, shared with the process that launched the
// engine (Errors, Terminate, Killed ...). Each is one text and a line end,
// replaced whole through a temporary name (not synced to the disk: they only
// matter to running processes) or appended to. No lock: a replaced file is
// renamed in whole, so concurrent writers of one name leave one of their
// texts.
#pragma once

struct thread_struct;

// Files LogAnalysisInfo/IPC/<name>, each one text and a line end.
bool ipc_file_exists(thread_struct* ctx, const char* name);
void delete_ipc_file(const char* name);
// Writes text + "\n", appended or as the new content (a file that holds it
// already is left as it is); an unwritable file raises
// {ERROR_WRITE_FILE} unless quiet. An append goes out in one append-mode write
// with every line cut to MAX_LOGGED_TEXT; it never follows a symbolic link, and
// a file it creates gets default_file_permissions. Into a sealed
// LogAnalysisInfo folder (ProcessRecord::log_analysis_info_sealed) nothing is
// written, and the call succeeds.
bool write_ipc_file(thread_struct* ctx, const char* name, const char* text, bool append,
                    bool quiet);
