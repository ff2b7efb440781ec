// Session information benchmarks on a database of 1,000,000 page views
// (BRINDLE_SESSION_BENCH_RECORDS another number): 50 page views per visitor
// over 30 days, 2,000 pages, in raw session files written here as an import
// leaves them (item tables in memory). Reports page views per second
// (items_per_second):
//   BM_SessionInformationBuild: the first build for a page (read the raw
//     files, cut the sessions, count), what the first session view waits for;
//   BM_SessionInformationReuse: a later view's look-up of the same page;
//   BM_SessionView/<view>: a view's rows or HTML from the stored information.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_profile.h"
#include "config/database_settings.h"
#include "config/log_field_info.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "core/temp_string.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/profile_database.h"
#include "reports/session_views.h"
#include "web/response_record.h"

namespace {

// Times building, reusing and displaying session information over one synthetic profile. The first
// call to bench() fills item tables, writes one gzip file of fixed-size records for each day and
// keeps the page descriptor that the benchmarks share. A setup error is stored there, and the
// benchmarks check it before their loops. build_once obtains the session information for all
// three: the build benchmark frees the stored copy first, while the other two call it once before
// timing so that their loops find it ready.
constexpr int kDays = 30, kPages = 2000, kViewsPerVisitor = 50;

struct SessionBench {
  BenchProfile* profile;
  std::unique_ptr<PageDescriptor> page;
  long long records = 0;
  std::string error;
};

// Appends the highest byte first, whatever the machine's own byte order; the cast to char keeps
// the low eight bits of each shift. For example, 1725148800 (hex 66D3AE80) is appended as 66, D3,
// AE, 80.
void put_be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
}

// The static initializer runs once, on the first call, and its result lives until the process
// ends. Benchmarks call this before their timed loops, so the setup is not measured.
SessionBench& bench() {
  static SessionBench* made = [] {
    auto* b = new SessionBench;
    b->profile = make_bench_profile();
    BenchProfile& p = *b->profile;
    thread_struct* ctx = p.ctx;
    // The order matters: a field's place here is the index used for its role and in the
    // get_item_number calls below, 0 for the time, 1 for the page and 2 for the visitor.
    const char* specs[][2] = {{"date_time", "date/time"}, {"page", "page"}, {"visitor id", "visitorid"}};
    for (auto& spec : specs) {
      auto* field = new LogFieldInfo(p.globals, &p.config);
      field->init(spec[0], spec[1], 1, 0, "/", 1, 1, 0, 0);
      add_log_field(ctx, field);
    }
    for (auto& spec : specs) {
      auto* field = new DatabaseFieldInfo(p.globals, &p.config);
      field->name = spec[0];
      add_database_field(ctx, field);
    }
    FieldRoles* roles = p.globals->field_roles;
    roles->entry_field_indices[date_time_database_field] = 0;
    roles->entry_field_indices[page_database_field] = 1;
    roles->entry_field_indices[visitor_id_database_field] = 2;
    roles->has_session_fields = 1;
    p.config.hash_table_surplus_factor = 1;
    p.config.hash_table_expansion_factor = 2;
    p.config.session_timeout = 1800;
    p.config.max_session_duration = 7200;
    p.config.session_information_filters = "nofilters";
    p.config.count_hits = 1;
    p.globals->database_settings->maximum_session_memory_usage = 4e9;
    init_profile_database(ctx);
    b->records = 1000000;
    // Text that is not a number reads as 0 and is raised to 1, so there is at least one page view.
    if (const char* n = getenv("BRINDLE_SESSION_BENCH_RECORDS")) b->records = std::max(1LL, atoll(n));
    p.folder = (std::filesystem::temp_directory_path() / ("brindle_session_bench_" + std::to_string(getpid())))
                   .string();
    std::filesystem::create_directories(p.folder + "/RawSessionData");
    static std::string folder = p.folder;
    // A lambda passed to atexit cannot capture, hence the static copy of the path. The copy is
    // constructed before the handler is registered, so it is still alive when the handler runs.
    std::atexit([] { std::filesystem::remove_all(folder); });
    p.globals->field_model->database_directory = (p.folder + "/").c_str();
    std::vector<int> days, pages;
    for (int d = 0; d < kDays; d++) days.push_back(get_item_number(ctx, 0, ("day" + std::to_string(d)).c_str()));
    for (int i = 0; i < kPages; i++) pages.push_back(get_item_number(ctx, 1, ("/page" + std::to_string(i) + ".html").c_str()));
    long long visitors = std::max(1LL, b->records / kViewsPerVisitor);
    // The fixed seed gives every run with the same record count the same page views, which keeps
    // results comparable.
    std::mt19937 random(1);
    std::vector<std::string> files(kDays);
    const uint32_t start = 1725148800;  // 01/Sep/2024 00:00:00
    for (long long v = 0; v < visitors; v++) {
      int visitor = get_item_number(ctx, 2, ("10." + std::to_string(v / 65536) + "." + std::to_string(v / 256 % 256) +
                                            "." + std::to_string(v % 256)).c_str());
      uint32_t t = start + random() % (86400 * kDays);
      // The last visitor takes what the division left over: 1,020 records make 20 visitors, 19
      // with 50 views and the last with 1,020 - 950 = 70.
      long long views = v + 1 == visitors ? b->records - v * kViewsPerVisitor : kViewsPerVisitor;
      for (long long i = 0; i < views; i++) {
        // Mostly short pauses, now and then a new visit.
        t += random() % 10 == 0 ? 1800 + random() % 20000 : 1 + random() % 300;
        // Pauses can carry a visitor past the last day. The remainder keeps the index within
        // files, so day 31 goes to file 1, while the record keeps its real time.
        int day = int((t - start) / 86400) % kDays;
        // A record is 12 bytes: time, visitor item number, page item number.
        put_be32(files[size_t(day)], t);
        put_be32(files[size_t(day)], uint32_t(visitor));
        put_be32(files[size_t(day)], uint32_t(pages[random() % kPages]));
      }
    }
    for (int d = 0; d < kDays; d++) {
      // The file is named by the day's item number, not by its index d.
      gzFile file = gzopen((p.folder + "/RawSessionData/" + std::to_string(days[size_t(d)])).c_str(), "wb");
      gzwrite(file, files[size_t(d)].data(), unsigned(files[size_t(d)].size()));
      gzclose(file);
    }
    b->page = std::make_unique<PageDescriptor>(ctx);
    if (ctx->error_pending) b->error = ctx->error_stream->str().c_str();
    return b;
  }();
  return *made;
}

