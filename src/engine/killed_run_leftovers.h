// killed_run_leftovers: what a run killed midway leaves below LogAnalysisInfo
// and no later run of another profile would remove: the hidden temporary
// files of profiles being saved (Configs/.<name>.tmp-<pid>-<n>), the folder of
// an export being written (Offline/<name>.exporting) and a database being
// built (Databases/.<name>.rebuild). Never touches what a running process
// still writes: a temporary file only when the process named in it is gone,
// an export's or a build's folder only under that export's or database's own
// lock, taken without waiting. No shared state.
#pragma once

struct thread_struct;

// Removes the leftovers of killed runs; silent (a leftover that cannot be
// removed now is left for a later pass). Errors of memory stay pending.
void remove_killed_run_leftovers(thread_struct* ctx);
