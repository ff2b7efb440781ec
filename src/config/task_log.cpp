// task_log: see task_log.h. A field never carries a raw line break or TAB,
// so one event is always one line of the same columns.
#include "config/task_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "config/config_text.h"
#include "core/process_record.h"
#include "core/sstring.h"
#include "core/utilities.h"

// A TaskLog field: "-" when empty, else cut to MAX_LOGGED_TEXT and written as
// one token of configuration text (line breaks and TABs as %0A / %0D / %09, so
// a message or a client host never splits the line or adds a column).
static void append_field(sstring& line, const char* value) {
  if (value[0] == 0) {
    line += "-\t";
    return;
  }
  std::string text;
  append_config_token(text, cut_for_log(value));
  text += '\t';
  line += text.c_str();
}

void append_task_log(thread_struct* ctx, const char* event, const char* field1,
                     const char* field2, const char* field3, const char* field4,
                     const char* field5, const char* field6) {
  if (process_record().log_analysis_info_sealed) return;
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[64];
  strftime(stamp, sizeof stamp, "%Y/%m/%d\t%H:%M:%S\t", &local);
  sstring line(stamp);
  for (const char* field : {event, field1, field2, field3, field4, field5, field6})
    append_field(line, field);
  line += "\n";

  sstring path = get_log_analysis_info_dir() + "TaskLog";
  // A new log gets default_permissions exactly; the umask is left alone. One
  // append-mode write keeps concurrent lines whole.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0)
    fchmod(fd, mode_t(default_file_permissions(ctx) & 07777));
  else
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t written = write(fd, line.c_str(), size_t(line.size()));
  (void)written;  // the task log is best effort by design
  close(fd);
}
