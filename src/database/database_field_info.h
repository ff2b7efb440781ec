// database_field_info: DatabaseFieldInfo, one database field of a profile (a
// report dimension based on a log field by name), held by the FieldModel's
// database_fields, and the handlers that give the option model its field names
// and items. The field list is changed only by the context whose globals record
// owns the field model; no lock.
#pragma once

#include "core/sstring.h"
#include "core/tree_object.h"

struct thread_struct;
struct globals_struct;
struct config_struct;

class DatabaseFieldInfo : public TreeObject {
 public:
  DatabaseFieldInfo(globals_struct* globals, config_struct* config);

  // The index in the record's log fields of the log field named name, looked up
  // once (creating a flat log field of that name when there is none) and cached.
  int log_field_index(thread_struct* ctx);

  globals_struct* globals;
  config_struct* config;
  int logFieldIndex = -1;  // cached; -1 until looked up
  sstring name;            // of its log field, and of the database field
  int suppressTop = 0;     // hierarchy levels 1 to suppressTop are left out
  int suppressBottom = 0;  // levels deeper than this are left out; 0 no limit
  int includeBottom = 0;   // the leaf level is kept in spite of suppressBottom
};

// Appends field to the database fields of ctx's field model, which takes
// ownership (making the list when there is none).
void add_database_field(thread_struct* ctx, DatabaseFieldInfo* field);
// Forgets the cached log-field index of every database field.
void invalidate_database_field_indices(thread_struct* ctx);
// Gives the option model the database field names and items of the field model
// (install_database_item_handlers); called once at start-up.
void install_field_model_handlers();
