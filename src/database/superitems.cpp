// superitems: the hierarchy walks of database field values. Each object is
// used by one thread; the process-wide maximum depth only grows (atomic), the
// parent table lives in the item tables' StableWords (never moves, so it is
// read without a lock while another thread grows it); making a walk takes the
// making_walks mutex, walking takes no lock of its own.
#include "database/superitems.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "config/config_struct.h"
#include "config/log_field_info.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/itemnums.h"
#include "database/subitems.h"
#include "database/value_memo.h"

namespace {

std::atomic<int> max_depth{50};
// Serialises the making of walks: the field descriptions fill their cached
// log-field index and type code on first use, and feeding threads make their
// walks at the same time.
std::mutex making_walks;

DatabaseFieldInfo* database_field(thread_struct* ctx, int field) {
  FieldModel* model = ctx->globals ? ctx->globals->field_model : nullptr;
  if (!model || !model->database_fields || field < 0 ||
      field >= int(model->database_fields->size()))
    return nullptr;
  return (*model->database_fields)[size_t(field)];
}

int role_of(thread_struct* ctx, EntryFieldRole role) {
  FieldRoles* roles = ctx->globals ? ctx->globals->field_roles : nullptr;
  return roles ? roles->entry_field_indices[role] : -1;
}

}  // namespace

int superitems_max_depth() { return max_depth.load(std::memory_order_relaxed); }

SuperItems::SuperItems(thread_struct* ctx_, int field) : ctx(ctx_), dbfieldnum(field) {
  if (DatabaseFieldInfo* info = database_field(ctx, dbfieldnum)) {
    logField = info->log_field(ctx);
    logFieldIndex = info->log_field_index(ctx);
  }
  load_settings();
  set_value("", false);
}

void SuperItems::load_settings() {
  if (DatabaseFieldInfo* info = database_field(ctx, dbfieldnum)) {
    set_limits(info->suppressTop, info->suppressBottom);
    alwaysIncludeLeaves = info->includeBottom != 0;
  }
}

void SuperItems::set_value(const char* value, bool compute_subitems) {
  itemvalue.assign(value ? value : "");
  computeSubitems = compute_subitems;
  current = itemvalue.c_str();
  previousSuperitemNum = -1;
  numLevels = 0;
  saved_position = -1;
  parent_items = nullptr;
  // No reset of superitems: grow_levels marks each level unwalked as the walk
  // first reaches it.
  boundaries.clear();
  classify_value();
}

void SuperItems::grow_levels() {
  while (numLevels <= level_) {
    if (numLevels == int(superitems.size())) {
      int depth = superitems_max_depth();
      while (depth <= numLevels) depth *= 2;
      int seen = max_depth.load();
      while (seen < depth && !max_depth.compare_exchange_weak(seen, depth)) {
      }
      superitems.resize(size_t(depth), -1);
    }
    superitems[size_t(numLevels++)] = -1;
  }
}

void SuperItems::restore_saved() {
  if (saved_position >= 0) itemvalue[size_t(saved_position)] = saved_char;
  saved_position = -1;
}

void SuperItems::end_text_after(int position) {
  restore_saved();
  if (size_t(position + 1) >= itemvalue.size()) return;
  saved_position = position + 1;
  saved_char = itemvalue[size_t(saved_position)];
  itemvalue[size_t(saved_position)] = 0;
}

void SuperItems::next() {
  grow_levels();
  if (level_ >= 0) previousSuperitemNum = superitems[size_t(level_)];
  int leaf = numLevels - 2;
  int from = level_;
  for (;;) {
    int k = --level_;
    if (k > 0 && repeats_level(from, k)) continue;
    if (k == leaf && alwaysIncludeLeaves) break;
    if (k <= 0) break;
    if (k > suppressBottom) continue;
    if (suppressTop == 0) break;
    if (k == leaf && leaf <= suppressTop) break;
    if (k <= suppressTop) continue;
    break;
  }
  if (level_ >= 0) make_level_text();
}

