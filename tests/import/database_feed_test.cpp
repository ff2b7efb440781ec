// Feeding entries into a database: synthetic entries go through
// add_log_entry_to_database on two feeding threads with two writer threads;
// the finished folder must decode to exactly the totals of an independent
// aggregation over all level combinations, by either way of counting, and hold
// the files a database is made of.
#include "core/globals_struct.h"
#include "import/database_feed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "config/text_expander.h"
#include "core/byte_counts.h"
#include "core/kill_points.h"
#include "core/pithreads.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/add_hits.h"
#include "database/database_rebuild.h"
#include "database/database_writer.h"
#include "database/itemnums.h"
#include "database/write_buffers.h"
#include "database/writer_state.h"
#include "database/xref_table.h"
#include "feed_profile.h"
#include "sanitized_build.h"

namespace {

struct Totals {
  uint64_t hits = 0, page_views = 0;
  uint64_t bytes = 0;  // saturates at UINT64_MAX, as the database's
  std::set<std::string> visitors;
  uint32_t visitor_count = 0;
  bool operator==(const Totals& o) const {
    return hits == o.hits && page_views == o.page_views && bytes == o.bytes && visitor_count == o.visitor_count;
  }
};
// Per group: the level texts of a combination -> totals.
using Decoded = std::vector<std::map<std::vector<std::string>, Totals>>;

// ---- The reference: level texts made here, independently of the walks.

std::vector<std::string> page_levels(const std::string& page, bool skip_page) {
  std::vector<std::string> levels{page};
  for (size_t slash = page.size() - 1; slash > 0; slash--) {
    if (page[slash - 1] == '/' && slash - 1 > 0) levels.push_back(page.substr(0, slash));
  }
  if (page != "/") levels.push_back("/");
  // "/d1/d2/" itself is its own first level: drop a repeat of it.
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  if (skip_page) levels.erase(levels.begin());
  return levels;
}

std::vector<std::string> host_levels(const std::string& host) {
  std::vector<std::string> levels{host};
  for (size_t dot = host.find('.'); dot != std::string::npos; dot = host.find('.', dot + 1))
    levels.push_back(host.substr(dot));
  levels.push_back("");
  return levels;
}

std::vector<std::string> date_levels(const std::string& t) {
  // dd/Mon/yyyy hh:mm:ss
  return {t,
          t.substr(0, 18) + "__",
          t.substr(0, 15) + "__:__",
          t.substr(0, 12) + "__:__:__",
          "__" + t.substr(2, 10) + "__:__:__",
          "__/___" + t.substr(6, 6) + "__:__:__",
          ""};
}

uint64_t size_of(const std::string& text) {
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

// date_skip: the finest date/time levels the profile does not keep.
Decoded reference(const std::vector<FeedEntry>& entries, const std::vector<std::vector<int>>& groups,
                  bool tally_directories, size_t date_skip = 0) {
  Decoded out(groups.size());
  for (const FeedEntry& e : entries) {
    bool skip = tally_directories && e.filter_result == -98;
    std::vector<std::string> dates = date_levels(e.date_time);
    dates.erase(dates.begin(), dates.begin() + long(date_skip));
    std::vector<std::vector<std::string>> levels = {page_levels(e.page, skip), host_levels(e.host), dates,
                                                    {e.visitor, ""}};
    for (size_t g = 0; g < groups.size(); g++) {
      std::vector<size_t> at(groups[g].size(), 0);
      bool empty = false;
      for (int f : groups[g]) empty = empty || levels[size_t(f)].empty();
      while (!empty) {
        std::vector<std::string> key;
        for (size_t i = 0; i < at.size(); i++) key.push_back(levels[size_t(groups[g][i])][at[i]]);
        Totals& t = out[g][key];
        t.hits++;
        t.page_views += e.filter_result == -98 ? 0 : 1;
        t.bytes = add_bytes(t.bytes, size_of(e.size));
        t.visitors.insert(e.visitor);
        t.visitor_count = uint32_t(t.visitors.size());
        size_t i = 0;
        for (; i < at.size(); i++) {
          if (++at[i] < levels[size_t(groups[g][i])].size()) break;
          at[i] = 0;
        }
        if (i == at.size()) break;
      }
    }
  }
  return out;
}

// ---- Decoding a finished folder.

Decoded decode(FeedProfile& p) {
  FieldModel* model = p.globals.field_model;
  int segments = p.globals.database_settings->num_database_segments;
  Decoded out(model->xref_groups.size());
  for (size_t g = 0; g < model->xref_groups.size(); g++) {
    const XrefGroup& group = model->xref_groups[g];
    for (int j = 0; j < segments; j++) {
      std::string path = std::string(xref_group_path(p.ctx(), int(g))) + "/db" + std::to_string(j);
      XrefTable table(p.ctx(), j, int(g), path.c_str(), false, false);
      struct stat info;
      if (stat(path.c_str(), &info) != 0) continue;
      EXPECT_TRUE(table.read_entries(p.ctx())) << p.error();
      int k = table.key_fields();
      for (uint32_t s = 0; s < table.slot_count(); s++) {
        unsigned char* entry = table.slot_at(s);
        if (!entry[0]) continue;
        std::vector<std::string> key;
        for (int i = 0; i < k; i++)
          key.push_back(get_item_text(p.ctx(), group.fields[size_t(i)], int(table.read_record_field(entry, i))));
        Totals& t = out[g][key];
        EXPECT_EQ(t.hits, 0u) << "a combination stored twice";
        t.hits = table.read_record_field(entry, k + XrefTable::HITS);
        t.page_views = table.read_record_field(entry, k + XrefTable::PAGE_VIEWS);
        t.bytes = table.read_record_field64(entry, k + XrefTable::BYTES);
        t.visitor_count = table.read_record_field(entry, k + XrefTable::VISITORS);
      }
    }
  }
  return out;
}

std::string describe(const std::vector<std::string>& key) {
  std::string text;
  for (const std::string& part : key) text += "[" + part + "]";
  return text;
}

bool same(const Decoded& a, const Decoded& b) {
  if (a.size() != b.size()) return false;
  for (size_t g = 0; g < a.size(); g++) {
    if (a[g].size() != b[g].size()) return false;
    for (const auto& [key, totals] : a[g]) {
      auto found = b[g].find(key);
      if (found == b[g].end() || !(totals == found->second)) return false;
    }
  }
  return true;
}

void expect_same(const Decoded& expected, const Decoded& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t g = 0; g < expected.size(); g++) {
    EXPECT_EQ(expected[g].size(), actual[g].size()) << "combinations of group " << g;
    for (const auto& [key, totals] : expected[g]) {
      auto found = actual[g].find(key);
      if (found == actual[g].end()) {
        ADD_FAILURE() << "group " << g << " lacks " << describe(key);
        continue;
      }
      EXPECT_TRUE(totals == found->second)
          << "group " << g << " " << describe(key) << ": expected " << totals.hits << "/" << totals.page_views
          << "/" << totals.bytes << "/" << totals.visitor_count << ", found " << found->second.hits << "/"
          << found->second.page_views << "/" << found->second.bytes << "/" << found->second.visitor_count;
    }
  }
}

// Feeds entries through feeders threads (each its own context) with writers
// writer threads, then writes the database.
void build(FeedProfile& p, const std::vector<FeedEntry>& entries, int feeders, int writers) {
  thread_struct* ctx = p.ctx();
  ASSERT_TRUE(start_database_writers(ctx, writers)) << p.error();
  std::vector<std::thread> threads;
  std::vector<std::string> errors(static_cast<size_t>(feeders));
  for (int t = 0; t < feeders; t++) {
    threads.emplace_back([&, t] {
      thread_struct feeder(&p.globals, &p.config);
      LogEntry entry;
      for (size_t i = size_t(t); i < entries.size(); i += size_t(feeders)) {
        p.fill(&feeder, entry, entries[i]);
        if (!add_log_entry_to_database(&feeder, &entry, true, entries[i].filter_result)) {
          errors[size_t(t)] = take_message(&feeder);
          return;
        }
        if (i % 256 == 0) temp_string_reset(&feeder);
      }
      temp_string_reset(&feeder);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& error : errors) ASSERT_EQ(error, "");
  ASSERT_TRUE(write_database_files(ctx, 0)) << p.error();
  ASSERT_TRUE(build_database_indices(ctx)) << p.error();
}

std::vector<std::vector<int>> groups_of(FeedProfile& p) {
  std::vector<std::vector<int>> groups;
  for (const XrefGroup& group : p.globals.field_model->xref_groups) groups.push_back(group.fields);
  return groups;
}

std::vector<std::string> files_below(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
    for (const std::string& inner : files_below(folder + "/" + name)) names.push_back(name + "/" + inner);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

class DatabaseFeed : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { set_leaf_aggregation(GetParam()); }
  void TearDown() override { set_leaf_aggregation(true); }
  ScratchDir scratch;
};

TEST_P(DatabaseFeed, FinishedFolderHoldsTheTotalsOfEveryLevelCombination) {
  for (bool tally_directories : {false, true}) {
    SCOPED_TRACE(tally_directories ? "hits tallied on directories" : "hits on pages");
    std::string folder = scratch.file(tally_directories ? "tally" : "plain") + "/";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    FeedProfile p(folder);
    p.config.tally_hits_on_directories_only = tally_directories;
    std::vector<FeedEntry> entries = make_feed_entries(workload(6000, 1500), 7);
    build(p, entries, 2, 2);
    expect_same(reference(entries, groups_of(p), tally_directories), decode(p));
    for (const std::string& name : files_below(folder))
      EXPECT_EQ(name.find("_buf_"), std::string::npos) << name << " was left behind";
  }
}

// The feeding threads' memories of values and chains: with many threads at
// once, with memories dropped after every flush, and with the date/time kept
// down to hours or days (a new second of a known hour or day is looked up by
// its leading characters), the database holds the same totals.
TEST(DatabaseFeedMemos, ManyThreadsDroppedMemoriesAndShortenedDatesKeepEveryTotal) {
  struct Case {
    const char* name;
    int feeders;
    double memo_limit;  // 0: the usual
    int date_bottom;    // the finest date/time level kept; 0: all
    size_t date_skip;   // the reference's levels below it
  };
  const Case cases[] = {
      {"eight threads", 8, 0, 0, 0},
      {"memories dropped after each flush", 3, 1, 0, 0},
      {"date/time down to hours", 4, 0, 4, 2},
      {"date/time down to days, memories dropped", 2, 1, 3, 3},
  };
  ScratchDir scratch;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = scratch.file("case" + std::to_string(n++)) + "/";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    FeedProfile p(folder);
    p.config.database_feeding_threads = c.feeders;
    if (c.date_bottom) (*p.globals.field_model->database_fields)[FEED_DATE_TIME]->suppressBottom = c.date_bottom;
    set_feed_memo_limit(c.memo_limit);
    std::vector<FeedEntry> entries = make_feed_entries(size_t(workload(8000, 2000, 1000)), 11);
    build(p, entries, c.feeders, 2);
    set_feed_memo_limit(0);
    expect_same(reference(entries, groups_of(p), false, c.date_skip), decode(p));
  }
}

// The leaf totals rolled up at flushes of every rhythm: one flush at the end
// (roll-up tables of several MB, whose records and index are mappings of
// their own), a flush every few hundred entries on one or three feeding
// threads (small tables, their indexes doubled as they fill), and threads off
// (each flush rolled up by the feeding thread). The database holds the same
// totals whichever way the records and indexes of the roll-ups grew.
TEST(DatabaseFeedFlushes, EveryRhythmOfFlushesKeepsEveryTotal) {
  struct Case {
    const char* name;
    int feeders;
    double buffer_bytes;  // database_write_buffer_size
    bool threads;
    int entries;
  };
  const Case cases[] = {
      {"one flush at the end", 1, 1e9, true, workload(6000, 1500)},
      {"a flush every few hundred entries", 1, 16 * 1024, true, workload(2000, 800)},
      {"three threads, a flush every few hundred entries each", 3, 16 * 1024, true, workload(2000, 800)},
      {"threads off", 2, 16 * 1024, false, workload(2000, 800)},
  };
  ScratchDir scratch;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FeedEntry> entries = make_feed_entries(size_t(c.entries), 29);
    std::string folder = scratch.file("case" + std::to_string(n++)) + "/";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    threads_enabled = c.threads ? 1 : 0;
    FeedProfile p(folder);
    p.config.database_feeding_threads = c.feeders;
    p.globals.database_settings->database_write_buffer_size = c.buffer_bytes;
    build(p, entries, c.feeders, 2);
    threads_enabled = 1;
    expect_same(reference(entries, groups_of(p), false), decode(p));
  }
}

// A feed of 400 entries into three segments, flushed: its buffer files wait
// on the segments' lists (no writer thread merges them).
class DatabaseFeedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start_database_writers(ctx, 0)) << p.error();
    LogEntry entry;
    for (const FeedEntry& e : entries) {
      p.fill(ctx, entry, e);
      ASSERT_TRUE(add_log_entry_to_database(ctx, &entry, true, e.filter_result)) << p.error();
    }
    temp_string_reset(ctx);
    ASSERT_TRUE(flush_thread_buffers(ctx)) << p.error();
  }
  ScratchDir scratch;
  FeedProfile p{scratch.path() + "/", 3};
  thread_struct* ctx = p.ctx();
  std::vector<FeedEntry> entries = make_feed_entries(400, 5);
};

