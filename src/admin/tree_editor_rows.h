// tree_editor_rows: the HTML rows of the tree editor for the elements of a
// profile's lists (log fields, database fields, log sources) and the
// cross-reference matrix. The elements give their editable fields
// (TreeObject::editable_fields); this file lays them out with their labels.
// Form fields are named treevar_<list>_<property>_<item>. No shared state.
#pragma once

#include <string>

#include "core/sstring.h"

struct thread_struct;
class LogFieldInfo;
class DatabaseFieldInfo;
class LogSourceInfo;

// Appends the rows of log field number item to out: its name alone (bold when
// it can be changed, " (derived)" when not) while closed or unchangeable,
// else a table of its fields. The error pending on a failed expansion.
void append_log_field_editor_rows(thread_struct* ctx, LogFieldInfo& field, int item,
                                  std::string& out);
// Appends the rows of database field number item to out: closed, its name (and
// the visitor-id note for that field); open, a table of its fields.
void append_database_field_editor_rows(thread_struct* ctx, DatabaseFieldInfo& field, int item,
                                       std::string& out);
// Writes the rows of log source number index to the page: closed, and one of
// two or more, the description of the source; else a table of its fields. A
// path chosen in the path browser for this source (cgionly_browse_target
// lsu<index>) becomes its pathname first.
void write_log_source_editor_rows(thread_struct* ctx, LogSourceInfo& source, int index);
// The checkbox matrix of the cross-reference option row; help_icons (markup of
// this program) goes after its title. Empty for fewer than 2 database fields.
sstring xref_matrix_editor(thread_struct* ctx, const sstring& help_icons = sstring());
