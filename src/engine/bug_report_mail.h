// The bug report of the error page, mailed to the support address through the
// build's support mail server. The form may come from anyone: its reporter
// address goes only into the text of the mail, never into the envelope or a
// header; the envelope sender is the administrator's return_address, or the
// support address itself when none is set. No shared state.
#pragma once

struct thread_struct;

// Mails report_text from the person who gave reporter (possibly empty) to the
// support address through server (host or host:port). The configuration's
// smtp_server_hostname and return_address are used for the dialogue only and
// put back afterwards.
void mail_bug_report(thread_struct* ctx, const char* server, const char* reporter,
                     const char* report_text);

// The form's "send" button: mails the posted report through the build's
// support mail server, writes the confirmation page and ends the run with the
// orderly exit.
void send_bug_report(thread_struct* ctx);
