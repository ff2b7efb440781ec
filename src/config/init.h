// init: the one-time initialisation of a unit of work's records (the option
// registry, the built-in default configuration and the preferences), and the
// start-up wiring of the list sections whose modules this build lacks. Changes
// only the calling context's records; the section table is set once, before
// any thread runs configuration text.
#pragma once

struct thread_struct;

// Gives every list section (lf, lpf, dfi, crg, lsu, lfi, vi) a reader for as
// long as its own module does not install one: in the built-in defaults and
// the preferences (mode 6) the section is consumed and the list stays empty;
// anywhere else it is refused with {ERROR_CONFIG_SECTION_UNAVAILABLE}. Modules
// that own a list install their readers after this.
void install_absent_section_readers();
// Whether the list section short_name has a reader of its own (not only the
// stand-in of install_absent_section_readers).
bool config_section_has_reader(const char* short_name);

// Registers every option, runs the built-in defaults, refuses a CGI run whose
// LogAnalysisInfo folder the web server may hand out (served_info_folder) and
// reads the preferences, then marks ctx's globals record initialised. A second call on the same record
// raises {ERROR_INTERNAL_MISC}; any other failure stays pending with its trace.
void init_program(thread_struct* ctx);
