// Consolidation of buffer files into a segment: parts whose key and totals
// columns are narrower or wider than the segment's, in any order, sum to the
// same totals; a damaged part is refused with its name and stays on disk; the
// final write merges the segments with the most pending bytes first; an
// update's small merges go to the segment's changes file until they grow; a
// flush of totals held in memory reaches each key's segment.
#include "core/globals_struct.h"
#include "database/write_buffers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/make_directory.h"
#include "core/thread_struct.h"
#include "database/integer_lists.h"
#include "database/segment_changes.h"
#include "database/writer_state.h"
#include "test_database.h"

namespace {

using namespace test_database;

struct Record {
  int a, b;  // the key
  uint32_t hits;
  uint32_t page_views;
  double bytes;
  int visitor;  // 0: none
};
using Part = std::vector<Record>;

struct Sum {
  uint32_t hits = 0, page_views = 0;
  double bytes = 0;
  std::set<int> visitors;
};

class Consolidation {
 public:
  explicit Consolidation(const std::string& folder, int segments = 1) : db(folder, segments) {
    EXPECT_TRUE(make_directory(ctx(), folder.c_str(), true, 0755)) << db.error();
    EXPECT_TRUE(create_database_segments(ctx())) << db.error();
    for (size_t g = 0; g < db.globals.field_model->xref_groups.size(); g++)
      EXPECT_TRUE(make_directory(ctx(), xref_group_path(ctx(), int(g)), true, 0755)) << db.error();
  }
  thread_struct* ctx() { return db.ctx(); }
  SegmentSlot& slot(int j) { return writer_state(ctx())->segments[0][size_t(j)]; }

  // Writes records as one buffer file of segment j of group 0 (as a feeding
  // thread flushes its table) and adds them to the expected sums.
  void write_part(const Part& records, int j = 0) {
    std::string path = std::string(xref_group_path(ctx(), 0)) + "/db" + std::to_string(j) + "_buf_thrd" +
                       std::to_string(++files);
    XrefTable table(ctx(), j, 0, path.c_str(), false, true);
    for (const Record& r : records) {
      int key[2] = {r.a, r.b};
      unsigned char* probe = table.encode_key(ctx(), key, 2);
      unsigned char* entry = probe ? table.lookup_or_insert(ctx(), probe, true) : nullptr;
      ASSERT_NE(entry, nullptr) << db.error();
      ASSERT_TRUE(table.add_totals(ctx(), entry, r.hits, r.page_views, r.bytes, 0)) << db.error();
      if (r.visitor) {
        ASSERT_TRUE(table.add_visitor(ctx(), entry, r.visitor)) << db.error();
      }
      Sum& sum = expected[{r.a, r.b}];
      sum.hits += r.hits;
      sum.page_views += r.page_views;
      sum.bytes += r.bytes;
      if (r.visitor) sum.visitors.insert(r.visitor);
    }
    ASSERT_TRUE(append_to_buffer(ctx(), table, files)) << db.error();
  }

  // Merges segment j's pending parts; false with the error text in message.
  bool consolidate(int j, std::string& message) {
    std::vector<PendingBuffer> parts;
    parts.swap(slot(j).pending);
    taken = parts;
    bool ok = consolidate_buffers(ctx(), *slot(j).table, parts, false);
    message = db.error();
    return ok;
  }

  void expect_segment_holds_the_sums(int j = 0) {
    std::string path = std::string(xref_group_path(ctx(), 0)) + "/db" + std::to_string(j);
    XrefTable segment(ctx(), j, 0, path.c_str(), false, false);
    // As every reader sees it: with the entries of its changes file.
    ASSERT_TRUE(segment.read_entries(ctx())) << db.error();
    ASSERT_TRUE(fold_segment_changes(ctx(), segment)) << db.error();
    EXPECT_EQ(segment.entry_count(), expected.size());
    for (const auto& [key, sum] : expected) {
      int items[2] = {key.first, key.second};
      XrefTotals got = segment.get_totals(ctx(), items, 2);
      SCOPED_TRACE("key " + std::to_string(key.first) + "|" + std::to_string(key.second));
      EXPECT_EQ(got.hits, sum.hits);
      EXPECT_EQ(got.page_views, sum.page_views);
      EXPECT_EQ(got.bytes, sum.bytes);
      EXPECT_EQ(got.visitors, sum.visitors.size());
    }
  }

