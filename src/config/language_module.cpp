// The language module: loading the section files of a language (written from
// the built-in English text when missing), storing and looking up language
// variables, and the built-in, branding and per-run variables. A globals
// record's module map and local variables are guarded by its language_lock; the
// first load of a module and the cache in the process record by
// language_load_lock. A loaded module map is never changed again and lives
// until the process ends. Section files: docs/language_files.md.
#include "config/language_module.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/builtin_data.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/process_record.h"
#include "core/errors.h"
#include "core/debug_output.h"
#include "config/read_config_file.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

int language_module_debugging = 0;

namespace {

// Sections in the order their files are read.
const char* const section_names[] = {"Stats", "Docs", "Options", "Messages",
                                     "Admin", "FAQ",  "Templates"};
// The order in which the built-in texts run when no Languages folder can be made.
const char* const builtin_section_order[] = {"Stats",   "Messages", "Docs",     "Options",
                                             "Admin",   "FAQ",      "Templates"};

constexpr unsigned LANGUAGES_FOLDER_PERMISSIONS = 0750;
// The section files are texts: readable like the folder, never executable.
constexpr unsigned LANGUAGE_FILE_PERMISSIONS = 0640;
// Longest name or text shown whole in a debug line.
constexpr int DEBUG_TEXT_LIMIT = 40;

// The branding variables: the product's row and the private-label edition's.
// PRODUCT_EXECUTABLE is the program's own name in both.
struct BrandingRow {
  const char* variable;
  const char* product;
  const char* edition;
};
const BrandingRow branding_rows[] = {
    {"PRODUCT_NAME", "Brindle", "Varnholt Reporter"},
    {"PRODUCT_EXECUTABLE", nullptr, nullptr},
    {"PRODUCT_EXECUTABLE_DOCS", "brindle", "kelvrane"},
    {"SUPPORT_EMAIL", BRINDLE_PRODUCT_SUPPORT_EMAIL, BRINDLE_EDITION_SUPPORT_EMAIL},
    {"PRODUCT_URL", BRINDLE_PRODUCT_URL, BRINDLE_EDITION_URL},
    {"COPYRIGHT_HOLDER", "Quenwick", "Ivo Tresk"},
};
// Applied whenever the build is the private-label edition.
const BrandingRow edition_overrides[] = {
    {"COPYRIGHT_HOLDER", nullptr, "Ivo Tresk"},
    {"INFO_BAR_COPYRIGHT", nullptr, ""},
    {"COPYRIGHT_BANNER", nullptr, ""},
    {"SUPPORT_EMAIL", nullptr, BRINDLE_EDITION_SUPPORT_EMAIL},
};

sstring upper_cased(const sstring& name) {
  sstring key(name);
  key.to_upper();
  return key;
}

// Takes the language lock unless this thread holds it already (a lookup nested
// in a load that holds it).
class LanguageLockHolder {
 public:
  explicit LanguageLockHolder(thread_struct* ctx) : lock(&ctx->globals->language_lock) {
    if (lock_holder(lock) == ctx) return;
    acquire_lock(ctx, lock);
    taken = true;
  }
  ~LanguageLockHolder() {
    if (taken) release_lock(lock);
  }
  LanguageLockHolder(const LanguageLockHolder&) = delete;
  LanguageLockHolder& operator=(const LanguageLockHolder&) = delete;

