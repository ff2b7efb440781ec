// Storage and lookup of language variables.
#include "language_module.h"

#include "globals_struct.h"
#include "thread_struct.h"

void set_language_variable(thread_struct* ctx, const char* name, const char* value) {
  sstring key(name);
  key.to_upper();
  ctx->globals->local_variables[key] = value;
}

sstring get_language_text(thread_struct* ctx, const char* name) {
  sstring key(name);
  key.to_upper();
  auto found = ctx->globals->local_variables.find(key);
  if (found != ctx->globals->local_variables.end()) return found->second;
  return sstring(name);
}
