// expire_database: expiry of old data (see the header). The database folder is
// only read: the surviving hits go through the write buffers into a rebuild of
// the database in a new folder (database_rebuild), with the pruned
// hierarchies and the kept raw session files, which the writer exchanges with
// the database folder when complete. A failure or a killed process at any
// point leaves either the old database or the new one in place.
#include "database/expire_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_struct.h"
#include "config/database_settings.h"
#include "config/language_module.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/date_compare.h"
#include "core/date_convert.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/string_ops.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_field_info.h"
#include "database/database_files.h"
#include "database/database_progress.h"
#include "database/database_rebuild.h"
#include "database/database_writer.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/hit_queries.h"
#include "database/itemnums.h"
#include "database/write_buffers.h"
#include "database/writer_state.h"
#include "database/subitems.h"
#include "database/superitems.h"
#include "database/segment_changes.h"
#include "database/xref_table.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// More days than that reach back before 1970 anyway.
constexpr int64_t kMostDays = 10000000;

bool starts_with(const char* name, const char* prefix) {
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

// The item number a RawSessionData file name stands for, or 0 when the name
// is not a decimal number of an item of the field.
int session_file_item(const char* name, int items) {
  if (!*name || strlen(name) > 10) return 0;
  int64_t value = 0;
  for (const char* p = name; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
  }
  return value >= 1 && value <= items ? int(value) : 0;
}

// A hard link when the file system allows it (the new folder then shares the
// unchanged file), else a copy.
bool carry_file(thread_struct* ctx, const std::string& from, const std::string& to) {
  struct stat info;
  // Already written anew in the new folder.
  if (lstat(to.c_str(), &info) == 0) return true;
  if (link(from.c_str(), to.c_str()) == 0) return true;
  copy_file(ctx, sstring(from.c_str()), sstring(to.c_str()), false);
  PROPAGATE(ctx, false);
  return true;
}

struct GroupPlan {
  int date_position = -1;
};

class Expiry {
 public:
  Expiry(thread_struct* ctx, int64_t now) : ctx(ctx), now(now) {}
  void run();

 private:
  bool check_groups();
  bool load_database();
  bool expire_segment(int group, int segment);
  bool keep_entry(int group, XrefTable& table, const unsigned char* entry);
  bool rebuild();
  bool carry_files();
  bool carry_session_data(const std::string& from, const std::string& to);

  thread_struct* ctx;
  int64_t now;
  FieldModel* model = nullptr;
  ExpiryCutoff cutoff;
  int date_field = -1;
  int segments = 1;
  std::vector<GroupPlan> plans;
  UsedItemFlags used;
  std::string folder;  // the database folder, ending in "/"
  std::string work;    // the folder the new database is built in, ending in "/"
  std::vector<std::string> group_folders;  // of the database folder
  std::vector<int> key;
};

bool Expiry::check_groups() {
  plans.assign(model->xref_groups.size(), GroupPlan());
  for (size_t g = 0; g < model->xref_groups.size(); g++) {
    const std::vector<int>& fields = model->xref_groups[g].fields;
    for (size_t i = 0; i < fields.size(); i++)
      if (date_field >= 0 && fields[i] == date_field) plans[g].date_position = int(i);
    if (plans[g].date_position < 0) {
      RAISE_ERROR(ctx, "{ERROR_NO_DATETIME_FOR_EXPIRE}");
      return false;
    }
  }
  return true;
}

// Item tables and hierarchies are read from the folder whatever the run holds
// in memory (a profile's fields make empty tables): a hierarchy that was not
// read would make every summary entry look like a leaf.
bool Expiry::load_database() {
  if (!model->database_initialised) {
    if (!config_interpreter_hooks.init_profile_database) {
      RAISE_INTERNAL_ERROR(ctx);
      return false;
    }
    config_interpreter_hooks.init_profile_database(ctx);
    PROPAGATE(ctx, false);
  }
  return read_field_tables(ctx);
}

bool Expiry::keep_entry(int group, XrefTable& table, const unsigned char* entry) {
  const std::vector<int>& fields = model->xref_groups[group].fields;
  int position = plans[group].date_position;
  const std::vector<int>& decoded = table.decode_key(entry);
  key.assign(decoded.begin(), decoded.end());
  int date_item = key[position];
  // A summary level of the date hierarchy comes back from its leaves.
  if (has_subitems(ctx, date_field, date_item)) return true;
  const char* text = get_item_text(ctx, date_field, date_item);
  PROPAGATE(ctx, false);
  if (date_text_to_time(ctx, text) <= cutoff.seconds) return true;
  int k = table.key_fields();
  uint32_t hits = table.read_record_field(entry, k + XrefTable::HITS);
  uint32_t page_views = table.read_record_field(entry, k + XrefTable::PAGE_VIEWS);
  uint64_t bytes = table.read_record_field64(entry, k + XrefTable::BYTES);
  uint32_t list = table.read_record_field(entry, k + XrefTable::VISITOR_LIST);
  std::string date_text = text;
  SuperItems* walk = superitems_for_field(ctx, date_field, date_text.c_str(), false, true);
  PROPAGATE(ctx, false);
  if (!walk) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  for (;;) {
    int level_item = walk->item_number();
    PROPAGATE(ctx, false);
    if (level_item < 0) break;
    key[position] = level_item;
    used.mark(date_field, level_item);
    add_hit_to_thread_buffer(ctx, group, key.data(), hits, page_views, bytes, 0,
                             &table.visitor_list_table(), list);
    PROPAGATE(ctx, false);
    walk->next();
  }
  key[position] = date_item;
  for (int i = 0; i < k; i++) used.mark(fields[i], key[i]);
  return true;
}

bool Expiry::expire_segment(int group, int segment) {
  if (debug_stream(ctx, DEBUG_DATABASE)) {
    std::string line = "Expiring hits on segment: " + std::to_string(segment) + "\n";
    write_debug_line(ctx, DEBUG_DATABASE, line.c_str());
  }
  std::string path = group_folders[group] + "/db" + std::to_string(segment);
  XrefTable table(ctx, segment, group, path.c_str(), false, false);
  PROPAGATE(ctx, false);
  table.read_entries(ctx);
  PROPAGATE(ctx, false);
  fold_segment_changes(ctx, table);
  PROPAGATE(ctx, false);
  if (table.key_fields() != int(model->xref_groups[group].fields.size())) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  for (uint32_t s = 0; s < table.slot_count(); s++) {
    const unsigned char* entry = table.slot_table() + size_t(s) * table.entry_length();
    if (!entry[0]) continue;
    TempStringMark mark = temp_string_mark(ctx);
    keep_entry(group, table, entry);
    temp_string_release_to_mark(ctx, mark);
    PROPAGATE(ctx, false);
  }
  return true;
}

bool Expiry::carry_session_data(const std::string& from, const std::string& to) {
  make_directory(ctx, to.c_str(), true, ctx->config->database_directory_permissions);
  PROPAGATE(ctx, false);
  DIR* dir = open_directory(from.c_str());
  if (!dir) return true;
  bool by_date = ctx->config->track_session_information && date_field >= 0;
  int items = by_date ? item_count(ctx, date_field) : 0;
  TempStringMark mark = temp_string_mark(ctx);
  for (char* name = next_directory_entry(ctx, dir, from.c_str(), false); name;
       name = next_directory_entry(ctx, dir, from.c_str(), false)) {
    std::string entry = name;
    if (by_date) {
      // Only names that are item numbers of the date/time field are dated;
      // any other file is kept as it is.
      int item = session_file_item(entry.c_str(), items);
      if (item) {
        const char* text = get_item_text(ctx, date_field, item);
        if (ctx->error_pending) break;
        bool expired = date_text_to_time(ctx, text) <= cutoff.seconds;
        temp_string_release_to_mark(ctx, mark);
        if (expired) continue;
      }
    }
    struct stat info;
    std::string source = from + "/" + entry;
    if (lstat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (!carry_file(ctx, source, to + "/" + entry)) break;
  }
  close_directory(dir);
  PROPAGATE(ctx, false);
  return true;
}

// Everything of the database that the writer does not write goes into the
// new folder unchanged: seendata and lastoperation (linked where the file
// system allows). Session caches are left behind, as they were computed from
// the expired data; what is not the database's moves over with the swap.
bool Expiry::carry_files() {
  DIR* dir = open_directory(folder.c_str());
  if (!dir) {
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", folder.c_str());
    return false;
  }
  std::vector<std::string> names;
  for (char* name = next_directory_entry(ctx, dir, folder.c_str(), false); name;
       name = next_directory_entry(ctx, dir, folder.c_str(), false))
    names.push_back(name);
  close_directory(dir);
  PROPAGATE(ctx, false);
  for (const std::string& name : names) {
    if (!is_database_entry(name)) continue;
    std::string source = folder + name;
    struct stat info;
    if (lstat(source.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (name == "RawSessionData") {
        carry_session_data(source, work + name);
        PROPAGATE(ctx, false);
      }
      continue;
    }
    // The writer makes these in the new folder.
    if (!S_ISREG(info.st_mode) || starts_with(name.c_str(), "hierarchy_dbfield") ||
        starts_with(name.c_str(), "items_dbfield") || name == "config" || name == "info" ||
        name == "flock")
      continue;
    carry_file(ctx, source, work + name);
    PROPAGATE(ctx, false);
  }
  return true;
}

void Expiry::run() {
  globals_struct* g = ctx->globals;
  config_struct* config = ctx->config;
  model = g->field_model;
  if (!model || !model->database_fields) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  cutoff = compute_expiry_cutoff(ctx, config->expire_database_data.c_str(), now);
  PROPAGATE(ctx);
  g->log_entries_processed = 0;
  g->log_bytes_processed = 0;
  g->task_start_time = process_clock();
  if (debug_stream(ctx, DEBUG_DATABASE)) {
    std::string line = "Expiring hits before: " + cutoff.text + "\n";
    write_debug_line(ctx, DEBUG_DATABASE, line.c_str());
  }
  date_field = g->field_roles->entry_field_indices[date_time_database_field];
  // Nothing may change before this check.
  check_groups();
  PROPAGATE(ctx);
  load_database();
  PROPAGATE(ctx);
  folder = model->database_directory.c_str();
  if (folder.empty() || folder.back() != '/') folder += "/";
  std::string field0 = (*model->database_fields)[0]->name.c_str();
  for (size_t group = 0; group < model->xref_groups.size(); group++)
    group_folders.push_back(choose_xref_group_path(folder, field0, int(group)));

  int fields = database_field_count(g);
  used.reset(fields);
  for (int field = 0; field < fields; field++) used.size_field(field, item_count(ctx, field));
  for (const XrefGroup& group : model->xref_groups)
    for (int field : group.fields) used.set_in_group(field);

  // From here the field model points at the new folder; the old database
  // is only read until the new one replaces it whole.
  begin_database_rebuild(ctx);
  PROPAGATE(ctx);
  rebuild();
  if (ctx->error_pending) {
    // Hits gathered for the new folder must never reach the old one.
    abandon_database_rebuild(ctx);
    discard_unwritten_hits(ctx);
  }
  PROPAGATE(ctx);
}

bool Expiry::rebuild() {
  work = field_model_of(ctx)->database_directory.c_str();
  create_database_segments(ctx);
  PROPAGATE(ctx, false);
  // Full buffers are written out into the group folders while segments are
  // still being read.
  for (size_t group = 0; group < model->xref_groups.size(); group++) {
    make_directory(ctx, xref_group_path(ctx, int(group)), true,
                   ctx->config->database_directory_permissions);
    PROPAGATE(ctx, false);
  }
  const DatabaseSettings* settings = database_settings_of(ctx);
  segments = settings && settings->num_database_segments > 1 ? settings->num_database_segments : 1;
  set_language_variable(ctx, "PARAM1", cutoff.text.c_str());
  const char* label = expand_text(ctx, "{EXPIRING_HITS_BEFORE}");
  PROPAGATE(ctx, false);
  int groups = int(model->xref_groups.size());
  database_progress_start(ctx, label, double(groups) * segments);
  for (int group = 0; group < groups; group++) {
    if (debug_stream(ctx, DEBUG_DATABASE)) {
      std::string line = "Expiring hits on xref group: " + std::to_string(group) + "\n";
      write_debug_line(ctx, DEBUG_DATABASE, line.c_str());
    }
    for (int segment = 0; segment < segments; segment++) {
      // One step per segment, so the value only grows.
      database_progress_update(ctx, double(group) * segments + segment + 1);
      PROPAGATE(ctx, false);
      expire_segment(group, segment);
      PROPAGATE(ctx, false);
    }
  }
  database_progress_finish(ctx);
  write_database_files(ctx, 1);
  PROPAGATE(ctx, false);
  delete_unused_items(ctx, used);
  PROPAGATE(ctx, false);
  carry_files();
  PROPAGATE(ctx, false);
  // Every item table goes into the new folder, changed or not.
  for (auto& table : model->item_tables)
    if (table) table->changed = 1;
  // Writes the item tables, hierarchies, config and info, then puts the new
  // folder in place of the old one.
  build_database_indices(ctx);
  PROPAGATE(ctx, false);
  // Queries of this model must not answer from what they read of the old one.
  note_segments_changed(ctx);
  return true;
}

// Collects, with its parent, every sub-item below item whose whole subtree
// holds no used item; the walk goes on below the others. Children are visited
// before their parent decides, in an explicit stack so that a deep hierarchy
// cannot exhaust the thread's stack.
void collect_unused(thread_struct* ctx, const UsedItemFlags& used, int field, int item,
                    std::vector<std::pair<int, int>>& unused) {
  struct Frame {
    int item;
    std::vector<int> subs;
    size_t next = 0;
    bool any_used = false;
  };
  std::vector<Frame> stack;
  stack.push_back({item, subitems_of(ctx, field, item)});
  stack.back().any_used = used.is_used(field, item);
  std::vector<char> visited(size_t(item_count(ctx, field)) + 2, 0);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.subs.size()) {
      int sub = top.subs[top.next++];
      // A damaged hierarchy with a cycle must not loop for ever.
      if (sub <= 0 || size_t(sub) >= visited.size() || visited[sub]) continue;
      visited[sub] = 1;
      Frame child{sub, subitems_of(ctx, field, sub)};
      child.any_used = used.is_used(field, sub);
      stack.push_back(std::move(child));
      continue;
    }
    Frame done = std::move(stack.back());
    stack.pop_back();
    if (stack.empty()) break;
    if (done.any_used)
      stack.back().any_used = true;
    else
      unused.emplace_back(stack.back().item, done.item);
  }
}

}  // namespace