 private:
  LockRecord* lock;
  bool taken = false;
};

// Finds the upper-cased key among the parameters of an error message being
// taken, then the local variables, then in the module map.
const sstring* find_variable(thread_struct* ctx, const LanguageVariableMap* module,
                             const sstring& key) {
  if (const sstring* parameter = taken_error_parameter(ctx, key.c_str())) return parameter;
  const LocalVariableMap& locals = language_state_of(ctx)->local_variables;
  auto local = locals.find(key);
  if (local != locals.end()) return &local->second;
  if (!module) return nullptr;
  auto global = module->variables.find(key);
  if (global != module->variables.end()) return &global->second;
  return nullptr;
}

// The first 40 characters of text, with "..." when it is longer.
sstring debug_excerpt(const sstring& text) {
  if (text.size() <= DEBUG_TEXT_LIMIT) return text;
  return text.substr(0, DEBUG_TEXT_LIMIT) + "...";
}

void write_variable_debug_line(thread_struct* ctx, DebugCategory category, const char* what,
                               const sstring& name, const sstring& text) {
  sstring line = sstring(what) + debug_excerpt(name) + " = " + debug_excerpt(text) + "\n";
  write_debug_line(ctx, category, line.c_str());
}

void store_local_variable(thread_struct* ctx, const sstring& name, const sstring& text) {
  if (debug_stream(ctx, DEBUG_LANGUAGE))
    write_variable_debug_line(ctx, DEBUG_LANGUAGE, "Set local variable ", name, text);
  language_state_of(ctx)->local_variables[upper_cased(name)] = text;
}

// The option language_module_pathname of the configuration record, "English"
// when it is empty. Only this option is read: loading texts must not fail on, or
// change, unrelated options.
void refresh_language_option(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (!config) return;
  if (config->language_module_pathname.empty()) config->language_module_pathname = "English";
}

// The unit's language once refresh_language_option ran: English for a context
// without a configuration record.
sstring language_name(thread_struct* ctx) {
  return ctx->config ? ctx->config->language_module_pathname : sstring("English");
}

sstring languages_folder() { return get_log_analysis_info_dir() + "Languages/"; }

sstring section_file_path(const sstring& language, const char* section, int version) {
  char suffix[24];
  snprintf(suffix, sizeof suffix, "-v%d", version);
  return languages_folder() + language + "-" + section + suffix;
}

const BuiltinFile* builtin_section(const char* section) {
  for (const char* known : section_names)
    if (strcmp(known, section) == 0)
      return find_builtin_file((sstring("lang/English-") + section).c_str());
  return nullptr;
}

// Writes the built-in English text of a section as its file. A file that is
// already there may hold the user's own texts and is kept.
void write_english_section(thread_struct* ctx, const BuiltinFile* builtin, const sstring& path) {
  if (file_exists(ctx, path.c_str())) return;
  create_file_with_permissions(ctx, path.c_str(), builtin->data, LANGUAGE_FILE_PERMISSIONS);
  PROPAGATE(ctx);
}

}  // namespace

BrandingFlags build_branding() { return {BRINDLE_PRODUCT_BRAND != 0, BRINDLE_PRIVATE_LABEL != 0}; }

void apply_branding(thread_struct* ctx, LanguageVariableMap* module, BrandingFlags flags) {
  bool has_product_name = module->variables.count("PRODUCT_NAME") != 0;
  if (!has_product_name) {
    if (!flags.product && !flags.edition) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    bool has_support_email = module->variables.count("SUPPORT_EMAIL") != 0;
    for (const BrandingRow& row : branding_rows) {
      const char* text = flags.product ? row.product : row.edition;
      if (!row.product && !row.edition) text = ctx->globals->program_name.c_str();
      // The product's own mail address gives way to one the module names.
      if (flags.product && has_support_email && strcmp(row.variable, "SUPPORT_EMAIL") == 0)
        continue;
      module->set_global_variable(ctx, row.variable, text);
      PROPAGATE(ctx);
    }
  }
  if (!flags.edition) return;
  for (const BrandingRow& row : edition_overrides) {
    module->set_global_variable(ctx, row.variable, row.edition);
    PROPAGATE(ctx);
  }
}

namespace {

// Loads the unit's module when it is not loaded; true when this load failed.
// An error that was pending before is not the load's: the caller goes on.
bool module_load_failed(thread_struct* ctx) {
  if (language_state_of(ctx)->module_map) return false;
  int was_pending = ctx->error_pending;
  load_language_module_if_needed(ctx);
  return !was_pending && ctx->error_pending;
}

// Reads every section into the unit's module map: the section files of the
// Languages folder, or the built-in texts when that folder cannot be made or
// LogAnalysisInfo is sealed.
void load_module_sections(thread_struct* ctx) {
  sstring folder = languages_folder();
  // A sealed LogAnalysisInfo folder gets no Languages folder of its own.
  bool sealed = process_record().log_analysis_info_sealed;
  if (!sealed) make_directory(ctx, folder.c_str(), false, int(LANGUAGES_FOLDER_PERMISSIONS));
  PROPAGATE(ctx);
  if (!sealed && is_directory(ctx, folder.c_str())) {
    for (const char* section : section_names) {
      read_language_module_section(ctx, section);
      PROPAGATE(ctx);
    }
    return;
  }
  for (const char* section : builtin_section_order) {
    run_config_chars(ctx, builtin_section(section)->data, "language module",
                     CONFIG_MODE_LANGUAGE_MODULE);
    PROPAGATE(ctx);
  }
}

}  // namespace

void LanguageVariableMap::set_global_variable(thread_struct* ctx, const sstring& name,
                                              const sstring& text) {
  if (frozen) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  if (language_module_debugging || debug_stream(ctx, DEBUG_LANGUAGE))
    write_variable_debug_line(ctx, DEBUG_ALWAYS, "Set global variable ", name, text);
  variables[upper_cased(name)] = text;
}