  TestDatabase db;
  int files = 0;
  std::map<std::pair<int, int>, Sum> expected;
  std::vector<PendingBuffer> taken;
};

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Keys of one, two and four bytes, counts and bytes whose sums need wider
// columns than any part has, visitor lists in every part.
const Part narrow = {{1, 2, 60000, 3, 3e9, 7}, {2, 1, 1, 1, 100, 8}, {255, 9, 2, 0, 0, 0}};
const Part middle = {{1, 2, 60000, 1, 3e9, 9}, {300, 2, 5, 5, 70000, 7}, {2, 1, 1, 0, 0, 8}};
const Part wide = {{70000, 3, 1, 1, 1, 7}, {1, 2, 1, 0, 5e9, 0}, {300, 2, 65535, 1, 1, 10}};

// The feed asks for its thread's buffers on every entry and is answered from
// a cache: the answer is the asking context's own record, a new one once the
// records are taken away, and one of the new writer state once the state is
// made again.
TEST(ThreadBuffersLookup, TheCachedRecordIsTheContextsOwnInTheCurrentState) {
  ScratchDir scratch;
  TestDatabase db(scratch.path() + "/db");
  thread_struct* ctx = db.ctx();
  ThreadBuffers* first = thread_buffers(ctx);
  ASSERT_NE(first, nullptr) << db.error();
  EXPECT_EQ(thread_buffers(ctx), first);
  thread_struct other(&db.globals, &db.config);
  ThreadBuffers* others = thread_buffers(&other);
  ASSERT_NE(others, nullptr) << db.error();
  EXPECT_NE(others, first);
  EXPECT_EQ(others->owner, &other);
  EXPECT_EQ(thread_buffers(ctx), first);

  int number = first->number;
  discard_unwritten_hits(ctx);
  ThreadBuffers* again = thread_buffers(ctx);
  ASSERT_NE(again, nullptr) << db.error();
  EXPECT_NE(again->number, number);
  EXPECT_EQ(again->owner, ctx);

  free_writer_state(ctx);
  ThreadBuffers* fresh = thread_buffers(ctx);
  ASSERT_NE(fresh, nullptr) << db.error();
  const auto& held = writer_state(ctx)->threads;
  EXPECT_TRUE(std::any_of(held.begin(), held.end(), [&](const auto& b) { return b.get() == fresh; }));
  EXPECT_EQ(thread_buffers(ctx), fresh);
}

TEST(ConsolidateBuffers, PartsOfEveryWidthSumInAnyOrder) {
  const struct {
    const char* name;
    std::vector<Part> parts;
  } cases[] = {
      {"narrow first", {narrow, middle, wide}},
      {"wide first", {wide, middle, narrow}},
      {"one part", {middle}},
      {"repeated narrow parts after wider ones", {middle, wide, narrow, narrow}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    Consolidation run(scratch.path() + "/db");
    for (const Part& part : c.parts) run.write_part(part);
    std::string message;
    ASSERT_TRUE(run.consolidate(0, message)) << message;
    run.expect_segment_holds_the_sums();
    for (const PendingBuffer& part : run.taken) EXPECT_FALSE(exists(part.path)) << part.path;
  }
}

// A feeding thread's flush of totals held in memory: each combination lands
// in its key's segment, whose part has columns as wide as its own values need
// (one-byte keys in one segment, a four-byte key or eight-byte bytes in
// another) and the visitor lists of its own combinations.
TEST(ConsolidateBuffers, AFlushOfTotalsReachesEverySegmentWithItsOwnWidths) {
  ScratchDir scratch;
  const int segments = 3;
  Consolidation run(scratch.path() + "/db", segments);
  struct Combination {
    uint32_t a, b;
    uint64_t hits, page_views, bytes;
    std::vector<int> visitors;
  };
  const std::vector<Combination> combinations = {
      {1, 2, 60000, 3, 3000000000u, {7, 8}}, {2, 1, 1, 1, 100, {}},       {255, 9, 2, 0, 0, {9}},
      {300, 2, 5, 5, 70000, {7}},            {70000, 3, 1, 1, 1, {}},     {5, 5, 70000, 2, 5000000000u, {1}},
      {7, 1, 3, 3, 3, {2, 3, 4}},            {1, 1, 65535, 0, 0, {}},     {3, 3, 1, 1, 1, {5}},
      {4, 4, 2, 2, 2, {}},
  };
  // Held as a leaf table holds them: the key words, then the totals.
  constexpr size_t KEY_BYTES = 8, STRIDE = KEY_BYTES + sizeof(BufferTotals);
  std::vector<std::byte> held(combinations.size() * STRIDE);
  IntegerLists lists(run.ctx(), 0);
  ASSERT_TRUE(lists.grow_slots(run.ctx(), uint32_t(combinations.size() + 1))) << run.db.error();
  std::vector<std::map<std::pair<int, int>, Sum>> expected(segments);
  for (size_t n = 0; n < combinations.size(); n++) {
    const Combination& c = combinations[n];
    uint32_t key[2] = {c.a, c.b};
    memcpy(&held[n * STRIDE], key, sizeof key);
    BufferTotals totals;
    totals.hits = c.hits;
    totals.page_views = c.page_views;
    totals.bytes = c.bytes;
    if (!c.visitors.empty()) totals.visitor_list = uint32_t(n + 1);
    for (int visitor : c.visitors) ASSERT_TRUE(lists.add(run.ctx(), uint32_t(n + 1), visitor)) << run.db.error();
    memcpy(&held[n * STRIDE + KEY_BYTES], &totals, sizeof totals);
    int items[2] = {int(c.a), int(c.b)};
    Sum& sum = expected[size_t(segment_of_key(items, 2, segments))][{items[0], items[1]}];
    sum.hits = uint32_t(c.hits);
    sum.page_views = uint32_t(c.page_views);
    sum.bytes = double(c.bytes);
    sum.visitors.insert(c.visitors.begin(), c.visitors.end());
  }
  ThreadBuffers buffers;
  buffers.number = 1;
  buffers.segments = segments;
  TotalsRecords records{held.data(), combinations.size(), STRIDE, KEY_BYTES, 2};
  ASSERT_TRUE(write_totals_to_buffer_files(run.ctx(), buffers, 0, records, &lists)) << run.db.error();
  for (int j = 0; j < segments; j++) {
    SCOPED_TRACE("segment " + std::to_string(j));
    ASSERT_FALSE(expected[size_t(j)].empty()) << "the combinations reach every segment";
    std::string message;
    ASSERT_TRUE(run.consolidate(j, message)) << message;
    run.expected = expected[size_t(j)];
    run.expect_segment_holds_the_sums(j);
  }
}

TEST(ConsolidateBuffers, DamagedPartsAreRefusedAndStay) {
  // damage: 0 none; 1 cut inside the last entry; 2 terminator cut off; 3
  // header length past the group's; 4 file gone.
  const struct {
    const char* name;
    int damage;
    const char* error;  // "" merges
  } cases[] = {
      {"cut inside an entry", 1, "ends inside an entry"},
      {"without its terminator", 2, ""},
      {"header too long", 3, "appears to be corrupted"},
      {"file gone", 4, "Unable to read a critical database file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    Consolidation run(scratch.path() + "/db");
    run.write_part(narrow);
    run.write_part(middle);
    std::string path = run.slot(0).pending.back().path;
    std::string bytes = read_whole_file(path);
    int k = 2;
    size_t length = 1;
    for (int column = 0; column < k + 5; column++) length += uint8_t(bytes[size_t(13 + column)]);
    if (c.damage == 1) bytes.resize(bytes.size() - length - 3);
    if (c.damage == 2) bytes.resize(bytes.size() - length);
    if (c.damage == 3) bytes[0] = char(k + 18);
    if (c.damage == 4) ASSERT_EQ(unlink(path.c_str()), 0);
    else write_whole_file(path, bytes);
    std::string message;
    bool merged = run.consolidate(0, message);
    if (*c.error) {
      EXPECT_FALSE(merged);
      EXPECT_NE(message.find(c.error), std::string::npos) << message;
      if (c.damage == 1) {
        EXPECT_NE(message.find(path), std::string::npos) << message;
      }
      for (const PendingBuffer& part : run.taken) EXPECT_EQ(exists(part.path), c.damage != 4 || part.path != path);
    } else {
      ASSERT_TRUE(merged) << message;
      run.expect_segment_holds_the_sums();
    }
  }
}

TEST(ConsolidateBuffers, AnUpdateKeepsSmallMergesInTheChangesFileUntilTheyGrow) {
  ScratchDir scratch;
  Consolidation run(scratch.path() + "/db");
  Part base;
  for (int i = 1; i <= 2000; i++) base.push_back({i, i % 7 + 1, 1, 1, 10, i % 5 + 1});
  run.write_part(base);
  std::string message;
  ASSERT_TRUE(run.consolidate(0, message)) << message;
  std::string segment = std::string(xref_group_path(run.ctx(), 0)) + "/db0";
  std::string changes = segment_changes_path(segment);
  std::string written = read_whole_file(segment);
  EXPECT_FALSE(exists(changes));
  // The same key with the same and another visitor, a key the segment lacks,
  // counts that need wider columns than the segment's, a key wider than its
  // key column.
  const Part small = {{5, 6, 4, 0, 5e9, 1}, {5, 6, 1, 1, 1, 9}, {3000, 1, 70000, 0, 0, 2}, {70000, 2, 1, 1, 1, 0}};
  DatabaseWriterState* state = writer_state(run.ctx());
  state->rebuilding = state->carried_live = true;
  for (int round = 1; round <= 2; round++) {
    SCOPED_TRACE(round);
    run.write_part(small);
    ASSERT_TRUE(run.consolidate(0, message)) << message;
    EXPECT_TRUE(exists(changes));
    EXPECT_EQ(read_whole_file(segment), written) << "the segment file was rewritten";
    run.expect_segment_holds_the_sums();
  }
  // Once the changes would pass their share of the segment, the segment is
  // written whole with them and the changes file goes; read for more entries
  // than its slots hold, it is read into its grown size.
  Part large;
  for (int i = 1; i <= 2500; i++) large.push_back({i + 5000, 3, 1, 1, 1, 4});
  run.write_part(large);
  ASSERT_TRUE(run.consolidate(0, message)) << message;
  EXPECT_FALSE(exists(changes));
  EXPECT_NE(read_whole_file(segment), written);
  run.expect_segment_holds_the_sums();
  // Builds never keep changes.
  state->carried_live = false;
  run.write_part(small);
  ASSERT_TRUE(run.consolidate(0, message)) << message;
  EXPECT_FALSE(exists(changes));
  run.expect_segment_holds_the_sums();
  state->rebuilding = false;
}

TEST(ConsolidateBuffers, TheFinalWriteTakesTheLargestSegmentFirst) {
  ScratchDir scratch;
  Consolidation run(scratch.path() + "/db", 3);
  Part small = {{1, 1, 1, 1, 1, 0}};
  Part large;
  for (int i = 1; i <= 200; i++) large.push_back({i, i + 1, 1, 1, 1, 0});
  run.write_part(small, 0);
  run.write_part(large, 2);
  run.write_part(small, 1);
  run.write_part(small, 1);
  DatabaseWriterState* state = writer_state(run.ctx());
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->final_write = state->all_flushed = true;
  }
  bool done = false;
  std::vector<int> order;
  while (!done) {
    ASSERT_TRUE(write_database_step(run.ctx(), done, false)) << run.db.error();
    for (int j = 0; j < 3; j++)
      if (run.slot(j).done_final && std::find(order.begin(), order.end(), j) == order.end()) order.push_back(j);
  }
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->final_write = state->all_flushed = false;
  }
}


TEST(ConsolidateBuffers, AMergeStartsBesideOthersOnlyWithinTheirShareOfMemory) {
  ScratchDir scratch;
  Consolidation run(scratch.path() + "/db", 3);
  for (int j = 0; j < 3; j++) run.write_part({{1, 1, 1, 1, 1, 0}}, j);
  ASSERT_NE(run.db.globals.database_settings, nullptr);
  run.db.globals.database_settings->database_disk_write_buffer_size = 1;  // every file asks for a merge
  DatabaseWriterState* state = writer_state(run.ctx());
  constexpr double MB = 1024.0 * 1024;
  // Segment 0 is being merged with a large table; segments 1 and 2 wait with
  // the sizes their files and pending buffers give them.
  struct Case {
    const char* name;
    bool final_write;
    double running, waiting_1, waiting_2;
    bool starts;
  };
  const Case cases[] = {
      {"feeding: two large tables never at once", false, 24 * MB, 20 * MB, 20 * MB, false},
      {"feeding: a small one goes beside the large one", false, 24 * MB, 20 * MB, 1 * MB, true},
      {"feeding: alone, however large", false, 0, 200 * MB, 200 * MB, true},
      {"final write: a larger share, three large tables at once", true, 48 * MB, 20 * MB, 20 * MB, true},
      {"final write: still within its share", true, 80 * MB, 20 * MB, 20 * MB, false},
  };
  // The final write merges every segment once: those of the other groups
  // count as written here.
  for (size_t g = 1; g < state->segments.size(); g++)
    for (SegmentSlot& other : state->segments[g]) other.done_final = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::lock_guard<std::mutex> hold(state->mutex);
    state->final_write = state->all_flushed = c.final_write;
    run.slot(0).busy = c.running > 0;
    run.slot(0).merge_bytes = c.running;
    run.slot(1).file_bytes = c.waiting_1;
    run.slot(2).file_bytes = c.waiting_2;
    EXPECT_EQ(writer_has_work(run.ctx(), *state), c.starts);
  }
  std::lock_guard<std::mutex> hold(state->mutex);
  state->final_write = state->all_flushed = false;
  run.slot(0).busy = false;
  run.slot(0).merge_bytes = 0;
  for (auto& group : state->segments)
    for (SegmentSlot& slot : group) slot.done_final = false;
}

}  // namespace
