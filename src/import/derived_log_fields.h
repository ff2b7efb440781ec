// The derive handler of log entries: a derived log field's slot is matched to
// its deriver by the roles of the profile's fields (FieldRoles) and the value
// computed from the entry's source fields, stored in the entry and shown on the
// log-parsing debug category. Installed once at start-up; uses only the entry,
// the thread's buffers and read-only globals (roles, texts, lists under their
// own locks).
#pragma once

struct LogEntry;
struct thread_struct;

// Fills slot of the entry: by its deriver when it is a derived field, else
// from the line. Errors of a source field or of a list propagate; the slot
// stays unset.
void derive_log_field(LogEntry* entry, thread_struct* ctx, int slot);

// Installs derive_log_field as the entries' derive handler (start-up only).
void install_derived_log_fields();
// Before the log filters run: the screen query of the entry, from its page
// ("/log_analysis_screen_info.gif?...") or its cs-uri-query field.
void find_screen_query(LogEntry* entry, thread_struct* ctx);