// A flush of rolled-up totals writes one file per group, whose parts belong
// to different segments: the file stays until the merge of its last part, and
// the merged segments hold the same totals as ever.
TEST_F(DatabaseFeedFiles, AGroupsBufferFileGoesWithTheMergeOfItsLastPart) {

  // Group 0's files (one per flush): each on the lists of several segments.
  DatabaseWriterState* state = writer_state(ctx);
  std::vector<SegmentSlot>& slots = state->segments[0];
  ASSERT_EQ(slots.size(), 3u);
  std::map<std::string, int> parts_left;
  for (SegmentSlot& slot : slots)
    for (const PendingBuffer& part : slot.pending) {
      EXPECT_NE(part.path.find("all_buf_thrd"), std::string::npos) << part.path;
      parts_left[part.path]++;
    }
  ASSERT_FALSE(parts_left.empty());
  for (const auto& [path, parts] : parts_left) EXPECT_GT(parts, 1) << path;
  // Merging segment by segment: a file is there exactly while a part of it
  // waits.
  for (SegmentSlot& slot : slots) {
    std::vector<PendingBuffer> parts;
    parts.swap(slot.pending);
    ASSERT_TRUE(consolidate_buffers(ctx, *slot.table, parts, false)) << p.error();
    for (const PendingBuffer& part : parts) parts_left[part.path]--;
    for (const auto& [path, left] : parts_left) {
      struct stat info;
      EXPECT_EQ(stat(path.c_str(), &info) == 0, left > 0) << path << ", parts left " << left;
    }
  }

  ASSERT_TRUE(write_database_files(ctx, 0)) << p.error();
  ASSERT_TRUE(build_database_indices(ctx)) << p.error();
  expect_same(reference(entries, groups_of(p), false), decode(p));
}

