// Database feed benchmark. Workload: 400,000 synthetic entries of a
// combined-format-like profile (date/time kept down to hours, hosts two levels
// deep; 12 database fields: date/time, day of week,
// hour of day, host, page, file type, referrer, web browser, operating system,
// server response, user, search phrase; 11 cross-reference groups: each field
// with the date/time, and in a second case page x date/time x host too) fed through
// add_log_entry_to_database by 1, 2, 4 or 8 feeding threads with 2 writer threads,
// then the final write of every segment. Entries arrive in time order, about
// ten per second, from 5,000 hosts over 3,000 pages. Reports entries/s of the
// feeding alone ("feed": every entry counted, nothing rolled up or written)
// and of feeding plus the final write ("total": roll-up, buffer files and
// every segment written), for the aggregated and the direct way of counting.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/config_struct.h"
#include "config/database_settings.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "database/add_hits.h"
#include "database/database_field_info.h"
#include "database/database_writer.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/profile_database.h"
#include "database/superitems.h"
#include "database/write_buffers.h"
#include "database/writer_state.h"
#include "database/xref_group.h"
#include "engine/error_reporting.h"
#include "import/database_feed.h"
#include "import/log_entry.h"

#include "bench_profile.h"

namespace {

// The usual pruning: date/time down to hours, hosts two levels deep.
struct FieldSpec {
  const char* name;
  const char* type;
  int suppress_bottom;
};
const FieldSpec feed_fields[] = {
    {"date_time", "date/time", 4}, {"day_of_week", "flat", 0}, {"hour_of_day", "flat", 0},
    {"hostname", "host", 2},       {"page", "page", 9},        {"file_type", "flat", 0},
    {"referrer", "url", 0},        {"web_browser", "flat", 0}, {"operating_system", "flat", 0},
    {"server_response", "flat", 0}, {"authenticated_user", "flat", 0}, {"search_phrase", "flat", 0},
};
constexpr int FIELDS = 12;
constexpr int SIZE_SLOT = FIELDS;
constexpr size_t BATCH = 1000;  // lines a feeding thread takes at a time  // the size log field follows the database fields' log fields

using Profile = BenchProfile;

// Every field with the date/time (the groups of a profile whose fields are all
// cross-referenced with the date/time), and optionally page x date/time x host.
void set_groups(Profile& p, bool page_date_host) {
  FieldModel* model = p.globals->field_model;
  model->xref_groups.clear();
  for (int f = 1; f < FIELDS; f++) {
    XrefGroup group;
    group.fields = {0, f};
    group.room = 2;
    model->xref_groups.push_back(group);
  }
  if (page_date_host) {
    XrefGroup big;
    big.fields = {4, 0, 3};
    big.room = 3;
    model->xref_groups.push_back(big);
  }
  set_xref_group_positions(p.ctx);
}

Profile& profile() {
  static Profile* p = [] {
    auto* made = make_bench_profile();
    thread_struct* ctx = made->ctx;
    for (const FieldSpec& spec : feed_fields) {
      auto* field = new LogFieldInfo(made->globals, &made->config);
      field->init(spec.name, spec.type, 1, 0, "/", 1, 1, 0, 0);
      if (std::string(spec.type) == "host") {
        field->hierarchyDividers = ".";
        field->leftToRightHierarchy = 1;
      }
      add_log_field(ctx, field);
    }
    auto* size = new LogFieldInfo(made->globals, &made->config);
    size->init("size", "size", 1, 0, "/", 1, 1, 0, 0);
    add_log_field(ctx, size);
    for (const FieldSpec& spec : feed_fields) {
      auto* field = new DatabaseFieldInfo(made->globals, &made->config);
      field->name = spec.name;
      field->suppressBottom = spec.suppress_bottom;
      add_database_field(ctx, field);
    }
    FieldRoles* roles = made->globals->field_roles;
    roles->entry_field_indices[date_time_database_field] = 0;
    roles->entry_field_indices[host_database_field] = 3;
    roles->entry_field_indices[page_database_field] = 4;
    roles->derived_field_indices[date_time_log_field] = 0;
    roles->derived_field_indices[page_log_field] = 4;
    roles->derived_field_indices[size_log_field] = SIZE_SLOT;
    set_groups(*made, false);
    made->config.count_hits = made->config.count_page_views = made->config.count_bandwidth = 1;
    made->config.hash_table_surplus_factor = 1;
    made->config.hash_table_expansion_factor = 2;
    made->config.database_file_permissions = 0644;
    made->config.database_directory_permissions = 0755;
    made->config.multithread_log_reading = 1;
    made->globals->database_settings->num_database_segments = 10;
    made->globals->database_settings->database_write_buffer_size = 256.0 * 1024 * 1024;
    made->globals->database_settings->database_disk_write_buffer_size = 256.0 * 1024 * 1024;
    return made;
  }();
  return *p;
}

struct Entry {
  std::string values[FIELDS + 1];
  int filter_result;
};

const std::vector<Entry>& entries() {
  static std::vector<Entry>* made = [] {
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const types[] = {"html", "gif", "jpg", "css", "js", "png", "pdf", "php"};
    static const char* const months[] = {"Jan", "Feb", "Mar"};
    auto* list = new std::vector<Entry>;
    std::mt19937 random(42);
    const size_t count = 400000;
    list->reserve(count);
    for (size_t i = 0; i < count; i++) {
      Entry e;
      long second = long(i / 10);
      int day = 1 + int(second / 86400 % 28), hour = int(second / 3600 % 24), minute = int(second / 60 % 60);
      char text[40];
      snprintf(text, sizeof text, "%02d/%s/2024 %02d:%02d:%02d", day, months[second / 86400 / 28 % 3], hour,
               minute, int(second % 60));
      e.values[0] = text;
      e.values[1] = days[day % 7];
      e.values[2] = std::to_string(hour);
      unsigned host = random() % 5000;
      e.values[3] = "10." + std::to_string(host / 1000) + "." + std::to_string(host / 30 % 250) + "." +
                    std::to_string(host % 250);
      unsigned page = random() % 3000;
      const char* type = types[page % 8];
      e.values[4] = "/s" + std::to_string(page % 7) + "/d" + std::to_string(page % 41) + "/p" +
                    std::to_string(page) + "." + type;
      e.values[5] = type;
      e.values[6] = random() % 3 ? "-" : "http://r" + std::to_string(random() % 50) + ".example.com/x/" +
                                             std::to_string(random() % 10);
      e.values[7] = "Browser/" + std::to_string(random() % 20);
      e.values[8] = "OS " + std::to_string(random() % 10);
      e.values[9] = random() % 10 ? "200" : "304";
      e.values[10] = random() % 20 ? "-" : "user" + std::to_string(random() % 50);
      e.values[11] = random() % 10 ? "(none)" : "phrase " + std::to_string(random() % 100);
      e.values[SIZE_SLOT] = std::to_string(random() % 50000);
      e.filter_result = page % 8 < 1 || page % 8 == 6 || page % 8 == 7 ? -99 : -98;
      list->push_back(std::move(e));
    }
    return list;
  }();
  return *made;
}

void fill(thread_struct* ctx, LogEntry& entry, const Entry& e) {
  entry.reset(ctx, "x");
  entry.ensure_field_slots(ctx, SIZE_SLOT);
  for (int slot = 0; slot <= SIZE_SLOT; slot++) {
    entry.set_field_value(ctx, slot, e.values[slot]);
    entry.slots[slot].normalised = 1;
  }
}

// A fresh empty database (new folder, new item tables).
void fresh_database(Profile& p) {
  if (!p.folder.empty()) std::filesystem::remove_all(p.folder);
  char pattern[] = "/tmp/brindle-feed-bench-XXXXXX";
  p.folder = std::string(mkdtemp(pattern)) + "/";
  p.globals->field_model->database_directory = p.folder.c_str();
  free_writer_state(p.ctx);
  invalidate_superitems();
  init_profile_database(p.ctx);
}

void feed_database(benchmark::State& state, bool aggregated) {
  Profile& p = profile();
  const std::vector<Entry>& list = entries();
  int feeders = int(state.range(0));
  set_groups(p, state.range(1) != 0);
  set_leaf_aggregation(aggregated);
  p.config.database_feeding_threads = feeders;
  double feed_seconds = 0, total_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_database(p);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    start_database_writers(p.ctx, 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < feeders; t++) {
      threads.emplace_back([&, t] {
        thread_struct ctx(p.globals, &p.config);
        LogEntry entry;
        // Batches of lines in turn, as the import hands them out.
        for (size_t i = size_t(t) * BATCH; i < list.size(); i = (i + 1) % BATCH ? i + 1 : i + 1 + (feeders - 1) * BATCH) {
          fill(&ctx, entry, list[i]);
          if (!add_log_entry_to_database(&ctx, &entry, true, list[i].filter_result)) {
            take_error_message(&ctx);
            state.SkipWithError(ctx.error_message.c_str());
            return;
          }
          if ((i & 1023) == 0) temp_string_reset(&ctx);
        }
        temp_string_reset(&ctx);
      });
    }
    for (auto& thread : threads) thread.join();
    auto fed = std::chrono::steady_clock::now();
    if (!write_database_files(p.ctx, 0)) {
      take_error_message(p.ctx);
      state.SkipWithError(p.ctx->error_message.c_str());
    }
    auto end = std::chrono::steady_clock::now();
    feed_seconds += std::chrono::duration<double>(fed - start).count();
    total_seconds += std::chrono::duration<double>(end - start).count();
  }
  double fed_entries = double(list.size()) * double(state.iterations());
  state.counters["feed"] = benchmark::Counter(fed_entries / feed_seconds);
  state.counters["total"] = benchmark::Counter(fed_entries / total_seconds);
  state.SetItemsProcessed(int64_t(fed_entries));
  set_leaf_aggregation(true);
}

void BM_FeedAggregated(benchmark::State& state) { feed_database(state, true); }
void BM_FeedDirect(benchmark::State& state) { feed_database(state, false); }

}  // namespace

// Arguments: feeding threads, whether page x date/time x host is a group too.
BENCHMARK(BM_FeedAggregated)
    ->Args({1, 0})->Args({2, 0})->Args({4, 0})->Args({8, 0})->Args({1, 1})->Args({4, 1})->Args({8, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FeedDirect)->Args({1, 0})->Args({4, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
