// option_changes: a save of an options form changes only the options that
// form changed. The form carries, for each option it shows, a digest of the
// value it showed; the save keeps every option whose posted value is still
// the shown one as the profile has it now, so that two people saving
// different options of one profile at the same time both keep their change,
// and refuses an option that someone else changed since the form was shown
// instead of overwriting it. Works on the request's own records; the caller
// reads the profile and writes it under one lock.
#pragma once

#include <functional>
#include <vector>

struct thread_struct;
class ConfigCommand;

// The hidden field of an options form: "key=digest " for each option shown.
inline constexpr char SHOWN_VALUES_FIELD[] = "cgionly_shown";

// Writes the hidden field SHOWN_VALUES_FIELD for commands as they are now.
// Error pending on failure.
void write_shown_values_field(thread_struct* ctx, const std::vector<ConfigCommand*>& commands);

// The options of a form as the configuration holds them now.
using CommandList = std::function<std::vector<ConfigCommand*>()>;

// Runs apply (which stores the posted values of the options list_commands
// gives in ctx's configuration), then puts back the value each option had
// before it when the form did not change that option. An option the form
// changed whose value is no longer the one the form showed (someone changed
// it meanwhile) raises {ERROR_OPTION_CHANGED_MEANWHILE} naming it, with the
// answer's status 409; the caller then writes nothing. Without the field in
// the request (a form that shows no values), apply alone.
void apply_changed_options(thread_struct* ctx, const CommandList& list_commands,
                           const std::function<void()>& apply);
