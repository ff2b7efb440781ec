// superitems: SuperItems, the walk from one value of a database field up
// through its hierarchy levels (page directories, host name suffixes, IP
// prefixes, URL parts, date/time precisions) to the root, finding each kept
// level's item number, recording parent/child pairs and filling the parent
// table of the item tables. An object belongs to one thread; the parent table
// is a StableWords array (never moves) read without a lock, the item tables
// and sub-item lists take their own locks.
#pragma once

#include <climits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct thread_struct;
class LogFieldInfo;

class ValueMemo;

// The per-level capacity every walk starts with; doubles (never shrinks) when
// a value has more levels.
int superitems_max_depth();

class SuperItems {
 public:
  SuperItems(thread_struct* ctx, int dbfieldnum);
  virtual ~SuperItems() = default;
  SuperItems(const SuperItems&) = delete;
  SuperItems& operator=(const SuperItems&) = delete;

  // A fresh working copy of value; the walk must be restarted (split_levels,
  // rewind) before use. Drops the parent memo given.
  void set_value(const char* value, bool compute_subitems);
  // Parent levels (a page's directories, a host's domains, an IP number's
  // networks) are looked up in memo, the calling thread's parent texts and
  // their items, before the item table: many new values share their parents.
  // Until the next set_value.
  void use_parent_memo(ValueMemo* memo) { parent_items = memo; }
  virtual bool split_levels() = 0;
  virtual void rewind() = 0;
  virtual void classify_value() {}
  virtual void make_level_text() = 0;

  // Current level, -1 when the walk is finished.
  int level() const { return level_; }
  // Item number of the current level, -1 when finished; 0 with an error
  // pending when the item table or sub-item list failed. A level whose item
  // is the root is the root (level 0).
  int item_number();
  // Moves to the next kept level towards the root.
  void next();
  // The text of the current level.
  const char* level_text() const { return current; }
  void set_limits(int top, int bottom) {
    suppressTop = top;
    suppressBottom = bottom == 0 ? INT_MAX : bottom;
  }
  std::string debug_text() const;
  // The field's limits and leaf setting, read again (the log field stays:
  // a changed field list makes new walks).
  void load_settings();

 protected:
  // Whether level k, reached from level from, only repeats a walked level.
  virtual bool repeats_level(int, int) const { return false; }
  int level_item_number();
  int parent_item_number();
  void grow_levels();
  void restore_saved();
  void end_text_after(int position);

  thread_struct* ctx;
  int dbfieldnum;
  std::string itemvalue;
  int level_ = 0;
  std::vector<int> superitems;
  int numLevels = 0;
  bool computeSubitems = false;
  int previousSuperitemNum = -1;
  bool alwaysIncludeLeaves = false;
  const char* current = "";
  LogFieldInfo* logField = nullptr;
  int logFieldIndex = -1;
  int suppressTop = 0;
  int suppressBottom = INT_MAX;
  int saved_position = -1;
  char saved_char = 0;
  std::vector<int> boundaries;
  ValueMemo* parent_items = nullptr;
};

// Divider hierarchies (page and hierarchical fields).
class SuperItemsHierarchical : public SuperItems {
 public:
  SuperItemsHierarchical(thread_struct* ctx, int dbfieldnum);
  bool split_levels() override;
  void rewind() override;
  void classify_value() override;
  void make_level_text() override;

 protected:
  bool repeats_level(int from, int k) const override;
  char dividers[3] = {0, char(255), char(255)};
  char root_text[2] = {0, 0};
  bool trailing = false;
  bool leftToRight = true;
  bool ipNumber = false;
};

// Host names: IP numbers split left to right at their dots, names right to left.
class SuperItemsHost : public SuperItemsHierarchical {
 public:
  using SuperItemsHierarchical::SuperItemsHierarchical;
  bool split_levels() override;
  void classify_value() override;
};

class SuperItemsURL : public SuperItems {
 public:
  using SuperItems::SuperItems;
  bool split_levels() override;
  void rewind() override;
  void make_level_text() override;

 private:
  bool trailing = false;
};

class SuperItemsDateTime : public SuperItems {
 public:
  using SuperItems::SuperItems;
  bool split_levels() override;
  void rewind() override;
  void make_level_text() override;

 private:
  bool full = false;
  char saved[20] = {};
};

// Whether value is a full date and time, whose walk starts at the seconds.
inline bool is_full_date_time(std::string_view value) { return value.size() == 20 && value[19] != '_'; }
// How many leading characters of a date/time value decide the items of a walk
// whose first (finest) level is finest_level, as the walk of a full date and
// time ("dd/Mon/yyyy hh:mm:ss") reports it: values sharing them share their
// items. 0 when every character may count (the value is not a full date and
// time, or the seconds are kept). Both in line: the feed asks on every entry.
inline size_t date_time_deciding_length(std::string_view value, int finest_level) {
  if (!is_full_date_time(value)) return 0;
  // The texts of make_level_text: level 6 is the whole value, 5 masks the
  // seconds, 4 the minutes too, 3 the hour too (2 and 1 mask the day and
  // month, and still take their texts from the first 11 characters).
  switch (finest_level) {
    case 5:
      return 17;
    case 4:
      return 14;
    default:
      return finest_level >= 0 && finest_level <= 3 ? 11 : 0;
  }
}

class SuperItemsFlat : public SuperItems {
 public:
  using SuperItems::SuperItems;
  bool split_levels() override;
  void rewind() override;
  void make_level_text() override;
};

// A new walk of the field's kind on value, positioned on its first level;
// without apply_limits every level is kept. Null with an error pending.
std::unique_ptr<SuperItems> make_superitems(thread_struct* ctx, int field, const char* value,
                                            bool compute_subitems, bool apply_limits);
// This thread's reusable walk of the field set to value (made on first use).
// Null with an error pending ({ERROR_INTERNAL_MISC} for a negative field).
SuperItems* superitems_for_field(thread_struct* ctx, int field, const char* value,
                                 bool compute_subitems, bool apply_limits);
// Makes every thread drop its reusable walks at their next use (the field
// list or the field model changed).
void invalidate_superitems();
