// Text-expander benchmarks with the built-in English module: a report-table
// template row and a plain 2,000-byte text. Workload per iteration is named in
// each benchmark; Google Benchmark prints time per operation and items per
// second.
#include <benchmark/benchmark.h>

#include <string>

#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "config/language_module.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

// A unit of work whose module is read from the built-in texts (no Languages
// folder can be made under a missing LogAnalysisInfo folder).
static thread_struct* expander_context() {
  static thread_struct* ctx = [] {
    set_log_analysis_info_dir("/nonexistent/brindle-bench/");
    globals_struct* globals = new globals_struct(nullptr);
    thread_struct* c = new thread_struct(globals, nullptr);
    set_language_variable(c, "ENTRY_NAME", "{DEFAULT_ENTRY_NAME}");
    set_language_variable(c, "HOURS", "3");
    return c;
  }();
  return ctx;
}

// One table row: six placeholders, a plural, a conditional and a help link.
static void BM_ExpandTemplateRow(benchmark::State& state) {
  thread_struct* ctx = expander_context();
  const char* row =
      "<tr><td>{CAPITALIZE:{PLURALIZE:{ENTRY_NAME}}}</td><td>{WEEKDAY_2}</td>"
      "<td>{IFEQUAL:{HOURS}:1:THEN:1 hour:ELSE:{HOURS} hours}</td><td>{PARAM_DAYS}</td>"
      "<td>[docs-troubleshooting]</td><td>{TREE_HELP_LABEL}</td></tr>\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(expand_text(ctx, row));
    temp_string_reset(ctx);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExpandTemplateRow);

// A 2,000-byte text without placeholders: the copy and %XX decoding path.
static void BM_ExpandPlainText(benchmark::State& state) {
  thread_struct* ctx = expander_context();
  std::string text;
  while (text.size() < 2000) text += "Plain report text with 100%20 escapes. ";
  for (auto _ : state) {
    benchmark::DoNotOptimize(expand_text(ctx, text.c_str()));
    temp_string_reset(ctx);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_ExpandPlainText);