void UsedItemFlags::reset(int fields) {
  flags.assign(size_t(fields > 0 ? fields : 0), {});
  in_group.assign(flags.size(), 0);
}

void UsedItemFlags::size_field(int field, int items) {
  if (field >= 0 && size_t(field) < flags.size()) flags[field].assign(size_t(items) + 1, 0);
}

void UsedItemFlags::set_in_group(int field) {
  if (field >= 0 && size_t(field) < in_group.size()) in_group[field] = 1;
}

void UsedItemFlags::mark(int field, int item) {
  if (field < 0 || size_t(field) >= flags.size() || item < 0) return;
  std::vector<char>& field_flags = flags[field];
  if (size_t(item) >= field_flags.size()) field_flags.resize(size_t(item) + 1, 0);
  field_flags[item] = 1;
}

bool UsedItemFlags::is_used(int field, int item) const {
  if (field < 0 || size_t(field) >= flags.size() || item < 0) return false;
  const std::vector<char>& field_flags = flags[field];
  return size_t(item) < field_flags.size() && field_flags[item];
}

ExpiryCutoff compute_expiry_cutoff(thread_struct* ctx, const char* value, int64_t now) {
  ExpiryCutoff cutoff;
  std::string_view given(value);
  bool days_form =
      !given.empty() && given.find_first_not_of("0123456789") == std::string_view::npos;
  // Expiry cannot be undone: a value that is not exactly one of the two forms
  // is refused rather than read as some other cutoff.
  if (!days_form && !is_moment_date_text(given)) {
    RAISE_ERROR(ctx, "{ERROR_EXPIRE_DATABASE_DATA}", value);
    return cutoff;
  }
  if (!days_form) {
    cutoff.seconds = date_text_to_time(ctx, value);
  } else {
    int64_t days = 0;
    for (const char* p = value; *p >= '0' && *p <= '9'; p++) {
      days = days * 10 + (*p - '0');
      if (days > kMostDays) days = kMostDays;
    }
    int64_t moment = now - days * kSecondsPerDay;
    if (moment < 0) moment = 0;
    time_t seconds = time_t(moment);
    struct tm broken;
    gmtime_r(&seconds, &broken);
    broken.tm_hour = broken.tm_min = broken.tm_sec = 0;
    cutoff.seconds = make_time_utc(broken);
  }
  time_t seconds = time_t(cutoff.seconds);
  struct tm broken;
  gmtime_r(&seconds, &broken);
  char text[64];
  format_date_text(text, sizeof text, broken);
  cutoff.text = text;
  return cutoff;
}

