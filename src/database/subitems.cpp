// subitems: sub-item lists per database field, their files, pruning, dump and
// the ancestry test. add_subitem runs from several database-feeding threads:
// each thread keeps the sub-items it meets and adds them in batches, under
// each field's lock (the field model's subitem_locks), as does the writing of
// a field's file; everything else runs while none feeds, and first adds the
// calling thread's own. The flag buffers and the kept sub-items belong to
// their thread.
#include "database/subitems.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "config/config_types.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/pithreads.h"
#include "core/process_record.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_rebuild.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/field_tables.h"
#include "database/integer_lists.h"
#include "database/itemnums.h"
#include "database/superitems.h"

namespace {

FieldModel* model_of(thread_struct* ctx) { return ctx->globals ? field_model_of(ctx) : nullptr; }

// The field's lists (read first when they were deferred). While an update
// leaves the field's file unread they are empty: additions go to the field's
// AddedSubitems; readers take whole_lists_of.
IntegerLists* lists_of(thread_struct* ctx, int field) {
  FieldModel* model = model_of(ctx);
  if (!model || field < 0 || size_t(field) >= model->subitems.size()) return nullptr;
  load_deferred_field_tables(ctx, field);
  return model->subitems[size_t(field)].get();
}

LockRecord* lock_of(thread_struct* ctx, int field) {
  return model_of(ctx)->subitem_locks[size_t(field)].get();
}

FieldModel::AddedSubitems& added_of(thread_struct* ctx, int field) {
  return model_of(ctx)->added_subitems[size_t(field)];
}

// Forgets the pairs (the lists are about to be read whole, or were).
void forget_pairs(FieldModel::AddedSubitems& added) {
  added.pairs = {};
  added.sorted = 0;
  added.file_unread = false;
}

// The thread's flag buffers, numbered from 1.
thread_local std::vector<std::vector<int>> temp_buffers;

// Sub-items a thread has met but not yet added to the shared lists. Feeding
// threads meet new ones all at once (the first lines of a log are all new),
// and adding each under its field's lock kept them waiting for each other:
// a batch takes each field's lock once.
struct KeptSubitem {
  int field, parent, child;
};
struct KeptSubitems {
  FieldModel* model = nullptr;
  uint64_t serial = 0;  // of the model's lists the sub-items belong to
  std::vector<KeptSubitem> kept;
};
thread_local KeptSubitems kept_subitems;
constexpr size_t KEPT_SUBITEMS_BATCH = 4096;

std::atomic<uint64_t> subitems_serials{0};

sstring hierarchy_path(thread_struct* ctx, int field) {
  return model_of(ctx)->database_directory + "hierarchy_dbfield" + std::to_string(field).c_str();
}

// The sub-items added since the hierarchy file was written whole.
sstring changes_path(thread_struct* ctx, int field) {
  return hierarchy_path(ctx, field) + "_changes";
}

constexpr int CHANGES_FILE_VERSION = 1;
constexpr size_t CHANGES_HEADER_BYTES = 5;

// Sorts the pairs and drops repeats (feeding threads meet the same pairs
// again and again); cheap when only the tail is new.
void compact_pairs(FieldModel::AddedSubitems& added) {
  auto& pairs = added.pairs;
  if (added.sorted == pairs.size()) return;
  auto middle = pairs.begin() + std::ptrdiff_t(added.sorted);
  std::sort(middle, pairs.end());
  std::inplace_merge(pairs.begin(), middle, pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  added.sorted = pairs.size();
}

void put_be32(std::string& out, uint32_t value) {
  char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  out.append(bytes, 4);
}

uint32_t get_be32(const unsigned char* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// The changes file's pairs, none when it does not exist. A damaged file is
// refused with its name.
bool read_changes_file(thread_struct* ctx, const char* path, std::vector<std::pair<int, int>>& pairs) {
  pairs.clear();
  std::string bytes;
  int failure = read_file_bytes(path, bytes);
  if (failure == ENOENT) return true;
  if (failure) {
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}", path, errno_text(failure));
    return false;
  }
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  uint64_t count = bytes.size() >= CHANGES_HEADER_BYTES ? get_be32(at + 1) : 0;
  if (bytes.size() < CHANGES_HEADER_BYTES || at[0] != CHANGES_FILE_VERSION ||
      bytes.size() != CHANGES_HEADER_BYTES + 8 * count) {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_DAMAGED}", path, "sub-item changes");
    return false;
  }
  pairs.reserve(count);
  for (at += CHANGES_HEADER_BYTES; count--; at += 8) {
    uint32_t parent = get_be32(at), child = get_be32(at + 4);
    if (parent == 0 || child == 0 || parent > INT32_MAX || child > INT32_MAX) {
      RAISE_ERROR(ctx, "{ERROR_DATABASE_DAMAGED}", path, "sub-item changes");
      pairs.clear();
      return false;
    }
    pairs.push_back({int(parent), int(child)});
  }
  return true;
}

bool write_changes_file(thread_struct* ctx, const char* path,
                        const std::vector<std::pair<int, int>>& pairs) {
  std::string bytes(1, char(CHANGES_FILE_VERSION));
  put_be32(bytes, uint32_t(pairs.size()));
  for (const auto& [parent, child] : pairs) {
    put_be32(bytes, uint32_t(parent));
    put_be32(bytes, uint32_t(child));
  }
  sstring temp_path;
  FILE* file = open_replacement_file(ctx, path, temp_path, default_file_permissions(ctx));
  if (!file) {
    if (!ctx->error_pending) RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}", path, errno_text(errno));
    return false;
  }
  if (fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    abandon_replacement_file(file, temp_path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, errno_text(errno));
    return false;
  }
  return commit_replacement_file(ctx, file, temp_path, path, database_files_synced_one_by_one(ctx));
}

