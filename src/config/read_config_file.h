// read_config_file: the configuration language and its files. Owns the
// tokenizer (in the thread's token buffer), the interpreter with its directives
// and the entry forms of list files, loading and saving configuration files,
// the check of profile paths that come from requests, the session-expired page
// and the table of obsolete option names. No lock of its own: a text is run
// into the calling context's configuration and globals records; the search-
// engine, spider and worm lists are filled under the locks their loader holds.
// The language and the file rules: docs/configuration_files.md.
#pragma once

#include "config/config_types.h"
#include "config/config_writer.h"
#include "config/wizard_position.h"

struct thread_struct;

// Runs a configuration text (an sstring or a NUL-terminated text); the source
// description names it in messages. An empty text does nothing. Errors stay
// pending; what the commands before the failing one set stays set.
void run_config_text(thread_struct* ctx, const sstring& text, const char* source_description,
                     ConfigMode mode);
void run_config_chars(thread_struct* ctx, const char* text, const char* source_description,
                      ConfigMode mode);
// Cuts text into tokens and interprets them. A quote left open raises
// {ERROR_UNTERMINATED_QUOTE} (PARAM1 the description, PARAM2 the line where it
// opened) and nothing is interpreted.
void tokenize_config_text(thread_struct* ctx, const char* text, const char* source_description,
                          ConfigMode mode);
// Only cuts text into tokens, appended to tokens (the same errors).
void cut_config_tokens(thread_struct* ctx, const char* text, const char* source_description,
                       ConfigMode mode, ConfigTokenList& tokens);
// Interprets tokens from the first to the end; stops at the first error.
void interpret_config_tokens(thread_struct* ctx, ConfigTokenList& tokens,
                             const char* source_description, ConfigMode mode);

// Loads a configuration file by profile name (looked up in Configs, then
// Bookmarks, then for mode 14 RewriteRules) or by path, and runs it in mode.
// The name is used as it is, never decoded again: whoever read it from a
// request or a command line decoded it once. Errors name the path or the
// name: a folder, a missing file (in a TempConfigs path: the page that says
// the page's settings were removed), a file that cannot be read.
void load_config_file(thread_struct* ctx, const sstring& name, ConfigMode mode);
// The profile a request's name stands for: a page's temporary copy that is
// gone (TempConfigs/.../<file>, removed by its age or by newer pages of its
// client) stands for the profile of that file name in Configs, when there is
// one, so that its link opens the view afresh from the profile; a wizard's
// working copy ("interview"), and any other name, stands for itself.
sstring request_profile_name(thread_struct* ctx, const sstring& name);
// load_config_file for a name taken from a request: the name must pass
// check_cgi_config_path, and the file it resolves to must lie in Configs,
// TempConfigs or Bookmarks of LogAnalysisInfo or be the DefaultConfig file.
void load_request_config_file(thread_struct* ctx, const sstring& name, ConfigMode mode);
// Saves the current configuration (write_config_text) under name (used as it
// is, never decoded), through a temporary file renamed into place, with
// position stored as its options interview and interview_page (the options
// themselves stay as they are). A plain name goes into Configs when the unit
// of work answers a browser; such a unit may write only inside Configs,
// TempConfigs, Bookmarks or to DefaultConfig. False with the error pending
// when it is not saved.
[[nodiscard]] bool write_config_file(thread_struct* ctx, const sstring& name,
                                     const WizardPosition& position);
// write_config_file storing stored_action as the profile's action in place of
// configuration_mode's (a temporary profile is a report view of its profile,
// whatever the run does). False with the error pending.
[[nodiscard]] bool write_config_file_with_action(thread_struct* ctx, const sstring& name,
                                                 const WizardPosition& position,
                                                 const StoredAction& stored_action);
// write_config_file for a new profile: the file takes the name only where no
// file has it, checked in the same step as it is placed, so of two requests
// that chose the same name at once one gets it and the other
// {ERROR_PROFILE_ALREADY_EXISTS}; an existing file is never replaced.
[[nodiscard]] bool create_config_file(thread_struct* ctx, const sstring& name,
                                      const WizardPosition& position);
