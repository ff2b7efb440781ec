// database_progress: the progress display of long database operations
// (expiry, conversion, a wait for another run's lock), reached through handlers the engine installs at
// start-up, because the display lives in a layer this one may not include.
// The handler table is written once before any thread runs and only read
// afterwards; no lock. Without installed handlers nothing is shown.
#pragma once

struct thread_struct;

struct DatabaseProgressHandlers {
  void (*start)(thread_struct* ctx, const char* label, double maximum) = nullptr;
  // May leave an error pending ("Cancelled thread").
  void (*update)(thread_struct* ctx, double value) = nullptr;
  void (*finish)(thread_struct* ctx) = nullptr;
  // Shows that the run waits (label) without ending the step under way; as
  // throttled as update. May leave an error pending ("Cancelled thread").
  void (*waiting)(thread_struct* ctx, const char* label) = nullptr;
  // The wait waiting showed is over: what the run writes next begins a line
  // of its own.
  void (*waited)(thread_struct* ctx) = nullptr;
};

// Start-up only.
void install_database_progress_handlers(const DatabaseProgressHandlers& handlers);
const DatabaseProgressHandlers& installed_database_progress_handlers();

void database_progress_start(thread_struct* ctx, const char* label, double maximum);
// false with the error pending when the operation was cancelled.
bool database_progress_update(thread_struct* ctx, double value);
void database_progress_finish(thread_struct* ctx);
// false with the error pending when the run was cancelled.
bool database_progress_waiting(thread_struct* ctx, const char* label);
void database_progress_waited(thread_struct* ctx);