bool add_pairs(thread_struct* ctx, IntegerLists& lists, const std::vector<std::pair<int, int>>& pairs) {
  for (const auto& [parent, child] : pairs)
    if (parent != child && !lists.add(ctx, uint32_t(parent), child)) return false;
  return true;
}

// Reads the hierarchy file (or the older sub<name>s file) into lists, then
// adds the sub-items of its changes file. The caller holds the field's lock
// or is alone with the lists.
bool read_whole_lists(thread_struct* ctx, int field, IntegerLists& lists) {
  sstring path = hierarchy_path(ctx, field);
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    sstring name = make_file_name_safe(database_field_name(ctx, field));
    PROPAGATE(ctx, false);
    path = model_of(ctx)->database_directory + "sub" + name + "s";
    if (stat(path.c_str(), &info) != 0) {
      RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", path.c_str());
      return false;
    }
  }
  if (!read_integer_lists_file(ctx, lists, path.c_str())) return false;
  std::vector<std::pair<int, int>> pairs;
  return read_changes_file(ctx, changes_path(ctx, field).c_str(), pairs) && add_pairs(ctx, lists, pairs);
}

// Makes the lists whole when an update left the field's file unread: the file
// and its changes, then the sub-items added since. Caller holds the field's lock.
bool make_whole(thread_struct* ctx, int field, IntegerLists& lists) {
  FieldModel::AddedSubitems& added = added_of(ctx, field);
  if (!added.file_unread) return true;
  if (!read_whole_lists(ctx, field, lists) || !add_pairs(ctx, lists, added.pairs)) return false;
  forget_pairs(added);
  return true;
}

// The field's lists for a reader: whole.
IntegerLists* whole_lists_of(thread_struct* ctx, int field) {
  IntegerLists* lists = lists_of(ctx, field);
  if (!lists) return nullptr;
  MutexLockHolder hold(ctx, lock_of(ctx, field));
  return make_whole(ctx, field, *lists) ? lists : nullptr;
}

}  // namespace

