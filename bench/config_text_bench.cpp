// Configuration-text benchmark: tokenizing and interpreting the built-in
// English options section (name and value pairs, quoted texts with %XX escapes),
// the bulk of what a language-module load reads. Google Benchmark prints time
// per operation and bytes per second.
#include <benchmark/benchmark.h>

#include "core/builtin_data.h"
#include "config/config_struct.h"
#include "core/globals_struct.h"
#include "config/read_config_file.h"
#include "core/thread_struct.h"

static thread_struct* config_bench_context() {
  static config_struct* config = create_config_struct();
  static globals_struct* globals = new globals_struct(config);
  static thread_struct* ctx = new thread_struct(globals, config);
  return ctx;
}

// The whole section run as name and value pairs, which are then dropped.
static void BM_TokenizeOptionsSection(benchmark::State& state) {
  thread_struct* ctx = config_bench_context();
  const BuiltinFile* section = find_builtin_file("lang/English-Options");
  for (auto _ : state) run_config_chars(ctx, section->data, "bench", CONFIG_MODE_DATABASE_INFO);
  state.SetBytesProcessed(state.iterations() * int64_t(section->size));
}
BENCHMARK(BM_TokenizeOptionsSection);
