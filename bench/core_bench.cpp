// Core text benchmarks: sstring append and copy, temporary-pool allocation and
// search-and-replace. Workload per iteration is named in each benchmark; Google
// Benchmark prints time per operation and items per second.
#include <benchmark/benchmark.h>

#include "core/globals_struct.h"
#include "core/sstring.h"
#include "core/string_ops.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

static thread_struct* bench_context() {
  static globals_struct* globals = new globals_struct(nullptr);
  static thread_struct* ctx = new thread_struct(globals, nullptr);
  return ctx;
}

// Builds a 64-piece path text by repeated appends.
static void BM_SstringAppend(benchmark::State& state) {
  for (auto _ : state) {
    sstring s;
    for (int i = 0; i < 64; i++) s += "/segment";
    benchmark::DoNotOptimize(s.c_str());
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_SstringAppend);

// Copies a 200-byte text.
static void BM_SstringCopy(benchmark::State& state) {
  sstring source(std::string(200, 'x').c_str());
  for (auto _ : state) {
    sstring copy(source);
    benchmark::DoNotOptimize(copy.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SstringCopy);

// 1,000 aligned 40-byte blocks from the pool, then one reset: one unit of work.
static void BM_TempPoolAlloc(benchmark::State& state) {
  thread_struct* ctx = bench_context();
  for (auto _ : state) {
    for (int i = 0; i < 1000; i++) benchmark::DoNotOptimize(temp_string_alloc(ctx, 40));
    temp_string_reset(ctx);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TempPoolAlloc);

// Replaces "%20" by " " in a 120-byte request path.
static void BM_ReplaceAllIntoTemp(benchmark::State& state) {
  thread_struct* ctx = bench_context();
  const char* text = "/reports/Some%20Profile/pages%20and%20directories/index%20of%20items.html?x=1";
  for (auto _ : state) {
    benchmark::DoNotOptimize(replace_all_into_temp_string(ctx, text, "%20", " "));
    temp_string_reset(ctx);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplaceAllIntoTemp);
