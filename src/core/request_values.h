// request_values: what code of any layer reads of its unit of work's request
// without the globals record: the form values (kept by the web layer's request
// record, found through the reader it installs) and the script name.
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