// The step a single-threaded import takes between blocks never waits: with
// less than the disk buffer size unmerged it merges nothing, past it one
// segment each time; merged along the way or at the end, the database is the
// same.
TEST_F(DatabaseFeedFiles, AStepThatMustNotWaitMergesOnlyPastTheDiskBufferSize) {
  DatabaseWriterState* state = writer_state(ctx);
  auto pending_segments = [&] {
    int pending = 0;
    for (auto& group : state->segments)
      for (SegmentSlot& slot : group) pending += slot.pending.empty() ? 0 : 1;
    return pending;
  };
  int before = pending_segments();
  ASSERT_GT(before, 1);

  auto step = [&] {
    // Merging more than one segment a step is the wait: the counts show it.
    bool done = true;
    EXPECT_TRUE(write_database_step(ctx, done, false)) << p.error();
    EXPECT_FALSE(done);
  };
  p.globals.database_settings->database_disk_write_buffer_size = 1e12;
  step();
  EXPECT_EQ(pending_segments(), before);
  p.globals.database_settings->database_disk_write_buffer_size = 1;
  for (int merged = 1; merged <= before; merged++) {
    step();
    EXPECT_EQ(pending_segments(), before - merged);
  }
  step();  // nothing left: returns at once

  ASSERT_TRUE(write_database_files(ctx, 0)) << p.error();
  ASSERT_TRUE(build_database_indices(ctx)) << p.error();
  expect_same(reference(entries, groups_of(p), false), decode(p));
}

