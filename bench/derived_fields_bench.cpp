// Derived log fields per line: every deriver (domain and referrer description,
// search engine and phrase, spider, web browser and operating system, worm,
// file type, screen, hour, weekday, day and week of year, size range) over the
// values of real combined-format logs from the shared test data, or over
// generated lines when those are not there; and the derivers the import
// remembers per thread, as it calls them. Reports lines per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "combined_log_profile.h"
#include "config/config_struct.h"
#include "config/database_settings.h"
#include "config/file_permissions.h"
#include "config/language_module.h"
#include "config/read_config_file.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "core/utilities.h"
#include "database/field_model.h"
#include "engine/error_reporting.h"
#include "engine/run_output.h"
#include "import/derived_fields.h"
#include "import/derived_values.h"
#include "import/search_engine_lists.h"
#include "import/user_agent.h"

namespace {

struct LineValues {
  std::string host, date_time, page, size, referrer, agent;
};

// The fields of a combined-format line: host, [date], "request", status, size,
// "referrer", "agent". Lines that do not have that shape are skipped.
bool split_combined_line(const std::string& line, LineValues& values) {
  size_t host_end = line.find(' ');
  size_t date_start = line.find('[');
  size_t date_end = line.find(']', date_start);
  size_t request_start = line.find('"', date_end);
  size_t request_end = line.find('"', request_start + 1);
  if (host_end == std::string::npos || date_end == std::string::npos ||
      request_end == std::string::npos)
    return false;
  values.host = line.substr(0, host_end);
  values.date_time = line.substr(date_start + 1, 20);
  if (values.date_time.size() == 20) values.date_time[11] = ' ';
  std::string request = line.substr(request_start + 1, request_end - request_start - 1);
  size_t page_start = request.find(' ');
  size_t page_end = request.find(' ', page_start + 1);
  values.page = page_start == std::string::npos ? request
                                                 : request.substr(page_start + 1, page_end - page_start - 1);
  size_t status_end = line.find(' ', request_end + 2);
  size_t size_end = line.find(' ', status_end + 1);
  values.size = status_end == std::string::npos ? "-" : line.substr(status_end + 1, size_end - status_end - 1);
  size_t referrer_start = line.find('"', request_end + 1);
  size_t referrer_end = line.find('"', referrer_start + 1);
  size_t agent_start = line.find('"', referrer_end + 1);
  size_t agent_end = line.find('"', agent_start + 1);
  if (agent_end == std::string::npos) return false;
  values.referrer = line.substr(referrer_start + 1, referrer_end - referrer_start - 1);
  values.agent = line.substr(agent_start + 1, agent_end - agent_start - 1);
  return true;
}

std::vector<LineValues> read_lines() {
  std::vector<LineValues> lines;
  const char* const logs[] = {
      BRINDLE_SOURCE_DIR "/../shared/testdata/logs/apache-combined-elastic-examples.log.gz",
      BRINDLE_SOURCE_DIR "/../shared/testdata/logs/apache-combined-ashioto-weblog.log.gz"};
  for (const char* log : logs) {
    std::string command = std::string("gzip -dc '") + log + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) continue;
    char buffer[65536];
    LineValues values;
    while (fgets(buffer, sizeof buffer, pipe))
      if (split_combined_line(buffer, values)) lines.push_back(values);
    pclose(pipe);
  }
  if (lines.empty()) {
    const char* agents[] = {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
                            "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
                            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36"};
    const char* referrers[] = {"-", "http://www.google.com/search?q=web+logs&hl=en",
                               "http://www.example.de/links.html"};
    for (int i = 0; i < 30000; ++i)
      lines.push_back({"host" + std::to_string(i % 500) + ".example.com",
                       "14/Dec/2026 09:12:34", "/pages/page" + std::to_string(i % 70) + ".html",
                       std::to_string(i * 37 % 200000), referrers[i % 3], agents[i % 3]});
  }
  return lines;
}

thread_struct* bench_context() {
  static thread_struct* ctx = [] {
    install_bench_engine_records();
    config_interpreter_hooks.add_search_engine = add_search_engine_entry;
    config_interpreter_hooks.add_agent_substring = add_agent_substring_entry;
    config_struct* config = create_config_struct();
    globals_struct* globals = new globals_struct(config);
    thread_struct* context = new thread_struct(globals, config);
    load_derived_field_texts(context);
    return context;
  }();
  return ctx;
}

void BM_AllDerivers(benchmark::State& state) {
  thread_struct* ctx = bench_context();
  static const std::vector<LineValues> lines = read_lines();
  std::string text, engine, phrase, dimensions, depth;
  bool is_worm = false;
  size_t next = 0;
  for (auto _ : state) {
    const LineValues& line = lines[next];
    next = next + 1 == lines.size() ? 0 : next + 1;
    domain_description_value(ctx, line.host, text);
    referrer_description_value(ctx, line.referrer, text);
    search_engine_values(ctx, line.referrer.c_str(), engine, phrase);
    const AgentFieldValues* agent = agent_field_values(ctx, line.agent, true);
    benchmark::DoNotOptimize(agent);
    worm_value(ctx, line.page, text, is_worm);
    file_type_value(ctx, line.page, text);
    std::string_view query;
    bool use_query_field;
    screen_query_of_page(line.page, query, use_query_field);
    screen_values(ctx, query, dimensions, depth);
    hour_of_day_value(ctx, line.date_time, text);
    day_of_week_value(ctx, line.date_time.c_str(), text);
    day_of_year_value(line.date_time, text);
    week_of_year_value(line.date_time, text);
    benchmark::DoNotOptimize(size_range_of_size(line.size));
    if (ctx->error_pending) {
      state.SkipWithError("a deriver failed");
      break;
    }
    temp_string_reset(ctx);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["lines"] = double(lines.size());
}
BENCHMARK(BM_AllDerivers);

// The derivers the import remembers per thread (domain description of the
// last host, search engine per referrer with a query, agent analysis per
// agent, worm and file type per page), as the import calls them for each line
// in log order.
void BM_RememberedDerivers(benchmark::State& state) {
  thread_struct* ctx = bench_context();
  static const std::vector<LineValues> lines = read_lines();
  size_t next = 0;
  for (auto _ : state) {
    const LineValues& line = lines[next];
    next = next + 1 == lines.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(remembered_domain_description(ctx, line.host));
    SearchEngineViews found;
    remembered_search_engine(ctx, line.referrer, found);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(agent_field_values(ctx, line.agent, true));
    bool is_worm = false;
    benchmark::DoNotOptimize(remembered_worm(ctx, line.page, is_worm));
    benchmark::DoNotOptimize(remembered_file_type(ctx, line.page));
    if (ctx->error_pending) {
      state.SkipWithError("a deriver failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["lines"] = double(lines.size());
}
BENCHMARK(BM_RememberedDerivers);

// The user-agent analysis alone, without the per-agent memory: the cost of a
// line whose agent has not been seen before.
void BM_UserAgentAnalysisUnremembered(benchmark::State& state) {
  static const std::vector<LineValues> lines = read_lines();
  size_t next = 0;
  std::string agent, summary;
  for (auto _ : state) {
    agent = lines[next].agent;
    next = next + 1 == lines.size() ? 0 : next + 1;
    UserAgentAnalysis analysis = analyze_user_agent(agent);
    user_agent_summary(summary, analysis, agent);
    benchmark::DoNotOptimize(summary);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserAgentAnalysisUnremembered);

}  // namespace
