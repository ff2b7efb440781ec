// post_config_setup: derived log fields and the role indices of the standard
// fields. Works on the calling context's configuration record, globals record
// and field model, which belong to its thread; takes no lock of its own.
#include "database/post_config_setup.h"

#include <vector>

#include "config/config_struct.h"
#include "database/database_field_info.h"
#include "core/globals_struct.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/log_file_format.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/field_roles.h"

namespace {

constexpr int LOG_FILE_NAME_SOURCE = -2;

// A derived field: its English name (the key of its FIELD_NAME_ text), type,
// role index and hierarchy settings.
struct DerivedField {
  const char* name;
  const char* type;
  int role;
  const char* dividers = "";
  int left_to_right = 0;
  int case_sensitive = 0;
};

const DerivedField referrer_fields[] = {
    {"search phrase", "flat", search_phrase_log_field},
    {"search engine", "flat", search_engine_log_field},
    {"referrer description", "flat", referrer_description_log_field},
};
const DerivedField host_fields[] = {
    {"domain description", "flat", domain_description_log_field},
};
const DerivedField agent_fields[] = {
    {"web browser", "hierarchical", web_browser_log_field, "/.", 1},
    {"operating system", "flat", operating_system_log_field},
    {"spider", "flat", spider_log_field},
};
const DerivedField size_fields[] = {
    {"size range", "flat", size_range_log_field},
};
const DerivedField page_fields[] = {
    {"file type", "flat", file_type_log_field},
    {"screen dimensions", "flat", screen_dimensions_log_field},
    {"screen depth", "flat", screen_depth_log_field},
    {"worm", "flat", worm_log_field},
};
const DerivedField log_file_fields[] = {
    {"log filename", "flat", log_filename_log_field},
};
const DerivedField date_time_fields[] = {
    {"hour of day", "flat", hour_of_day_log_field, "", 0, 1},
    {"day of week", "flat", day_of_week_log_field, "", 0, 1},
    {"week of year", "integer", week_of_year_log_field, "", 0, 1},
    {"day of year", "integer", day_of_year_log_field, "", 0, 1},
};

// Which log-field role builds which standard database field; the first match
// of a database field's log field decides.
const struct {
  int log_role;
  int database_role;
} database_roles[] = {
    {page_log_field, page_database_field},
    {date_time_log_field, date_time_database_field},
    {host_log_field, host_database_field},
    {response_log_field, response_database_field},
    {visitor_id_log_field, visitor_id_database_field},
    {referrer_log_field, referrer_database_field},
    {agent_log_field, agent_database_field},
    {day_of_week_log_field, day_of_week_database_field},
    {search_phrase_log_field, search_phrase_database_field},
    {size_range_log_field, size_range_database_field},
    {day_of_year_log_field, day_of_year_database_field},
    {week_of_year_log_field, week_of_year_database_field},
    {domain_description_log_field, domain_description_database_field},
    {referrer_description_log_field, referrer_description_database_field},
    {operating_system_log_field, operating_system_database_field},
    {web_browser_log_field, web_browser_database_field},
    {hour_of_day_log_field, hour_of_day_database_field},
};

// The index of the log field named by the language text FIELD_NAME_<name>,
// created when missing, with that text in text; -1 with the error pending.
int field_named(thread_struct* ctx, const char* name, sstring& text) {
  text = get_language_text(ctx, sstring("FIELD_NAME_") + name);
  PROPAGATE(ctx, -1);
  return find_or_create_log_field_index(ctx, text);
}

// Finds or creates the field, records its role and sets it to its derived form
// computed from source (no position, no leading divider).
void make_field(thread_struct* ctx, const DerivedField& derived, int source) {
  sstring name;
  int index = field_named(ctx, derived.name, name);
  PROPAGATE(ctx);
  field_roles_of(ctx)->derived_field_indices[derived.role] = index;
  LogFieldInfo* field = (*ctx->config->log_fields)[index];
  field->init(name.c_str(), derived.type, 0, 0, derived.dividers, derived.left_to_right, 0,
              derived.case_sensitive, 0);
  field->derivedFrom = source;
}

template <size_t N>
void make_fields(thread_struct* ctx, const DerivedField (&fields)[N], int source) {
  for (const DerivedField& derived : fields) {
    make_field(ctx, derived, source);
    PROPAGATE(ctx);
  }
}

// Records the role of field i by its type and makes the fields derived from it.
void scan_field(thread_struct* ctx, int i) {
  int* roles = field_roles_of(ctx)->derived_field_indices;
  LogFieldInfo* field = (*ctx->config->log_fields)[i];
  int code = log_field_type_code(field, ctx);
  PROPAGATE(ctx);
  switch (code) {
    case LOG_FIELD_PAGE:
      roles[page_log_field] = i;
      break;
    case LOG_FIELD_URL: {
      roles[referrer_log_field] = i;
      sstring referrer_name = get_language_text(ctx, "FIELD_NAME_referrer");
      PROPAGATE(ctx);
      if (field->name != referrer_name) roles[url_page_log_field] = i;
      make_fields(ctx, referrer_fields, i);
      break;
    }
    case LOG_FIELD_DATE_TIME:
      roles[date_time_log_field] = i;
      break;
    case LOG_FIELD_DATE:
      roles[date_log_field] = i;
      break;
    case LOG_FIELD_TIME:
      roles[time_log_field] = i;
      break;
    case LOG_FIELD_HOST:
      roles[host_log_field] = roles[report_host_log_field] = i;
      make_fields(ctx, host_fields, i);
      break;
    case LOG_FIELD_VISITOR_ID:
      roles[visitor_id_log_field] = i;
      break;
    case LOG_FIELD_RESPONSE:
      roles[response_log_field] = i;
      break;
    case LOG_FIELD_AGENT:
      roles[agent_log_field] = i;
      make_fields(ctx, agent_fields, i);
      break;
    case LOG_FIELD_SIZE:
      roles[size_log_field] = i;
      make_fields(ctx, size_fields, i);
      break;
    default:
      break;
  }
  PROPAGATE(ctx);
  if (field->name == "cs-uri-query") roles[query_log_field] = i;
}

// The combined date/time field from a date and/or a time field.
void make_date_time_field(thread_struct* ctx) {
  int* roles = field_roles_of(ctx)->derived_field_indices;
  sstring name;
  int index = field_named(ctx, "date/time", name);
  PROPAGATE(ctx);
  roles[date_time_log_field] = index;
  LogFieldInfo* field = (*ctx->config->log_fields)[index];
  int code = log_field_type_code(field, ctx);
  PROPAGATE(ctx);
  if (code != LOG_FIELD_DATE_TIME) field->init(name.c_str(), "date/time", 0, 0, "", 0, 0, 0, 0);
  int date = roles[date_log_field], time = roles[time_log_field];
  if (time == -1) {
    field->derivedFrom = date;
  } else if (date == -1) {
    field->derivedFrom = time;
  } else {
    field->derivedFrom = date;
    field->derivedFrom2 = time;
  }
}

// create_derived_log_fields but for the roles' new version.
void assign_derived_roles(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  config_struct* config = ctx->config;
  int* roles = field_roles_of(globals)->derived_field_indices;
  field_roles_of(globals)->reset_derived_field_indices();
  field_roles_of(globals)->date_time_derived = 0;
  if (!is_ias_log_format(ctx)) {
    // The field the log filters fill (copy_field of the host, say) and visitors
    // are counted by; an IAS log's own fields say who made each entry.
    sstring name;
    int index = field_named(ctx, "visitor id", name);
    PROPAGATE(ctx);
    (*config->log_fields)[index]->init(name.c_str(), "visitorid", 0, 0, "", 0, 0, 0, 0);
  }
  if (config->count_bandwidth && find_log_field_index_by_type(ctx, sstring("size")) == -1)
    find_or_create_log_field(ctx, sstring("size"))->init("size", "size", 99999, 0, "", 0, 0, 0, 0);
  // Fields appended while scanning are scanned too.
  for (int i = 0; i < int(config->log_fields->size()); i++) {
    scan_field(ctx, i);
    PROPAGATE(ctx);
  }
  if (roles[page_log_field] == -1) roles[page_log_field] = roles[url_page_log_field];
  if (roles[page_log_field] != -1) {
    make_fields(ctx, page_fields, roles[page_log_field]);
    PROPAGATE(ctx);
  }
  int date_time = roles[date_time_log_field];
  field_roles_of(globals)->date_time_derived =
      date_time == -1 || (*config->log_fields)[date_time]->derivedFrom != -1;
  if (!config->log_fields->empty()) {
    make_fields(ctx, log_file_fields, LOG_FILE_NAME_SOURCE);
    PROPAGATE(ctx);
  }
  if (roles[date_log_field] != -1 || roles[time_log_field] != -1) {
    make_date_time_field(ctx);
    PROPAGATE(ctx);
  }
  if (roles[date_time_log_field] == -1) return;
  make_fields(ctx, date_time_fields, roles[date_time_log_field]);
  PROPAGATE(ctx);
}

}  // namespace

void create_derived_log_fields(thread_struct* ctx) {
  assign_derived_roles(ctx);
  // Also after an error: some roles may have been written.
  field_roles_of(ctx)->derived_roles_changed();
}

void map_standard_database_fields(thread_struct* ctx) {
  globals_struct* globals = ctx->globals;
  field_roles_of(globals)->reset_entry_field_indices();
  const int* log_roles = field_roles_of(globals)->derived_field_indices;
  int* database_roles_found = field_roles_of(globals)->entry_field_indices;
  FieldModel* model = field_model_of(globals);
  if (model && model->database_fields) {
    std::vector<DatabaseFieldInfo*>& fields = *model->database_fields;
    for (int i = 0; i < int(fields.size()); i++) {
      int log_field = fields[i]->log_field_index(ctx);
      for (const auto& role : database_roles) {
        if (log_field < 0 || log_field != log_roles[role.log_role]) continue;
        database_roles_found[role.database_role] = i;
        break;
      }
    }
  }
  invalidate_database_field_indices(ctx);
  field_roles_of(globals)->has_session_fields = database_roles_found[date_time_database_field] != -1 &&
                                database_roles_found[page_database_field] != -1 &&
                                database_roles_found[visitor_id_database_field] != -1;
}
