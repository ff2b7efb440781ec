// Log entry benchmarks: Apache combined-format lines taken into a LogEntry and
// split into their eleven fields, with the date/time parsed and normalised, on
// one thread. The lines come from the file named by BRINDLE_COMBINED_LOG when
// set, else from a built-in generator (visitors, pages and agents drawn from
// small tables, one to three seconds between lines). Google Benchmark prints
// time per line and lines per second; a counter gives megabytes per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "combined_log_profile.h"
#include "config/config_struct.h"
#include "config/log_field_info.h"
#include "core/globals_struct.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "import/log_date_time.h"
#include "import/log_entry.h"

namespace {

struct BenchProfile {
  bool field_model_installed = (install_field_model(), true);  // before the globals record
  config_struct config;
  globals_struct globals{&config};
  thread_struct context{&globals, &config};
  std::vector<std::string> lines;
  size_t bytes = 0;
  int date_time_slot = -1;
  int field_count = 0;

  BenchProfile() {
    add_bench_log_fields(&context, {
        {"host", "host", 1, 0},           {"logname", "flat", 2, 0},      {"user", "flat", 3, 0},
        {"date_time", "date/time", 4, 0}, {"method", "flat", 5, 1},       {"page", "page", 5, 2},
        {"protocol", "flat", 5, 3},       {"response", "response", 6, 0}, {"size", "size", 7, 0},
        {"referrer", "url", 8, 0},        {"agent", "agent", 9, 0}});
    field_count = int(config.log_fields->size());
    date_time_slot = 3;
    use_combined_log_parsing(&context);
    build_log_field_index_map(&context);
    load_lines();
  }

  void load_lines() {
    if (const char* path = getenv("BRINDLE_COMBINED_LOG")) {
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) add(line);
      if (!lines.empty()) return;
    }
    const char* hosts[] = {"95.87.19.97", "193.64.138.104", "10.1.2.3",
                           "crawl-66-249-66-1.googlebot.com"};
    const char* pages[] = {"/",
                           "/js/app.js",
                           "/products/widget-2000.html?ref=home",
                           "/blog/2024/09/tips.html",
                           "/img/logo.png",
                           "/search?q=brass+widgets&page=2"};
    const char* agents[] = {
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/129.0.0.0 Safari/537.36",
        "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:130.0) Gecko/20100101 Firefox/130.0"};
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    int day = 25, hour = 0, minute = 0, second = 0;
    for (int i = 0; i < 100000; i++) {
      second += 1 + int(next(3));
      if (second >= 60) second -= 60, minute++;
      if (minute >= 60) minute = 0, hour++;
      if (hour >= 24) hour = 0, day++;
      char line[1024];
      snprintf(line, sizeof line,
               "%s - - [%02d/Sep/2024:%02d:%02d:%02d +0000] \"GET %s HTTP/1.1\" %d %u "
               "\"https://www.acme-widgets.example/products/\" \"%s\"",
               hosts[next(4)], day, hour, minute, second, pages[next(6)], next(5) ? 200 : 304,
               next(200000), agents[next(3)]);
      add(line);
    }
  }
  void add(const std::string& line) {
    lines.push_back(line);
    bytes += line.size() + 1;
  }
};

BenchProfile& profile() {
  static BenchProfile* p = new BenchProfile();
  return *p;
}

// Every field of each line: tokens, normalisation and the date/time.
void BM_CombinedLineAllFields(benchmark::State& state) {
  BenchProfile& p = profile();
  LogEntry entry;
  size_t i = 0;
  for (auto _ : state) {
    entry.reset(&p.context, p.lines[i]);
    for (int slot = 0; slot < p.field_count; slot++)
      benchmark::DoNotOptimize(entry.field_value(&p.context, slot));
    benchmark::DoNotOptimize(entry.date_time_seconds(&p.context));
    if (++i == p.lines.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["MB/s"] = benchmark::Counter(
      double(p.bytes) / double(p.lines.size()) * double(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CombinedLineAllFields);

// The whole line split at once (as the database-field copy asks for every
// field), then the date/time parsed, normalised and turned into seconds.
void BM_CombinedLineTokenizeAndDate(benchmark::State& state) {
  BenchProfile& p = profile();
  LogEntry entry;
  size_t i = 0;
  for (auto _ : state) {
    entry.reset(&p.context, p.lines[i]);
    extract_fields_from_tokens(&entry, &p.context, p.field_count - 1);
    benchmark::DoNotOptimize(entry.field_value(&p.context, p.date_time_slot));
    benchmark::DoNotOptimize(entry.date_time_seconds(&p.context));
    if (++i == p.lines.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["MB/s"] = benchmark::Counter(
      double(p.bytes) / double(p.lines.size()) * double(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CombinedLineTokenizeAndDate);

// Only the date/time of each line (the tokenizer runs up to the fourth field).
void BM_CombinedLineDateTimeOnly(benchmark::State& state) {
  BenchProfile& p = profile();
  LogEntry entry;
  size_t i = 0;
  for (auto _ : state) {
    entry.reset(&p.context, p.lines[i]);
    benchmark::DoNotOptimize(entry.field_value(&p.context, p.date_time_slot));
    if (++i == p.lines.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CombinedLineDateTimeOnly);

// The same lines through a parsing expression instead of the tokenizer.
void BM_CombinedLineParsingExpression(benchmark::State& state) {
  BenchProfile& p = profile();
  p.config.log_file_format_regular_expression =
      "^([^ ]*) ([^ ]*) ([^ ]*) \\[([^]]*)\\] \"([^ ]*) ([^ ]*) ([^\"]*)\" ([^ ]*) ([^ ]*) "
      "\"([^\"]*)\" \"([^\"]*)\"$";
  LogEntry entry;
  size_t i = 0;
  for (auto _ : state) {
    entry.reset(&p.context, p.lines[i]);
    for (int slot = 0; slot < p.field_count; slot++)
      benchmark::DoNotOptimize(entry.field_value(&p.context, slot));
    if (++i == p.lines.size()) i = 0;
  }
  p.config.log_file_format_regular_expression = "";
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CombinedLineParsingExpression);

// The date layout conversion alone.
void BM_ConvertCombinedDate(benchmark::State& state) {
  char out[LOG_DATE_TEXT_SIZE];
  for (auto _ : state)
    benchmark::DoNotOptimize(convert_log_date(17, "25/Sep/2024:12:56:23 +0000", "", out));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertCombinedDate);

}  // namespace