bool add_kept_subitems(thread_struct* ctx) {
  KeptSubitems& k = kept_subitems;
  if (k.kept.empty()) return true;
  FieldModel* model = model_of(ctx);
  // Another profile's database: they wait for a context of their own.
  if (!model || k.model != model) return true;
  if (k.serial != model->subitems_serial.load()) {
    // Met for lists that are gone: nothing to add them to.
    k.kept.clear();
    return true;
  }
  // Field by field, each under its lock once; within a field in the order met.
  std::stable_sort(k.kept.begin(), k.kept.end(),
                   [](const KeptSubitem& a, const KeptSubitem& b) { return a.field < b.field; });
  bool ok = true;
  for (size_t start = 0; start < k.kept.size() && ok;) {
    int field = k.kept[start].field;
    size_t end = start;
    while (end < k.kept.size() && k.kept[end].field == field) end++;
    IntegerLists* lists = lists_of(ctx, field);
    MutexLockHolder hold(ctx, lock_of(ctx, field));
    FieldModel::AddedSubitems& added = added_of(ctx, field);
    if (added.file_unread) {
      for (size_t i = start; i < end; i++) added.pairs.push_back({k.kept[i].parent, k.kept[i].child});
      if (added.pairs.size() >= 2 * added.sorted + KEPT_SUBITEMS_BATCH) compact_pairs(added);
    } else {
      for (size_t i = start; i < end && ok; i++) ok = lists->add(ctx, uint32_t(k.kept[i].parent), k.kept[i].child);
    }
    start = end;
  }
  k.kept.clear();
  PROPAGATE(ctx, false);
  return ok;
}

void init_subitems(thread_struct* ctx) {
  FieldModel* model = model_of(ctx);
  if (!model) return;
  model->subitems_serial = ++subitems_serials;
  model->subitems.clear();
  model->subitem_locks.clear();
  int count = database_field_count(ctx->globals);
  for (int field = 0; field < count; field++) {
    model->subitems.push_back(std::make_unique<IntegerLists>(ctx, 0));
    PROPAGATE(ctx);
    model->subitem_locks.push_back(std::make_unique<LockRecord>());
  }
  model->added_subitems.assign(size_t(count), {});
}

bool add_subitem(thread_struct* ctx, int field, int parent, int child) {
  if (parent == child) return true;
  IntegerLists* lists = lists_of(ctx, field);
  if (parent == 0 || parent == -1 || child == 0 || child == -1 || !lists) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  KeptSubitems& k = kept_subitems;
  FieldModel* model = model_of(ctx);
  uint64_t serial = model->subitems_serial.load();
  if (k.model != model || k.serial != serial) {
    // Nothing kept can belong to these lists.
    k.kept.clear();
    k.model = model;
    k.serial = serial;
  }
  k.kept.push_back({field, parent, child});
  return k.kept.size() < KEPT_SUBITEMS_BATCH || add_kept_subitems(ctx);
}

bool has_subitems(thread_struct* ctx, int field, int item) {
  if (!add_kept_subitems(ctx)) return false;
  IntegerLists* lists = whole_lists_of(ctx, field);
  return lists && item > 0 && !lists->is_empty(uint32_t(item));
}

int count_subitems(thread_struct* ctx, int field, int item) {
  if (!add_kept_subitems(ctx)) return 0;
  IntegerLists* lists = whole_lists_of(ctx, field);
  return lists && item > 0 ? int(lists->count_values(uint32_t(item))) : 0;
}

