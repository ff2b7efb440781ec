// Hierarchy benchmarks. Workload: a field of 1,000,000 items below 1,000
// parents (and every tenth item directly below the root), from which expiry
// removes 100,000 items at once (grouped by parent, each list rebuilt once).
// Google Benchmark prints the time and the items removed per second.
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/integer_lists.h"
#include "database/subitems.h"

static thread_struct* hierarchy_bench_context() {
  static globals_struct* globals = new globals_struct(nullptr);
  static thread_struct* ctx = new thread_struct(globals, nullptr);
  if (!field_model_of(globals)) globals->field_model = new FieldModel(globals);
  return ctx;
}

static void fill_field(thread_struct* ctx, int items) {
  FieldModel* model = field_model_of(ctx);
  model->subitems.clear();
  model->subitems.push_back(std::make_unique<IntegerLists>(ctx, 0));
  for (int parent = 2; parent <= 1001; parent++) add_subitem(ctx, 0, 1, parent);
  for (int item = 1002; item <= items; item++)
    add_subitem(ctx, 0, item % 10 == 0 ? 1 : 2 + item % 1000, item);
}

static void BM_RemoveManySubitems(benchmark::State& state) {
  thread_struct* ctx = hierarchy_bench_context();
  const int items = 1000000, removals = int(state.range(0));
  std::vector<std::pair<int, int>> pairs;
  for (int item = 1002; int(pairs.size()) < removals; item += (items - 1002) / removals)
    pairs.push_back({item % 10 == 0 ? 1 : 2 + item % 1000, item});
  for (auto _ : state) {
    state.PauseTiming();
    fill_field(ctx, items);
    state.ResumeTiming();
    benchmark::DoNotOptimize(remove_many_from_hierarchy(ctx, 0, pairs));
  }
  state.SetItemsProcessed(state.iterations() * removals);
}
BENCHMARK(BM_RemoveManySubitems)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
