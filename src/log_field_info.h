// log_field_info: LogFieldInfo, one log field of a profile, and add_log_field.
// A field belongs to the log-field list of its configuration record; no lock.
#pragma once

#include "sstring.h"
#include "tree_object.h"

struct thread_struct;
struct globals_struct;
struct config_struct;

class LogFieldInfo : public TreeObject {
 public:
  // An "untitled" flat field with the default hierarchy settings.
  LogFieldInfo(globals_struct* globals, config_struct* config);

  globals_struct* globals;
  config_struct* config;
  sstring name;
  sstring type;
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
