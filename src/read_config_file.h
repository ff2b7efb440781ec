// read_config_file: the configuration language (tokenizer and interpreter) and
// the table of obsolete option names.
#pragma once

#include "config_types.h"

struct thread_struct;

// Runs an obsolete option named at position (its values converted or dropped);
// true with position on its last value token when the name is known, false with
// position unchanged when it is not, false with the error pending when a
// converted text fails. Never reads beyond end.
bool convert_obsolete_config_command(thread_struct* ctx, ConfigTokenPosition& position,
                                     ConfigTokenPosition end);
