// log_field_info: construction of log fields, their type codes and their
// addition to the configuration record's log-field list. No lock: the list
// belongs to the unit of work that loads the configuration.
#include "config/log_field_info.h"

#include "config/config_struct.h"
#include "config/text_expander.h"
#include "config/keyword_tables.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/string_ops_imp.h"
#include "core/thread_struct.h"

LogFieldInfo::LogFieldInfo(globals_struct* globals, config_struct* config)
    : globals(globals), config(config), name("untitled"), type("flat"), hierarchyDividers("/?") {}

void LogFieldInfo::init(const char* new_name, const char* new_type, int new_index, int new_subindex,
                        const char* dividers, int left_to_right, int leading, int case_sensitive,
                        int is_expanded) {
  name = equals_ignore_case(new_name, "path") ? "page" : new_name;
  type = new_type;
  typeCode = 0;
  index = new_index;
  subindex = new_subindex;
  hierarchyDividers = dividers;
  leftToRightHierarchy = left_to_right;
  leadingDivider = leading;
  caseSensitive = case_sensitive;
  expanded = is_expanded;
}

void add_log_field(thread_struct* ctx, LogFieldInfo* field) {
  ctx->config->log_fields->push_back(field);
}

int log_field_type_code(LogFieldInfo* field, thread_struct* ctx) {
  if (field->typeCode) return field->typeCode;
  const char* type = field->type.c_str();
  for (int code = LOG_FIELD_PAGE; code <= LOG_FIELD_FLAT; code++) {
    const char* word = keyword_of_code(log_field_type_keywords, code);
    if (equals_ignore_case_tolower(type, word)) return field->typeCode = code;
    const char* label = expand_text(ctx, sstring("{LOG_FIELD_TYPE_") + word + "}");
    PROPAGATE(ctx, 0);
    if (equals_ignore_case_tolower(type, label)) return field->typeCode = code;
  }
  RAISE_ERROR(ctx, "{ERROR_UNKNOWN_LOG_FIELD_TYPE}", field->type);
  return 0;
}
