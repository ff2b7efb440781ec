// format_description: format description strings, printf-like patterns of "%"
// codes from which a profile's log fields, parsing expression and date and
// time formats are built: log_format_description_string (letter codes for
// proxy and web-server fields) and apache_log_format_description_string (the
// Apache LogFormat notation). Works on the calling context's configuration
// record and field model; no lock. The whole result is built aside first, so
// a description that fails leaves the profile exactly as it was.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The profile's log fields become those of description (all read by the
// groups of the new parsing expression, in code order), log_date_format,
// log_time_format and log_file_format_regular_expression are set, derived
// fields made, database fields whose log field is gone deleted with their
// cross-reference group places. An unknown code raises
// {ERROR_UNRECOGNIZED_FORMAT_CODE} (PARAM1 the code) and changes nothing.
void apply_log_format_description(thread_struct* ctx, const sstring& description);
void apply_apache_log_format_description(thread_struct* ctx, const sstring& description);
// Applies the profile's log_format_description_string and then its
// apache_log_format_description_string, each only when it is not empty; the
// import runs it before the first line, the setup wizard after it applied a
// plug-in.
void apply_log_format_descriptions(thread_struct* ctx);
