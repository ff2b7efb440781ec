// last_operation: what a profile's database last had done to it, as the
// lastoperation file of its folder (one line of HTML the profile's pages
// show) and a RESULT line of the TaskLog. Below the pages and the actions,
// so the action that changed the database and the wizard that created the
// profile write it alike.
#pragma once

struct thread_struct;

// Writes "<b>date:</b> description" (no line end; description is an expanded
// language text of this program) as the lastoperation file of the profile's
// database folder (config->database_directory, derived by the caller:
// derive_server_paths) and appends a RESULT line to the TaskLog. False with
// the error pending when the database folders cannot be made; a file that
// cannot be written is skipped silently.
[[nodiscard]] bool write_last_operation(thread_struct* ctx, const char* description);