INSTANTIATE_TEST_SUITE_P(BothWays, DatabaseFeed, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Aggregated" : "Direct"; });

TEST(DatabaseFeedFolder, HoldsEveryFileWithItsFirstBytes) {
  ScratchDir scratch;
  std::string folder = scratch.path() + "/";
  FeedProfile p(folder, 2);
  std::vector<FeedEntry> entries = make_feed_entries(500, 3);
  build(p, entries, 1, 1);
  struct Expected {
    const char* name;
    int first_byte;
    int second_byte;  // -1: not checked
  } expected[] = {
      {"items_dbfield0", 6, -1},          {"items_dbfield3", 6, -1},
      {"hierarchy_dbfield0", 5, -1},      {"hierarchy_dbfield2", 5, -1},
      {"hits_xrefgroup0/db0", 3 + 17, 7}, {"hits_xrefgroup0/db1", 3 + 17, 7},
      {"hits_xrefgroup1/db0", 1 + 17, 7}, {"hits_xrefgroup2/db1", 2 + 17, 7},
  };
  for (const Expected& e : expected) {
    std::string bytes = read_whole_file(folder + e.name);
    ASSERT_GE(bytes.size(), 2u) << e.name;
    EXPECT_EQ(uint8_t(bytes[0]), e.first_byte) << e.name;
    if (e.second_byte >= 0) {
      EXPECT_EQ(uint8_t(bytes[1]), e.second_byte) << e.name;
    }
  }
  std::string config = read_whole_file(folder + "config");
  EXPECT_NE(config.find("nds 2 \n"), std::string::npos) << config;
  EXPECT_NE(config.find("cv t \n"), std::string::npos) << config;
  EXPECT_EQ(read_whole_file(folder + "info"), "processed_filenames \"\"\n");
}

TEST(DatabaseFeedFolder, LoadingReadsBackWhatABuildWrote) {
  ScratchDir scratch;
  std::string folder = scratch.path() + "/";
  FeedProfile p(folder, 2);
  std::vector<FeedEntry> entries = make_feed_entries(700, 4);
  build(p, entries, 1, 1);
  p.init_database();  // forget the items
  ASSERT_TRUE(load_database(p.ctx())) << p.error();
  expect_same(reference(entries, groups_of(p), false), decode(p));
  EXPECT_NE(std::string(expand_text(p.ctx(), "{DB_DATA_MODIFICATION_DATETIME}")), "");
}

TEST(DatabaseFeedFolder, RawSessionFilesHoldEveryPageViewInOrder) {
  ScratchDir scratch;
  std::string folder = scratch.path() + "/";
  FeedProfile p(folder, 2);
  std::vector<FeedEntry> entries = make_feed_entries(workload(9000, 2500), 11);
  build(p, entries, 1, 1);
  // Expected: per first-level date/time text, the page views' records in order.
  std::map<std::string, std::vector<std::tuple<uint32_t, std::string, std::string>>> expected;
  for (const FeedEntry& e : entries) {
    if (e.filter_result == -99) expected[e.date_time].emplace_back(uint32_t(e.seconds), e.visitor, e.page);
  }
  std::map<std::string, std::vector<std::tuple<uint32_t, std::string, std::string>>> found;
  std::string raw = folder + "RawSessionData";
  for (const std::string& name : files_below(raw)) {
    gzFile file = gzopen((raw + "/" + name).c_str(), "rb");
    ASSERT_NE(file, nullptr) << name;
    std::string date = get_item_text(p.ctx(), FEED_DATE_TIME, std::stoi(name));
    unsigned char record[12];
    while (gzread(file, record, 12) == 12) {
      auto be = [&](int at) {
        return uint32_t(record[at]) << 24 | uint32_t(record[at + 1]) << 16 | uint32_t(record[at + 2]) << 8 |
               record[at + 3];
      };
      found[date].emplace_back(be(0), get_item_text(p.ctx(), FEED_VISITOR, int(be(4))),
                               get_item_text(p.ctx(), FEED_PAGE, int(be(8))));
    }
    gzclose(file);
  }
  EXPECT_EQ(found, expected);
}

// The aggregated way also with the engine's threads off (its flushes are then
// rolled up by the feeding thread itself, and the database written by the
// calling one).
TEST(DatabaseFeedWays, DirectAndAggregatedCountingWriteTheSameDatabase) {
  struct Way {
    const char* name;
    bool aggregated, threads;
  };
  const Way ways[] = {{"direct", false, true}, {"aggregated", true, true}, {"aggregated, threads off", true, false}};
  ScratchDir scratch;
  std::vector<FeedEntry> entries = make_feed_entries(workload(4000, 1000), 19);
  std::vector<Decoded> decoded;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::string folder = scratch.file(std::to_string(decoded.size())) + "/";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    set_leaf_aggregation(way.aggregated);
    threads_enabled = way.threads ? 1 : 0;
    FeedProfile p(folder);
    p.config.tally_hits_on_directories_only = 1;
    build(p, entries, 2, 2);
    threads_enabled = 1;
    decoded.push_back(decode(p));
  }
  set_leaf_aggregation(true);
  EXPECT_FALSE(decoded[0].empty() || decoded[0][0].empty());
  for (size_t n = 1; n < decoded.size(); n++) {
    SCOPED_TRACE(ways[n].name);
    expect_same(decoded[0], decoded[n]);
  }
}

