// do_commands: the action dispatcher, the body of every run (a command-line
// action, a CGI request, each request of the built-in web server), and the
// in-memory set-up of a profile's database. Works on the calling unit of work's
// records; the shared stores it reaches (status pages, resident configurations)
// lock themselves.
#pragma once

struct thread_struct;

// Runs one unit of work along the road of a request (serve_request): parse →
// authenticate → query words → posted forms → run options → page or action.
// Reads the run's words, prepares the configuration, writes the Version and
// pid files, then shows the page or performs the action that the run asks
// for, bracketed by BEGIN_TASK and END_TASK lines of the TaskLog. Leaves a pending error (possibly NO_ERROR_EXIT after a page). Ends
// the unit of work: the thread's temporary pools are reset on return, so no
// temporary text from before the call survives it.
void run_dispatcher(thread_struct* ctx);

