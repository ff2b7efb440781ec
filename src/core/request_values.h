// request_values: what code of any layer reads of its unit of work's request
// and response without the globals record: the form values and the response
// mode (kept by the web layer's request and response records, found through
// the readers it installs) and the script name.
#pragma once

#include "core/sstring.h"

struct globals_struct;
struct thread_struct;

// The value of a form parameter of ctx's request, "" when absent. Form values
// live in the web layer's request record: its reader, installed at start-up,
// finds them; before one is installed every parameter is absent.
sstring get_cgi_parameter(thread_struct* ctx, const char* name);
using FormValueReader = const sstring* (*)(globals_struct* globals, const char* name);
void install_form_value_reader(FormValueReader reader);
FormValueReader installed_form_value_reader();

// The program's name as used in URLs and form actions: program_name, without
// ".exe" in web-server mode; computed once per globals record.
const char* script_name(thread_struct* ctx);


// The flags of the unit of work's response that code below the web layer acts
// on, as the web layer's response record holds them.
struct ResponseMode {
  bool browser = false;         // the unit of work answers a browser
  bool live = true;             // pages go to a browser
  bool web_server = false;      // output goes to the built-in server's connection
  bool server_request = false;  // a request of the built-in web server
};
// ctx's response mode; before a reader is installed, a command-line run whose
// pages are live.
ResponseMode response_mode(thread_struct* ctx);
using ResponseModeReader = ResponseMode (*)(const globals_struct* globals);
void install_response_mode_reader(ResponseModeReader reader);
