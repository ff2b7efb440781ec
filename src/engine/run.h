// The run sequence of a command-line or CGI run, and the run's files: the
// TaskLog of LogAnalysisInfo (one tab-separated line per event, layout in
// docs/run_files.md), the lastoperation file of a database and the action
// e-mails. TaskLog lines are written from several threads without a lock: each
// line goes out with a single append-mode write so lines stay whole.
#pragma once

struct thread_struct;

// Set once by engine_main when the first argument was "subordinate" (never in
// a web request): this process is a web server started and watched by another
// process.
extern int subordinate_process;

// One command-line or CGI run: initialisation, then one pass of the scheduler
// (the single argument -scheduler, outside a web request) or the action
// dispatcher. Leaves a pending
// error with its trace.
void run_program(thread_struct* ctx, int argc, char** argv);

// Appends "<date>\t<time>\t<event>\t<f1>\t...\t<f6>\t\n"; empty fields are
// written as "-", others in configuration-language quoting. Silent: a TaskLog
// that cannot be opened is skipped.
void append_task_log(thread_struct* ctx, const char* event, const char* field1,
                     const char* field2, const char* field3, const char* field4,
                     const char* field5, const char* field6);
// Mails ctx's error (message and trace) to actions_email_address, except for
// view_statistics runs. Errors follow the error convention.
void send_action_error_email(thread_struct* ctx);
// Mails the end of the action to actions_email_address.
// {ERROR_NO_SMTP_SERVER_ACTION} or {ERROR_NO_RETURN_ADDRESS_FOR_ACTION} before
// any connection when the mail cannot be sent.
void send_action_email(thread_struct* ctx);
// Writes "<b>date:</b> description" (no line end) as the lastoperation file of
// the profile's database and appends a RESULT line to the TaskLog. A failure to
// create the database folders is pending; a file that cannot be written is
// skipped silently.
void write_last_operation(thread_struct* ctx, const char* description);
