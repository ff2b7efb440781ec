// The run sequence and the run's files: TaskLog lines, the lastoperation file
// and the action e-mails. No lock: every TaskLog line is built in memory and
// appended with one write, so lines of concurrent threads stay whole. A field
// never carries a raw line break or TAB, so one event is always one line of
// the same columns. The
// subordinate flag is written once, before any thread exists.
#include "engine/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "config/config_text.h"
#include "engine/do_commands.h"
#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "config/init.h"
#include "config/language_module.h"
#include "config/locate_log_analysis_info.h"
#include "core/make_directory.h"
#include "core/errors.h"
#include "engine/run_output.h"
#include "engine/scheduler.h"
#include "engine/view_mail.h"
#include "config/smtp_mail.h"
#include "database/post_config.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "web/html_writer.h"
#include "web/response_record.h"

int subordinate_process = 0;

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

void run_program(thread_struct* ctx, int argc, char** argv) {
  globals_struct* g = ctx->globals;
  init_program(ctx);
  PROPAGATE(ctx);
  // The name of the run until the dispatcher takes the option's own.
  ctx->config->config_name = "cmdlineconfig";
  locate_log_analysis_info(ctx, false);
  PROPAGATE(ctx);
  g->run_output_stream = open_run_output(ctx);
  PROPAGATE(ctx);
  g->argument_count = argc;
  g->argument_vector = argv;
  response_record(g).posted_parameter_count = 0;
  // Never in a web request, whose arguments may be the words of its query.
  if (!response_record(g).browser_mode && argc == 2 && strcmp(argv[1], "-scheduler") == 0) {
    // Due actions run one after the other in this thread.
    ctx->run_tasks_inline = 1;
    run_due_scheduled_items(ctx);
    PROPAGATE(ctx);
    return;
  }
  run_dispatcher(ctx);
  PROPAGATE(ctx);
}

void write_last_operation(thread_struct* ctx, const char* description) {
  config_struct* config = ctx->config;
  derive_server_paths(ctx);
  PROPAGATE(ctx);
  sstring databases = get_log_analysis_info_dir() + "Databases";
  make_directory(ctx, databases.c_str(), true, config->log_analysis_info_directory_permissions);
  PROPAGATE(ctx);
  make_directory(ctx, config->database_directory.c_str(), true,
                 config->database_directory_permissions);
  PROPAGATE(ctx);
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
}

namespace {

// The mail of an action to actions_email_address: subject and body expanded
// from the keys, with PARAM1 the action and PARAM2 the profile.
void send_action_mail(thread_struct* ctx, const char* subject_key, const char* body_key,
                      bool with_error) {
  config_struct* config = ctx->config;
  set_language_variable(ctx, "PARAM1", config->configuration_mode);
  set_language_variable(ctx, "PARAM2", config->config_name);
  PROPAGATE(ctx);
  // A profile name must not start a header line of its own.
  std::string subject = mail_header_text(ctx, expand_text(ctx, subject_key));
  PROPAGATE(ctx);
  sstring body(expand_text(ctx, body_key));
  PROPAGATE(ctx);
  sstring message = sstring("Subject: ") + subject.c_str();
  if (with_error)
    message += sstring("\r\n\r\n") + body + "\r\n\r\n" + ctx->error_message + "\r\n\r\n" +
               ctx->error_trace + "\r\n\r\n";
  else
    message += sstring("\n\n") + body + "\n";

  sstring older_placeholder =
      sstring("someone@") + get_language_text(ctx, "PRODUCT_EXECUTABLE_DOCS") + ".com";
  PROPAGATE(ctx);
  if (config->smtp_server_hostname.empty()) {
    RAISE_ERROR(ctx, "{ERROR_NO_SMTP_SERVER_ACTION}", config->actions_email_address.c_str());
    return;
  }
  if (config->return_address.empty() || config->return_address == PLACEHOLDER_EMAIL_ADDRESS ||
      config->return_address == older_placeholder) {
    RAISE_ERROR(ctx, "{ERROR_NO_RETURN_ADDRESS_FOR_ACTION}", config->actions_email_address.c_str());
    return;
  }
  send_smtp_mail(ctx, config->actions_email_address.c_str(), message.c_str());
  PROPAGATE(ctx);
}

}  // namespace

void send_action_email(thread_struct* ctx) {
  send_action_mail(ctx, "{ACTION_EMAIL_SUBJECT}", "{ACTION_EMAIL_CONTENTS}", false);
  PROPAGATE(ctx);
}

void send_action_error_email(thread_struct* ctx) {
  if (ctx->config->action == ConfigAction::ViewStatistics) return;
  send_action_mail(ctx, "{ACTION_ERROR_EMAIL_SUBJECT}", "{ACTION_ERROR_EMAIL_CONTENTS}", true);
  PROPAGATE(ctx);
}
