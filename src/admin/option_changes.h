// option_changes: a save of a form changes only what that form changed. The
// form carries, for each option or list row it shows, a digest of the value it
// showed; the save keeps every option or row whose posted value is still the
// shown one as the profile has it now, so that two people saving different
// options or rows of one profile at the same time both keep their change, and
// refuses one that someone else changed since the form was shown instead of
// overwriting it. Works on the request's own records; the caller reads the
// profile and writes it under one lock (PROFILE_SAVE_LOCK).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct thread_struct;
class ConfigCommand;

// The hidden field of an options form: "key=digest " for each option shown.
inline constexpr char SHOWN_VALUES_FIELD[] = "cgionly_shown";

// What a form shows, one entry per option or row: its key (no blank, no
// "=") and its whole value as text.
using ShownTexts = std::vector<std::pair<std::string, std::string>>;
// key -> digest, as a form posted them back.
using ShownDigests = std::map<std::string, std::string>;

// The digest a form carries for text: keyed with the requester's form token,
// so that a page never carries a plain digest of a secret value.
std::string shown_digest(thread_struct* ctx, const std::string& text);

// Writes the hidden field name holding the digest of each entry's text.
void write_shown_field(thread_struct* ctx, const char* name, const ShownTexts& entries);

// The digests of the hidden field name as posted; false when the request has
// no such field (a form that shows no values).
bool read_shown_field(thread_struct* ctx, const char* name, ShownDigests& shown);

// What a save does with one entry the form showed.
enum class ShownEntryChange { Keep, Apply, Refuse };
// now: the entry as the profile holds it now; posted: as the form would set
// it; seen: its digest as shown (null when the form did not show it). Keep
// what is there when the form did not show or change it; refuse when the
// form changed it and someone else changed it since it was shown.
ShownEntryChange shown_entry_change(thread_struct* ctx, const std::string& now,
                                    const std::string& posted, const std::string* seen);

// Raises error_key naming what, with the answer's status 409.
void refuse_changed_meanwhile(thread_struct* ctx, const char* error_key, const std::string& what);

// Writes the hidden field SHOWN_VALUES_FIELD for commands as they are now.
// Error pending on failure.
void write_shown_values_field(thread_struct* ctx, const std::vector<ConfigCommand*>& commands);

// The options of a form as the configuration holds them now.
using CommandList = std::function<std::vector<ConfigCommand*>()>;

// Runs apply (which stores the posted values of the options list_commands
// gives in ctx's configuration), then stores again the value each option had
// before it when the form did not change that option. An option the form
// changed whose value is no longer the one the form showed (someone changed
// it meanwhile) raises {ERROR_OPTION_CHANGED_MEANWHILE} naming it, with the
// answer's status 409; the caller then writes nothing. Without the field in
// the request (a form that shows no values), apply alone.
void apply_changed_options(thread_struct* ctx, const CommandList& list_commands,
                           const std::function<void()>& apply);