int SuperItems::item_number() {
  int r = level_item_number();
  // A level above the root whose item is the root (item 1) is the root
  // itself: an empty value has the root's empty text. Walked as two levels,
  // the entry's hits and bytes would count twice in every group that holds
  // the field.
  if (r == 1 && level_ > 0) {
    level_ = 0;
    make_level_text();
    r = level_item_number();
  }
  return r;
}

int SuperItems::level_item_number() {
  if (level_ < 0) return -1;
  if (level_ >= numLevels) grow_levels();
  int r = superitems[size_t(level_)];
  if (r == -1) {
    if (previousSuperitemNum > 0) {
      // An item walked before reaches its parent by an array read.
      if (uint32_t p = item_hierarchy_word(ctx, dbfieldnum, previousSuperitemNum)) {
        superitems[size_t(level_)] = int(p);
        return int(p);
      }
    }
    r = level_ == 0                                    ? 1
        : parent_items && previousSuperitemNum > 0 ? parent_item_number()
                                                   : get_item_number(ctx, dbfieldnum, current);
    PROPAGATE(ctx, 0);
    if (computeSubitems && previousSuperitemNum > 0 && r > 0) {
      add_subitem(ctx, dbfieldnum, r, previousSuperitemNum);
      PROPAGATE(ctx, 0);
    }
  }
  if (level_ == 0) computeSubitems = false;
  // An item is never its own parent: a walk from it must still reach the root.
  if (previousSuperitemNum > 0 && r != previousSuperitemNum)
    set_item_hierarchy_word(ctx, dbfieldnum, previousSuperitemNum, uint32_t(r));
  superitems[size_t(level_)] = r;
  return r;
}

// Only parents the table held already are remembered: a parent the walk
// adds is mostly met once (an IP number's last network), and remembering
// each would cost more than the lookups it saves.
int SuperItems::parent_item_number() {
  std::string_view text(current);
  if (const uint32_t* known = parent_items->find(text)) return int(*known);
  bool added = false;
  int item = get_item_number(ctx, dbfieldnum, current, added);
  if (item > 0 && !added) parent_items->add(text, uint32_t(item));
  return item;
}

std::string SuperItems::debug_text() const {
  return "SuperItems[dbfieldnum=" + std::to_string(dbfieldnum) + "; itemvalue=" + itemvalue.c_str() +
         "; level=" + std::to_string(level_) +
         "; superitemsArraySize: " + std::to_string(superitems.size()) +
         "; numLevels: " + std::to_string(numLevels) +
         "; computeSubitems: " + std::to_string(int(computeSubitems)) +
         "; previousSuperitemNum: " + std::to_string(previousSuperitemNum) +
         "; alwaysIncludeLeaves: " + std::to_string(int(alwaysIncludeLeaves)) +
         "; currentSuperitem: " + (current ? current : "") + "\n";
}

// ---- divider hierarchies and host names ----

SuperItemsHierarchical::SuperItemsHierarchical(thread_struct* ctx_, int field)
    : SuperItems(ctx_, field) {
  if (logField) leftToRight = logField->leftToRightHierarchy != 0;
  ipNumber = false;
}

