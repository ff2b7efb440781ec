// log_field_info: LogFieldInfo, one log field of a profile (a value every log
// entry carries), its type code, its editable fields and its delete
// rule, and the text helpers of the field list sections (database/log_field_list
// and database_field_info write and read them). A field belongs to the log-field
// list of its configuration record, which only the thread owning that record
// reads or changes; no lock. Must never write a name or text into a section so
// that it could read back as anything but itself: such a text is refused.
#pragma once

#include <string>
#include <vector>

#include "config/config_types.h"
#include "core/sstring.h"
#include "core/tree_object.h"

struct thread_struct;
struct globals_struct;
struct config_struct;

// Type codes of log fields (log_field_type_keywords gives their words).
enum LogFieldType {
  LOG_FIELD_PAGE = 1,
  LOG_FIELD_URL,
  LOG_FIELD_DATE_TIME,
  LOG_FIELD_DATE,
  LOG_FIELD_TIME,
  LOG_FIELD_HOST,
  LOG_FIELD_VISITOR_ID,
  LOG_FIELD_RESPONSE,
  LOG_FIELD_AGENT,
  LOG_FIELD_SIZE,
  LOG_FIELD_INTEGER,
  LOG_FIELD_HIERARCHICAL,
  LOG_FIELD_FLAT
};

class LogFieldInfo : public TreeObject {
 public:
  // An "untitled" flat field read from the log with the default hierarchy settings.
  LogFieldInfo(globals_struct* globals, config_struct* config);
  // A copy of every member; "path" (any case) becomes "page" and the cached
  // type code is forgotten.
  LogFieldInfo(const LogFieldInfo& other);
  LogFieldInfo& operator=(const LogFieldInfo&) = delete;

  // Sets these members ("path", in any case, becomes "page") and forgets the
  // cached type code; derivedFrom and derivedFrom2 stay.
  void init(const char* name, const char* type, int index, int subindex,
            const char* hierarchyDividers, int leftToRightHierarchy, int leadingDivider,
            int caseSensitive, int expanded);

  // name, type (a choice of the type words), index, subindex,
  // hierarchyDividers and the three flags. A derived or visitor-id field
  // cannot be changed (the table's change rule): the editor shows only its name.
  std::vector<EditableField> editable_fields(thread_struct* ctx) override;
  // "name", "type", "index", "subindex", "hierarchyDividers" and the flags
  // "leftToRightHierarchy", "leadingDivider", "caseSensitive" ("true" sets).
  void set_property(thread_struct* ctx, const char* property, const char* value,
                    int index) override;
  TreeObject* clone() const override;

  globals_struct* globals;
  config_struct* config;
  sstring name;
  int derivedFrom = -1;   // the field it is derived from; -2 the log file name; -1 read from the log
  int derivedFrom2 = -1;  // the second source of the combined date/time field
  int index = 0;          // 1-based position in the log line; 0 filled otherwise
  int subindex = 0;       // blank-separated part of a quoted field; 0 the whole field
  sstring type;           // a type word or its language label
  int typeCode = 0;       // cached LogFieldType; 0 until computed
  sstring hierarchyDividers;
  int leftToRightHierarchy = 1;
  int leadingDivider = 1;
  int caseSensitive = 0;
};

// Whether field is the internal visitor-id field (type "visitorid" or "visitor id").
bool is_visitor_id_log_field(const LogFieldInfo* field);

// Appends field to ctx->config's log fields, which take ownership; its index is
// the old number of fields.
void add_log_field(thread_struct* ctx, LogFieldInfo* field);
// Deletes every log field of ctx->config and empties the list.
void clear_log_fields(thread_struct* ctx);
// Whether some log field's type is exactly "size".
bool has_size_log_field(thread_struct* ctx);

// The LogFieldType of the field's type, a type word or the text of its
// {LOG_FIELD_TYPE_<word>}, compared ignoring case; cached in the field. 0 with
// {ERROR_UNKNOWN_LOG_FIELD_TYPE} pending for any other type.
int log_field_type_code(LogFieldInfo* field, thread_struct* ctx);
// Replaces a type equal to a type's label ("datetime" counting as "date/time")
// by the type's word; true when it changed the type.
[[nodiscard]] bool normalize_log_field_type(LogFieldInfo* field, thread_struct* ctx);

// The lfi section (config/section_rows). The values on a line, in their order:
// name, type, index, subindex, hierarchyDividers and the three flags. Delete
// rule: refused ({ERROR_CANT_DELETE_LOG_FIELD_DB}, _FILTER, _PARSING_FILTER
// with PARAM1 the name) while a database field, log filter or log parsing
// filter uses the only log field of this name. Change rule: 0 for derived
// fields and the visitor-id field.
template <typename Element>
struct SectionTable;
const SectionTable<LogFieldInfo>& log_field_table();

// Text of a list section value: the configuration-text token of text
// (append_config_token), always between double quotes.
void append_section_text(std::string& out, const char* text);
// A field named "field_end" cannot be written: the reader would end the list
// at its name. Raises {ERROR_FIELD_NAMED_FIELD_END} (PARAM1 kind) and gives
// true for that name; false for any other.
[[nodiscard]] bool refuse_end_word_name(thread_struct* ctx, const sstring& name, const char* kind);

// Who else uses fields: the log filters and the views, installed by their
// modules at start-up. A missing handler means nothing uses the field.
struct FieldUseHandlers {
  // Whether a log filter (a log parsing filter with parsing set) of ctx's
  // profile names the log field in one of its field-name slots.
  bool (*log_filter_uses_field)(thread_struct* ctx, const sstring& field, bool parsing) = nullptr;
  // Whether a report element of a view has the type "field:" + name; fills the
  // first such element's label and its view's name.
  bool (*view_element_shows_field)(thread_struct* ctx, const sstring& name, sstring& element_label,
                                   sstring& view_name) = nullptr;
};
void install_field_use_handlers(const FieldUseHandlers& handlers);
// Whether a database field of ctx's field model is based on the log field of
// this name (false with the error pending when the lookup fails); installed by
// the database layer at start-up. Without it no database field counts as a user.
using DatabaseFieldUseCheck = bool (*)(thread_struct* ctx, const sstring& name);
void install_database_field_use_check(DatabaseFieldUseCheck check);
DatabaseFieldUseCheck installed_database_field_use_check();
const FieldUseHandlers& field_use_handlers();
