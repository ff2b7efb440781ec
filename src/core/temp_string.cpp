// Temporary text pools of one thread context (members temp_* of thread_struct).
// Only the owning thread touches them, so no lock is taken here. The current
// pool is temp_pool (temp_pool_bytes allocated, temp_size usable); pools it
// replaced wait in temp_retired, in order, until a reset or a release to a mark.
#include "core/temp_string.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/errors.h"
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
  ctx->temp_pool_bytes = TEMP_POOL_SIZE;
}

// No current pool: used > size makes the next reservation start one.
static void clear_current_pool(thread_struct* ctx) {
  ctx->temp_pool = nullptr;
  ctx->temp_pool_bytes = 0;
  ctx->temp_used = 1;
  ctx->temp_size = 0;
}

static void make_current(thread_struct* ctx, const TempBlock& block) {
  ctx->temp_pool = block.data;
  ctx->temp_pool_bytes = block.bytes;
  // A standard pool offers all its bytes; a pool sized for one request keeps
  // one byte spare (temp_string_new_pool_sized).
  ctx->temp_size = block.bytes == TEMP_POOL_SIZE ? TEMP_POOL_SIZE : block.bytes - 1;
  ctx->temp_used = 0;
}

static void start_pool(thread_struct* ctx, unsigned bytes, unsigned recorded_size) {
  if (ctx->temp_pool) ctx->temp_retired->push_back(TempBlock{ctx->temp_pool, ctx->temp_pool_bytes});
  clear_current_pool(ctx);
  char* pool = static_cast<char*>(
      SMALLOC(ctx, int(bytes), "allocating another temporary sstring pool"));
  PROPAGATE(ctx);
  ctx->temp_pool = pool;
  ctx->temp_pool_bytes = bytes;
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
  ctx->temp_generation++;
  // The unit of work may have ended in a pool sized for one big request: a
  // retired standard pool takes its place, so that what is kept stays bounded.
  if (ctx->temp_pool && ctx->temp_pool_bytes != TEMP_POOL_SIZE) {
    SFREE(ctx->temp_pool);
    clear_current_pool(ctx);
    for (TempBlock& block : *ctx->temp_retired)
      if (block.bytes == TEMP_POOL_SIZE) {
        make_current(ctx, block);
        block.data = nullptr;
        break;
      }
  }
  for (const TempBlock& block : *ctx->temp_retired) SFREE(block.data);
  ctx->temp_retired->clear();
  if (ctx->temp_pool) ctx->temp_used = 0;
}

TempStringMark temp_string_mark(thread_struct* ctx) {
  return TempStringMark{ctx->temp_generation, ctx->temp_retired->size(), ctx->temp_pool,
                        ctx->temp_used};
}

void temp_string_release_to_mark(thread_struct* ctx, const TempStringMark& mark) {
  std::vector<TempBlock>& retired = *ctx->temp_retired;
  if (mark.generation != ctx->temp_generation || retired.size() < mark.retired_count) return;
  // Every pool started since the mark goes; the pool current at the mark, if
  // it was replaced, was the first one retired after it and comes back.
  bool replaced = ctx->temp_pool != mark.pool;
  if (replaced) {
    SFREE(ctx->temp_pool);
    clear_current_pool(ctx);
  }
  size_t keep = mark.retired_count + (replaced && mark.pool ? 1 : 0);
  while (retired.size() > keep) {
    SFREE(retired.back().data);
    retired.pop_back();
  }
  if (replaced && mark.pool) {
    if (retired.size() != keep || retired.back().data != mark.pool) return;
    make_current(ctx, retired.back());
    retired.pop_back();
  }
  if (ctx->temp_pool) ctx->temp_used = mark.used;
}

unsigned long temp_string_bytes_held(const thread_struct* ctx) {
  unsigned long held = (ctx->temp_scratch ? TEMP_POOL_SIZE : 0) + ctx->temp_pool_bytes;
  for (const TempBlock& block : *ctx->temp_retired) held += block.bytes;
  return held;
}

void temp_string_free_all(thread_struct* ctx) {
  if (ctx->temp_retired) {
    for (const TempBlock& block : *ctx->temp_retired) SFREE(block.data);
    ctx->temp_retired->clear();
  }
  SFREE(ctx->temp_pool);
  ctx->temp_pool = nullptr;
  ctx->temp_pool_bytes = 0;
  SFREE(ctx->temp_scratch);
  ctx->temp_scratch = nullptr;
  ctx->temp_used = 0;
  ctx->temp_size = 0;
}