bool LanguageVariableMap::has_variable(thread_struct* ctx, const sstring& name) const {
  return find_variable(ctx, this, upper_cased(name)) != nullptr;
}

sstring LanguageVariableMap::lookup(thread_struct* ctx, const sstring& name) const {
  const sstring* text = find_variable(ctx, this, upper_cased(name));
  return text ? *text : name;
}

void set_language_variable(thread_struct* ctx, const sstring& name, const sstring& text) {
  LanguageLockHolder hold(ctx);
  if (module_load_failed(ctx)) PROPAGATE(ctx);
  store_local_variable(ctx, name, text);
}

bool find_language_variable(thread_struct* ctx, const char* name, sstring& text) {
  LanguageLockHolder hold(ctx);
  if (module_load_failed(ctx)) PROPAGATE(ctx, false);
  const sstring* found = find_variable(ctx, language_state_of(ctx)->module_map, upper_cased(name));
  if (!found) return false;
  text = *found;
  return true;
}

std::vector<sstring> language_names_with_prefix(thread_struct* ctx, const char* prefix) {
  LanguageLockHolder hold(ctx);
  std::vector<sstring> names;
  if (module_load_failed(ctx)) PROPAGATE(ctx, names);
  sstring first = upper_cased(prefix);
  const std::map<sstring, sstring>& variables = language_state_of(ctx)->module_map->variables;
  for (auto it = variables.lower_bound(first); it != variables.end(); ++it) {
    if (!it->first.starts_with(first.c_str())) break;
    names.push_back(sstring(it->first.c_str() + first.size()));
  }
  return names;
}

bool language_variable_exists(thread_struct* ctx, const sstring& name) {
  sstring ignored;
  return find_language_variable(ctx, name.c_str(), ignored);
}

sstring get_language_text(thread_struct* ctx, const char* name) {
  LanguageLockHolder hold(ctx);
  if (module_load_failed(ctx)) PROPAGATE(ctx, sstring());
  sstring text;
  return find_language_variable(ctx, name, text) ? text : sstring(name);
}

sstring get_language_text(thread_struct* ctx, const sstring& name) {
  return get_language_text(ctx, name.c_str());
}

void load_language_module_if_needed(thread_struct* ctx) {
  LanguageLockHolder hold(ctx);
  if (language_state_of(ctx)->module_map) return;
  MutexLockHolder loading(ctx, &process_record().language_load_lock);
  if (language_state_of(ctx)->module_map) return;
  find_language_module(ctx);
  PROPAGATE(ctx);
}

void find_language_module(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  refresh_language_option(ctx);
  sstring language = language_name(ctx);
  std::map<sstring, LanguageVariableMap*>* cache = &process_record().language_modules;
  auto cached = cache->find(language);
  if (cached != cache->end()) {
    language_state_of(globals)->module_map = cached->second;
    return;
  }
  // Set at once, so that a lookup nested in the load does not load again.
  LanguageVariableMap* module = new LanguageVariableMap;
  language_state_of(globals)->module_map = module;
  load_module_sections(ctx);
  if (!ctx->error_pending) {
    module->frozen = 0;
    set_builtin_language_variables(ctx);
    module->frozen = 1;
  }
  if (ctx->error_pending) {
    // The globals record owns the part read: it stays in use for the report.
    delete language_state_of(globals)->failed_module_map;
    language_state_of(globals)->failed_module_map = module;
    PROPAGATE(ctx);
  }
  (*cache)[language] = module;
}

void release_language_modules() {
  std::map<sstring, LanguageVariableMap*>& cache = process_record().language_modules;
  for (auto& entry : cache) delete entry.second;
  cache.clear();
}

std::span<const char* const> language_module_section_names() { return section_names; }

