// Cross-reference table benchmarks. "Add": 1 million hits with page views and
// bytes added to a fresh in-memory table of a two-field group (100,000 distinct
// keys, so the table grows and widens as an import makes it). "ChunkLookup":
// 100,000 lookups of present and absent keys in a written segment that is not
// loaded, read through access chunks (1024 slots, the default), keeping 1, 8
// or 64 chunks. "ChunkReadReopen" reads the same number of random chunks of
// that file by opening, seeking, reading and closing it each time, the way a
// reader without a kept descriptor would. Items are hits added, keys looked up
// or chunks read.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <random>
#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/xref_table.h"

namespace {

constexpr int HITS = 1000000;
constexpr int KEYS = 100000;
constexpr int LOOKUPS = 100000;

thread_struct* bench_context() {
  static globals_struct* globals = new globals_struct(nullptr);
  static thread_struct* ctx = new thread_struct(globals, nullptr);
  return ctx;
}

XrefTableSettings two_fields() {
  XrefTableSettings s;
  s.key_fields = 2;
  s.profile_name = "bench";
  return s;
}

// Keys of a log: a page (1 .. KEYS / 20) and a day (1 .. 20), skewed to few pages.
std::vector<std::pair<int, int>> hit_keys(int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::pair<int, int>> keys(static_cast<size_t>(count));
  for (auto& key : keys) {
    uint32_t r = random() % 1000;
    int page = r < 700 ? int(random() % 200) + 1 : int(random() % (KEYS / 20)) + 1;
    key = {page, int(random() % 20) + 1};
  }
  return keys;
}

bool fill(thread_struct* ctx, XrefTable& table, const std::vector<std::pair<int, int>>& keys) {
  for (const auto& [page, day] : keys) {
    int items[2] = {page, day};
    unsigned char* probe = table.encode_key(ctx, items, 2);
    unsigned char* entry = probe ? table.lookup_or_insert(ctx, probe, true) : nullptr;
    if (!entry || !table.add_totals(ctx, entry, 1, 1, 4000 + page, 0)) return false;
  }
  return true;
}

void BM_XrefTableAdd(benchmark::State& state) {
  thread_struct* ctx = bench_context();
  auto keys = hit_keys(HITS, 42);
  for (auto _ : state) {
    XrefTable table(ctx, -1, 0, "", true, false, two_fields());
    if (!fill(ctx, table, keys)) state.SkipWithError("adding failed");
    benchmark::DoNotOptimize(table.entry_count());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * HITS);
}
BENCHMARK(BM_XrefTableAdd)->Unit(benchmark::kMillisecond);

void BM_XrefTableChunkLookup(benchmark::State& state) {
  thread_struct* ctx = bench_context();
  std::string path = "/tmp/xref_table_bench_" + std::to_string(getpid());
  {
    XrefTable table(ctx, 0, 0, path.c_str(), false, false, two_fields());
    table.create_empty(ctx);
    if (!fill(ctx, table, hit_keys(HITS, 42)) || !table.purge_segment(ctx, true, true)) {
      state.SkipWithError("writing the segment failed");
      return;
    }
  }
  auto lookups = hit_keys(LOOKUPS, 7);  // most present, some never added
  XrefTableSettings settings = two_fields();
  settings.chunk_cache = int(state.range(0));
  for (auto _ : state) {
    XrefTable segment(ctx, 0, 0, path.c_str(), false, false, settings);
    uint64_t hits = 0;
    for (const auto& [page, day] : lookups) {
      int items[2] = {page, day};
      hits += segment.get_totals(ctx, items, 2).hits;
    }
    if (ctx->error_pending) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(hits);
    state.counters["chunk_reads"] = double(segment.chunk_reads());
  }
  unlink(path.c_str());
  state.SetItemsProcessed(int64_t(state.iterations()) * LOOKUPS);
}
BENCHMARK(BM_XrefTableChunkLookup)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_XrefTableChunkReadReopen(benchmark::State& state) {
  thread_struct* ctx = bench_context();
  std::string path = "/tmp/xref_table_bench_reopen_" + std::to_string(getpid());
  uint32_t slots;
  int length;
  {
    XrefTable table(ctx, 0, 0, path.c_str(), false, false, two_fields());
    table.create_empty(ctx);
    if (!fill(ctx, table, hit_keys(HITS, 42)) || !table.purge_segment(ctx, true, true)) {
      state.SkipWithError("writing the segment failed");
      return;
    }
    slots = table.slot_count();
    length = table.entry_length();
  }
  const uint32_t chunk = 1024, chunk_count = (slots + chunk - 1) / chunk;
  std::mt19937 random(3);
  std::vector<unsigned char> buffer(size_t(chunk) * length);
  bool reopen = state.range(0) != 0;
  for (auto _ : state) {
    int fd = reopen ? -1 : open(path.c_str(), O_RDONLY);
    for (int i = 0; i < LOOKUPS; i++) {
      long position = 20 + long(random() % chunk_count) * chunk * length;
      if (reopen) {
        FILE* file = fopen(path.c_str(), "rb");
        if (!file || fseek(file, position, SEEK_SET) != 0) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(fread(buffer.data(), 1, buffer.size(), file));
        fclose(file);
      } else {
        benchmark::DoNotOptimize(pread(fd, buffer.data(), buffer.size(), position));
      }
    }
    if (fd >= 0) close(fd);
  }
  unlink(path.c_str());
  state.SetItemsProcessed(int64_t(state.iterations()) * LOOKUPS);
  state.SetLabel(reopen ? "open+seek+read+close" : "pread on a kept descriptor");
}
BENCHMARK(BM_XrefTableChunkReadReopen)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
