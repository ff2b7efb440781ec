// database_field_info: DatabaseFieldInfo, one database field of a profile (a
// report dimension based on a log field by name), held by the FieldModel's
// database_fields; the database_field_info (dfi) list section; the field's
// editable fields; and the handlers that give the option model its field names
// and items. The field list is changed only by the context whose globals record
// owns the field model; no lock.
#pragma once

#include <string>

#include "config/config_types.h"
#include "core/sstring.h"
#include "core/tree_object.h"

struct thread_struct;
struct globals_struct;
struct config_struct;
class LogFieldInfo;

class DatabaseFieldInfo : public TreeObject {
 public:
  DatabaseFieldInfo(globals_struct* globals, config_struct* config);
  // A copy of every member except the cached log-field index.
  DatabaseFieldInfo(const DatabaseFieldInfo& other);
  DatabaseFieldInfo& operator=(const DatabaseFieldInfo&) = delete;

  // The index in the record's log fields of the log field named name, looked up
  // once (creating a flat log field of that name when there is none) and cached.
  int log_field_index(thread_struct* ctx);
  // That log field; null when the profile has no log-field list.
  LogFieldInfo* log_field(thread_struct* ctx);

  // name (a choice of the log fields it may be based on: all but date and
  // time), suppressTop, suppressBottom and includeBottom.
  std::vector<EditableField> editable_fields(thread_struct* ctx) override;
  // "name", "suppressTop", "suppressBottom", "includeBottom" ("true" sets).
  void set_property(thread_struct* ctx, const char* property, const char* value,
                    int index) override;
  TreeObject* clone() const override;
  // The loaded database no longer matches the field list: it is discarded.
  void after_duplicate(thread_struct* ctx) override;

  globals_struct* globals;
  config_struct* config;
  int logFieldIndex = -1;  // cached; -1 until looked up
  sstring name;            // of its log field, and of the database field
  int suppressTop = 0;     // hierarchy levels 1 to suppressTop are left out
  int suppressBottom = 0;  // levels deeper than this are left out; 0 no limit
  int includeBottom = 0;   // the leaf level is kept in spite of suppressBottom
};

// The dfi section (config/section_rows). The values on a line, in their
// order: name, suppressTop, suppressBottom, includeBottom. Delete rule:
// refused ({ERROR_CANT_DELETE_DB_FIELD_VIEW}) while a view shows the only
// database field of this name. Change rule: 0 for the visitor-id field.
template <typename Element>
struct SectionTable;
const SectionTable<DatabaseFieldInfo>& database_field_table();

// Appends field to the database fields of ctx's field model, which takes
// ownership (making the list when there is none).
void add_database_field(thread_struct* ctx, DatabaseFieldInfo* field);
// Deletes every database field of ctx's field model and empties the list;
// {ERROR_INTERNAL_MISC} when there is no field model.
void clear_database_fields(thread_struct* ctx);
// Forgets the cached log-field index of every database field.
void invalidate_database_field_indices(thread_struct* ctx);
// Whether some database field is based on the visitor-id log field.
bool has_visitor_id_database_field(thread_struct* ctx);

// The dfi section: "dfi" (short form) or "database_field_info", "standard",
// one line per database field (all of them), and "field_end" without a line end.
sstring write_database_field_list(thread_struct* ctx, int short_form);
// Reads one database_field_info command starting at position (on its name).
// Applied (replacing the field list and discarding the loaded database) only
// when ctx's globals record owns the field model and mode is neither 3 nor 4;
// otherwise the text is only checked.
void read_database_field_list(thread_struct* ctx, ConfigCommand* command,
                              ConfigTokenPosition& position, const char* source_description,
                              ConfigTokenPosition end, ConfigMode mode);

// Gives the option model the database field names and items of the field model
// (install_database_item_handlers); called once at start-up.
void install_field_model_handlers();
// Installs the readers and writers of the lfi and dfi sections; called once at
// start-up, after the placeholder readers.
void install_field_model_sections();