// Nearly every entry with a page never seen before, fed by one thread whose
// small buffers flush often, hits tallied on the page's directories only: the
// later flushes' leaves of the page-only group see only chain numbers far
// above the number of totals they hold (the table leaves its direct indexing
// for its hash index then). The totals stay exact.
TEST(DatabaseFeedWays, ManyNewPagesKeepEveryTotal) {
  ScratchDir scratch;
  // ThreadSanitizer checks the feeding threads on fewer pages (sanitized_build.h).
  std::vector<FeedEntry> entries = make_feed_entries(workload(11000, 11000, 1500), 23);
  for (size_t i = 0; i < entries.size(); i++)
    if (i % 8) entries[i].page = "/n" + std::to_string(i % 5) + "/p" + std::to_string(i) + ".html";
  std::string folder = scratch.file("pages") + "/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  FeedProfile p(folder);
  p.config.tally_hits_on_directories_only = 1;
  p.globals.database_settings->database_write_buffer_size = 512 * 1024;
  build(p, entries, 1, 2);
  expect_same(reference(entries, groups_of(p), true), decode(p));
}

// Runs of entries that repeat the entry before in every field or in all but
// one: a group's key that repeats finds the leaf it had, and one that differs
// in a single word (a field's value, a date in another hour, a hit tallied on
// the page's directories beside a page view of the same page) finds another,
// also when the leaves were flushed between two equal entries; sizes whose sum
// over the entries passes the top of the byte count saturate the totals that
// pass it, and no others. One feeding
// thread (the repeats reach it in order) and two (each sees every other
// entry); the direct way and the aggregated one both give the reference's
// totals.
TEST(DatabaseFeedWays, RepeatedAndChangedKeysKeepEveryTotal) {
  const FeedEntry base = {"/d1/p.html", "h1.example.com", "01/Jan/2024 10:20:30", "v1", "100", -99,
                          1704104430};
  auto with = [&](void (*change)(FeedEntry&)) {
    FeedEntry e = base;
    change(e);
    return e;
  };
  const FeedEntry other_page = with([](FeedEntry& e) { e.page = "/d1/q.html"; });
  const FeedEntry other_host = with([](FeedEntry& e) { e.host = "h2.example.com"; });
  const FeedEntry other_hour = with([](FeedEntry& e) { e.date_time = "01/Jan/2024 11:20:30"; });
  const FeedEntry same_hour = with([](FeedEntry& e) { e.date_time = "01/Jan/2024 10:59:01"; });
  const FeedEntry other_visitor = with([](FeedEntry& e) { e.visitor = "v2"; });
  const FeedEntry as_hit = with([](FeedEntry& e) { e.filter_result = -98; });
  const FeedEntry huge = with([](FeedEntry& e) { e.size = "6000000000000000000"; });
  const FeedEntry huge_other_page = with([](FeedEntry& e) {
    e.size = "6000000000000000000";
    e.page = "/d1/q.html";
  });
  const FeedEntry huge_other_host = with([](FeedEntry& e) {
    e.size = "6000000000000000000";
    e.host = "h2.example.com";
  });
  auto runs = [](std::initializer_list<std::pair<FeedEntry, int>> parts) {
    std::vector<FeedEntry> entries;
    for (const auto& [entry, times] : parts) entries.insert(entries.end(), size_t(times), entry);
    return entries;
  };
  struct Case {
    const char* name;
    std::vector<FeedEntry> entries;
    double memo_limit;  // 1: memories and leaves dropped at every check (each 256 entries)
  };
  // The base entry between entries of pages never seen before: its leaves
  // are found again after every page added has moved the leaf records.
  std::vector<FeedEntry> between_new_pages;
  for (int i = 0; i < 70; i++) {
    between_new_pages.push_back(base);
    FeedEntry fresh = base;
    fresh.page = "/d" + std::to_string(i % 3) + "/new" + std::to_string(i) + ".html";
    between_new_pages.push_back(fresh);
  }
  const Case cases[] = {
      {"one entry over and over", runs({{base, 40}}), 0},
      {"one entry between new pages", between_new_pages, 0},
      {"each field changing after a run and back",
       runs({{base, 5}, {other_page, 3}, {base, 2}, {other_host, 4}, {base, 1}, {other_hour, 3}, {same_hour, 2},
             {base, 3}, {other_visitor, 3}, {base, 2}}),
       0},
      {"hits and page views of one page by turns", runs({{base, 3}, {as_hit, 3}, {base, 1}, {as_hit, 1}, {base, 2}}),
       0},
      {"repeats across flushes", runs({{base, 300}, {other_page, 400}, {base, 300}}), 1},
      {"sizes past the top of the byte count",
       runs({{huge, 2}, {huge_other_page, 2}, {base, 3}, {huge_other_host, 2}, {huge, 1}, {other_host, 2}}), 0},
  };
  ScratchDir scratch;
  int n = 0;
  for (const Case& c : cases) {
    for (int feeders : {1, 2}) {
      for (bool aggregated : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (aggregated ? ", aggregated, " : ", direct, ") +
                     std::to_string(feeders) + " feeding threads");
        std::string folder = scratch.file("case" + std::to_string(n++)) + "/";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        set_leaf_aggregation(aggregated);
        set_feed_memo_limit(c.memo_limit);
        FeedProfile p(folder);
        p.config.tally_hits_on_directories_only = 1;
        build(p, c.entries, feeders, 2);
        set_feed_memo_limit(0);
        set_leaf_aggregation(true);
        expect_same(reference(c.entries, groups_of(p), true), decode(p));
      }
    }
  }
}

