// Permission bits from the options; read only, no lock.
#include "config/file_permissions.h"

#include "config/config_struct.h"
#include "core/thread_struct.h"

unsigned configured_file_permissions(thread_struct* ctx) {
  return ctx->config ? unsigned(ctx->config->default_permissions) : 0644;
}
