// log_field_info: log fields, their type codes, their editable fields and
// delete rules, and the texts of list sections. No lock: the list belongs to the
// unit of work that loads the configuration. Reaches the database fields, log
// filters and views only through the field-use handlers installed at start-up.
#include "config/log_field_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/keyword_tables.h"
#include "config/language_module.h"
#include "config/section_rows.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "core/string_ops_imp.h"
#include "core/thread_struct.h"

namespace {

// Supports the editing of a profile's log fields: one column table serves both the editor's field
// list and set_property, and it carries the rules that refuse a deletion or a change. A type is
// looked up on first use by log_field_type_code and kept in typeCode, so the code here that gives
// a field a new type also puts typeCode back to 0. The hooks below are process-wide variables
// without a lock, read during delete checks, so they must be installed before threads run. Text
// expansion and the database check can leave an error pending in ctx, which is tested before their
// results are used.
FieldUseHandlers use_handlers;
DatabaseFieldUseCheck database_field_use_check = nullptr;

// The result is either the argument itself or a literal, so it lives no longer than name does.
// "Path" gives "page", while "pathname" comes back unchanged.
const char* apply_name_rule(const char* name) {
  return equals_ignore_case(name, "path") ? "page" : name;
}

// Whether exactly one log field of the profile is called name.
bool only_log_field_named(thread_struct* ctx, const sstring& name) {
  // Null entries in the list are skipped. With two fields of the same name the count is 2 and the
  // answer is false, and it is false for a name that no field has.
  int count = 0;
  for (LogFieldInfo* field : *ctx->config->log_fields)
    if (field && field->name == name) count++;
  return count == 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fields.

LogFieldInfo::LogFieldInfo(globals_struct* globals, config_struct* config)
    : globals(globals), config(config), name("untitled"), type("flat"), hierarchyDividers("/?") {}

// The copy points to the same globals and config records as the original. Its typeCode starts at
// 0, so its first type lookup is made afresh.
LogFieldInfo::LogFieldInfo(const LogFieldInfo& other)
    : TreeObject(other),
      globals(other.globals),
      config(other.config),
      name(apply_name_rule(other.name.c_str())),
      derivedFrom(other.derivedFrom),
      derivedFrom2(other.derivedFrom2),
      index(other.index),
      subindex(other.subindex),
      type(other.type),
      typeCode(0),
      hierarchyDividers(other.hierarchyDividers),
      leftToRightHierarchy(other.leftToRightHierarchy),
      leadingDivider(other.leadingDivider),
      caseSensitive(other.caseSensitive) {}

void LogFieldInfo::init(const char* new_name, const char* new_type, int new_index, int new_subindex,
                        const char* dividers, int left_to_right, int leading, int case_sensitive,
                        int is_expanded) {
  name = apply_name_rule(new_name);
  type = new_type;
  // A code left over from the old type would be returned by log_field_type_code without a look at
  // the new type.
  typeCode = 0;
  index = new_index;
  subindex = new_subindex;
  hierarchyDividers = dividers;
  leftToRightHierarchy = left_to_right;
  leadingDivider = leading;
  caseSensitive = case_sensitive;
  expanded = is_expanded;
}

bool is_visitor_id_log_field(const LogFieldInfo* field) {
  return field->type == "visitorid" || field->type == "visitor id";
}

void add_log_field(thread_struct* ctx, LogFieldInfo* field) {
  ctx->config->log_fields->push_back(field);
  note_option_change(ctx->config);
}

void clear_log_fields(thread_struct* ctx) {
  std::vector<LogFieldInfo*>* fields = ctx->config->log_fields;
  // A record without a list has nothing to free, and no option change is noted for it.
  if (!fields) return;
  // The list owns its fields, so a pointer to one of them that is kept elsewhere is dangling after
  // this loop.
  for (LogFieldInfo* field : *fields) delete field;
  fields->clear();
  note_option_change(ctx->config);
}

bool has_size_log_field(thread_struct* ctx) {
  for (LogFieldInfo* field : *ctx->config->log_fields)
    if (field->type == "size") return true;
  return false;
}

int log_field_type_code(LogFieldInfo* field, thread_struct* ctx) {
  // 0 can stand for "not computed" because the codes start at 1, with LOG_FIELD_PAGE.
  if (field->typeCode) return field->typeCode;
  const char* type = field->type.c_str();
  // For each code the keyword is tried before the language label, and a label is expanded only
  // when its keyword did not match. A type that matches the keyword of LOG_FIELD_FLAT, code 13,
  // has cost twelve expansions by then, which the cached code saves on later calls.
  for (int code = LOG_FIELD_PAGE; code <= LOG_FIELD_FLAT; code++) {
    const char* word = keyword_of_code(log_field_type_keywords, code);
    if (equals_ignore_case_tolower(type, word)) return field->typeCode = code;
    const char* label = expand_text(ctx, sstring("{LOG_FIELD_TYPE_") + word + "}");
    // A failed expansion leaves typeCode at 0, so a later call tries the lookup again.
    PROPAGATE(ctx, 0);
    if (equals_ignore_case_tolower(type, label)) return field->typeCode = code;
  }
  RAISE_ERROR(ctx, "{ERROR_UNKNOWN_LOG_FIELD_TYPE}", field->type);
  return 0;
}

// A false result can also mean that a label could not be expanded, so the caller has to check for
// a pending error as well.
bool normalize_log_field_type(LogFieldInfo* field, thread_struct* ctx) {
  for (int code = LOG_FIELD_PAGE; code <= LOG_FIELD_FLAT; code++) {
    const char* word = keyword_of_code(log_field_type_keywords, code);
    const char* label = expand_text(ctx, sstring("{LOG_FIELD_TYPE_") + word + "}");
    PROPAGATE(ctx, false);
    bool same = field->type == label || (code == LOG_FIELD_DATE_TIME && field->type == "datetime");
    if (!same) continue;
    // In a language where the label is the same as the keyword there is nothing to rewrite, and
    // the field must not be reported as changed.
    if (field->type == word) return false;
    field->type = word;
    field->typeCode = 0;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Tree editor.

namespace {

// While a database field, log filter or log parsing filter uses the only log
// field of its name, the field stays.
int log_field_delete_rule(thread_struct* ctx, LogFieldInfo& field) {
  // When a second field has the same name, users of that name still find a field after the
  // deletion, so both use checks are passed over.
  bool only = only_log_field_named(ctx, field.name);
  if (only && database_field_use_check) {
    bool used = database_field_use_check(ctx, field.name);
    // The check answers false when its lookup fails, so the error has to be tested before that
    // answer is taken to mean "unused".
    PROPAGATE(ctx, 0);
    if (used) {
      RAISE_ERROR(ctx, "{ERROR_CANT_DELETE_LOG_FIELD_DB}", field.name.c_str());
      return 0;
    }
  }
  if (only && use_handlers.log_filter_uses_field) {
    if (use_handlers.log_filter_uses_field(ctx, field.name, false)) {
      RAISE_ERROR(ctx, "{ERROR_CANT_DELETE_LOG_FIELD_FILTER}", field.name.c_str());
      return 0;
    }
    if (use_handlers.log_filter_uses_field(ctx, field.name, true)) {
      RAISE_ERROR(ctx, "{ERROR_CANT_DELETE_LOG_FIELD_PARSING_FILTER}", field.name.c_str());
      return 0;
    }
  }
  // Reached with no error raised by this rule; each path that gives 0 has left one pending to
  // explain the refusal.
  return 1;
}

// Derived fields and the visitor-id field come from the other fields.
int log_field_change_rule(thread_struct*, LogFieldInfo& field) {
  // A field taken from the log file name has derivedFrom -2, so it counts as derived here too.
  return field.derivedFrom == -1 && !is_visitor_id_log_field(&field);
}

}  // namespace

const SectionTable<LogFieldInfo>& log_field_table() {
  using L = LogFieldInfo;
  using K = EditableField;
  // Built on the first call and kept for the rest of the process. The order of the rows matters:
  // editable_fields expects the type column at position 1.
  static const SectionTable<LogFieldInfo> table = {{
      {"name", K::Text, &L::name, nullptr, 0, 1, true},
      {"type", K::Choice, &L::type, nullptr, 0, 2},
      {"index", K::Integer, nullptr, &L::index, INT32_MAX - 1, 4},
      {"subindex", K::Integer, nullptr, &L::subindex, INT32_MAX - 1, 5},
      {"hierarchyDividers", K::Text, &L::hierarchyDividers, nullptr, 0, 6},
      {"leftToRightHierarchy", K::Flag, nullptr, &L::leftToRightHierarchy, 0, 7},
      {"leadingDivider", K::Flag, nullptr, &L::leadingDivider, 0, 8},
      {"caseSensitive", K::Flag, nullptr, &L::caseSensitive, 0, 0},
  }, log_field_delete_rule, log_field_change_rule};
  return table;
}

std::vector<EditableField> LogFieldInfo::editable_fields(thread_struct* ctx) {
  std::vector<EditableField> fields = section_editable_fields(*this, log_field_table().columns);
  EditableField& type_field = fields[1];
  type_field.value.clear();
  for (int k = LOG_FIELD_PAGE; k <= LOG_FIELD_FLAT; k++)
    type_field.choices.push_back(keyword_of_code(log_field_type_keywords, k));
  int code = log_field_type_code(this, ctx);
  // A type the editor cannot name selects nothing; the list is still offered.
  if (ctx->error_pending) reset_error_state(ctx);
  // The choices start with code 1, so LOG_FIELD_DATE_TIME, code 3, selects entry 2. Code 0, from a
  // failed lookup, leaves chosen as it was.
  if (code >= LOG_FIELD_PAGE && code <= LOG_FIELD_FLAT) type_field.chosen = code - LOG_FIELD_PAGE;
  return fields;
}

void LogFieldInfo::set_property(thread_struct*, const char* property, const char* value, int) {
  // A new type is looked up again.
  if (set_section_column(*this, log_field_table().columns, property, value) &&
      strcmp(property, "type") == 0)
    typeCode = 0;
}

// The caller owns the new object, which is in no list until it is added to one.
TreeObject* LogFieldInfo::clone() const { return new LogFieldInfo(*this); }

// Replaces both handlers together, so one left null in handlers ends the use of the handler
// installed before it.
void install_field_use_handlers(const FieldUseHandlers& handlers) { use_handlers = handlers; }

const FieldUseHandlers& field_use_handlers() { return use_handlers; }

void install_database_field_use_check(DatabaseFieldUseCheck check) {
  database_field_use_check = check;
}

DatabaseFieldUseCheck installed_database_field_use_check() { return database_field_use_check; }

// ---------------------------------------------------------------------------
// Section text.

void append_section_text(std::string& out, const char* text) {
  // out may already hold earlier values of the line, so the test for a quote has to look at the
  // place where this token begins.
  size_t start = out.size();
  append_config_token(out, text);
  // The encoder quotes only where it must; list sections quote every text.
  if (out.size() == start || out[start] != '"') {
    // An empty token becomes a pair of quotes and so keeps its place among the values. With out
    // holding a blank and the token page, the result is the blank followed by "page".
    out.insert(start, 1, '"');
    out += '"';
  }
}

bool refuse_end_word_name(thread_struct* ctx, const sstring& name, const char* kind) {
  if (name != "field_end") return false;
  RAISE_ERROR(ctx, "{ERROR_FIELD_NAMED_FIELD_END}", kind);
  return true;
}
