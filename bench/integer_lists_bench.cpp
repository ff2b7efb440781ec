// Integer-list benchmarks: 10 million visitor numbers added to visitor lists in
// the patterns an import produces, and the file form of the result. Each
// iteration is one whole workload; items are values added (or entries written).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/integer_lists.h"

namespace {

constexpr int VALUES = 10000000;

thread_struct* bench_context() {
  static globals_struct* globals = new globals_struct(nullptr);
  static thread_struct* ctx = new thread_struct(globals, nullptr);
  return ctx;
}

// The (list, visitor) pairs of a workload, made once so that only add is timed.
struct Workload {
  std::vector<uint32_t> lists;
  std::vector<int> visitors;
};

// Uniformly random visitors 1 .. visitor_range into lists 0 .. list_count - 1.
Workload random_workload(uint32_t list_count, int visitor_range) {
  std::mt19937 random(42);
  Workload w;
  w.lists.resize(VALUES);
  w.visitors.resize(VALUES);
  for (int i = 0; i < VALUES; i++) {
    w.lists[i] = list_count == 1 ? 0 : uint32_t(random() % list_count);
    w.visitors[i] = int(random() % uint32_t(visitor_range)) + 1;
  }
  return w;
}

// A log read in time order: each of 100 days (one list each) sees new visitors
// (the next visitor number) and, a third of the time, a returning visitor
// (any earlier number).
Workload returning_visitor_workload() {
  std::mt19937 random(7);
  Workload w;
  w.lists.resize(VALUES);
  w.visitors.resize(VALUES);
  int next_visitor = 1;
  for (int i = 0; i < VALUES; i++) {
    w.lists[i] = uint32_t(uint64_t(i) * 100 / VALUES);
    bool returning = next_visitor > 1 && random() % 3 == 0;
    w.visitors[i] = returning ? int(random() % uint32_t(next_visitor - 1)) + 1 : next_visitor++;
  }
  return w;
}

void run_adds(benchmark::State& state, const Workload& w) {
  thread_struct* ctx = bench_context();
  uint64_t entries = 0, bytes = 0;
  for (auto _ : state) {
    IntegerLists lists(ctx, 1);
    for (int i = 0; i < VALUES; i++) lists.add(ctx, w.lists[i], w.visitors[i]);
    if (ctx->error_pending) {
      state.SkipWithError("add failed");
      break;
    }
    entries = 0;
    for (uint32_t n = 0; n < lists.slot_count(); n++) entries += lists.length(n);
    bytes = lists.memory_bytes();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(VALUES));
  state.counters["entries"] = double(entries);
  state.counters["memory_MB"] = double(bytes) / 1e6;
}

}  // namespace

// 10M random visitors of 1M into 1,000 lists (about 10,000 values per list).
static void BM_IntegerLists_Random10M_1000Lists(benchmark::State& state) {
  static const Workload w = random_workload(1000, 1000000);
  run_adds(state, w);
}
BENCHMARK(BM_IntegerLists_Random10M_1000Lists)->Unit(benchmark::kMillisecond)->Iterations(1);

// 10M random visitors of 50M into one list: every insertion lands in the middle
// of a list of up to 9M values.
static void BM_IntegerLists_Random10M_OneList(benchmark::State& state) {
  static const Workload w = random_workload(1, 50000000);
  run_adds(state, w);
}
BENCHMARK(BM_IntegerLists_Random10M_OneList)->Unit(benchmark::kMillisecond)->Iterations(1);

// 10M visits over 100 day lists, a third of them by returning visitors.
static void BM_IntegerLists_ReturningVisitors10M(benchmark::State& state) {
  static const Workload w = returning_visitor_workload();
  run_adds(state, w);
}
BENCHMARK(BM_IntegerLists_ReturningVisitors10M)->Unit(benchmark::kMillisecond)->Iterations(1);

// Writes the one-list result of 10M random visitors to a file and reads it back.
static void BM_IntegerLists_WriteRead(benchmark::State& state) {
  thread_struct* ctx = bench_context();
  static const Workload w = random_workload(1, 50000000);
  IntegerLists lists(ctx, 0);
  for (int i = 0; i < VALUES; i++) lists.add(ctx, w.lists[i], w.visitors[i]);
  for (auto _ : state) {
    FILE* file = tmpfile();
    lists.write(ctx, file, "bench");
    rewind(file);
    IntegerLists read(ctx, 0);
    read.read(ctx, file, "bench");
    fclose(file);
    if (ctx->error_pending) {
      state.SkipWithError("file form failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(lists.length(0)));
}
BENCHMARK(BM_IntegerLists_WriteRead)->Unit(benchmark::kMillisecond)->Iterations(3);
