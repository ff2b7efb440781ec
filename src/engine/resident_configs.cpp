// Resident configurations: the list of loaded profiles of the running server
// and the count of requests using each. resident_lock guards the list, the
// entries and the adoption map; records are deleted only after it is released
// (their destructors take thread_counter_lock).
#include "core/globals_struct.h"
#include "core/process_record.h"
#include "engine/engine_run.h"
#include "engine/resident_configs.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <vector>

#include "config/config_struct.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/pithreads.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/post_config.h"

namespace {

struct ResidentEntry {
  sstring profile;
  globals_struct* owner = nullptr;  // its field model is the shared state
  config_struct* owner_config = nullptr;
  int users = 0;                    // requests that adopted it and have not ended
  bool owner_ended = false;         // the owner's request is over; records kept for users
  bool listed = true;               // later requests may adopt it
  int last_use_time = 0;
  long database_config_mtime = 0;   // 0: not recorded
  long profile_mtime = 0;
};

struct Adoption {
  ResidentEntry* entry;
  FieldModel* own_model;  // the adopter's own model, given back at its end
};

LockRecord resident_lock;
std::vector<ResidentEntry*> resident_list;          // guarded by resident_lock; listed ones
std::vector<ResidentEntry*> all_entries;            // guarded by resident_lock; alive ones
std::map<globals_struct*, Adoption> adoptions;      // guarded by resident_lock

long modification_time(const sstring& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? long(info.st_mtime) : 0;
}

sstring profile_path(const sstring& profile) {
  return get_log_analysis_info_dir() + "Configs/" + profile + ".cfg";
}

sstring database_config_path(const config_struct* config) {
  sstring folder = config->database_directory;
  if (!folder.empty() && !folder.ends_with('/')) folder += "/";
  return folder + "config";
}

bool still_valid(const ResidentEntry* entry, const config_struct* config) {
  if (config->force_database_reload) return false;
  if (entry->database_config_mtime &&
      entry->database_config_mtime != modification_time(database_config_path(config)))
    return false;
  if (entry->profile_mtime && entry->profile_mtime != modification_time(profile_path(entry->profile)))
    return false;
  const sstring& mode = config->configuration_mode;
  return mode != "create_database" && mode != "update_database" && mode != "expire_database";
}

void unlist(ResidentEntry* entry) {
  entry->listed = false;
  auto found = std::find(resident_list.begin(), resident_list.end(), entry);
  if (found != resident_list.end()) resident_list.erase(found);
}

// Removes least recently used entries nobody uses until at most limit remain.
void evict(int limit, int now) {
  while (int(resident_list.size()) > limit) {
    ResidentEntry* oldest = nullptr;
    for (ResidentEntry* entry : resident_list)
      if (entry->users == 0 && !entry->owner->is_pinned() && entry->last_use_time < now &&
          (!oldest || entry->last_use_time < oldest->last_use_time))
        oldest = entry;
    if (!oldest) return;
    // Its owner's request still runs and ends the entry at its release.
    unlist(oldest);
  }
}

void destroy_records(globals_struct* globals, config_struct* config) {
  free_run_buffers(globals);
  delete engine_run(globals).debug_file;
  engine_run(globals).debug_file = nullptr;
  delete globals;
  destroy_config_struct(config);
}

}  // namespace

void open_resident_configuration(thread_struct* ctx) {
  derive_server_paths(ctx);
  PROPAGATE(ctx);
  globals_struct* g = ctx->globals;
  config_struct* config = ctx->config;
  if (config->config_name.empty() || !config->show_configuration_status.empty()) return;
  int limit = main_context->config ? main_context->config->max_resident_configurations : 0;
  MutexLockHolder hold(ctx, &resident_lock);
  if (limit <= 0) {
    g->set_pinned(1);
    return;
  }
  if (adoptions.count(g)) return;
  int now = process_clock();
  for (ResidentEntry* entry : resident_list) {
    if (entry->profile != config->config_name || entry->owner == g) continue;
    if (still_valid(entry, config)) {
      adoptions[g] = Adoption{entry, g->field_model};
      g->field_model = entry->owner->field_model;
      entry->users++;
      entry->last_use_time = now;
      return;
    }
    // Stale: later requests load afresh; users of the old state keep it.
    unlist(entry);
    config->force_database_reload = 0;
    break;
  }
  for (ResidentEntry* entry : resident_list)
    if (entry->owner == g) return;
  evict(limit - 1, now);
  ResidentEntry* entry = new ResidentEntry;
  entry->profile = config->config_name;
  entry->owner = g;
  entry->owner_config = config;
  entry->last_use_time = now;
  entry->database_config_mtime = modification_time(database_config_path(config));
  entry->profile_mtime = modification_time(profile_path(config->config_name));
  resident_list.push_back(entry);
  all_entries.push_back(entry);
  g->set_pinned(1);
}

void release_resident_configuration(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  config_struct* config = ctx->config;
  // The database lock of the request is released by the database layer's own
  // end of request; nothing holds one in this build.
  std::vector<std::pair<globals_struct*, config_struct*>> doomed;
  {
    MutexLockHolder hold(ctx, &resident_lock);
    auto forget = [](ResidentEntry* entry) {
      unlist(entry);
      all_entries.erase(std::find(all_entries.begin(), all_entries.end(), entry));
      delete entry;
    };
    auto adopted = adoptions.find(g);
    if (adopted != adoptions.end()) {
      ResidentEntry* entry = adopted->second.entry;
      g->field_model = adopted->second.own_model;
      adoptions.erase(adopted);
      entry->users--;
      if (entry->owner_ended && entry->users == 0) {
        doomed.emplace_back(entry->owner, entry->owner_config);
        forget(entry);
      }
    }
    bool kept = false;
    for (ResidentEntry* entry : std::vector<ResidentEntry*>(all_entries)) {
      if (entry->owner != g) continue;
      unlist(entry);
      entry->owner_ended = true;
      if (entry->users > 0)
        kept = true;  // the last user destroys the records
      else
        forget(entry);
    }
    if (!kept) doomed.emplace_back(g, config);
  }
  ctx->globals = nullptr;
  ctx->config = nullptr;
  for (auto& [globals, records_config] : doomed) destroy_records(globals, records_config);
}

globals_struct* find_resident_configuration(thread_struct* ctx, const sstring& profile) {
  MutexLockHolder hold(ctx, &resident_lock);
  for (ResidentEntry* entry : resident_list)
    if (entry->profile == profile) return entry->owner;
  return nullptr;
}

int resident_configuration_users(const sstring& profile) {
  thread_struct* ctx = main_context;
  MutexLockHolder hold(ctx, &resident_lock);
  for (ResidentEntry* entry : resident_list)
    if (entry->profile == profile) return entry->users;
  return -1;
}