// The sizes an entry counts: digits only, kept whole past 4 GB.
TEST(DatabaseFeedEntries, SizeValuesGiveTheirBytes) {
  ScratchDir scratch;
  FeedProfile p(scratch.path() + "/");
  const struct {
    const char* size;
    uint64_t bytes;
  } cases[] = {{"1234", 1234}, {"", 0}, {"12a", 0}, {"-5", 0}, {"4294967296", 4294967296ull}, {"0", 0}};
  LogEntry entry;
  for (const auto& c : cases) {
    FeedEntry e = make_feed_entries(1, 1)[0];
    e.size = c.size;
    p.fill(p.ctx(), entry, e);
    EXPECT_EQ(entry_size_bytes(p.ctx(), &entry), c.bytes) << c.size;
    EXPECT_EQ(p.error(), "");
  }
  p.config.count_bandwidth = 0;
  EXPECT_EQ(entry_size_bytes(p.ctx(), &entry), 0u);
  p.config.count_bandwidth = 1;
  p.globals.field_roles->derived_field_indices[size_log_field] = -1;
  p.globals.field_roles->derived_roles_changed();
  EXPECT_EQ(entry_size_bytes(p.ctx(), &entry), 0u);
  EXPECT_NE(p.error().find("has no \"size\" field"), std::string::npos);
}