namespace {

bool is_ip_number_text(const std::string& value) {
  if (value.empty()) return false;
  for (char c : value)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

void SuperItemsHierarchical::classify_value() {
  ipNumber = false;
  if (!logField) return;
  FieldRoles* roles = ctx->globals ? ctx->globals->field_roles : nullptr;
  if (!roles || roles->derived_field_indices[host_log_field] < 0 ||
      logFieldIndex != roles->derived_field_indices[host_log_field])
    return;
  ipNumber = is_ip_number_text(itemvalue);
}

// Every host field, not only the profile's host field: a firewall's source
// and destination addresses both split at their dots left to right.
void SuperItemsHost::classify_value() { ipNumber = logField && is_ip_number_text(itemvalue); }

bool SuperItemsHierarchical::split_levels() {
  const char* set = logField ? logField->hierarchyDividers.c_str() : "";
  size_t n = strlen(set);
  dividers[0] = n > 0 ? set[0] : 0;
  dividers[1] = n > 1 ? set[1] : char(255);
  dividers[2] = n > 2 ? set[2] : char(255);
  boundaries.clear();
  auto is_divider = [&](char c) { return c == dividers[0] || c == dividers[1] || c == dividers[2]; };
  for (size_t i = 0; i < itemvalue.size(); i++) {
    if (!(is_divider(itemvalue[i]) || (i == 0 && leftToRight))) continue;
    if (!boundaries.empty() && boundaries.back() == int(i) - 1)
      boundaries.back() = int(i);
    else
      boundaries.push_back(int(i));
  }
  trailing = !itemvalue.empty() && is_divider(itemvalue.back());
  return true;
}

void SuperItemsHierarchical::rewind() {
  restore_saved();
  level_ = int(boundaries.size());
  if (trailing && leftToRight) level_--;
  if (!trailing && !leftToRight) level_++;
  level_++;
  current = itemvalue.c_str();
  next();
}

void SuperItemsHierarchical::make_level_text() {
  int nb = int(boundaries.size());
  if (ipNumber && ctx->config && ctx->config->omit_ip_numbers_from_host_hierarchy) {
    restore_saved();
    current = level_ == 0 ? "" : level_ == 1 ? "IP Numbers" : itemvalue.c_str();
    return;
  }
  if (leftToRight) {
    restore_saved();
    if (level_ == 0) {
      // The page field's root is its first divider; other roots are empty.
      root_text[0] = dbfieldnum == role_of(ctx, page_database_field) ? dividers[0] : 0;
      current = root_text;
      return;
    }
    if (level_ < nb) end_text_after(boundaries[size_t(level_)]);
    current = itemvalue.c_str();
    return;
  }
  restore_saved();
  if (level_ == 0 || level_ > nb)
    current = itemvalue.c_str();
  else
    current = itemvalue.c_str() + boundaries[size_t(nb - level_)];
}

bool SuperItemsHierarchical::repeats_level(int from, int k) const {
  // With IP numbers gathered under "IP Numbers", every level from 2 down has
  // the number's own text: only the first kept one is walked.
  return ipNumber && ctx->config && ctx->config->omit_ip_numbers_from_host_hierarchy && k >= 2 &&
         from >= 2 && from <= numLevels - 2;
}

bool SuperItemsHost::split_levels() {
  leftToRight = ipNumber;  // as set_value classified the value
  return SuperItemsHierarchical::split_levels();
}

// ---- URLs ----

bool SuperItemsURL::split_levels() {
  boundaries.clear();
  bool query = false;
  const std::string& v = itemvalue;
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] == '?') {
      boundaries.push_back(int(i));
      query = true;
    } else if (v[i] == '/' && !query) {
      // The "//" after a scheme counts once, at its second slash.
      if (i > 0 && v[i - 1] == ':' && i + 1 < v.size() && v[i + 1] == '/') continue;
      boundaries.push_back(int(i));
    }
  }
  trailing = !v.empty() && v.back() == '/';
  rewind();
  return true;
}

void SuperItemsURL::rewind() {
  restore_saved();
  if (itemvalue.empty()) {
    level_ = 1;
  } else {
    level_ = int(boundaries.size()) + 1;
    if (!trailing) level_++;
  }
  current = itemvalue.c_str();
  next();
}

void SuperItemsURL::make_level_text() {
  restore_saved();
  int nb = int(boundaries.size());
  current = itemvalue.c_str();
  if (level_ == 0)
    current = "";
  else if (level_ - 1 < nb && !(trailing && level_ == nb))
    end_text_after(boundaries[size_t(level_ - 1)]);
}

// ---- date/times ----

bool SuperItemsDateTime::split_levels() {
  current = itemvalue.c_str();
  full = false;
  if (!itemvalue.empty() && itemvalue.size() != 20) {
    // Counted only at the root.
    itemvalue = "{corrupt}";
    current = itemvalue.c_str();
  } else if (itemvalue.size() == 20) {
    full = true;
    memcpy(saved, itemvalue.data(), 20);
    itemvalue[11] = ' ';
    saved[11] = ' ';
  }
  rewind();
  return true;
}

