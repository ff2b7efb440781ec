// profile_names: the one test of a profile name that comes from outside (a
// request, a form) and the one join that turns it into a path inside Configs
// or TempConfigs of LogAnalysisInfo. Every page that names a profile goes
// through here before the name reaches a path. No shared state.
#pragma once

#include <string_view>

#include "core/sstring.h"

struct thread_struct;

// The longest profile name: with a temporary file's suffix it still fits a
// file name of 255 bytes.
constexpr size_t MAX_PROFILE_NAME_BYTES = 249;

// The lock file, below LogAnalysisInfo, under which an options page reads,
// changes and writes a profile.
constexpr const char* PROFILE_SAVE_LOCK = "Configs/.save.lock";

// Whether name can be a profile's file name that its links reach: not empty,
// at most MAX_PROFILE_NAME_BYTES, no "/" or "\", no "[" or "]" (a name is
// shown through templates, where brackets open a link), no control byte, not
// beginning with "." (so neither "." nor ".." nor a hidden file), neither
// beginning nor ending with a quote (" or ', which a link's word loses) nor
// ending with a blank.
bool is_valid_profile_name(std::string_view name);

// Returns true for a valid name; otherwise raises the first of
// {ERROR_CONFIG_NAME_TOO_LONG} (PARAM1 the limit),
// {ERROR_CONFIG_NAME_CONTAINS_BRACKETS}, {ERROR_CONFIG_NAME_CONTAINS_DIVIDER}
// (PARAM1 "/"), {ERROR_CONFIG_NAME_ENDS_IN_SPACE} and {ERROR_PROFILE_NAME}
// (PARAM1 the name) that applies and
// returns false. Every new profile's name and every name from a request passes
// here.
[[nodiscard]] bool check_profile_name(thread_struct* ctx, std::string_view name);

// Which folder of LogAnalysisInfo a profile lives in.
enum class ProfileFolder { Configs, TempConfigs };

// The path of profile name in folder; empty with {ERROR_PROFILE_NAME} pending
// for a name that check_profile_name refuses.
sstring profile_path(thread_struct* ctx, ProfileFolder folder, std::string_view name);

// A profile read from the file profile (a name or a path) whose text sets no
// config_name is known by its file name, so that its action finds its
// database folder and its permissions apply. False with an error pending.
[[nodiscard]] bool name_profile_after_its_file(thread_struct* ctx, const sstring& profile);