// Saves the current configuration with its bookmark filters (and position, as
// write_config_file) as a new file <base>-N of folder, N the first number no
// file has at the moment it is created (exclusively: two callers never get
// the same name). Returns the name; empty with the error pending when it
// cannot be written.
sstring create_numbered_config_file(thread_struct* ctx, const sstring& folder,
                                    const sstring& base, const WizardPosition& position);
// Raises {ERROR_DIR_DIVIDER_IN_CGI} unless path holds no ".." and either holds
// no "/" or lies in Configs or TempConfigs of LogAnalysisInfo or is DefaultConfig.
void check_cgi_config_path(thread_struct* ctx, const sstring& path);

// Runs an obsolete option named at position: a superseded option is executed
// as its current option with the caller's mode, a dropped one is consumed with
// its values. True with position on its last value token when the name is
// known; false with position unchanged when it is not; false with the error
// pending when the current option refuses the value. Never reads beyond end.
[[nodiscard]] bool convert_obsolete_config_command(thread_struct* ctx,
                                                   ConfigTokenPosition& position,
                                                   ConfigTokenPosition end, ConfigMode mode);

// A dropped obsolete option name (short or long form) and the number of values
// it consumes.
struct DroppedOptionName {
  const char* name;
  int value_count;
};
// Every dropped obsolete name, both forms, in table order.
std::vector<DroppedOptionName> dropped_obsolete_option_names();

// One entry of the schedule file.
struct ScheduleEntry {
  sstring profile;
  sstring action;
  // The five time fields as written: month, weekday, day of the month, hour
  // and minute, each a number or "*" for any (the scheduler reads them).
  sstring times[5];
  int expanded = 0;
};

// Steps of other modules that the interpreter runs. Each module sets its own
// members once at start-up, before any thread runs configuration text. A text
// that needs a step nobody set is refused with {ERROR_CONFIG_SECTION_UNAVAILABLE}.
struct ConfigInterpreterHooks {
  // Schedule file: appends the entry to the main globals record's schedule.
  void (*add_scheduled_item)(thread_struct* ctx, const ScheduleEntry& entry) = nullptr;
  // Rewrite-rules file: reads one statement starting at position and leaves it
  // on the statement's last token.
  void (*parse_rewrite_rule)(thread_struct* ctx, ConfigTokenPosition& position,
                             ConfigTokenPosition end, const char* source_description) = nullptr;
  // Conversion after a text in the older numbered layout of fields, in this order.
  void (*create_derived_log_fields)(thread_struct* ctx) = nullptr;
  void (*build_log_field_index_map)(thread_struct* ctx) = nullptr;
  void (*init_profile_database)(thread_struct* ctx) = nullptr;  // once per field model
  void (*map_standard_database_fields)(thread_struct* ctx) = nullptr;
  void (*create_default_views)(thread_struct* ctx) = nullptr;
  // True when the profile holds something only its owner may read (a command
  // of a log source): write_config_file then writes it with mode 0600.
  bool (*profile_is_private)(thread_struct* ctx) = nullptr;
  // Search-engine list: compiles pattern and appends the entry to the unit of
  // work's list ({ERROR_COMPILING_SEARCH_ENGINE_REGEXP} when it does not compile).
  void (*add_search_engine)(thread_struct* ctx, const sstring& name, const sstring& url_substring,
                            const sstring& pattern) = nullptr;
  // Spider (spider set) or worm list: appends the entry.
  void (*add_agent_substring)(thread_struct* ctx, bool spider, const sstring& name,
                              const sstring& substring) = nullptr;
  // The page for a missing temporary profile (a TempConfigs path); unset, such a
  // file is reported missing like any other.
  void (*write_expired_temp_config_page)(thread_struct* ctx, const sstring& path) = nullptr;
};
extern ConfigInterpreterHooks config_interpreter_hooks;
