// The check that every saved option was set by the defaults and read by the
// run: an option that is set but never used, or used but never set, shows a
// registry entry or a copy into the runtime options that went missing.
// Reads the calling context's command list only; no lock.
#include "config/check_config_error.h"

#include <cstring>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "core/output.h"
#include "core/thread_struct.h"

namespace {

constexpr int OBSOLETE_CATEGORY = 25;

// Options whose values are kept elsewhere or set only on demand.
const char* const UNCHECKED_OPTIONS[] = {"lsu", "vi", "lfi", "crg", "lf",  "lpf",
                                         "dfi", "pcsc", "gh", "ghbn", "sf", "f"};

bool is_unchecked(const char* short_name) {
  for (const char* name : UNCHECKED_OPTIONS)
    if (strcmp(name, short_name) == 0) return true;
  return false;
}

}  // namespace

void check_config_errors(thread_struct* ctx) {
  const std::vector<ConfigCommand*>* commands = ctx->config->config_commands;
  if (!commands) return;
  for (const ConfigCommand* command : *commands) {
    if (!command->is_saved() || command->category == OBSOLETE_CATEGORY ||
        is_unchecked(command->short_name))
      continue;
    for (const ConfigVar* value : command->arguments) {
      const char* key = !value->set_flag    ? "{ERROR_CONFIG_VAR_NOT_SET}"
                        : !value->used_flag ? "{ERROR_CONFIG_VAR_NOT_USED}"
                                            : nullptr;
      if (!key) continue;
      set_language_variable(ctx, "PARAM1", command->long_name);
      RAISE_ERROR(ctx, key);
      return;
    }
  }
}
