// FieldRoles: which database field and which log field play each standard role
// (date/time, host, page ...) in the profile of a globals record. Hung on every
// globals record by the database layer's record handlers (install_field_model);
// set by post_config_setup, read by the database code of the same unit of work
// (one thread); no lock.
#pragma once
#include <atomic>
#include <cstdint>

struct globals_struct;
struct thread_struct;

// Roles of the standard database fields: indices into entry_field_indices,
// whose entries are database field numbers (-1 none).
enum EntryFieldRole {
  date_time_database_field, host_database_field, page_database_field,
  referrer_database_field, response_database_field, agent_database_field,
  day_of_week_database_field, hour_of_day_database_field, search_phrase_database_field,
  size_range_database_field, week_of_year_database_field, day_of_year_database_field,
  domain_description_database_field, visitor_id_database_field,
  referrer_description_database_field, web_browser_database_field,
  operating_system_database_field,
  ENTRY_FIELD_INDEX_COUNT
};
// Roles of the standard and derived log fields: indices into
// derived_field_indices, whose entries are log field numbers (-1 none). The last
// two survive a reset.
enum DerivedFieldRole {
  page_log_field, url_page_log_field, date_time_log_field, date_log_field, time_log_field,
  hour_of_day_log_field, day_of_week_log_field, day_of_year_log_field, week_of_year_log_field,
  domain_description_log_field, referrer_description_log_field, host_log_field,
  response_log_field, search_phrase_log_field, search_engine_log_field, file_type_log_field,
  screen_dimensions_log_field, screen_depth_log_field, spider_log_field, worm_log_field,
  referrer_log_field, operating_system_log_field, web_browser_log_field, agent_log_field,
  size_range_log_field, size_log_field, report_host_log_field, query_log_field,
  log_filename_log_field, visitor_id_log_field,
  DERIVED_FIELD_INDEX_COUNT
};
constexpr int DERIVED_FIELD_INDICES_RESET = log_filename_log_field;

struct FieldRoles {
  FieldRoles();

  void reset_entry_field_indices();
  // The first 28 derived indices to -1 and both derived counters to 0.
  void reset_derived_field_indices();
  // Takes a new version: called by whatever writes derived_field_indices or
  // date_time_derived in place, once it is done.
  void derived_roles_changed();

  int entry_field_indices[ENTRY_FIELD_INDEX_COUNT];
  int has_session_fields = 0;                // date/time, page and visitor-id fields all exist
  int derived_field_indices[DERIVED_FIELD_INDEX_COUNT];
  int date_time_derived = 0;                 // the date/time log field is computed
  // Names the derived roles as they stand, unique in the process (never 0):
  // a thread's copy made from them checks this one number, not every role.
  std::atomic<uint64_t> derived_roles_version{0};
  int derived_counters[2] = {0, 0};
};

// The FieldRoles of ctx's (or globals') unit of work; null before its record
// is made.
FieldRoles* field_roles_of(thread_struct* ctx);
FieldRoles* field_roles_of(globals_struct* globals);
