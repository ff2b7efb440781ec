// last_operation: see last_operation.h.
#include "web/last_operation.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "config/config_struct.h"
#include "config/task_log.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "web/html_writer.h"

bool write_last_operation(thread_struct* ctx, const char* description) {
  config_struct* config = ctx->config;
  sstring databases = get_log_analysis_info_dir() + "Databases";
  make_directory(ctx, databases.c_str(), true, config->log_analysis_info_directory_permissions);
  PROPAGATE(ctx, false);
  make_directory(ctx, config->database_directory.c_str(), true,
                 config->database_directory_permissions);
  PROPAGATE(ctx, false);
  // Cleaned once the folder exists, so that it gets its "/".
  sstring folder;
  clean_pathname(folder, ctx, config->database_directory);
  sstring path = folder + "lastoperation";

  time_t clock = process_clock();
  struct tm local;
  localtime_r(&clock, &local);
  char date[64];
  strftime(date, sizeof date, "%d/%b/%Y %H:%M:%S", &local);
  std::string text =
      html_string(html::raw("<b>"), html::text(date), html::raw(":</b> ")) + description;
  sstring temp_path;
  if (FILE* file = open_replacement_file(ctx, path.c_str(), temp_path,
                                         unsigned(config->database_file_permissions))) {
    // The file is a convenience for the database page: it is written when it
    // can be, its failure is no error of the run, and a crash may lose it.
    bool written = fputs(text.c_str(), file) >= 0;
    if (written)
      (void)finish_scratch_file(file, temp_path, path.c_str());
    else
      abandon_replacement_file(file, temp_path);
  }
  append_task_log(ctx, "RESULT", config->configuration_mode.c_str(), config->config_name.c_str(),
                  ctx->globals->client_host.c_str(), "", "", description);
  return true;
}
