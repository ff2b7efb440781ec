// Language variables: the loaded language module's texts (one map per language,
// shared by every unit of work of that language, read-only once loaded) and the
// local variables of each globals record (page values). The parameters of an
// error message being taken come first, from the raising context's record.
// Names ignore case: they are stored and looked up upper-cased.
#pragma once

#include <map>
#include <span>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// Local variables of one globals record: upper-cased name to text.
using LocalVariableMap = std::map<sstring, sstring>;

// The variables of one language module. The loader unfreezes it only around its
// own stores; afterwards it is only read.
struct LanguageVariableMap {
  std::map<sstring, sstring> variables;  // upper-cased names, byte order
  int frozen = 1;

  // Stores text under the upper-cased name; a frozen map stores nothing and
  // raises {ERROR_INTERNAL_MISC}.
  void set_global_variable(thread_struct* ctx, const sstring& name, const sstring& text);
  // The name is a parameter of the error message ctx is taking, a local
  // variable or a variable of this map.
  bool has_variable(thread_struct* ctx, const sstring& name) const;
  // The taken error's parameter, else the local variable's text, else this
  // map's, else the name as written.
  sstring lookup(thread_struct* ctx, const sstring& name) const;
};

// The language state of one globals record, made and freed by the record
// handlers install_language_state installs. Guarded by the globals record's
// language_lock.
struct LanguageState {
  LanguageVariableMap* module_map = nullptr;  // not owned: the process record's cache owns it
  // A module whose load failed: not cached, kept (and owned) here so that its
  // texts still serve the report of the failure.
  LanguageVariableMap* failed_module_map = nullptr;
  LocalVariableMap local_variables;           // page values; never error parameters
};
// Installs the globals-record handlers of LanguageState (start-up only).
void install_language_state();

// Module version of this program: section files are named <language>-<Section>-v89.
constexpr int LANGUAGE_MODULE_VERSION = 89;

// Set at start-up when the program's name contains "lmd": every store of a
// module variable then writes its debug line whatever the verbose mask.
extern int language_module_debugging;

// These four take the globals record's language lock for their whole work
// (a thread that holds it already does not wait again) and load the module
// first when it is not loaded. After a load error they leave it pending.
void set_language_variable(thread_struct* ctx, const sstring& name, const sstring& text);
// True when the local variables or the module hold the name; false after a load
// error.
bool language_variable_exists(thread_struct* ctx, const sstring& name);
// The unexpanded text: local variable, else module variable, else the name as
// written; empty after a load error.
sstring get_language_text(thread_struct* ctx, const char* name);
sstring get_language_text(thread_struct* ctx, const sstring& name);
// Like language_variable_exists and get_language_text in one lookup: true and
// text set when the variable exists; false (text untouched) when it does not
// or the module could not be loaded.
bool find_language_variable(thread_struct* ctx, const char* name, sstring& text);
// The rest of every module variable name that begins with prefix (upper-cased),
// in the module's name order; empty after a load error (left pending).
std::vector<sstring> language_names_with_prefix(thread_struct* ctx, const char* prefix);

// Loads this unit's module (or takes it from the cache) unless it is loaded.
void load_language_module_if_needed(thread_struct* ctx);
// Finds the cached module of the unit's language or reads its seven sections.
void find_language_module(thread_struct* ctx);
// Frees every cached module (at exit, once no globals record uses one).
void release_language_modules();
// Reads section (Stats, Docs, Options, Messages, Admin, FAQ or Templates) of the
// unit's language, writing the English file from the built-in text when it is
// missing; another section name raises {ERROR_INTERNAL_MISC}.
void read_language_module_section(thread_struct* ctx, const char* section);
// The section names, in the order their files are read.
std::span<const char* const> language_module_section_names();
// Stores one name-value pair of a language-module text into the module being
// loaded (the interpreter's language-module mode).
void store_language_module_variable(thread_struct* ctx, const sstring& name,
                                    const sstring& text);
// Version, platform, folder, user and branding variables, then the text that
// begins every error trace. Raises {ERROR_INTERNAL_MISC} when the build selects
// no branding row.
void set_builtin_language_variables(thread_struct* ctx);

// Which rows of the branding table a module gets: the product row when product
// is set, else the edition row; the edition's overrides whenever edition is set.
struct BrandingFlags {
  bool product = false;
  bool edition = false;
};
// The build's choice (the options BRINDLE_PRODUCT_BRAND and BRINDLE_PRIVATE_LABEL).
BrandingFlags build_branding();
// Stores the branding variables into module, which must be unfrozen; a module
// that names PRODUCT_NAME itself gets no row. Raises {ERROR_INTERNAL_MISC} when
// flags select no row.
void apply_branding(thread_struct* ctx, LanguageVariableMap* module, BrandingFlags flags);

// DIRECTORY_WORD: "folder" for a browser on Mac OS or Windows, else "directory".
// Loads no module, so it may run before the run's text chooses the language.
void set_directory_word_variable(thread_struct* ctx, const sstring& user_agent);
// ENTRY_NAME: "{DEFAULT_ENTRY_NAME}" for entry_name "hit" or "default", else
// the option's value as literal text.
void set_entry_name_variable(thread_struct* ctx);
// Login name of the process's real user; null when the user has none.
const char* running_user_name();

// Points at which a front end could be told of events; the engine has none, so
// they do nothing.
void hook_after_command(thread_struct* ctx);
void hook_after_run(thread_struct* ctx);
void hook_activity_changed(thread_struct* ctx);
void hook_activity_ended(thread_struct* ctx);
void hook_server_starting(thread_struct* ctx);
void hook_server_listening(thread_struct* ctx);
void hook_status_text(thread_struct* ctx, const char* text);
void hook_progress_changed(thread_struct* ctx);
void hook_progress_bar_start(thread_struct* ctx);
void hook_progress_bar_end(thread_struct* ctx);
void hook_cleanup_done(thread_struct* ctx);
void hook_error_reported(thread_struct* ctx, const char* text);
