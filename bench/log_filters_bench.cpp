// Log filter benchmarks: Apache combined-format lines taken into a LogEntry
// and run through the default log filters of the combined format (referrer
// "-" and internal referrers, unauthenticated users, page parameters, nine
// image and style suffixes accepted as hits, worms), on one thread and on four
// threads sharing the compiled filters. The lines come from the file named by
// BRINDLE_COMBINED_LOG when set, else from the shared test log
// apache-combined-ashioto-weblog.log.gz. Google Benchmark prints time per
// entry and entries per second.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "combined_log_profile.h"
#include "config/config_struct.h"
#include "config/log_field_info.h"
#include "config/language_module.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/utilities.h"
#include "engine/error_reporting.h"
#include "engine/run_output.h"
#include "core/temp_string.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "filters/filter_lists.h"
#include "filters/log_filter.h"
#include "import/log_entry.h"
#include "import/run_log_filters.h"

namespace {

std::string shared_log(const char* name) {
  for (std::string folder : {std::string(BRINDLE_SOURCE_DIR) + "/../shared", std::string("/work/shared")}) {
    std::string path = folder + "/testdata/logs/" + name;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return "";
}

// What the engine installs at start-up, before the profile's globals record;
// the language module (field type labels) is written into a scratch folder.
struct FilterBenchProfile {
  bool installed = install_bench_engine_records();
  config_struct config;
  globals_struct globals{&config};
  thread_struct context{&globals, &config};
  std::vector<std::string> lines;
  bool ready = false;

  FilterBenchProfile() {
    add_bench_log_fields(&context, {
        {"hostname", "host", 1, 0},       {"logname", "flat", 2, 0},
        {"authenticated user", "flat", 3, 0}, {"date_time", "date/time", 4, 0},
        {"method", "flat", 5, 1},         {"page", "page", 5, 2},
        {"protocol", "flat", 5, 3},       {"server response", "response", 6, 0},
        {"size", "size", 7, 0},           {"referrer", "url", 8, 0},
        {"agent", "agent", 9, 0},         {"worm", "flat", 0, 0}});
    use_combined_log_parsing(&context);
    build_log_field_index_map(&context);
    add_default_filters();
    ready = prepare_log_filters(&context);
    load_lines();
  }

  void filter(std::initializer_list<const char*> texts) {
    auto* f = new LogFilter;
    int i = 0;
    for (const char* text : texts) f->texts[i++] = text;
    append_to_filter_list(&config, f, false);
  }

  void add_default_filters() {
    filter({"if_a_then_b_else_c", "referrer", "", "equals", "value", "-", "set_field",
            "(no referrer)", "", "referrer", "", "goto_next_filter"});
    filter({"if_a_then_b_else_c", "referrer", "", "contains", "value", "://www.example.com/",
            "set_field", "(internal referrer)", "", "referrer", "", "goto_next_filter"});
    filter({"if_a_then_b_else_c", "authenticated user", "", "equals", "value", "-", "set_field",
            "(not authenticated)", "", "authenticated user", "", "goto_next_filter"});
    filter({"do_b", "", "", "", "", "", "replace_after", "?", "(parameters)", "page"});
    for (const char* suffix : {".jpeg", ".jpg", ".gif", ".png", ".css", ".swf", ".pdf", ".js",
                               ".class"})
      filter({"if_a_then_b_else_c", "page", "", "ends_with", "value", suffix, "accept_as_hit", "",
              "", "", "", "goto_next_filter"});
    filter({"if_a_then_b_else_c", "worm", "", "starts_with", "value", "(", "goto_next_filter", "",
            "", "", "", "set_field", "(worm)", "", "page"});
  }

  void load_lines() {
    if (const char* path = getenv("BRINDLE_COMBINED_LOG")) {
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (!lines.empty()) return;
    }
    gzFile in = gzopen(shared_log("apache-combined-ashioto-weblog.log.gz").c_str(), "rb");
    if (!in) return;
    char buffer[65536];
    while (gzgets(in, buffer, sizeof buffer)) {
      std::string line = buffer;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      lines.push_back(line);
    }
    gzclose(in);
  }
};

FilterBenchProfile& profile() {
  static FilterBenchProfile shared;
  return shared;
}

// Each thread: its own context and entry, the profile's compiled filters.
void BM_CombinedDefaultFilters(benchmark::State& state) {
  FilterBenchProfile& p = profile();
  if (!p.ready || p.lines.empty()) {
    state.SkipWithError("no combined log lines or the filters did not compile");
    return;
  }
  thread_struct context(&p.globals, &p.config);
  LogEntry entry;
  size_t i = size_t(state.thread_index()) * 997 % p.lines.size();
  int64_t accepted = 0;
  for (auto _ : state) {
    entry.reset(&context, p.lines[i]);
    accepted += run_log_filters(&context, &entry, false) != -97;
    if (++i == p.lines.size()) {
      i = 0;
      temp_string_reset(&context);
    }
  }
  if (context.error_pending) state.SkipWithError("a filter raised an error");
  benchmark::DoNotOptimize(accepted);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CombinedDefaultFilters)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
