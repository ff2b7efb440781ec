// log_field_info: construction of log fields and their addition to the
// configuration record's log-field list. No lock: the list belongs to the unit of
// work that loads the configuration.
#include "log_field_info.h"

#include "config_struct.h"
#include "thread_struct.h"

LogFieldInfo::LogFieldInfo(globals_struct* globals, config_struct* config)
    : globals(globals), config(config), name("untitled"), type("flat"), hierarchyDividers("/?") {}

void add_log_field(thread_struct* ctx, LogFieldInfo* field) {
  ctx->config->log_fields->push_back(field);
}