void read_language_module_section(thread_struct* ctx, const char* section) {
  refresh_language_option(ctx);
  const BuiltinFile* builtin = builtin_section(section);
  if (!builtin) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  sstring language = language_name(ctx);
  sstring path = section_file_path(language, section, LANGUAGE_MODULE_VERSION);
  if (file_exists(ctx, path.c_str())) {
    // A file that holds the built-in text itself (the usual case, the file this
    // build wrote) is read once: the module is read at the start of every run.
    std::string bytes;
    if (read_file_bytes(path.c_str(), bytes) == 0 && bytes.size() == builtin->size &&
        memcmp(bytes.data(), builtin->data, builtin->size) == 0) {
      run_config_chars(ctx, builtin->data, path.c_str(), CONFIG_MODE_LANGUAGE_MODULE);
      PROPAGATE(ctx);
      return;
    }
    // A section file written by an older build lacks the texts added since:
    // those keep their built-in English, the file's own texts win.
    run_config_chars(ctx, builtin->data, "language module", CONFIG_MODE_LANGUAGE_MODULE);
    PROPAGATE(ctx);
    load_config_file(ctx, path, CONFIG_MODE_LANGUAGE_MODULE);
    PROPAGATE(ctx);
    return;
  }
  sstring english = section_file_path("English", section, LANGUAGE_MODULE_VERSION);
  write_english_section(ctx, builtin, english);
  PROPAGATE(ctx);
  load_config_file(ctx, english, CONFIG_MODE_LANGUAGE_MODULE);
  PROPAGATE(ctx);
  if (language == "English") return;
  // The newest older translation covers what it translates; newer variables
  // keep their English texts.
  for (int version = LANGUAGE_MODULE_VERSION - 1; version >= 1; version--) {
    sstring older = section_file_path(language, section, version);
    if (!file_exists(ctx, older.c_str())) continue;
    load_config_file(ctx, older, CONFIG_MODE_LANGUAGE_MODULE);
    PROPAGATE(ctx);
    return;
  }
}

void store_language_module_variable(thread_struct* ctx, const sstring& name,
                                    const sstring& text) {
  LanguageVariableMap* module = language_state_of(ctx)->module_map;
  // Only the thread that is loading a module may add to it; a loaded module is
  // shared and read without a lock.
  if (!module || process_record().language_load_lock.holder != ctx) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  module->frozen = 0;
  module->set_global_variable(ctx, name, text);
  module->frozen = 1;
  PROPAGATE(ctx);
}

void set_builtin_language_variables(thread_struct* ctx) {
  LanguageVariableMap* module = language_state_of(ctx)->module_map;
  sstring version;
  version_text(version);
  module->set_global_variable(ctx, "VERSION", version);
  PROPAGATE(ctx);
  module->set_global_variable(ctx, "PLATFORM", "UNIX");
  PROPAGATE(ctx);
  module->set_global_variable(ctx, "LOGANALYSISINFO_DIRECTORY", get_log_analysis_info_dir());
  PROPAGATE(ctx);
  const char* user = running_user_name();
  if (user) {
    module->set_global_variable(ctx, "RUNNING_USERNAME", user);
    PROPAGATE(ctx);
  }
  apply_branding(ctx, module, build_branding());
  PROPAGATE(ctx);
  if (module->has_variable(ctx, "STACK_TRACE_ERROR_OCCURRED_AT"))
    set_error_trace_intro(module->lookup(ctx, "STACK_TRACE_ERROR_OCCURRED_AT"));
}

void set_directory_word_variable(thread_struct* ctx, const sstring& agent) {
  bool folders = agent.contains("MacOS") || agent.contains("Windows");
  LanguageLockHolder hold(ctx);
  store_local_variable(ctx, "DIRECTORY_WORD", folders ? "folder" : "directory");
}

void set_entry_name_variable(thread_struct* ctx) {
  const sstring& entry = ctx->config->entry_name;
  if (entry == "hit" || entry == "default") {
    set_language_variable(ctx, "ENTRY_NAME", "{DEFAULT_ENTRY_NAME}");
    return;
  }
  // The option may come from a request: it is shown, never expanded.
  char* literal = protect_from_expansion(ctx, entry.c_str());
  PROPAGATE(ctx);
  set_language_variable(ctx, "ENTRY_NAME", literal);
}

const char* running_user_name() {
  struct passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_name : nullptr;
}

void hook_after_command(thread_struct*) {}
void hook_after_run(thread_struct*) {}
void hook_activity_changed(thread_struct*) {}
void hook_activity_ended(thread_struct*) {}
void hook_server_starting(thread_struct*) {}
void hook_server_listening(thread_struct*) {}
void hook_status_text(thread_struct*, const char*) {}
void hook_progress_changed(thread_struct*) {}
void hook_progress_bar_start(thread_struct*) {}
void hook_progress_bar_end(thread_struct*) {}
void hook_cleanup_done(thread_struct*) {}
void hook_error_reported(thread_struct*, const char*) {}

static void make_language_state(globals_struct* globals) { globals->language = new LanguageState; }

static void release_language_state(globals_struct* globals) {
  if (!language_state_of(globals)) return;
  delete language_state_of(globals)->failed_module_map;
  delete language_state_of(globals);
  globals->language = nullptr;
}

void install_language_state() {
  install_globals_record_handlers({make_language_state, release_language_state});
}

LanguageState* language_state_of(thread_struct* ctx) { return ctx->globals->language; }
LanguageState* language_state_of(globals_struct* globals) { return globals->language; }