// ---- Rebuilding in a new folder, and kills at chosen steps of a rebuild.

// Builds entries into the profile's folder as a rebuild.
void rebuild(FeedProfile& p, const std::vector<FeedEntry>& entries) {
  ASSERT_TRUE(begin_database_rebuild(p.ctx())) << p.error();
  build(p, entries, 2, 2);
}

// The folder's database as written on disk (item tables read again).
Decoded decode_from_disk(FeedProfile& p) {
  for (int field = 0; field < 4; field++) EXPECT_TRUE(read_item_table(p.ctx(), field)) << p.error();
  return decode(p);
}

TEST(DatabaseRebuild, ACompleteRebuildReplacesTheOldDatabaseAndAnAbandonedOneLeavesIt) {
  ScratchDir scratch;
  std::string folder = scratch.file("db") + "/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  FeedProfile p(folder);
  std::vector<FeedEntry> first = make_feed_entries(800, 1), second = make_feed_entries(900, 2);
  build(p, first, 1, 1);
  Decoded old_database = reference(first, groups_of(p), false);
  write_whole_file(folder + "unknown", "not the database's: always kept");

  // Abandoned half-way: the old folder is untouched.
  ASSERT_TRUE(begin_database_rebuild(p.ctx()));
  EXPECT_NE(std::string(p.globals.field_model->database_directory.c_str()), folder);
  abandon_database_rebuild(p.ctx());
  EXPECT_EQ(std::string(p.globals.field_model->database_directory.c_str()), folder);
  EXPECT_TRUE(same(old_database, decode_from_disk(p)));
  EXPECT_EQ(read_whole_file(folder + "unknown"), "not the database's: always kept");

  // Complete: the folder holds the new database, and the file that is not the
  // database's moved over with the swap.
  p.init_database();
  rebuild(p, second);
  EXPECT_EQ(std::string(p.globals.field_model->database_directory.c_str()), folder);
  expect_same(reference(second, groups_of(p), false), decode_from_disk(p));
  EXPECT_EQ(read_whole_file(folder + "unknown"), "not the database's: always kept");
  struct stat info;
  EXPECT_NE(stat(rebuild_folder_of(folder).c_str(), &info), 0) << "the old database is removed";
}

