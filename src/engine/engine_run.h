// engine_run: EngineRun, the state of one unit of work that only the engine
// reads: the words a web request runs as configuration text, what the steps
// of the run's action report back to it (the rendered view, the images of a
// mailed one), the debug file and the main thread's handle. Hangs on its
// globals record (made and freed with it by the handlers install_engine_run
// installs); one unit of work, one thread, no lock.
#pragma once

#include <ostream>

#include "core/sstring.h"

struct globals_struct;
struct thread_struct;
struct ThreadHandle;
class PageBuffer;

struct EngineRun {
  // A web run: its query words, run as configuration text.
  sstring command_text;
  // The request's words named a report view (the page table's view row).
  bool views_report = false;
  // What the action's steps report back.
  sstring mailed_config_name;  // config_name of a send_view_by_email run
  sstring html_output_folder;  // where static pages were generated
  int last_temp_cleanup = 0;   // when this record last cleaned temporary folders
  PageBuffer* view_page_buffer = nullptr;  // the rendered view (owned) until the next one
  sstring generated_image_path;            // the GIF a view rendered with generate_image on
  PageBuffer* mail_image_parts = nullptr;  // image parts of the view being mailed; not owned
  std::ostream* debug_file = nullptr;         // owned; the "debug" first argument's file
  ThreadHandle* main_thread_handle = nullptr;  // owned; main run only
  bool main_run = false;  // the run engine_main started, not a request or task of it
};

EngineRun& engine_run(thread_struct* ctx);
EngineRun& engine_run(globals_struct* globals);

// Installs the record handlers that give every globals record its EngineRun.
// Start-up only, before the first globals record is made.
void install_engine_run();
