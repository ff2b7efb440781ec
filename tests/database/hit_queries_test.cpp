// Hit queries over a small database written through the segment writer: totals
// against a reference counted from the log entries themselves, the choice of
// group, the read cache's generations, the distinct visitors of several
// combinations, damaged segment files and concurrent queries.
#include "core/globals_struct.h"
#include "database/hit_queries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/database_settings.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/page_descriptor.h"
#include "profile_context.h"

namespace {

// The order matches the field lists given in the fixture's constructor, so a value here is also
// the field number passed to the database. FIELDS counts them and sizes the text array of Entry.
enum Field { PAGE, REFERRER, VISITOR, AGENT, FIELDS };

struct Entry {
  std::string text[FIELDS];
  double bytes;
  bool page_view;
};

struct Totals {
  uint32_t hits = 0, page_views = 0, visitors = 0;
  double bytes = 0;
};

class HitQueriesTest : public ::testing::Test {
 protected:
  // The order matters: the fields are declared before the database is initialised, and the
  // directory, groups, segment count and entries are set before write_database uses them.
  HitQueriesTest() {
    p.log_fields({{"page", "page"}, {"referrer", "flat"}, {"visitor", "visitorid"}, {"agent", "flat"}});
    p.database_fields({"page", "referrer", "visitor", "agent"});
    p.init_database();
    model()->database_directory = sstring(p.path("db/").c_str());
    // Group 0 holds the page alone, group 1 the page with the referrer, group
    // 2 the agent; no group holds the referrer with the agent.
    model()->xref_groups = {XrefGroup{{PAGE}}, XrefGroup{{PAGE, REFERRER}}, XrefGroup{{AGENT}}};
    p.config.count_hits = p.config.count_page_views = p.config.count_bandwidth =
        p.config.count_visitors = 1;
    p.config.config_name = "hitprofile";
    // write_database and the test of damaged files pass a literal 3 to segment_of_key, so a change
    // here has to be made there too.
    settings()->num_database_segments = 3;
    settings()->database_read_cache_size = 5000;
    make_entries();
    write_database();
  }

  thread_struct* ctx() { return p.ctx(); }
  FieldModel* model() { return p.globals.field_model; }
  DatabaseSettings* settings() { return p.globals.database_settings; }
  // A text new to the field is added as an item, which lets a test ask for "/never-seen" though no
  // entry has it.
  int item(int field, const std::string& text) { return p.item(field, text.c_str()); }

  void make_entries() {
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
      // Unsigned arithmetic wraps, so the fixed seed gives the same 400 entries on every run. The
      // first step makes the seed 3554416254; its upper half is 54236, which is 2 modulo 6, so the
      // first page is "/p2".
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    for (int i = 0; i < 400; i++) {
      Entry e;
      e.text[PAGE] = "/p" + std::to_string(next(6));
      e.text[REFERRER] = "r" + std::to_string(next(4));
      e.text[VISITOR] = "v" + std::to_string(next(40));
      e.text[AGENT] = "a" + std::to_string(next(3));
      e.bytes = 100 + next(5000);
      e.page_view = next(3) != 0;
      entries.push_back(e);
    }
  }

  // Every entry counts on each combination of its items and the roots of the
  // group's fields, as the import counts an item with its super-items.
  void write_database() {
    for (size_t g = 0; g < model()->xref_groups.size(); g++) {
      const std::vector<int>& fields = model()->xref_groups[g].fields;
      std::map<std::vector<int>, std::pair<Totals, std::set<int>>> keys;
      for (const Entry& e : entries) {
        // A set bit i puts the root in place of field i's item. With page and referrer, mask 0 is
        // the exact pair, 1 is any page with that referrer, 2 is that page with any referrer and 3
        // is both roots. One entry thus adds to four keys, and a query that leaves a field
        // unlimited needs one lookup instead of one per item.
        for (int mask = 0; mask < (1 << fields.size()); mask++) {
          std::vector<int> key;
          for (size_t i = 0; i < fields.size(); i++)
            key.push_back(mask & (1 << i) ? 1 : item(fields[i], e.text[fields[i]]));
          auto& [t, visitors] = keys[key];
          t.hits++;
          t.page_views += e.page_view;
          t.bytes += e.bytes;
          visitors.insert(item(VISITOR, e.text[VISITOR]));
        }
      }
      std::string folder = std::string(xref_group_path(ctx(), int(g)));
      std::filesystem::create_directories(folder);
      for (int j = 0; j < settings()->num_database_segments; j++) {
        XrefTable table(ctx(), j, int(g), (folder + "/db" + std::to_string(j)).c_str(), false, false);
        // ASSERT_TRUE returns from the function it stands in, so write_database must return void,
        // and a failure ends the writing but not the constructor that called it.
        ASSERT_TRUE(table.create_empty(ctx())) << p.error();
        for (auto& [key, value] : keys) {
          // Each pass goes over all keys but writes only those that belong to segment j, so a key
          // is stored once, in the segment where a query looks for it.
          if (segment_of_key(key.data(), int(key.size()), 3) != j) continue;
          unsigned char* entry =
              table.lookup_or_insert(ctx(), table.encode_key(ctx(), key.data(), int(key.size())), true);
          const Totals& t = value.first;
          ASSERT_TRUE(table.add_totals(ctx(), entry, t.hits, t.page_views, t.bytes,
                                       uint32_t(value.second.size())));
          // Visitor counts of different keys cannot simply be added, so the visitors themselves
          // are stored too. With them a query over several pages can count a shared visitor once.
          for (int v : value.second) ASSERT_TRUE(table.add_visitor(ctx(), entry, v));
        }
        ASSERT_TRUE(table.purge_segment(ctx(), true, true)) << p.error();
      }
    }
  }