// Whether this builds or only looks up depends on what the caller left stored. A failure marks the
// benchmark as skipped.
std::shared_ptr<const SessionInfo> build_once(benchmark::State& state) {
  SessionBench& b = bench();
  thread_struct* ctx = b.profile->ctx;
  auto info = compute_sessions(ctx, b.page.get(), true);
  if (!info || ctx->error_pending) state.SkipWithError("the session information could not be built");
  return info;
}

void BM_SessionInformationBuild(benchmark::State& state) {
  SessionBench& b = bench();
  if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
  for (auto _ : state) {
    // Without this, only the first iteration would build. The freeing is inside the timed loop and
    // counts towards the result.
    free_session_information(b.profile->ctx);
    build_once(state);
  }
  state.SetItemsProcessed(state.iterations() * b.records);
}
// Wall-clock time is used for the rate, so waiting for the files counts as well as processor time.
BENCHMARK(BM_SessionInformationBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionInformationReuse(benchmark::State& state) {
  SessionBench& b = bench();
  if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
  build_once(state);
  for (auto _ : state) benchmark::DoNotOptimize(build_once(state));
}
BENCHMARK(BM_SessionInformationReuse);

void BM_SessionView(benchmark::State& state) {
  SessionBench& b = bench();
  if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
  thread_struct* ctx = b.profile->ctx;
  build_once(state);
  // Indexed by the benchmark argument, so the order must match the switch below and the range 0 to
  // 4 at the registration.
  static const char* const names[] = {"entry pages", "time per page", "sessions", "summary", "paths"};
  for (auto _ : state) {
    // The HTML views write into a page of their own each time.
    PageBuffer sink(ctx, 1 << 16);
    response_record(b.profile->globals).capture_buffer = &sink;
    std::vector<ReportRow> rows;
    RowTotals totals;
    switch (state.range(0)) {
      case 0: generate_entry_exit_pages(ctx, b.page.get(), rows, totals, true); break;
      case 1: generate_time_per_page(ctx, b.page.get(), rows, totals); break;
      case 2: generate_sessions_list(ctx, b.page.get(), rows, totals); break;
      case 3: generate_sessions_summary(ctx, b.page.get()); break;
      default: generate_session_paths(ctx, b.page.get()); break;
    }
    benchmark::DoNotOptimize(rows.data());
    // The sink is destroyed at the end of this iteration, so the pointer to it must be cleared
    // first.
    response_record(b.profile->globals).capture_buffer = nullptr;
    temp_string_reset(ctx);
  }
  state.SetLabel(names[state.range(0)]);
  // Counts the page views behind the view, not the rows it returns, so the rates of all five views
  // share one scale.
  state.SetItemsProcessed(state.iterations() * b.records);
}
BENCHMARK(BM_SessionView)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
