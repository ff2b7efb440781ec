// option_value_checks: the options whose value is read as something more
// than text (a list of field limits, a regular expression) are read so when a
// form saves them, so that a value that would break every report or import
// is refused then, with the option's label and tab, instead of being saved.
// Works on the request's own records; no shared state.
#pragma once

struct thread_struct;

// Reads the value of each such option of category (an options-page tab) as
// its users read it; on the first that cannot be read, {ERROR_OPTION_VALUE_REFUSED}
// pending with the option's label, its tab and what is wrong.
void check_option_values(thread_struct* ctx, int category);