  // The totals of the entries whose text is one of allowed's for every field
  // that allowed names, counted from the entries.
  Totals reference(const std::map<int, std::set<std::string>>& allowed) {
    Totals t;
    std::set<std::string> visitors;
    for (const Entry& e : entries) {
      bool match = true;
      for (const auto& [field, texts] : allowed) match = match && texts.count(e.text[field]);
      if (!match) continue;
      t.hits++;
      t.page_views += e.page_view;
      t.bytes += e.bytes;
      visitors.insert(e.text[VISITOR]);
    }
    t.visitors = uint32_t(visitors.size());
    return t;
  }

  // A page limiting each field in allowed to the items of those texts.
  std::unique_ptr<PageDescriptor> page(const std::map<int, std::set<std::string>>& allowed) {
    auto page = std::make_unique<PageDescriptor>(ctx());
    for (const auto& [field, texts] : allowed) {
      std::string limit;
      for (const std::string& text : texts) limit += "*" + std::to_string(item(field, text)) + ";";
      page->set_field_limit_pattern(field, limit.c_str());
    }
    EXPECT_EQ(p.error(), "");
    return page;
  }

  XrefTotals count(const std::map<int, std::set<std::string>>& allowed) {
    auto descriptor = page(allowed);
    XrefTotals t = count_hits(ctx(), descriptor.get());
    EXPECT_EQ(p.error(), "");
    return t;
  }

