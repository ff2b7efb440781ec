// profile_list: the profiles the engine offers, read from the Configs folder
// of LogAnalysisInfo each time they are asked for. Only the names are read:
// no profile is loaded into the request's options on the way, so listing
// them leaves the request's configuration as it was. No shared state.
#pragma once

#include <vector>

#include "core/sstring.h"

struct thread_struct;

// The profile names in Configs, sorted ignoring letter case: every file whose
// name is a valid profile name, except the program's own files ("BrindlePrefs",
// password and cache files, ...), backups ("~", ".in2", ".IN2" at the end),
// names ending in "hidden" and folders. With the preference
// show_only_remote_user_configurations on, only the profiles whose names
// begin with the request's remote user and "-" (all for the
// administrative_remote_user). Configs is made when missing.
// {ERROR_READ_DIR_CONTENTS} with the folder named when it cannot be read.
std::vector<sstring> list_configuration_profiles(thread_struct* ctx);

// Whether the profile of that name in Configs sets hide_in_user_menu (its last
// value wins): the administrator alone is offered it. A profile that cannot be
// read or cut into tokens is not hidden; no error stays pending.
bool profile_hidden_in_user_menu(thread_struct* ctx, const sstring& name);

// Whether Configs holds any entry at all (the menu entries that need an
// existing profile are shown only then).
bool configs_folder_has_entries(thread_struct* ctx);
