// Consolidation benchmark: the final merge of one segment of a three-field
// cross-reference group. Workload: 58 buffer files (a feeding thread's flush
// each, as an 8-thread import leaves them), each of 3,000 hits drawn with a
// skew from 72,000 distinct keys (item numbers of one, two and four bytes),
// about 2,800 records a file; consolidate_buffers merges them into
// an empty segment and writes it. The files are made again (untimed) before
// every iteration, since a merge removes them. Items are records merged.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "config/database_settings.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "database/database_field_info.h"
#include "database/database_writer.h"
#include "database/field_model.h"
#include "database/write_buffers.h"
#include "database/writer_state.h"
#include "database/xref_group.h"
#include "database/xref_table.h"

#include "bench_profile.h"

namespace {

constexpr int PARTS = 58;
constexpr int RECORDS = 3000;
constexpr int KEYS = 72000;

using Profile = BenchProfile;

Profile& profile() {
  static Profile* p = [] {
    auto* made = make_bench_profile();
    for (const char* name : {"page", "date_time", "hostname"}) {
      auto* field = new DatabaseFieldInfo(made->globals, &made->config);
      field->name = name;
      add_database_field(made->ctx, field);
    }
    XrefGroup group;
    group.fields = {0, 1, 2};
    group.room = 3;
    made->globals->field_model->xref_groups = {group};
    set_xref_group_positions(made->ctx);
    made->config.hash_table_surplus_factor = 1;
    made->config.hash_table_expansion_factor = 2;
    made->config.database_file_permissions = 0644;
    made->config.database_directory_permissions = 0755;
    made->globals->database_settings->num_database_segments = 1;
    char pattern[] = "/tmp/brindle-merge-bench-XXXXXX";
    made->folder = std::string(mkdtemp(pattern)) + "/";
    made->globals->field_model->database_directory = made->folder.c_str();
    made->config.database_directory = made->folder.c_str();
    create_database_segments(made->ctx);
    std::filesystem::create_directories(xref_group_path(made->ctx, 0));
    return made;
  }();
  return *p;
}

// The key of distinct combination n: a page, an hour and a host.
void key_of(int n, int key[3]) {
  key[0] = 1 + n % 40000;
  key[1] = 1 + n % 200;
  key[2] = 1 + (n * 7919) % 90000;
}

// Writes the buffer files of every part and registers them with segment 0;
// adds the records they hold to records.
bool write_parts(thread_struct* ctx, uint64_t& records) {
  std::mt19937 random(7);
  for (int part = 1; part <= PARTS; part++) {
    std::string path = std::string(xref_group_path(ctx, 0)) + "/db0_buf_thrd" + std::to_string(part);
    XrefTable table(ctx, 0, 0, path.c_str(), false, true);
    for (int r = 0; r < RECORDS; r++) {
      // Half of the records fall on the first tenth of the keys.
      int n = random() % 2 ? int(random() % (KEYS / 10)) : int(random() % KEYS);
      int key[3];
      key_of(n, key);
      unsigned char* probe = table.encode_key(ctx, key, 3);
      unsigned char* entry = probe ? table.lookup_or_insert(ctx, probe, true) : nullptr;
      if (!entry || !table.add_totals(ctx, entry, 1 + n % 3, n % 2, 500 + n % 40000, 0)) return false;
    }
    records += table.entry_count();
    if (!append_to_buffer(ctx, table, part)) return false;
  }
  return true;
}

void BM_ConsolidateBuffers(benchmark::State& state) {
  Profile& p = profile();
  thread_struct* ctx = p.ctx;
  SegmentSlot& slot = writer_state(ctx)->segments[0][0];
  uint64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::remove((std::string(xref_group_path(ctx, 0)) + "/db0").c_str());
    bool written = write_parts(ctx, records);
    std::vector<PendingBuffer> parts;
    parts.swap(slot.pending);
    state.ResumeTiming();
    if (!written || !consolidate_buffers(ctx, *slot.table, parts, false)) {
      take_error_message(ctx);
      state.SkipWithError(ctx->error_message.c_str());
      break;
    }
  }
  state.SetItemsProcessed(int64_t(records));
}
BENCHMARK(BM_ConsolidateBuffers)->Unit(benchmark::kMillisecond);

}  // namespace