void SuperItemsDateTime::rewind() {
  if (!full) {
    level_ = 1;
  } else {
    memcpy(itemvalue.data(), saved, 20);
    const char* v = itemvalue.c_str();
    level_ = v[19] != '_' ? 7 : v[16] != '_' ? 6 : v[13] != '_' ? 5 : v[0] != '_' ? 4
                                                                      : v[3] != '_' ? 3 : 2;
  }
  current = itemvalue.c_str();
  next();
}

void SuperItemsDateTime::make_level_text() {
  current = itemvalue.c_str();
  if (!full || level_ == 0 || level_ >= 6) return;
  auto mask = [&](std::initializer_list<int> positions) {
    for (int p : positions) itemvalue[size_t(p)] = '_';
  };
  if (level_ <= 5) mask({18, 19});
  if (level_ <= 4) mask({15, 16});
  if (level_ <= 3) mask({12, 13});
  if (level_ <= 2) mask({0, 1});
  if (level_ <= 1) mask({3, 4, 5});
}

// ---- flat fields ----

bool SuperItemsFlat::split_levels() {
  current = itemvalue.c_str();
  rewind();
  return true;
}

void SuperItemsFlat::rewind() {
  level_ = 1;
  make_level_text();
}

void SuperItemsFlat::make_level_text() { current = itemvalue.c_str(); }

// ---- construction ----

namespace {

std::unique_ptr<SuperItems> new_of_kind(thread_struct* ctx, int field) {
  std::lock_guard<std::mutex> hold(making_walks);
  DatabaseFieldInfo* info = database_field(ctx, field);
  LogFieldInfo* log = info ? info->log_field(ctx) : nullptr;
  int code = log ? log_field_type_code(log, ctx) : 0;
  if (ctx->error_pending) reset_error_state(ctx);  // an unknown type walks flat
  switch (code) {
    case LOG_FIELD_PAGE:
    case LOG_FIELD_HIERARCHICAL:
      return std::make_unique<SuperItemsHierarchical>(ctx, field);
    case LOG_FIELD_URL:
      return std::make_unique<SuperItemsURL>(ctx, field);
    case LOG_FIELD_DATE_TIME:
      return std::make_unique<SuperItemsDateTime>(ctx, field);
    case LOG_FIELD_HOST:
      return std::make_unique<SuperItemsHost>(ctx, field);
    default:
      return std::make_unique<SuperItemsFlat>(ctx, field);
  }
}

std::atomic<uint64_t> walks_generation{1};

struct ThreadWalks {
  uint64_t generation = 0;
  thread_struct* owner = nullptr;
  FieldModel* model = nullptr;
  std::vector<std::unique_ptr<SuperItems>> walks;
};
thread_local ThreadWalks thread_walks;

}  // namespace

std::unique_ptr<SuperItems> make_superitems(thread_struct* ctx, int field, const char* value,
                                            bool compute_subitems, bool apply_limits) {
  std::unique_ptr<SuperItems> walk = new_of_kind(ctx, field);
  walk->set_value(value, compute_subitems);
  if (!apply_limits) walk->set_limits(0, INT_MAX);
  if (!walk->split_levels() || ctx->error_pending) return nullptr;
  walk->rewind();
  return walk;
}

SuperItems* superitems_for_field(thread_struct* ctx, int field, const char* value,
                                 bool compute_subitems, bool apply_limits) {
  if (field < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  FieldModel* model = ctx->globals ? ctx->globals->field_model : nullptr;
  ThreadWalks& t = thread_walks;
  uint64_t generation = walks_generation.load();
  if (t.owner != ctx || t.model != model || t.generation != generation) {
    t.walks.clear();
    t.owner = ctx;
    t.model = model;
    t.generation = generation;
  }
  if (t.walks.size() <= size_t(field)) t.walks.resize(size_t(field) + 2);
  std::unique_ptr<SuperItems>& slot = t.walks[size_t(field)];
  if (!slot) {
    slot = make_superitems(ctx, field, value, compute_subitems, apply_limits);
    return slot.get();
  }
  slot->set_value(value, compute_subitems);
  slot->load_settings();
  if (!apply_limits) slot->set_limits(0, INT_MAX);
  if (!slot->split_levels() || ctx->error_pending) return nullptr;
  slot->rewind();
  return slot.get();
}

void invalidate_superitems() { walks_generation++; }

