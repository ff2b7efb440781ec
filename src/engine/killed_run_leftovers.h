// killed_run_leftovers: what a run killed midway leaves behind and no later
// run of another profile would remove: the hidden temporary files of profiles
// and bookmarks being saved (Configs/.<name>.tmp-<pid>-<n>, the same in
// Bookmarks), a profile being deleted (Configs/.<name>.del and its database
// folder, admin/profile_deletion), the folder of an export being
// written (<export folder>.exporting, Offline/<name>.exporting by default)
// and a database being built (.<name>.rebuild beside the database folder,
// in Databases/ by default). Export and database folders a profile sets
// elsewhere (generate_html_to_directory, database_directory: absolute paths
// as the files in Configs hold them) are swept as well. Never touches what a running process
// still writes: a temporary file only when the process named in it is gone,
// an export's or a build's folder only under that export's or database's own
// lock, taken without waiting. No shared state.
#pragma once

struct thread_struct;

// Removes the leftovers of killed runs; silent (a leftover that cannot be
// removed now is left for a later pass). Errors of memory stay pending.
void remove_killed_run_leftovers(thread_struct* ctx);
