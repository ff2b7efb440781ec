// The language module: storing and looking up language variables, and the
// built-in and per-run variables. A globals record's module map and local
// variables are guarded by its language_lock. Module maps are never changed
// once loaded and live until the process ends.
#include "language_module.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "globals_struct.h"
#include "output.h"
#include "thread_struct.h"

// Resolves names in two layers: the local variables of the globals record come first, then the
// module's map, so a local value hides a module text of the same name. Stores and lookups both
// pass names through upper_cased, which is what makes them meet. The free functions take the
// language lock and then use the shared helpers; the LanguageVariableMap methods use the same
// helpers without locking, so their caller must hold the lock around them.
int language_module_debugging = 0;

namespace {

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
    // Returning with taken still false leaves the release to the outer holder; otherwise the
    // nested destructor would drop the lock while the outer code still relies on it.
    if (lock->holder == ctx) return;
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

// Finds the upper-cased key among the local variables, then in the module map.
const sstring* find_variable(thread_struct* ctx, const LanguageVariableMap* module,
                             const sstring& key) {
  // The pointer returned refers into a map, so it must be read or copied before the lock is
  // released or the entry is changed.
  const LocalVariableMap& locals = ctx->globals->local_variables;
  auto local = locals.find(key);
  if (local != locals.end()) return &local->second;
  if (!module) return nullptr;
  auto global = module->variables.find(key);
  if (global != module->variables.end()) return &global->second;
  return nullptr;
}

void store_local_variable(thread_struct* ctx, const sstring& name, const sstring& text) {
  ctx->globals->local_variables[upper_cased(name)] = text;
}

// "file:line" of a raising point, the PARAM1 of {ERROR_INTERNAL_MISC}.
sstring source_position(const char* file, int line) {
  char line_text[24];
  snprintf(line_text, sizeof line_text, ":%d", line);
  return sstring(file) + line_text;
}

}  // namespace

void LanguageVariableMap::set_global_variable(thread_struct* ctx, const sstring& name,
                                              const sstring& text) {
  // Once frozen is set the map is left untouched and the call ends with the error pending, so
  // callers must test for it.
  if (frozen) {
    store_local_variable(ctx, "PARAM1", source_position(__FILE__, __LINE__));
    RAISE_ERROR(ctx, "{ERROR_INTERNAL_MISC}");
    return;
  }
  variables[upper_cased(name)] = text;
}

void LanguageVariableMap::set_local_variable(thread_struct* ctx, const sstring& name,
                                             const sstring& text) {
  store_local_variable(ctx, name, text);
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
  store_local_variable(ctx, name, text);
}

bool find_language_variable(thread_struct* ctx, const char* name, sstring& text) {
  LanguageLockHolder hold(ctx);
  const sstring* found = find_variable(ctx, ctx->globals->module_map, upper_cased(name));
  if (!found) return false;
  // Copied while hold is still in scope, so the caller's text does not depend on the map
  // afterwards. On a miss text keeps its old value.
  text = *found;
  return true;
}

bool language_variable_exists(thread_struct* ctx, const sstring& name) {
  sstring ignored;
  // A variable stored with an empty text counts as existing.
  return find_language_variable(ctx, name.c_str(), ignored);
}

sstring get_language_text(thread_struct* ctx, const char* name) {
  sstring text;
  if (find_language_variable(ctx, name, text)) return text;
  // The fallback keeps the caller's spelling, not the upper-cased key.
  return sstring(name);
}

sstring get_language_text(thread_struct* ctx, const sstring& name) {
  return get_language_text(ctx, name.c_str());
}

const char* running_user_name() {
  // The name lies in storage owned by the C library, which a later getpwuid call may overwrite;
  // callers that keep it need a copy. Null when the user has no passwd entry.
  struct passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_name : nullptr;
}

void set_directory_word_variable(thread_struct* ctx) {
  const sstring& agent = ctx->globals->user_agent_text;
  // An agent text with neither word, such as an empty one, gives "directory".
  bool folders = agent.contains("MacOS") || agent.contains("Windows");
  set_language_variable(ctx, "DIRECTORY_WORD", folders ? "folder" : "directory");
}

// These hooks have empty bodies, so calling them changes nothing and cannot leave an error
// pending.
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