std::string expiry_work_folder(const std::string& database_folder) {
  std::string folder = database_folder;
  if (folder.empty() || folder.back() != '/') folder += "/";
  return rebuild_folder_of(folder);
}

void delete_unused_items(thread_struct* ctx, const UsedItemFlags& used) {
  int fields = database_field_count(ctx->globals);
  sstring label = get_language_text(ctx, "DELETING_UNUSED_ITEMS");
  PROPAGATE(ctx);
  database_progress_start(ctx, label.c_str(), fields);
  for (int field = 0; field < fields; field++) {
    database_progress_update(ctx, field);
    PROPAGATE(ctx);
    // A field in no group was never looked at: nothing tells which of its
    // items are in use.
    if (!used.field_in_group(field)) continue;
    std::vector<std::pair<int, int>> unused;
    collect_unused(ctx, used, field, 1, unused);
    if (unused.empty()) continue;
    remove_many_from_hierarchy(ctx, field, std::move(unused));
    PROPAGATE(ctx);
  }
  database_progress_finish(ctx);
}

void expire_database_entries_at(thread_struct* ctx, int64_t now) {
  Expiry expiry(ctx, now);
  expiry.run();
  PROPAGATE(ctx);
}

void expire_database_entries(thread_struct* ctx) {
  expire_database_entries_at(ctx, update_process_clock());
  PROPAGATE(ctx);
}