  ProfileContext p;
  std::vector<Entry> entries;
};

TEST_F(HitQueriesTest, TotalsEqualTheReferenceCountedFromTheEntries) {
  const struct {
    const char* label;
    std::map<int, std::set<std::string>> allowed;
    int group;
    // One lookup is made for each combination of allowed items, with the root standing for an
    // unlimited field of the group: three pages times two referrers make 6, and one referrer with
    // the root page makes 1.
    uint64_t lookups;
  } cases[] = {
      {"no limit: the roots of the first group", {}, 0, 1},
      {"one page", {{PAGE, {"/p2"}}}, 0, 1},
      {"one referrer needs the page and referrer group", {{REFERRER, {"r1"}}}, 1, 1},
      {"one page from one referrer", {{PAGE, {"/p0"}}, {REFERRER, {"r3"}}}, 1, 1},
      {"three pages from two referrers: six lookups",
       {{PAGE, {"/p1", "/p3", "/p5"}}, {REFERRER, {"r0", "r2"}}}, 1, 6},
      {"three pages: visitors of all three together", {{PAGE, {"/p0", "/p1", "/p4"}}}, 0, 3},
      {"two agents", {{AGENT, {"a0", "a2"}}}, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto descriptor = page(c.allowed);
    EXPECT_EQ(choose_query_group(ctx(), descriptor.get()), c.group);
    uint64_t before = hit_query_stats(ctx()).lookups;
    XrefTotals got = count_hits(ctx(), descriptor.get());
    ASSERT_EQ(p.error(), "");
    EXPECT_EQ(hit_query_stats(ctx()).lookups - before, c.lookups);
    Totals want = reference(c.allowed);
    EXPECT_EQ(got.hits, want.hits);
    EXPECT_EQ(got.page_views, want.page_views);
    EXPECT_DOUBLE_EQ(got.bytes, want.bytes);
    // A visitor seen on two of the allowed pages counts once, so adding up the visitor counts of
    // the keys would give too many.
    EXPECT_EQ(got.visitors, want.visitors);
  }
}

TEST_F(HitQueriesTest, PagesThatNoGroupAnswersOrThatAllowNothingCountZero) {
  const struct {
    const char* label;
    std::map<int, std::set<std::string>> allowed;
  } cases[] = {
      {"referrer and agent are in no group together", {{REFERRER, {"r1"}}, {AGENT, {"a1"}}}},
      {"an item with no entries", {{PAGE, {"/never-seen"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    XrefTotals t = count(c.allowed);
    EXPECT_EQ(t.hits + t.page_views + t.visitors, 0u);
    EXPECT_EQ(t.bytes, 0);
  }
  auto nothing = std::make_unique<PageDescriptor>(ctx());
  // An expression that matches no page is not an error. It leaves an empty limit, and with no item
  // for the page there is no combination to look up.
  nothing->set_field_limit_pattern(PAGE, "regexp:^no such page$");
  ASSERT_EQ(p.error(), "");
  ASSERT_EQ(nothing->field_limit(PAGE)->item_count(), 0u);
  uint64_t before = hit_query_stats(ctx()).lookups;
  EXPECT_EQ(count_hits(ctx(), nothing.get()).hits, 0u);
  EXPECT_EQ(hit_query_stats(ctx()).lookups, before) << "a limit allowing nothing looks nothing up";
}

TEST_F(HitQueriesTest, DisabledTotalsStayZeroWhetherReadFromTheFileOrTheCache) {
  // The database was written with both totals before they are switched off here, so the stored
  // values are not zero and the query itself must leave them out.
  p.config.count_visitors = 0;
  p.config.count_bandwidth = 0;
  Totals want = reference({{PAGE, {"/p1"}}});
  for (const char* pass : {"from the segment", "from the cache"}) {
    SCOPED_TRACE(pass);
    XrefTotals t = count({{PAGE, {"/p1"}}});
    EXPECT_EQ(t.hits, want.hits);
    EXPECT_EQ(t.page_views, want.page_views);
    EXPECT_EQ(t.visitors, 0u);
    EXPECT_EQ(t.bytes, 0);
  }
  // One cache hit over two passes shows that the second pass really was answered from the cache.
  EXPECT_EQ(hit_query_stats(ctx()).new_hits, 1u);
}

TEST_F(HitQueriesTest, ReadCacheSwapsGenerationsWhenTheNewOneHoldsMoreThanItsShare) {
  // 12 entries shared by 3 groups, half per generation: 2 each.
  settings()->database_read_cache_size = 12;
  const char* pages[] = {"/p0", "/p1", "/p2", "/p3"};
  // The size is compared before an insertion, not after. With a share of 2 the third entry still
  // goes in; the fourth query then finds 3 entries, swaps, and puts its own entry into an empty
  // generation.
  for (int i = 0; i < 3; i++) count({{PAGE, {pages[i]}}});
  EXPECT_EQ(read_cache_entries(ctx(), 0, false), 3u) << "a generation fills past its share";
  EXPECT_EQ(hit_query_stats(ctx()).swaps, 0u);
  count({{PAGE, {pages[3]}}});
  EXPECT_EQ(hit_query_stats(ctx()).swaps, 1u);
  EXPECT_EQ(read_cache_entries(ctx(), 0, true), 3u) << "the full generation became the old one";
  EXPECT_EQ(read_cache_entries(ctx(), 0, false), 1u);
  // A key of the old generation is answered there and moves to the new one.
  HitQueryStats before = hit_query_stats(ctx());
  XrefTotals t = count({{PAGE, {pages[0]}}});
  EXPECT_EQ(t.hits, reference({{PAGE, {pages[0]}}}).hits);
  EXPECT_EQ(hit_query_stats(ctx()).old_hits, before.old_hits + 1);
  EXPECT_EQ(hit_query_stats(ctx()).segment_reads, before.segment_reads);
  // Two entries are not more than the share, so "/absent" joins this generation next without
  // another swap.
  EXPECT_EQ(read_cache_entries(ctx(), 0, false), 2u);
  // A missing key is cached with zeros: the second time it costs no read.
  count({{PAGE, {"/absent"}}});
  before = hit_query_stats(ctx());
  EXPECT_EQ(count({{PAGE, {"/absent"}}}).hits, 0u);
  EXPECT_EQ(hit_query_stats(ctx()).segment_reads, before.segment_reads);
}

TEST_F(HitQueriesTest, WithoutACacheEveryLookupReadsTheSegment) {
  settings()->database_read_cache_size = 0;
  for (int pass = 0; pass < 2; pass++) count({{PAGE, {"/p1", "/p2"}}});
  HitQueryStats stats = hit_query_stats(ctx());
  EXPECT_EQ(stats.segment_reads, 4u);
  EXPECT_EQ(stats.new_hits + stats.old_hits, 0u);
  EXPECT_EQ(read_cache_entries(ctx(), 0, false), 0u);
}

TEST_F(HitQueriesTest, RewrittenSegmentsAreReadAfterTheGenerationMoves) {
  uint32_t before = count({}).hits;
  entries.resize(10);
  write_database();
  EXPECT_EQ(count({}).hits, before) << "this thread still reads what it opened";
  note_segments_changed(ctx());
  EXPECT_EQ(count({}).hits, 10u);
  entries.resize(5);
  write_database();
  // The second rewrite goes unseen as well, since nothing has announced it yet. The lock taken
  // next is on group 0, the one an unlimited query uses, and is released at its closing brace.
  EXPECT_EQ(count({}).hits, 10u);
  { GroupWriteLock hold(model(), 0); }
  EXPECT_EQ(count({}).hits, 5u) << "a released write lock drops the readers too";
}

TEST_F(HitQueriesTest, DamagedSegmentFilesAreReportedWithTheirPath) {
  // An unlimited query of group 0 looks up the key {1}, the root page, so only the segment holding
  // that key has to be damaged. The temporary vector lives until the end of the full expression,
  // so its pointer is valid during the call.
  std::string root_segment = std::string(xref_group_path(ctx(), 0)) + "/db" +
                             std::to_string(segment_of_key(std::vector<int>{1}.data(), 1, 3));
  std::string whole = read_whole_file(root_segment);
  const struct {
    const char* label;
    size_t keep;  // bytes of the file kept
  } cases[] = {{"empty file", 0},
               {"header only", 20},
               {"slot table cut short", 60},
               {"visitor lists cut short", whole.size() - 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_whole_file(root_segment, whole.substr(0, c.keep));
    // Without this the thread could answer from its cache or its open reader and not touch the
    // shortened file.
    note_segments_changed(ctx());
    auto descriptor = page({});
    XrefTotals t = count_hits(ctx(), descriptor.get());
    std::string message = p.error();
    EXPECT_NE(message.find(root_segment), std::string::npos) << message;
    // Even with just the last three bytes gone, the result is zero hits rather than a partial
    // total.
    EXPECT_EQ(t.hits, 0u);
  }
  write_whole_file(root_segment, whole);
  note_segments_changed(ctx());
  EXPECT_EQ(count({}).hits, 400u);
}

TEST_F(HitQueriesTest, ConcurrentQueriesOfOneGroupGiveTheSameTotals) {
  const std::map<int, std::set<std::string>> allowed = {{PAGE, {"/p0", "/p2", "/p4"}},
                                                        {REFERRER, {"r1", "r2"}}};
  Totals want = reference(allowed);
  // The limit texts name item numbers, so the workers add no items.
  std::map<int, std::string> limits;
  for (const auto& [field, texts] : allowed)
    for (const std::string& text : texts) limits[field] += "*" + std::to_string(item(field, text)) + ";";
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; t++) {
    // t is copied because the loop goes on changing it. The rest is captured by reference and must
    // outlive the threads, which the joins ensure. Each worker counts in its own element of wrong,
    // so no lock is needed.
    threads.emplace_back([&, t] {
      // Error state, caches and open readers belong to a thread_struct, so each worker gets its
      // own over the shared globals and configuration.
      thread_struct worker(&p.globals, &p.config);
      // Three pages and two referrers make six lookups a round, or 1200 over the four workers, and
      // each reads a segment because the caches start empty.
      for (int round = 0; round < 50; round++) {
        PageDescriptor descriptor(&worker);
        for (const auto& [field, text] : limits) descriptor.set_field_limit_pattern(field, text.c_str());
        XrefTotals got = count_hits(&worker, &descriptor);
        if (worker.error_pending || got.hits != want.hits || got.visitors != want.visitors) wrong[t]++;
        // Each round starts with empty caches and fresh readers.
        free_hit_query_state(&worker);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
