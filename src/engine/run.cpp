// The run sequence and the action e-mails. The subordinate flag is written
// once, before any thread exists.
#include "engine/run.h"

#include <cstring>
#include <string>

#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "engine/do_commands.h"
#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "config/init.h"
#include "config/language_module.h"
#include "config/locate_log_analysis_info.h"
#include "core/errors.h"
#include "engine/run_output.h"
#include "engine/scheduler.h"
#include "engine/view_mail.h"
#include "config/smtp_mail.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "web/response_record.h"

int subordinate_process = 0;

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
