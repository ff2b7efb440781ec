// Item table benchmarks: the per-log-entry lookups of a database field's texts.
// Workloads: 5 million distinct page texts inserted into a fresh table (every
// hash growth and pool doubling included), and lookups of texts already in a
// table of 1 million items. Google Benchmark prints time and items per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/itemnums.h"

static thread_struct* item_bench_context() {
  static globals_struct* globals = new globals_struct(nullptr);
  static thread_struct* ctx = new thread_struct(globals, nullptr);
  return ctx;
}

static std::vector<std::string> page_texts(int count) {
  std::vector<std::string> texts;
  texts.reserve(count);
  for (int n = 0; n < count; n++)
    texts.push_back("/docs/section" + std::to_string(n % 1000) + "/page" + std::to_string(n) + ".html");
  return texts;
}

// 5,000,000 distinct texts into a fresh, case-folding table.
static void BM_ItemTableInsert5M(benchmark::State& state) {
  thread_struct* ctx = item_bench_context();
  std::vector<std::string> texts = page_texts(int(state.range(0)));
  for (auto _ : state) {
    ItemTable table;
    item_table_reset(ctx, &table, 0, 0);
    for (const std::string& text : texts) benchmark::DoNotOptimize(item_table_number(ctx, &table, text.c_str(), 2));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ItemTableInsert5M)->Arg(5000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Texts already present, in a table of 1,000,000 items.
static void BM_ItemTableLookupHit(benchmark::State& state) {
  thread_struct* ctx = item_bench_context();
  std::vector<std::string> texts = page_texts(1000000);
  ItemTable table;
  item_table_reset(ctx, &table, 0, 0);
  for (const std::string& text : texts) item_table_number(ctx, &table, text.c_str(), 2);
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(item_table_number(ctx, &table, texts[n].c_str(), 2));
    if (++n == texts.size()) n = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ItemTableLookupHit);
