// config_action: the actions a run performs, named by the option configuration_mode.
// Owns the one table of action names and every spelling a user may give for each.
// No state, no lock. Must not run configuration text or raise errors: callers
// decide what an unknown spelling means.
#pragma once

#include <string_view>

enum class ConfigAction : unsigned char {
  None,  // configuration_mode is empty: no action, only what the run's words ask for
  CreateDatabase,
  UpdateDatabase,
  ExpireDatabase,
  Convert61Database,
  ViewStatistics,
  GenerateHtmlFiles,
  SendViewByEmail,
  ExportViewTable,
  Unknown,  // a spelling no action has
};

// The action a configuration_mode text names (exact, case-sensitive), Unknown
// for any other text, None for the empty text.
ConfigAction find_config_action(std::string_view text);

// How an action is spelled where it is stored: its canonical name, or the short
// spelling of a report link's words ("vs", "cd", ...).
enum class ActionSpelling : unsigned char { Name, Short };

// The canonical name of action, or its shortest spelling ("" for None and
// Unknown); a static text.
const char* config_action_name(ConfigAction action,
                               ActionSpelling spelling = ActionSpelling::Name);
