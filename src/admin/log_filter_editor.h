// log_filter_editor: a log filter's part of its row in the tree editor of the
// filter lists. Writes to the request's page only; no shared state.
#pragma once

#include <string_view>

struct thread_struct;
class LogFilter;

// Writes the filter's part of its tree-editor row, number item of list
// list_type ("logfilter" or "logparsingfilter"): collapsed, its description;
// expanded, the form of its type, condition A and statements B and C, whose
// selects post the shown labels. write_help writes the help icons of the
// filter options. Error pending on failure.
void write_log_filter_editor(thread_struct* ctx, LogFilter& filter, std::string_view list_type,
                             int item, void (*write_help)(thread_struct* ctx));