TEST(DatabaseRebuild, KilledAtAnyStepLeavesTheOldOrTheNewDatabaseWhole) {
  ScratchDir scratch;
  std::string folder = scratch.file("db") + "/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  FeedProfile p(folder);
  std::vector<FeedEntry> first = make_feed_entries(1500, 5), second = make_feed_entries(2500, 6);
  build(p, first, 1, 1);
  Decoded old_database = reference(first, groups_of(p), false);
  Decoded new_database = reference(second, groups_of(p), false);
  // A rebuild in a child killed at the given step (0: never); whether it ended by itself.
  auto rebuild_killed_at = [&](long long step) {
    int status = run_in_child([&] {
      arm_kill_point(step);
      p.init_database();
      rebuild(p, second);
      _exit(0);
    });
    p.init_database();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  // About the number of steps of one rebuild: doubled until it ends by itself.
  long long steps = 1;
  for (; steps < (1 << 20) && !rebuild_killed_at(steps); steps *= 2) {
  }
  ASSERT_GE(steps, 8) << "too few steps to spread the kills over";
  // Kills spread from the first step to a little after the end of a rebuild.
  p.init_database();
  rebuild(p, first);
  const int trials = workload(20, 4, 2);
  int old_seen = 0, new_seen = 0;
  for (int trial = 0; trial < trials; trial++) {
    long long step = 1 + trial * steps * 6 / 5 / trials;
    rebuild_killed_at(step);
    Decoded found = decode_from_disk(p);
    bool is_old = same(old_database, found), is_new = same(new_database, found);
    EXPECT_TRUE(is_old || is_new) << "killed at step " << step << ": the folder holds a mixed database";
    old_seen += is_old;
    new_seen += is_new;
    if (is_new) {
      // Back to the old database for the next trial.
      p.init_database();
      rebuild(p, first);
    }
  }
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
}

}  // namespace
