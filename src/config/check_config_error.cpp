// The check that every saved option was set by the defaults and read by the
// run: an option that is set but never used, or used but never set, shows a
// registry entry or a runtime place that went missing.
// Reads the calling context's command list only; no lock.
#include "config/check_config_error.h"

#include <cstring>

#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/thread_struct.h"

namespace {

constexpr int OBSOLETE_CATEGORY = 25;

}  // namespace

void check_config_errors(thread_struct* ctx) {
  const std::vector<ConfigCommand*>* commands = ctx->config->config_commands;
  if (!commands) return;
  for (const ConfigCommand* command : *commands) {
    if (!command->is_saved() || command->category == OBSOLETE_CATEGORY ||
        (command->row && (option_flags(command->row) & OPTION_UNCHECKED)))
      continue;
    for (const ConfigVar* value : command->arguments) {
      const char* key = !value->set_flag    ? "{ERROR_CONFIG_VAR_NOT_SET}"
                        : !value->used_flag ? "{ERROR_CONFIG_VAR_NOT_USED}"
                                            : nullptr;
      if (!key) continue;
      RAISE_ERROR(ctx, key, command->long_name);
      return;
    }
  }
}
