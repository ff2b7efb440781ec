// Date and digest benchmarks: the per-log-entry conversions of date texts to
// seconds and back (directly and through the import's per-thread memo), and
// the MD5 fingerprint of a 4 KB block. Google Benchmark prints time per
// operation and items per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/md5.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "import/log_date_time.h"

static thread_struct* date_bench_context() {
  static globals_struct* globals = new globals_struct(nullptr);
  static thread_struct* ctx = new thread_struct(globals, nullptr);
  return ctx;
}

// One date text of a log entry to seconds since 1970.
static void BM_DateTextToTime(benchmark::State& state) {
  thread_struct* ctx = date_bench_context();
  for (auto _ : state) benchmark::DoNotOptimize(date_text_to_time(ctx, "07/Mar/2004 14:05:09"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateTextToTime);

// Log date/time texts to seconds as an import meets them: a minute of
// consecutive seconds of one day, so that the day's midnight is remembered
// and each text costs its time digits.
static void BM_LogDateTextSecondsSameDay(benchmark::State& state) {
  thread_struct* ctx = date_bench_context();
  std::vector<std::string> texts;
  for (int second = 0; second < 60; second++) {
    char text[32];
    snprintf(text, sizeof text, "07/Mar/2004 14:05:%02d", second);
    texts.push_back(text);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(log_date_text_seconds(ctx, texts[i]));
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogDateTextSecondsSameDay);

// Seconds to a day item, then the pool reset that ends the entry.
static void BM_DateItemOfTime(benchmark::State& state) {
  thread_struct* ctx = date_bench_context();
  for (auto _ : state) {
    benchmark::DoNotOptimize(date_item_of_time(ctx, 1078668309, 86400));
    temp_string_reset(ctx);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateItemOfTime);

// MD5 text digest of a 4,096-byte block (a processed-log fingerprint).
static void BM_Md5Of4k(benchmark::State& state) {
  std::string block(4096, 'q');
  for (auto _ : state) benchmark::DoNotOptimize(md5_hex_of_buffer(block.data(), block.size()));
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_Md5Of4k);
