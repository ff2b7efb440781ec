// config_writer: turns the context's option commands back into configuration
// text that, run again, sets every written option to its current values. Used
// for profiles, the preferences file, temporary profiles, bookmarks and the
// uncommented snapshots of the log-format code. Reads the command list of the
// calling thread's configuration record only; takes no lock of its own.
#pragma once

#include <optional>

#include "config/config_action.h"
#include "core/sstring.h"

struct thread_struct;

// The action a written profile stores in place of configuration_mode's, in
// the spelling given.
struct StoredAction {
  ConfigAction action;
  ActionSpelling spelling;
};

// out = the configuration as text, one section per option category in index
// order (obsolete options never). with_comments adds the file header, the
// category banners and a description and "# Format:" line before each option,
// written in its long form; without, every option is one line in its short form.
// include_global_options writes the server-wide categories and every command
// line option (the preferences file), else only cm and sif of those;
// include_temporary_options adds ac and f, include_bookmark_filters adds f.
// stored_action, when given, is written as configuration_mode's value in
// place of the option's. On failure (a language text missing, memory) out is
// unchanged and the error is pending.
void write_config_text(thread_struct* ctx, bool with_comments, bool include_global_options,
                       bool include_temporary_options, bool include_bookmark_filters, sstring& out,
                       std::optional<StoredAction> stored_action = std::nullopt);
