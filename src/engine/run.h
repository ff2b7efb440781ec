// The run sequence of a command-line or CGI run, and the action e-mails.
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

// Mails ctx's error (message and trace) to actions_email_address, except for
// view_statistics runs. Errors follow the error convention.
void send_action_error_email(thread_struct* ctx);
// Mails the end of the action to actions_email_address.
// {ERROR_NO_SMTP_SERVER_ACTION} or {ERROR_NO_RETURN_ADDRESS_FOR_ACTION} before
// any connection when the mail cannot be sent.
void send_action_email(thread_struct* ctx);
