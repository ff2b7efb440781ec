// The run's files: TaskLog lines. No lock: every line is built in memory and
// appended with one write, so lines of concurrent threads stay whole. A field
// never carries a raw line break, so one event is always one line.
#include "run.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "config_struct.h"
#include "globals_struct.h"
#include "make_directory.h"
#include "string_ops.h"
#include "thread_struct.h"

// A TaskLog field: "-" when empty, else quoted as configuration text with line
// breaks written %0A / %0D (a message or a client host must not split the line).
static void append_field(thread_struct* ctx, sstring& line, const char* value) {
  if (value[0] == 0) {
    line += "-\t";
    return;
  }
  std::string text;
  for (const char* c = value; *c; c++) {
    if (*c == '\n')
      text += "%0A";
    else if (*c == '\r')
      text += "%0D";
    else
      text += *c;
  }
  // The log is silent: a temporary pool that cannot grow costs the quoting only.
  int was_pending = ctx->error_pending;
  sstring quoted;
  quote_config_value(quoted, ctx, text.c_str());
  ctx->error_pending = was_pending;
  line += quoted.empty() ? sstring(text.c_str()) : quoted;
  line += "\t";
}

void append_task_log(thread_struct* ctx, const char* event, const char* field1,
                     const char* field2, const char* field3, const char* field4,
                     const char* field5, const char* field6) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[64];
  strftime(stamp, sizeof stamp, "%Y/%m/%d\t%H:%M:%S\t", &local);
  sstring line(stamp);
  for (const char* field : {event, field1, field2, field3, field4, field5, field6})
    append_field(ctx, line, field);
  line += "\n";

  unsigned permissions = unsigned(ctx->config->default_permissions);
  set_umask_for_permissions(ctx, permissions);
  sstring path = get_log_analysis_info_dir() + "TaskLog";
  if (FILE* file = fopen(path.c_str(), "a")) {
    fwrite(line.c_str(), 1, size_t(line.size()), file);
    fclose(file);
  }
  set_umask_for_permissions(ctx, permissions);
}
