// FieldModel: the database model of a profile (database fields, item tables,
// cross-reference groups, the root items and the database's locks), hung on a
// globals record by the record handlers install_field_model installs, with
// the record's cross-reference state. Guarded by the model's own lock records;
// a globals record that only borrows a model never changes or frees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/pithreads.h"
#include "core/sstring.h"
#include "database/integer_lists.h"
#include "database/itemnums.h"
#include "database/xref_group.h"

struct thread_struct;

class DatabaseFieldInfo;
struct globals_struct;
struct DatabaseWriterState;
struct SessionInfo;

// The database model of a profile. Owned by the globals_struct named by owner;
// other globals_structs may point at it but never change or free it.
struct FieldModel {
  explicit FieldModel(globals_struct* owner);
  ~FieldModel();
  FieldModel(const FieldModel&) = delete;
  FieldModel& operator=(const FieldModel&) = delete;

  globals_struct* owner;
  LockRecord database_lock;      // queries
  LockRecord item_table_lock;
  LockRecord index_lock;
  LockRecord session_data_lock;
  LockRecord buffer_file_lock;
  LockRecord completed_file_lock;
  LockRecord writer_locks[3];    // passed on by the database writer
  std::vector<DatabaseFieldInfo*>* database_fields = nullptr;  // owned; null until loaded
  // Names database_fields as it stands, unique in the process (never 0): a
  // thread's copy made from the list (the log entries' table of each field's
  // log field) checks this one number, not the list. Whoever changes the
  // list, or the log fields its fields have cached, calls
  // database_fields_changed once done.
  std::atomic<uint64_t> database_fields_version{0};
  void database_fields_changed();
  struct WorkRecord {
    unsigned char* block;        // 16 bytes
    int number;
  }* work = nullptr;
  int database_initialised = 0;  // in-memory database structures exist
  int* root_array = nullptr;     // one top item per database field
  std::vector<std::unique_ptr<ItemTable>> item_tables;  // one per database field, each with its own lock
  std::vector<XrefGroup> xref_groups;
  // Sub-item lists, one per database field (slot i: the items one level below
  // item i), each changed under its field's lock in subitem_locks while log
  // entries are added: feeding threads walking different fields never wait
  // for each other.
  std::vector<std::unique_ptr<IntegerLists>> subitems;
  std::vector<std::unique_ptr<LockRecord>> subitem_locks;
  // Unique among the process's sub-item list sets, new at each
  // init_subitems: sub-items a thread still holds for
  // lists that are gone are dropped (database/subitems).
  std::atomic<uint64_t> subitems_serial{0};
  // Per database field, while an update leaves its hierarchy file unread
  // (file_unread): the sub-items (parent, child) added since that file was
  // written whole, which the update writes beside it (database/subitems).
  // Guarded by the field's lock in subitem_locks.
  struct AddedSubitems {
    bool file_unread = false;
    size_t sorted = 0;  // pairs[0, sorted) are in order and distinct
    std::vector<std::pair<int, int>> pairs;
  };
  std::vector<AddedSubitems> added_subitems;
  // One per database field while its item table and sub-item lists wait to
  // be read on first use (database/field_tables); empty when all are read.
  struct DeferredTables {
    std::mutex mutex;                // held while the field is read
    std::atomic<bool> pending{false};
  };
  std::vector<std::unique_ptr<DeferredTables>> deferred_tables;
  sstring database_directory;    // ends in "/"
  // The database writer's shared state (database/writer_state.h); made on first use.
  std::atomic<DatabaseWriterState*> writer{nullptr};  // owned

  // Readers-writer locks of the cross-reference groups, group g using stripe
  // g % kGroupLockStripes: a query holds its group's shared side while it reads
  // the group's segment files (database/hit_queries); whoever replaces or
  // erases them holds the exclusive side (GroupWriteLock) and then moves
  // segments_generation, so that every thread drops its readers and caches.
  static constexpr int kGroupLockStripes = 16;
  std::shared_mutex group_locks[kGroupLockStripes];
  std::atomic<uint64_t> segments_generation{0};

  // Session information (reports/session_information): bytes of session hits
  // held by every SessionInfo of the model, booked as they grow and freed, so
  // that concurrent requests share one limit. Declared before the stored
  // information, which gives its bytes back when destroyed.
  std::atomic<uint64_t> session_memory{0};
  // The information of the last page that asked, with its key. Replaced or
  // cleared as a whole under session_lock; a view reads through its own
  // shared pointer, so a replacement never frees what another request reads.
  std::mutex session_lock;
  sstring session_key;                        // guarded by session_lock
  std::shared_ptr<SessionInfo> session_info;  // guarded by session_lock
  // Held while session information is built, so that requests asking for the
  // same page at once build it once.
  std::mutex session_build_lock;
  const uint64_t serial;         // unique among the process's field models
};

// Number of database fields; 0 without a field model or field vector.
int database_field_count(globals_struct* globals);

// Releases the field model's root array (when globals owns the field model) and
// the words of the run's command line.
void free_run_buffers(globals_struct* globals);

// Installs the globals-record handlers that make each globals record's own
// FieldModel, XrefState and FieldRoles and free them (start-up only, before the first
// globals record).
void install_field_model();

// The FieldModel of ctx's (or globals') unit of work; null before its record
// is made.
FieldModel* field_model_of(thread_struct* ctx);
FieldModel* field_model_of(globals_struct* globals);