bool get_subitems(thread_struct* ctx, int field, int item, int* flags, int max, bool recursive,
                  bool clear_first) {
  if (!add_kept_subitems(ctx)) return false;
  IntegerLists* lists = whole_lists_of(ctx, field);
  if (!lists || item <= 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  return lists->expand_to_flags(ctx, uint32_t(item), flags, max, recursive, clear_first);
}

bool set_subitems(thread_struct* ctx, int field, int item, const int* flags, int max) {
  if (!add_kept_subitems(ctx)) return false;
  IntegerLists* lists = whole_lists_of(ctx, field);
  if (!lists || item <= 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  if (uint32_t(item) >= lists->slot_count()) {
    lists->grow_slots(ctx, uint32_t(item));
    PROPAGATE(ctx, false);
  }
  return lists->set_from_flags(ctx, uint32_t(item), flags, max);
}

std::vector<int> subitems_of(thread_struct* ctx, int field, int item) {
  std::vector<int> out;
  if (!add_kept_subitems(ctx)) return out;
  IntegerLists* lists = whole_lists_of(ctx, field);
  if (!lists || item <= 0) return out;
  IntegerListCursor cursor;
  for (int v = lists->first(uint32_t(item), cursor); v; v = lists->next(cursor)) out.push_back(v);
  return out;
}

int* reserve_temp_subitems_buffers(thread_struct*, int depth, int size) {
  if (depth < 1) depth = 1;
  if (temp_buffers.size() <= size_t(depth)) temp_buffers.resize(size_t(depth) + 1);
  std::vector<int>& buffer = temp_buffers[size_t(depth)];
  if (buffer.size() < size_t(size) + 2) buffer.resize(size_t(size) + 2);
  return buffer.data();
}

bool remove_subitem(thread_struct* ctx, int field, int parent, int child, int depth) {
  int n = item_count(ctx, field);
  int* flags = reserve_temp_subitems_buffers(ctx, depth, n);
  if (!get_subitems(ctx, field, parent, flags, n, false, true)) return false;
  if (child <= 0 || child > n + 1 || !flags[child]) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  flags[child] = 0;
  return set_subitems(ctx, field, parent, flags, n);
}

void clear_subitems_recursive(thread_struct* ctx, int field, int item) {
  if (!add_kept_subitems(ctx)) return;
  IntegerLists* lists = whole_lists_of(ctx, field);
  if (!lists || item <= 0) return;
  // An explicit stack: a deep hierarchy must not exhaust the call stack, and
  // a list is emptied before its items are visited, so a loop ends.
  std::vector<int> pending{item};
  while (!pending.empty()) {
    int current = pending.back();
    pending.pop_back();
    IntegerListCursor cursor;
    for (int v = lists->first(uint32_t(current), cursor); v; v = lists->next(cursor))
      pending.push_back(v);
    lists->clear_list(ctx, uint32_t(current));
  }
}

bool remove_from_hierarchy(thread_struct* ctx, int field, int parent, int item, int depth) {
  if (has_subitems(ctx, field, item)) clear_subitems_recursive(ctx, field, item);
  return remove_subitem(ctx, field, parent, item, depth + 1);
}

bool remove_many_from_hierarchy(thread_struct* ctx, int field,
                                std::vector<std::pair<int, int>> parent_items) {
  if (!add_kept_subitems(ctx)) return false;
  IntegerLists* lists = whole_lists_of(ctx, field);
  if (!lists) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  std::sort(parent_items.begin(), parent_items.end());
  parent_items.erase(std::unique(parent_items.begin(), parent_items.end()), parent_items.end());
  // Each parent's list is read once to check the pairs, then rebuilt once.
  std::vector<std::vector<int>> kept_lists;
  for (size_t start = 0; start < parent_items.size();) {
    int parent = parent_items[start].first;
    size_t end = start;
    while (end < parent_items.size() && parent_items[end].first == parent) end++;
    std::vector<int> kept;
    size_t next_removed = start;
    if (parent > 0) {
      IntegerListCursor cursor;
      for (int v = lists->first(uint32_t(parent), cursor); v; v = lists->next(cursor)) {
        if (next_removed < end && parent_items[next_removed].second < v) break;  // missing
        if (next_removed < end && parent_items[next_removed].second == v)
          next_removed++;
        else
          kept.push_back(v);
      }
    }
    if (next_removed != end) {
      RAISE_INTERNAL_ERROR(ctx);
      return false;
    }
    kept_lists.push_back(std::move(kept));
    start = end;
  }
  size_t group = 0;
  for (size_t start = 0; start < parent_items.size(); group++) {
    int parent = parent_items[start].first;
    lists->clear_list(ctx, uint32_t(parent));
    for (int v : kept_lists[group]) {
      lists->add(ctx, uint32_t(parent), v);
      PROPAGATE(ctx, false);
    }
    while (start < parent_items.size() && parent_items[start].first == parent) start++;
  }
  for (const auto& [parent, item] : parent_items) clear_subitems_recursive(ctx, field, item);
  return true;
}

bool write_subitems_file(thread_struct* ctx, int field) {
  if (!add_kept_subitems(ctx)) return false;
  IntegerLists* lists = lists_of(ctx, field);
  if (!lists) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  sstring path = hierarchy_path(ctx, field);
  if (debug_stream(ctx, DEBUG_DATABASE_IO)) {
    std::string line = std::string("Writing sub") + database_field_name(ctx, field).c_str() +
                       "s file to " + path.c_str() + "\n";
    write_debug_line(ctx, DEBUG_DATABASE_IO, line.c_str());
  }
  MutexLockHolder hold(ctx, lock_of(ctx, field));
  FieldModel::AddedSubitems& added = added_of(ctx, field);
  sstring changes = changes_path(ctx, field);
  if (added.file_unread) {
    // An update writes what it added beside the file, which it leaves as it
    // is (the live database's, linked), while that stays small beside it.
    compact_pairs(added);
    struct stat info;
    bool beside = database_rebuild_active(ctx) && stat(path.c_str(), &info) == 0 &&
                  CHANGES_HEADER_BYTES + 8 * uint64_t(added.pairs.size()) <= uint64_t(info.st_size) / 8;
    PROPAGATE(ctx, false);
    // No pairs: no changes file was read and none is needed.
    if (beside) return added.pairs.empty() || write_changes_file(ctx, changes.c_str(), added.pairs);
    if (!make_whole(ctx, field, *lists)) return false;
  }
  if (!write_integer_lists_file(ctx, *lists, path.c_str())) return false;
  // The whole file holds the changes: they go (a run killed before this
  // leaves them, and adding them again changes nothing).
  if (unlink(changes.c_str()) != 0 && errno != ENOENT) {
    RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}", changes.c_str(), errno_text(errno));
    return false;
  }
  return true;
}

namespace {

// The field's lists about to be read from its files, nothing kept as added
// since them; null with the error pending.
IntegerLists* lists_to_read(thread_struct* ctx, int field) {
  if (!add_kept_subitems(ctx)) return nullptr;
  IntegerLists* lists = lists_of(ctx, field);
  if (!lists) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  forget_pairs(added_of(ctx, field));
  return lists;
}

}  // namespace

bool read_subitems_file(thread_struct* ctx, int field) {
  IntegerLists* lists = lists_to_read(ctx, field);
  return lists && read_whole_lists(ctx, field, *lists);
}

bool read_subitem_changes(thread_struct* ctx, int field) {
  if (!lists_to_read(ctx, field)) return false;
  FieldModel::AddedSubitems& added = added_of(ctx, field);
  if (!read_changes_file(ctx, changes_path(ctx, field).c_str(), added.pairs)) return false;
  compact_pairs(added);
  added.file_unread = true;
  return true;
}

void dump_subitems_hierarchy(thread_struct* ctx, int field) {
  if (!add_kept_subitems(ctx)) return;
  IntegerLists* lists = whole_lists_of(ctx, field);
  if (!lists) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  sstring name = database_field_name(ctx, field);
  PROPAGATE(ctx);
  auto line = [&](const std::string& text) { write_debug_line(ctx, DEBUG_ALWAYS, (text + "\n").c_str()); };
  auto quoted = [&](int item) {
    std::string text = get_item_text(ctx, field, item);
    return "\"" + text + "\" (" + std::to_string(item) + ")";
  };
  line(std::string("The sub") + name.c_str() + "s hierarchy:");
  FieldRoles* roles = field_roles_of(ctx);
  if (roles && field == roles->entry_field_indices[visitor_id_database_field]) {
    int count = item_count(ctx, field);
    for (int i = 1; i <= count; i++) {
      line("  " + quoted(i));
      PROPAGATE(ctx);
    }
    return;
  }
  for (uint32_t i = 1; i < lists->slot_count(); i++) {
    if (lists->is_empty(i)) continue;
    line(std::string("Sub") + name.c_str() + "s of " + quoted(int(i)) + ":");
    PROPAGATE(ctx);
    IntegerListCursor cursor;
    for (int v = lists->first(i, cursor); v; v = lists->next(cursor)) {
      line("  " + quoted(v));
      PROPAGATE(ctx);
    }
    line("");
  }
}

bool is_superitem_of(thread_struct* ctx, int field, int ancestor, int item) {
  int count = item_count(ctx, field);
  if (item > count || ancestor > count || item <= 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  if (ancestor == item) return true;
  std::string text = get_item_text(ctx, field, item);
  PROPAGATE(ctx, false);
  int root = get_root_item(ctx, field, 1);
  PROPAGATE(ctx, false);
  std::unique_ptr<SuperItems> walk = make_superitems(ctx, field, text.c_str(), false, true);
  if (!walk) return false;
  bool found = false;
  for (int n = walk->item_number(); n != -1; walk->next(), n = walk->item_number()) {
    if (ctx->error_pending) break;
    if (n == ancestor) {
      found = true;
      break;
    }
    if (n == root) break;
  }
  walk->rewind();
  return found;
}
