// Progress of long operations and the pages that show it: the console line of a
// command-line run, inline fragments of a CGI page, pushed pages for old
// Netscape browsers, and the self-refreshing status pages of background tasks in
// the built-in web server, kept in the process record's status-page store
// and served by task id. Displays are serialised by progress_lock.
#pragma once

#include "core/sstring.h"

struct thread_struct;
struct globals_struct;

// Begins a step: label, maximum (0 or less: unknown) and value 0.
void start_progress(thread_struct* ctx, const char* label, double maximum);
// Reports progress (value -1: no new value, display only). Applies the CPU limit
// and displays at most once per progress_page_interval. A cancelled thread (its
// Cancel button, or a stopping server) gets the "Cancelled thread" error here.
void update_progress(thread_struct* ctx, double value);
// The last console line at 100% on the command line; nothing in a browser run.
void finish_progress(thread_struct* ctx);
// Shows that the run waits (label, of unknown length) as update_progress shows
// a step, throttled alike; the step under way keeps its label, maximum and
// value. "Cancelled thread" as update_progress.
void show_waiting(thread_struct* ctx, const char* label);
// After a wait show_waiting showed: ends the console line it left open, so
// that what the run prints next (its totals, a report) is not written over it.
void end_waiting(thread_struct* ctx);

// One display of task's progress for the run of ctx: console line, inline
// fragment or status page (reloading itself when refreshing). task_thread, when
// given, gets a Cancel button.
void write_status_page(thread_struct* ctx, globals_struct* task, thread_struct* task_thread,
                       double value, bool refreshing);
// Answers a request whose show_configuration_status names a task ("__id_<id>")
// or a profile. A browser gets a task's page only when it comes from the
// administrator or from the login session that started the task; anyone else
// gets the answer of an unknown id.
void serve_status_page(thread_struct* ctx);
// Cancels the task running in the thread context whose thread_id is target_id
// and answers with the "Operation Cancelled" page, or "Thread Does Not Exist"
// when there is no such context or the browser's requester is neither the
// administrator nor the login session that started the task. Ends the run
// with NO_ERROR_EXIT.
void cancel_background_task(thread_struct* ctx, unsigned long target_id);
// Raises message as the context's pending error, traced at this file.
void raise_progress_error(thread_struct* ctx, const char* message);

// The clock of update_progress and its CPU limit: the time in seconds since 1970
// and a pause. The engine runs on the system's; tests install one they move
// themselves.
struct ProgressClock {
  int (*now)();
  void (*sleep)(int milliseconds);
};
// Installs clock (null members: the system's) and returns the one it replaces.
// Only while no task runs: the clock is read by every thread without a lock.
ProgressClock install_progress_clock(ProgressClock clock);
// For tests of the displays through the real program: with the environment
// variable BRINDLE_TEST_STEPPING_PROGRESS_CLOCK set, installs a clock whose
// every reading is one second after the one before, so that each update
// shows its display however quickly the operation runs. At start-up only.
void install_progress_clock_from_environment();

// Drops the stored status pages of tasks that ended more than ten minutes ago,
// and empty entries left by lookups of unknown ids, so the store stays bounded.
void expire_status_pages(thread_struct* ctx);
