// Temporary text pools of one thread context (members temp_* of thread_struct).
// Only the owning thread touches them, so no lock is taken here.
#include "core/temp_string.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/output.h"
#include "core/smalloc.h"
#include "core/sstring.h"
#include "core/thread_struct.h"

void temp_string_init(thread_struct* ctx) {
  ctx->temp_scratch = static_cast<char*>(
      SMALLOC(ctx, int(TEMP_POOL_SIZE), "initializing temporary string buffer"));
  PROPAGATE(ctx);
  ctx->temp_pool = static_cast<char*>(
      SMALLOC(ctx, int(TEMP_POOL_SIZE), "initializing temporary string pool"));
  PROPAGATE(ctx);
  ctx->temp_used = 0;
  ctx->temp_size = TEMP_POOL_SIZE;
}

static void start_pool(thread_struct* ctx, unsigned bytes, unsigned recorded_size) {
  if (ctx->temp_pool) ctx->temp_retired->push_back(ctx->temp_pool);
  // Until a pool exists, used > size makes the next reservation try again.
  ctx->temp_pool = nullptr;
  ctx->temp_used = 1;
  ctx->temp_size = 0;
  char* pool = static_cast<char*>(
      SMALLOC(ctx, int(bytes), "allocating another temporary sstring pool"));
  PROPAGATE(ctx);
  ctx->temp_pool = pool;
  ctx->temp_used = 0;
  ctx->temp_size = recorded_size;
}

void temp_string_new_pool(thread_struct* ctx) { start_pool(ctx, TEMP_POOL_SIZE, TEMP_POOL_SIZE); }

void temp_string_new_pool_sized(thread_struct* ctx, unsigned n) { start_pool(ctx, n + 1, n); }

void temp_string_reserve(thread_struct* ctx, unsigned n) {
  if (ctx->temp_pool && ctx->temp_used + n + 1 <= ctx->temp_size) return;
  if (n + 1 > TEMP_POOL_SIZE)
    temp_string_new_pool_sized(ctx, n);
  else
    temp_string_new_pool(ctx);
  PROPAGATE(ctx);
}

char* temp_string_alloc(thread_struct* ctx, unsigned n) {
  temp_string_reserve(ctx, n + 8);
  PROPAGATE(ctx, nullptr);
  uintptr_t start = reinterpret_cast<uintptr_t>(ctx->temp_pool + ctx->temp_used);
  char* block = reinterpret_cast<char*>((start + 7) & ~uintptr_t(7));
  ctx->temp_used = unsigned(block - ctx->temp_pool) + n + 1;
  return block;
}

char* temp_string_copy(thread_struct* ctx, const char* s) {
  unsigned m = unsigned(strlen(s));
  temp_string_reserve(ctx, m + 1);
  PROPAGATE(ctx, const_cast<char*>(empty_text));
  char* copy = ctx->temp_pool + ctx->temp_used;
  memcpy(copy, s, m + 1);
  ctx->temp_used += m + 1;
  return copy;
}

void temp_string_reset(thread_struct* ctx) {
  for (char* pool : *ctx->temp_retired) SFREE(pool);
  ctx->temp_retired->clear();
  if (ctx->temp_pool) ctx->temp_used = 0;
}

void temp_string_free_all(thread_struct* ctx) {
  if (ctx->temp_retired) {
    for (char* pool : *ctx->temp_retired) SFREE(pool);
    ctx->temp_retired->clear();
  }
  SFREE(ctx->temp_pool);
  ctx->temp_pool = nullptr;
  SFREE(ctx->temp_scratch);
  ctx->temp_scratch = nullptr;
  ctx->temp_used = 0;
  ctx->temp_size = 0;
}
