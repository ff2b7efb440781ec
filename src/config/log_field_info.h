// log_field_info: LogFieldInfo, one log field of a profile, its type code and
// add_log_field. A field belongs to the log-field list of its configuration
// record; no lock.
#pragma once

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
  // An "untitled" flat field with the default hierarchy settings.
  LogFieldInfo(globals_struct* globals, config_struct* config);

  // Sets these members ("path", in any case, becomes "page") and forgets the
  // cached type code; source_field and second_source_field stay.
  void init(const char* name, const char* type, int index, int subindex,
            const char* hierarchyDividers, int leftToRightHierarchy, int leadingDivider,
            int caseSensitive, int expanded);

  globals_struct* globals;
  config_struct* config;
  sstring name;
  sstring type;      // a type word or its language label
  int typeCode = 0;  // cached LogFieldType; 0 until computed
  int index = 0;     // 1-based position in the log line; 0 filled otherwise
  int subindex = 0;
  sstring hierarchyDividers;
  int leftToRightHierarchy = 1;
  int leadingDivider = 1;
  int caseSensitive = 0;
  int source_field = -1;  // the field it is derived from; -2 the log file name
  int second_source_field = -1;
};

// Appends field to ctx->config's log fields, which take ownership; its index is
// the old number of fields.
void add_log_field(thread_struct* ctx, LogFieldInfo* field);

// The LogFieldType of the field's type, a type word or the text of its
// {LOG_FIELD_TYPE_<word>}, compared ignoring case; cached in the field. 0 with
// {ERROR_UNKNOWN_LOG_FIELD_TYPE} pending for any other type.
int log_field_type_code(LogFieldInfo* field, thread_struct* ctx);
