// log_field_list: the log_field_info (lfi) list section of configuration texts:
// the writer and the reader of a profile's log-field list. Works on the calling
// context's configuration record (one thread); no lock. A read list is
// completed here with the derived log fields, which belong to the database
// layer; the fields themselves are config/log_field_info's.
#pragma once

#include "config/config_types.h"
#include "core/sstring.h"

struct thread_struct;

// The lfi section: "lfi" (short form) or "log_field_info", "standard", one line
// per field read from the log (derived and visitor-id fields left out), and
// "field_end" without a line end. Empty with {ERROR_FIELD_NAMED_FIELD_END}
// pending when a field is named "field_end".
sstring write_log_field_list(thread_struct* ctx, int short_form);
// Reads one log_field_info command starting at position (on its name), in the
// standard form or the older numbered one; see docs/configuration_files.md.
// Not applied (only checked) in modes 3, 4 and 6.
void read_log_field_list(thread_struct* ctx, ConfigCommand* command,
                         ConfigTokenPosition& position, const char* source_description,
                         ConfigTokenPosition end, ConfigMode mode);
