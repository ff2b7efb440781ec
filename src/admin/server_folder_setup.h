// server_folder_setup: the statistics server folder of a CGI installation
// (statistics_server_directory, with its URL statistics_server_url), where
// the pages' images go. While it is unset, the administrator gets the setup
// wizard that asks for it; the submitted folder and URL go into the
// preferences file. The built-in web server serves its images itself and
// needs none. No state outside the request's own records.
#pragma once

struct thread_struct;

// For a CGI request: applies a submitted server-folder page (flow
// chooseserverdir, page sd) and moves the wizard on, for the administrator
// only (anyone else gets the login page); or, for a request of the
// administrator while the folder is unset, starts the wizard. Both answer
// the request (NO_ERROR_EXIT pending); other requests go on.
// The posted values reach the configuration text each as one token, so a
// value can never set another option. Does nothing for the built-in web
// server, the command line, or while the path browser is open for the folder.
void choose_server_directory(thread_struct* ctx);

// The body of the wizard page that asks for the folder and its URL.
void write_server_folder_page(thread_struct* ctx);
// The body of the page after it, which names the folder and URL chosen.
void write_server_folder_check_page(thread_struct* ctx);
