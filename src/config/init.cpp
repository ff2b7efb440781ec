// init: options, defaults and preferences of a fresh unit of work, in that
// order, once per globals record, and the readers of list sections whose
// modules are absent. No lock: the record belongs to the caller, and the
// section table is written at start-up only.
#include "config/init.h"

#include <cstring>

#include "config/config_defaults.h"
#include "config/config_types.h"
#include "core/globals_struct.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "config/preferences.h"
#include "config/served_info_folder.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"

namespace {

const char* const LIST_SECTIONS[] = {"lf", "lpf", "dfi", "crg", "lsu", "lfi", "vi"};

// The built-in defaults and the preferences name every list, empty or with
// its standard content; without the list's module that content is nothing.
// A profile, command line or request that gives a list cannot be handled.
void read_absent_section(thread_struct* ctx, ConfigCommand* command,
                         ConfigTokenPosition& position, const char* source_description,
                         ConfigTokenPosition end, ConfigMode mode) {
  if (mode != CONFIG_MODE_DEFAULTS) {
    RAISE_ERROR(ctx, "{ERROR_CONFIG_SECTION_UNAVAILABLE}", command->long_name, source_description);
    return;
  }
  // log_source_url has one value; the other sections end with a "..._end" token.
  bool single_value = command->row && command->row->section == OptionSection::LogSources;
  do {
    if (position + 1 == end) {
      RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_END_OF_CONFIG}");
      return;
    }
    ++position;
  } while (!single_value && !position->ends_with("_end"));
}

}  // namespace

void install_absent_section_readers() {
  for (const char* section : LIST_SECTIONS)
    install_config_section(section, read_absent_section, nullptr);
}

bool config_section_has_reader(const char* short_name) {
  ConfigSectionReader reader = installed_config_section_reader(short_name);
  return reader && reader != read_absent_section;
}

void init_program(thread_struct* ctx) {
  if (ctx->globals->initialized) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  register_all_config_commands(ctx);
  PROPAGATE(ctx);
  load_default_config(ctx);
  PROPAGATE(ctx);
  // A CGI run whose LogAnalysisInfo the web server may hand out stops before
  // its preferences are read or written there.
  refuse_served_info_folder(ctx);
  PROPAGATE(ctx);
  load_preferences(ctx);
  PROPAGATE(ctx);
  ctx->globals->initialized = 1;
}
