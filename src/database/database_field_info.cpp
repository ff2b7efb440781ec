// database_field_info: database fields, the dfi list section, their tree-editor
// rows and the option model's view of them. The field list belongs to the field
// model of one globals record and is changed only by the context that owns it;
// nothing here locks (item lookups lock in itemnums). Reading the section
// replaces the database structure: the loaded database, the cross-reference
// groups and matrix are discarded and built again from the new list.
#include "database/superitems.h"
#include "database/database_field_info.h"

#include <cstring>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/read_config_file.h"
#include "config/section_reader.h"
#include "config/section_rows.h"
#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "core/string_ops.h"
#include "core/errors.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/log_field_list.h"
#include "database/itemnums.h"
#include "database/post_config_setup.h"
#include "database/xref_group.h"

namespace {

// The index is not checked and the list is taken to exist, so callers pass a field number from 0
// up to one below database_field_count.
DatabaseFieldInfo* field_at(thread_struct* ctx, int field) {
  return (*field_model_of(ctx)->database_fields)[field];
}

// The in-memory database of the profile no longer matches its field list:
// its item tables and roots go; the next database operation builds them again.
void discard_loaded_database(thread_struct* ctx) {
  // A model that belongs to another globals record is left untouched: only the owner may drop the
  // loaded data. Clearing database_initialised also matters to read_database_field_list, which
  // tests it to decide whether the set-up hook has to run.
  FieldModel* model = field_model_of(ctx);
  if (!model || model->owner != ctx->globals) return;
  SFREE(model->root_array);
  model->root_array = nullptr;
  model->item_tables.clear();
  model->database_initialised = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fields.

DatabaseFieldInfo::DatabaseFieldInfo(globals_struct* globals, config_struct* config)
    : globals(globals), config(config), name("untitled") {}

// The cached index starts again at -1, so the copy finds its log field by name on first use
// instead of trusting a position that held for the original.
DatabaseFieldInfo::DatabaseFieldInfo(const DatabaseFieldInfo& other)
    : TreeObject(other),
      globals(other.globals),
      config(other.config),
      logFieldIndex(-1),
      name(other.name),
      suppressTop(other.suppressTop),
      suppressBottom(other.suppressBottom),
      includeBottom(other.includeBottom) {}

// A cached value is returned without checking it against the current list; only -1 starts a
// lookup. Code that needs the check uses log_field, and code that changes the order of the log
// fields has to reset the cache through invalidate_database_field_indices.
int DatabaseFieldInfo::log_field_index(thread_struct* ctx) {
  if (logFieldIndex == -1) logFieldIndex = find_or_create_log_field_index(ctx, name);
  return logFieldIndex;
}

// The cached index counts only while the log field at that place still has this field's name. With
// a cached 5 and a list that now holds 4 entries, the cache goes back to -1 and the name is looked
// up once more.
LogFieldInfo* DatabaseFieldInfo::log_field(thread_struct* ctx) {
  std::vector<LogFieldInfo*>* fields = ctx->config->log_fields;
  if (!fields) return nullptr;
  int index = log_field_index(ctx);
  // A cache left from an older list is looked up again.
  if (index < 0 || index >= int(fields->size()) || (*fields)[index]->name != name) {
    logFieldIndex = -1;
    index = log_field_index(ctx);
  }
  // The range is tested again because the second lookup can also end without a usable index; the
  // caller then gets null.
  return index >= 0 && index < int(fields->size()) ? (*fields)[index] : nullptr;
}

namespace {

// While a view shows the only database field of its name, the field stays.
int database_field_delete_rule(thread_struct* ctx, DatabaseFieldInfo& field) {
  // Another field of the same name would still serve the view, so deletion is allowed at once and
  // the views are not asked.
  FieldModel* model = field_model_of(ctx);
  if (model && model->database_fields)
    for (DatabaseFieldInfo* other : *model->database_fields)
      if (other != &field && other->name == field.name) return 1;
  // The handler is optional: when none is installed, no view can object and the deletion goes
  // ahead.
  auto shows_field = field_use_handlers().view_element_shows_field;
  sstring element_label, view_name;
  if (shows_field && shows_field(ctx, field.name, element_label, view_name)) {
    RAISE_ERROR(ctx, "{ERROR_CANT_DELETE_DB_FIELD_VIEW}", field.name.c_str(), element_label.c_str(),
                view_name.c_str());
    return 0;
  }
  // A view search that failed is no proof that the field is unused, so a pending error refuses the
  // deletion too.
  PROPAGATE(ctx, 0);
  return 1;
}

// The visitor-id field comes from the other fields.
int database_field_change_rule(thread_struct* ctx, DatabaseFieldInfo& field) {
  // The rule says no when there is no log-field list, before the lookup that may add to that list.
  if (!ctx->config->log_fields) return 0;
  LogFieldInfo* log_field = find_or_create_log_field(ctx, field.name);
  return log_field && !is_visitor_id_log_field(log_field);
}

}  // namespace

// This one table drives reading, writing, editing and property changes. Its column order is the
// order of the values on a section line, and editable_fields relies on name being the first
// column, so reordering it changes both.
const SectionTable<DatabaseFieldInfo>& database_field_table() {
  using D = DatabaseFieldInfo;
  using K = EditableField;
  static const SectionTable<DatabaseFieldInfo> table = {{
      {"name", K::Choice, &D::name, nullptr, 0, 0, true},
      {"suppressTop", K::Integer, nullptr, &D::suppressTop, INT32_MAX - 1, 0},
      {"suppressBottom", K::Integer, nullptr, &D::suppressBottom, INT32_MAX - 1, 0},
      {"includeBottom", K::Flag, nullptr, &D::includeBottom, 0, 0},
  }, database_field_delete_rule, database_field_change_rule};
  return table;
}

std::vector<EditableField> DatabaseFieldInfo::editable_fields(thread_struct* ctx) {
  std::vector<EditableField> fields = section_editable_fields(*this, database_field_table().columns);
  // The log field it is based on: any but the date and time fields.
  EditableField& based_on = fields[0];
  based_on.value.clear();
  // Looked up before the list is walked, because the lookup may append a log field, which then has
  // to appear among the choices.
  int own = log_field_index(ctx);
  const int* roles = field_roles_of(ctx)->derived_field_indices;
  const std::vector<LogFieldInfo*>& log_fields = *ctx->config->log_fields;
  for (int i = 0; i < int(log_fields.size()); i++) {
    if (i == roles[date_log_field] || i == roles[time_log_field]) continue;
    // chosen counts places in choices, not in log_fields, since the date and time fields are
    // skipped. With date at 0 and time at 1, the log field at 4 becomes choice 2.
    if (i == own) based_on.chosen = int(based_on.choices.size());
    based_on.choices.push_back(log_fields[i]->name.c_str());
  }
  return fields;
}

void DatabaseFieldInfo::set_property(thread_struct*, const char* property, const char* value,
                                     int) {
  set_section_column(*this, database_field_table().columns, property, value);
}

TreeObject* DatabaseFieldInfo::clone() const { return new DatabaseFieldInfo(*this); }

void DatabaseFieldInfo::after_duplicate(thread_struct* ctx) { discard_loaded_database(ctx); }

// Needs a field model, and appends without discarding the loaded database; the section reader does
// that itself before it adds fields.
void add_database_field(thread_struct* ctx, DatabaseFieldInfo* field) {
  FieldModel* model = field_model_of(ctx);
  if (!model->database_fields) model->database_fields = new std::vector<DatabaseFieldInfo*>;
  model->database_fields->push_back(field);
  model->database_fields_changed();
  invalidate_superitems();
}

void clear_database_fields(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  if (!model) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // The list exists after this call even when there was none before, so later code can append to
  // it directly.
  if (!model->database_fields) model->database_fields = new std::vector<DatabaseFieldInfo*>;
  for (DatabaseFieldInfo* field : *model->database_fields) delete field;
  // The list is emptied before the model is told of the change, so nothing that reacts to it meets
  // a pointer to a deleted field.
  model->database_fields->clear();
  model->database_fields_changed();
  invalidate_superitems();
}

void invalidate_database_field_indices(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  if (!model || !model->database_fields) return;
  for (DatabaseFieldInfo* field : *model->database_fields) field->logFieldIndex = -1;
  model->database_fields_changed();
}

bool has_visitor_id_database_field(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  if (!model || !model->database_fields) return false;
  for (DatabaseFieldInfo* field : *model->database_fields) {
    // This is more than a query: log_field may create a missing log field and fills the cached
    // index.
    LogFieldInfo* log_field = field->log_field(ctx);
    if (log_field && is_visitor_id_log_field(log_field)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Section text.

sstring write_database_field_list(thread_struct* ctx, int short_form) {
  std::string out = short_form ? "dfi\n" : "database_field_info\n";
  out += "  standard\n";
  FieldModel* model = field_model_of(ctx);
  // Without a model or a list the section is still complete: its name, standard and field_end,
  // with no rows between them.
  if (model && model->database_fields) {
    for (DatabaseFieldInfo* field : *model->database_fields) {
      // The name comes first on its row, so a field called field_end would be read back as the end
      // of the section. The whole section is given up rather than written in part.
      if (refuse_end_word_name(ctx, field->name, "database field")) return sstring();
      out += "  ";
      append_section_columns(out, *field, database_field_table().columns, short_form);
      out += field->expanded ? "expanded \n" : "collapsed \n";
    }
  }
  out += "  field_end";
  return sstring(out.c_str(), int(out.size()));
}

// ---------------------------------------------------------------------------
// Section reading.

namespace {

// One field of the older numbered form: name, "extended2", the two levels, an
// ignored flag and includeBottom.
void read_numbered_database_field(thread_struct* ctx, SectionReader& reader, long place,
                                  bool applied) {
  ctx->config->converting_older_layout = 1;
  auto* field = new DatabaseFieldInfo(ctx->globals, ctx->config);
  sstring layout;
  int ignored = 0;
  // The values are read strictly in order and the chain stops at the first failure, so the layout
  // word is judged only when it was really read.
  bool ok = reader.text(field->name) && reader.localize(field->name) && reader.text(layout);
  if (ok && layout != "extended2") {
    RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_EXTENDED2_REQUIRED}", layout.c_str());
    ok = false;
  }
  ok = ok && reader.integer(field->suppressTop) && reader.integer(field->suppressBottom) &&
       reader.flag(ignored) && reader.flag(field->includeBottom);
  // Text that is only checked comes here as well, after every value has been read, and the field
  // is dropped. PROPAGATE leaves on an error, the plain return in the check-only case.
  if (!ok || !applied) {
    delete field;
    PROPAGATE(ctx);
    return;
  }
  FieldModel* model = field_model_of(ctx);
  if (!model->database_fields) model->database_fields = new std::vector<DatabaseFieldInfo*>;
  std::vector<DatabaseFieldInfo*>& fields = *model->database_fields;
  // Places skipped by the text get default fields, never empty entries.
  while (fields.size() < size_t(place))
    fields.push_back(new DatabaseFieldInfo(ctx->globals, ctx->config));
  // Places count from 1, and an entry already there is replaced. For place 3 in a list of one, two
  // default fields are added first, then the one at index 2 is deleted and the new field takes its
  // slot.
  delete fields[place - 1];
  fields[place - 1] = field;
  model->database_fields_changed();
}

}  // namespace

void read_database_field_list(thread_struct* ctx, ConfigCommand* command,
                              ConfigTokenPosition& position, const char* source_description,
                              ConfigTokenPosition end, ConfigMode mode) {
  // Comes first because the visitor-id field added below takes its name from the language texts.
  load_language_module_if_needed(ctx);
  if (ctx->error_pending) return;
  FieldModel* model = field_model_of(ctx);
  bool applied = model && model->owner == ctx->globals && mode != CONFIG_MODE_LOG_FORMAT_SCAN &&
                 mode != CONFIG_MODE_PROFILE_SCAN;
  // Done before any value is read, so the loaded database is gone even if the text then turns out
  // to be wrong.
  if (applied) discard_loaded_database(ctx);
  SectionReader reader(ctx, command, source_description, position, end, "field_end");
  sstring first;
  // The code relies on a failed read leaving an error pending: PROPAGATE is what leaves the
  // function, here and after the delete in the row loop.
  if (!reader.text(first)) PROPAGATE(ctx);
  // A number selects the older form and 0 the current one: "3" is place 3, while "standard" has no
  // leading number.
  long place = leading_number(first.c_str(), MAX_NUMBERED_PLACE);
  if (place != 0) {
    if (!reader.check_place(place, first, "{ERROR_FIELD_PLACE_OUT_OF_RANGE}")) PROPAGATE(ctx);
    read_numbered_database_field(ctx, reader, place, applied);
    // One command of this form carries a single field, so fields from earlier commands stay and
    // the group set-up at the end is not run.
    PROPAGATE(ctx);
    return;
  }
  if (applied) {
    clear_database_fields(ctx);
    PROPAGATE(ctx);
  }
  if (first != "standard") {
    RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_INVALID_DFI_LAYOUT}", source_description);
    return;
  }
  // The setup wizard's structure page adds the visitor-id field when visitors
  // or sessions are counted.
  if (applied && get_cgi_parameter(ctx, "ip") == "structure" &&
      (get_cgi_parameter(ctx, "cv") == "t" || get_cgi_parameter(ctx, "tsi") == "t")) {
    // Added before the rows are read, so it becomes the first field of the new list.
    auto* visitor_field = new DatabaseFieldInfo(ctx->globals, ctx->config);
    visitor_field->name = get_language_text(ctx, "FIELD_NAME_visitor id");
    add_database_field(ctx, visitor_field);
    PROPAGATE(ctx);
  }
  while (!reader.at_end_word()) {
    // The loop owns the field until add_database_field takes it over; a failed row or a check-only
    // run deletes it here.
    auto* field = new DatabaseFieldInfo(ctx->globals, ctx->config);
    sstring expanded_word;
    bool ok = read_section_columns(reader, *field, database_field_table().columns) &&
              reader.text(expanded_word);
    if (!ok) {
      delete field;
      PROPAGATE(ctx);
    }
    // The last word of a row is the one the writer adds; anything other than expanded counts as
    // collapsed.
    field->expanded = expanded_word == "expanded";
    if (applied) add_database_field(ctx, field);
    else delete field;
  }
  if (!applied) return;
  // The groups and matrix describe the field list, so they are rebuilt only now that it is
  // complete. Each step stops the rest if it leaves an error.
  reset_xref_groups(ctx);
  PROPAGATE(ctx);
  init_xref_matrix(ctx);
  map_standard_database_fields(ctx);
  PROPAGATE(ctx);
  // The flag was cleared by the discard at the start, so the hook runs if it is installed, unless
  // a step in between has set the flag.
  if (!model->database_initialised && config_interpreter_hooks.init_profile_database) {
    config_interpreter_hooks.init_profile_database(ctx);
    PROPAGATE(ctx);
  }
  complete_xref_groups(ctx);
  PROPAGATE(ctx);
}

// ---------------------------------------------------------------------------
// Installation.

namespace {

// Whether a database field's log field is called name.
bool database_field_uses_log_field(thread_struct* ctx, const sstring& name) {
  // The comparison goes through the log field that was found, not the database field's own name. A
  // failed lookup also gives false, so a caller has to look for a pending error before trusting
  // that answer.
  FieldModel* model = field_model_of(ctx);
  if (!model || !model->database_fields) return false;
  for (DatabaseFieldInfo* field : *model->database_fields) {
    LogFieldInfo* log_field = field->log_field(ctx);
    PROPAGATE(ctx, false);
    if (log_field && log_field->name == name) return true;
  }
  return false;
}

// The section writers take a third argument that the list writers do not have; these two wrappers
// only drop it.
sstring write_lfi_section(thread_struct* ctx, int short_form, int) {
  return write_log_field_list(ctx, short_form);
}

sstring write_dfi_section(thread_struct* ctx, int short_form, int) {
  return write_database_field_list(ctx, short_form);
}

}  // namespace

void install_field_model_handlers() {
  DatabaseItemHandlers handlers;
  handlers.field_count = database_field_count;
  handlers.field_name = [](thread_struct* ctx, int field) { return field_at(ctx, field)->name; };
  handlers.log_field_index = [](thread_struct* ctx, int field) {
    return field_at(ctx, field)->log_field_index(ctx);
  };
  handlers.root_item = get_root_item;
  handlers.item_number = get_item_number;
  handlers.item_text = get_item_text;
  install_database_item_handlers(handlers);
}

void install_field_model_sections() {
  install_config_section("lfi", read_log_field_list, write_lfi_section);
  install_config_section("dfi", read_database_field_list, write_dfi_section);
  install_database_field_use_check(database_field_uses_log_field);
}
