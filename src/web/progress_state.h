// progress_state: ProgressState, how far the task of one unit of work has got
// and what its progress displays have shown: the labels, value and maximum of
// the current step, the speed figures of the previous display, and the task's
// status page while it is written. Hangs on its globals record (made and freed
// with it by the handlers install_progress_state installs); displays change it
// under progress_lock.
#pragma once

#include "core/sstring.h"

struct globals_struct;
struct thread_struct;

struct ProgressState {
  sstring progress_label;
  sstring progress_sublabel;
  sstring progress_previous_label;  // last label shown inline
  double progress_value = 0;
  double progress_maximum = 0;  // 0 or less: unknown
  int step_start_time = 0;
  int last_progress_display_time = 0;
  int speed_snapshot_elapsed = 0;  // values at the previous display
  int speed_snapshot_entries = 0;
  double speed_snapshot_bytes = 0;
  int progress_thread_mode = 0;  // only progress_thread_context displays
  thread_struct* progress_thread_context = nullptr;
  int status_page_written = 0;
  int refreshing_page_sent = 0;     // the browser now follows the status page
  int inline_progress_started = 0;  // an inline display began the page
  int view_output_active = 0;       // a view is being rendered and sent
  bool console_line_open = false;   // a console line ended by "\r" only
};

ProgressState& progress_state(thread_struct* ctx);
ProgressState& progress_state(globals_struct* globals);

// Installs the record handlers that give every globals record its
// ProgressState. Start-up only, before the first globals record is made.
void install_progress_state();
