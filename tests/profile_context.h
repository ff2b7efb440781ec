// A profile of its own for the tests of the derived settings, the field model
// stand-ins and the page descriptors: every option registered (no defaults),
// log fields, database fields and an initialised in-memory database, in a
// scratch LogAnalysisInfo folder. Everything it changes is put back when it ends.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "database/profile_database.h"
#include "config/config_defaults.h"
#include "config/config_types.h"
#include "configured_context.h"
#include "database/database_field_info.h"
#include "database/itemnums.h"
#include "config/log_field_info.h"
#include "config/read_config_file.h"
#include "core/smalloc.h"
#include "database/field_model.h"

class ProfileContext : public ConfiguredContext {
 public:
  ProfileContext() {
    register_all_config_commands(ctx());
    install_field_model_handlers();
  }
  ~ProfileContext() {
    install_database_item_handlers(DatabaseItemHandlers());
    config.filters_page_descriptor.reset();
    config.apparent_root_page_descriptor.reset();
    SFREE(config.pie_chart_slice_colors);
    free_run_buffers(&globals);
    reset_error_state(ctx());
  }

  // Appends log fields of these names and types.
  void log_fields(std::initializer_list<std::pair<const char*, const char*>> fields) {
    for (const auto& [name, type] : fields) {
      auto* field = new LogFieldInfo(&globals, &config);
      field->init(name, type, 1, 0, "/", 1, 1, 0, 0);
      add_log_field(ctx(), field);
    }
  }
  // Appends database fields based on the log fields of these names.
  void database_fields(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      auto* field = new DatabaseFieldInfo(&globals, &config);
      field->name = name;
      add_database_field(ctx(), field);
    }
  }
  // Empty item tables with each field's root item, 1.
  void init_database() { init_profile_database(ctx()); }
  int item(int field, const char* text) { return get_item_number(ctx(), field, text); }
  void run(const char* text) {
    run_config_text(ctx(), sstring(text), "test", CONFIG_MODE_INTERNAL);
  }
  // The pending error's expanded message, or "" when none; clears the error.
  std::string error() {
    return take_message(ctx());
  }
};
