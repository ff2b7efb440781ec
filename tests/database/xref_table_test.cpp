// Cross-reference segment tables: growth, widening, keys and segments, totals
// and their limits, visitor lists, the segment file byte for byte, lookups
// through access chunks of an unloaded segment, and every way a segment file
// can be refused.
#include "core/globals_struct.h"
#include "database/xref_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/database_settings.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "profile_context.h"
#include "stdout_capture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each test gets its own context, and tables made by the helpers report failures through it. An
// error left pending by one step would be seen by the next, so tests take it with error() before
// going on.
class XrefTableTest : public ::testing::Test {
 protected:
  thread_struct* ctx() { return unit.ctx(); }
  // Returns the pending message and clears it, or gives an empty string when nothing is pending.
  // Where it is streamed into an assertion it runs only if that assertion fails, so a passing
  // assertion clears nothing.
  std::string error() {
    if (!ctx()->error_pending) return "";
    take_error_message(ctx());
    // Copied into a string of its own before the reset below, which may discard the context's
    // text.
    std::string message = ctx()->error_message.c_str();
    reset_error_state(ctx());
    return message;
  }
  // Sixteen slots to a chunk fix the chunk starts at 0, 16, 32 and so on, which the log test
  // relies on. The profile name turns up in the messages for corrupted files.
  XrefTableSettings settings(int k, bool visitors = false) {
    XrefTableSettings s;
    s.key_fields = k;
    s.visitor_lists = visitors;
    s.profile_name = "myprofile";
    s.chunk_size = 16;
    s.chunk_cache = 64;
    return s;
  }
  // Builds a table for segment 4 without loading anything, so it also succeeds when the file is
  // absent or damaged; reading reports that later. Two tables given the same name use the same
  // file.
  std::unique_ptr<XrefTable> segment(int k, const std::string& name = "db4", bool visitors = false) {
    auto table = std::make_unique<XrefTable>(ctx(), 4, 0, unit.path(name).c_str(), false, false,
                                             settings(k, visitors));
    EXPECT_EQ(error(), "");
    return table;
  }
  // The table starts empty in memory, and its file is written only by purge_segment.
  std::unique_ptr<XrefTable> memory_table(int k, bool visitors = false) {
    auto table = segment(k, "db4", visitors);
    EXPECT_TRUE(table->create_empty(ctx())) << error();
    return table;
  }
  // Finds the entry of the key or creates it, so a second call with the same key returns the
  // existing entry. Tests call it again after additions instead of keeping the pointer, since
  // widening a column changes the entry length and rebuilds the slots.
  unsigned char* insert(XrefTable& table, std::vector<int> key) {
    unsigned char* probe = table.encode_key(ctx(), key.data(), int(key.size()));
    EXPECT_NE(probe, nullptr) << error();
    unsigned char* entry = table.lookup_or_insert(ctx(), probe, true);
    EXPECT_NE(entry, nullptr) << error();
    return entry;
  }
  // The assertion leaves only this helper, not the calling test. The bytes parameter is an
  // integer, so arguments such as i * 1000.0 are converted on the way in.
  void add(XrefTable& table, std::vector<int> key, uint32_t hits, uint32_t pv = 0, uint64_t bytes = 0,
           uint32_t visitors = 0) {
    unsigned char* entry = insert(table, key);
    ASSERT_TRUE(table.add_totals(ctx(), entry, hits, pv, bytes, visitors)) << error();
  }
  // Works for loaded and unloaded tables alike; a key that is not there yields zero totals and no
  // error.
  XrefTotals totals(XrefTable& table, std::vector<int> key) {
    return table.get_totals(ctx(), key.data(), int(key.size()));
  }
  Bytes file(const std::string& name) {
    std::string text = read_whole_file(unit.path(name));
    return Bytes(text.begin(), text.end());
  }
  void put_file(const std::string& name, const Bytes& bytes) {
    write_whole_file(unit.path(name), std::string(bytes.begin(), bytes.end()));
  }

  ConfiguredContext unit;
};

// The thresholds 88 and 175 are nine tenths of 97 and 194, rounded up. Growth is decided before an
// insert from the entries already held: the 89th insert finds 88 and stays, the 90th finds 89 and
// doubles the slots.
TEST_F(XrefTableTest, GrowsOnlyWhenTheInsertAfterTheThresholdComes) {
  auto table = memory_table(2);
  EXPECT_EQ(table->slot_count(), 97u);
  EXPECT_EQ(table->growth_threshold(), 88u);
  for (int i = 1; i <= 89; i++) add(*table, {i, 1}, 1);
  EXPECT_EQ(table->entry_count(), 89u);
  EXPECT_EQ(table->slot_count(), 97u) << "the 89th entry still fits the 97 slots";
  add(*table, {90, 1}, 1);
  EXPECT_EQ(table->slot_count(), 194u);
  EXPECT_EQ(table->growth_threshold(), 175u);
  EXPECT_EQ(table->entry_count(), 90u);
  // Growth changes the slot a key starts from, so every key is looked up again to show that none
  // was lost.
  for (int i = 1; i <= 90; i++) EXPECT_EQ(totals(*table, {i, 1}).hits, 1u) << i;
  EXPECT_TRUE(table->check_entry_count(ctx(), true)) << error();
}

// Columns are numbered with the key fields first and the totals after them, hence 2 + BYTES for
// two key fields. A key of 65,535 already takes four bytes although two could hold it, while a
// bytes total of 4,294,967,295 still stays in four.
TEST_F(XrefTableTest, ColumnsWidenToTheirValues) {
  const struct {
    const char* label;
    std::vector<int> key;
    uint32_t hits;
    uint64_t bytes;
    int column;
    int width;
  } cases[] = {
      {"key 300 needs two bytes", {300, 1}, 1, 0, 0, 2},
      {"key 70,000 needs four", {70000, 1}, 1, 0, 0, 4},
      {"key 65,534 still fits two", {1, 65534}, 1, 0, 1, 2},
      {"key 65,535 takes four", {1, 65535}, 1, 0, 1, 4},
      {"300 bytes take two bytes", {1, 1}, 1, 300, 2 + XrefTable::BYTES, 2},
      {"70,000 bytes take four", {1, 1}, 1, 70000, 2 + XrefTable::BYTES, 4},
      {"4,294,967,295 bytes still fit four", {1, 1}, 1, 4294967295u, 2 + XrefTable::BYTES, 4},
      {"bytes past 2^32 take eight", {1, 1}, 1, 4294967296u, 2 + XrefTable::BYTES, 8},
      {"2^53 + 1 bytes are kept exactly", {1, 1}, 1, (uint64_t(1) << 53) + 1, 2 + XrefTable::BYTES, 8},
      {"2^64 - 1 bytes are kept exactly", {1, 1}, 1, UINT64_MAX, 2 + XrefTable::BYTES, 8},
      {"70,000 hits take four", {1, 1}, 70000, 0, 2 + XrefTable::HITS, 4},
      {"the largest count fits four", {1, 1}, 4294967295u, 0, 2 + XrefTable::HITS, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Widths belong to the whole table and last, so each case needs a fresh one.
    auto table = memory_table(2);
    // A small entry is put in first, so that the widening has existing data to carry over.
    add(*table, {7, 9}, 1);
    add(*table, c.key, c.hits, 0, c.bytes);
    EXPECT_EQ(table->width(c.column), c.width);
    XrefTotals t = totals(*table, c.key);
    EXPECT_EQ(t.hits, c.hits);
    EXPECT_EQ(t.bytes, c.bytes);
    EXPECT_EQ(totals(*table, {7, 9}).hits, 1u) << "other entries survive the rebuild";
  }
}

// The empty layout has one in-use byte and two one-byte keys, 3 in all. Bytes, page views and hits
// then take two bytes each, giving 9; visitors got no value, so that column keeps width 0.
TEST_F(XrefTableTest, EntryOfTheTwoFieldExample) {
  auto table = memory_table(2);
  EXPECT_EQ(table->entry_length(), 3);
  add(*table, {1, 2}, 1, 1, 1234);
  EXPECT_EQ(table->entry_length(), 9);
  XrefTotals t = totals(*table, {1, 2});
  EXPECT_EQ(t.hits, 1u);
  EXPECT_EQ(t.page_views, 1u);
  EXPECT_EQ(t.bytes, 1234);
  EXPECT_EQ(t.visitors, 0u);
  // The same numbers in the other order form a different key, so nothing may be found.
  XrefTotals absent = totals(*table, {2, 1});
  EXPECT_EQ(absent.hits + absent.page_views + absent.visitors, 0u);
  EXPECT_EQ(absent.bytes, 0);
  EXPECT_EQ(error(), "");
}

// Each key field is worth 32 times the next one, and the sum is taken modulo the segment count.
// For {1, 2} and 10 segments this is 34 % 10 = 4; for {1, 2, 3} and 7 it is 1091 % 7 = 6. A count
// of zero must give segment 0 and not a division by zero.
TEST_F(XrefTableTest, KeysGoToTheirSegments) {
  const struct {
    std::vector<int> key;
    int segments;
    int segment;
  } cases[] = {
      {{1, 2}, 10, 4},  {{1, 2}, 1, 0},  {{5}, 10, 5},       {{1, 2, 3}, 7, (1 * 1024 + 2 * 32 + 3) % 7},
      {{0, 0}, 10, 0},  {{99}, 0, 0},    {{70000, 3}, 10, int((70000u * 32 + 3) % 10)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(segment_of_key(c.key.data(), int(c.key.size()), c.segments), c.segment);
}

TEST_F(XrefTableTest, ExpansionDropsEmptyEntriesButKeepsVisitorLists) {
  auto table = memory_table(1, true);
  insert(*table, {1});  // all zero: dropped
  add(*table, {2}, 3);
  // This entry has no totals at all, only a list. An expansion that looked at the totals alone
  // would drop it and lose visitor 42.
  unsigned char* visitor_only = insert(*table, {3});
  ASSERT_TRUE(table->add_visitor(ctx(), visitor_only, 42)) << error();
  // A factor of 2 takes the table from 97 to 194 slots, and the entry count falls from 3 to 2.
  ASSERT_TRUE(table->expand_entries(ctx(), 2, 0)) << error();
  EXPECT_EQ(table->slot_count(), 194u);
  EXPECT_EQ(table->entry_count(), 2u);
  EXPECT_TRUE(table->check_entry_count(ctx(), true)) << error();
  // The vector ends with this statement, so encode_key must have finished with the numbers by the
  // time it returns.
  unsigned char* probe = table->encode_key(ctx(), std::vector<int>{3}.data(), 1);
  unsigned char* kept = table->lookup_or_insert(ctx(), probe, false);
  ASSERT_TRUE(kept && kept[0]);
  uint32_t list = table->read_record_field(kept, 1 + XrefTable::VISITOR_LIST);
  EXPECT_EQ(table->visitor_list_table().entries(list), std::vector<int32_t>{42});
  probe = table->encode_key(ctx(), std::vector<int>{1}.data(), 1);
  // Without insertion, an absent key in a loaded table yields a free slot whose first byte is 0,
  // not a null pointer. Callers therefore have to test that byte as well.
  EXPECT_EQ(table->lookup_or_insert(ctx(), probe, false)[0], 0);
}

TEST_F(XrefTableTest, CountsNeverWrapAndBytesStayExact) {
  auto table = memory_table(1);
  add(*table, {1}, 4294967295u);
  unsigned char* entry = insert(*table, {1});
  // One more hit would pass the 32-bit limit, so the whole addition is refused, including its 5
  // page views and 10 bytes. The limit has to be tested before any column is changed.
  EXPECT_FALSE(table->add_totals(ctx(), entry, 1, 5, 10, 0));
  std::string message = error();
  EXPECT_NE(message.find("hits"), std::string::npos) << message;
  XrefTotals t = totals(*table, {1});
  EXPECT_EQ(t.hits, 4294967295u);
  EXPECT_EQ(t.page_views, 0u) << "a refused addition changes nothing";
  EXPECT_EQ(t.bytes, 0);

  const uint64_t past_doubles = (uint64_t(1) << 53) + 1;  // the first integer a double cannot hold
  add(*table, {2}, 1, 0, 4294967296u + 5);
  // The start value already needs eight bytes, and a thousand single bytes bring it from 2^32 + 5
  // to 2^32 + 1005.
  for (int i = 0; i < 1000; i++) add(*table, {2}, 0, 0, 1);
  EXPECT_EQ(totals(*table, {2}).bytes, 4294967296u + 1005);
  // Starts at 2^53 - 1 and adds 1 twice. A total kept as a double would stick at 2^53 and lose the
  // last byte.
  add(*table, {3}, 1, 0, past_doubles - 2);
  add(*table, {3}, 0, 0, 1);
  add(*table, {3}, 0, 0, 1);
  EXPECT_EQ(totals(*table, {3}).bytes, past_doubles);
  // A sum past 2^64 - 1 stays there instead of wrapping, whichever path adds it.
  add(*table, {4}, 1, 0, UINT64_MAX - 10);
  // Wrapping would leave 89 here, since 2^64 - 11 + 100 is 2^64 + 89.
  add(*table, {4}, 0, 0, 100);
  EXPECT_EQ(totals(*table, {4}).bytes, UINT64_MAX);
  add(*table, {5}, 1, 0, 100);
  // The same limit with a small total and a huge addition: wrapping would leave 99.
  add(*table, {5}, 0, 0, UINT64_MAX);
  EXPECT_EQ(totals(*table, {5}).bytes, UINT64_MAX) << "widening to eight bytes saturates too";
  EXPECT_EQ(error(), "");
}

// List numbers are given out in the order in which entries get their first visitor, starting at 1.
// Merging adds to the list an entry already has, so the first keeps 1, the second keeps 2, and the
// next free number is 3.
TEST_F(XrefTableTest, VisitorListsAreNumberedPerEntryAndMerged) {
  auto table = memory_table(1, true);
  unsigned char* a = insert(*table, {1});
  ASSERT_TRUE(table->add_visitor(ctx(), a, 5));
  ASSERT_TRUE(table->add_visitor(ctx(), a, 6));
  unsigned char* b = insert(*table, {2});
  ASSERT_TRUE(table->add_visitor(ctx(), b, 9));
  IntegerLists other(ctx(), 0);
  // The number 3 counts only inside this separate set of lists; the merge takes over its visitors,
  // not its number.
  ASSERT_TRUE(other.add(ctx(), 3, 7));
  a = insert(*table, {1});
  ASSERT_TRUE(table->merge_visitor_list(ctx(), a, other, 3)) << error();
  EXPECT_EQ(table->read_record_field(a, 1 + XrefTable::VISITOR_LIST), 1u);
  b = insert(*table, {2});
  EXPECT_EQ(table->read_record_field(b, 1 + XrefTable::VISITOR_LIST), 2u);
  // Visitors 5, 6 and 7 are consecutive and stored as a run: -5 opens it and 7 closes it.
  EXPECT_EQ(table->visitor_list_table().entries(1), (std::vector<int32_t>{-5, 7}));
  EXPECT_EQ(table->next_visitor_list(), 3u);
}

TEST_F(XrefTableTest, SegmentFileIsWrittenByteForByte) {
  auto table = memory_table(1);
  add(*table, {5}, 1);
  ASSERT_TRUE(table->purge_segment(ctx(), true, true)) << error();
  // The first byte counts the 18 that follow it. After the version and the key count, offsets 5 to
  // 8 hold the entry count and 9 to 12 the slot count, high byte first. The last six bytes are the
  // widths: one for the key, two for hits, and 0 for the totals without a value.
  Bytes expected = {18, 7, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 97, 1, 0, 0, 0, 0, 2};
  Bytes slots(97 * 4, 0);
  // Key 5 gives 10 * 53 = 530, and 530 % 97 = 45, so the entry starts 180 bytes into the slots.
  uint32_t slot = ((1 * 5 + 5) * 53) % 97;
  slots[slot * 4] = 1;
  slots[slot * 4 + 1] = 5;
  // Hits take two bytes with the high one first, so the 1 goes to offset 3 and offset 2 stays 0.
  slots[slot * 4 + 3] = 1;
  expected.insert(expected.end(), slots.begin(), slots.end());
  EXPECT_EQ(file("db4"), expected);
  EXPECT_FALSE(table->in_memory());
  int files = 0;
  // Any name containing db4 counts, so a leftover temporary file named after the segment would
  // raise the number to 2.
  for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(unit.path("db4")).parent_path()))
    files += f.path().filename().string().find("db4") != std::string::npos;
  EXPECT_EQ(files, 1) << "no temporary file is left";
}

TEST_F(XrefTableTest, PurgedSegmentLoadsBackAndAnswersThroughChunks) {
  auto table = segment(2, "db4", true);
  ASSERT_TRUE(table->create_empty(ctx()));
  // Five hundred entries force the table to grow several times, and first fields above 255 widen
  // their column. The test thus covers a file whose layout changed while it was filled.
  for (int i = 1; i <= 500; i++) {
    add(*table, {i, i % 7}, uint32_t(i), uint32_t(i % 3), i * 1000.0, 1);
    // Fetched again because the addition above may have rebuilt the slots.
    unsigned char* entry = insert(*table, {i, i % 7});
    ASSERT_TRUE(table->add_visitor(ctx(), entry, i));
  }
  // The slots are copied now, since the purge below releases them from memory.
  Bytes memory(table->slot_table(), table->slot_table() + size_t(table->slot_count()) * table->entry_length());
  std::vector<int> widths;
  // Seven columns: two key fields and five for the totals and the visitor list.
  for (int c = 0; c < 7; c++) widths.push_back(table->width(c));
  uint32_t slot_total = table->slot_count(), entry_total = table->entry_count();
  ASSERT_TRUE(table->purge_segment(ctx(), true, true)) << error();

  // Unloaded: every key through the access chunks, a few chunks kept.
  for (int i = 1; i <= 500; i++) {
    XrefTotals t = totals(*table, {i, i % 7});
    ASSERT_EQ(error(), "");
    EXPECT_EQ(t.hits, uint32_t(i));
    EXPECT_EQ(t.bytes, i * 1000.0);
  }
  // The field pair {3, 4} was never added, because 3 went in with 3 % 7 = 3.
  EXPECT_EQ(totals(*table, {3, 4}).hits, 0u);
  EXPECT_EQ(totals(*table, {500, 500 % 7}).hits, 500u);
  // The lookup just above has brought in what key 500 needs, so repeating it must leave this count
  // unchanged.
  uint64_t reads = table->chunk_reads();
  EXPECT_EQ(totals(*table, {500, 500 % 7}).hits, 500u);
  EXPECT_EQ(table->chunk_reads(), reads) << "a held chunk is not read again";
  EXPECT_EQ(totals(*table, {70000, 1}).hits, 0u);
  EXPECT_EQ(table->chunk_reads(), reads) << "a key wider than the column is absent without a read";
  // Finding the key in an unloaded segment gives an entry to read from. Additions to it would
  // never reach the file, so add_totals has to refuse it.
  unsigned char* copy = table->lookup_or_insert(ctx(), table->encode_key(ctx(), std::vector<int>{1, 1}.data(), 2), false);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(table->add_totals(ctx(), copy, 1, 0, 0, 0)) << "an unloaded segment takes no additions";
  EXPECT_NE(error().find("Internal error"), std::string::npos);

  // Loaded whole by a fresh table: the same slots, widths, counts and lists.
  auto again = segment(2, "db4", true);
  ASSERT_TRUE(again->read_entries(ctx())) << error();
  EXPECT_EQ(again->slot_count(), slot_total);
  EXPECT_EQ(again->entry_count(), entry_total);
  for (int c = 0; c < 7; c++) EXPECT_EQ(again->width(c), widths[c]) << c;
  // Comparing the raw bytes shows that loading keeps each entry in its slot and does not place it
  // anew.
  EXPECT_EQ(Bytes(again->slot_table(), again->slot_table() + memory.size()), memory);
  unsigned char* entry = insert(*again, {77, 0});
  uint32_t list = again->read_record_field(entry, 2 + XrefTable::VISITOR_LIST);
  EXPECT_EQ(again->visitor_list_table().entries(list), std::vector<int32_t>{77});
  // Numbering must go on after the 500 stored lists; starting again from 1 would give a new entry
  // a list that belongs to another.
  EXPECT_EQ(again->next_visitor_list(), 501u);
  // One chunk held at a time still answers every key.
  XrefTableSettings one = settings(2, true);
  // With room for a single chunk, moving to another one has to drop the one held, also in the
  // middle of a search.
  one.chunk_cache = 1;
  XrefTable narrow(ctx(), 4, 0, unit.path("db4").c_str(), false, false, one);
  for (int i = 1; i <= 500; i += 7) EXPECT_EQ(totals(narrow, {i, i % 7}).page_views, uint32_t(i % 3)) << i;
  EXPECT_EQ(error(), "");
  // A table loaded from a file takes new entries and can be purged again; the next lookup then
  // finds the new entry in the rewritten file.
  add(*again, {501, 4}, 1);
  ASSERT_TRUE(again->purge_segment(ctx(), true, true)) << error();
  EXPECT_EQ(totals(*again, {501, 4}).hits, 1u);
  EXPECT_EQ(error(), "");
}

TEST_F(XrefTableTest, ChunkLookupsWrapFromTheLastSlotToTheFirst) {
  // k = 1: key v starts at slot (2v * 53) mod 97; 43, 140 and 237 all start
  // at 96, the last slot, alone in the last chunk of 16 slots.
  auto table = memory_table(1);
  for (int v : {43, 140, 237}) add(*table, {v}, uint32_t(v));
  ASSERT_TRUE(table->purge_segment(ctx(), true, true)) << error();
  // The last key added is asked for first. Only one key can occupy slot 96, so searching for the
  // others has to go on from the last chunk into the one holding slot 0.
  for (int v : {237, 140, 43}) EXPECT_EQ(totals(*table, {v}).hits, uint32_t(v));
  EXPECT_EQ(totals(*table, {334 - 97}).hits, 237u);
  EXPECT_EQ(error(), "");
}

TEST_F(XrefTableTest, WideGroupsAreSizedFromTheGroup) {
  // 30 four-byte keys and an 8-byte bytes total: an entry far past 100 bytes.
  auto table = memory_table(30);
  std::vector<int> key(30);
  for (int i = 0; i < 30; i++) key[size_t(i)] = 70000 + i;
  add(*table, key, 70000, 70000, 5e9, 70000);
  // The sum is 1 + 120 + 8 + 12 = 141. The bytes total of 5e9 does not fit 32 bits, and 70000
  // takes four bytes in each count; the visitor-list column has width 0 here.
  EXPECT_EQ(table->entry_length(), 1 + 30 * 4 + 8 + 4 + 4 + 4);
  ASSERT_TRUE(table->purge_segment(ctx(), true, true)) << error();
  EXPECT_EQ(totals(*table, key).bytes, 5e9);
  // The header length is 18 for one key field and grows by one with each further field. It is 255
  // for 238 fields and would be 256 for 239, which a single byte cannot hold.
  XrefTable too_wide(ctx(), 0, 0, unit.path("db0").c_str(), true, false, settings(239));
  EXPECT_NE(error().find("Internal error"), std::string::npos) << "the header length must fit one byte";
}

TEST_F(XrefTableTest, AFailedWriteKeepsTheTableInMemory) {
  // The folder named missing is never created, so the file cannot be opened for writing.
  auto table = std::make_unique<XrefTable>(ctx(), 4, 0, unit.path("missing/db4").c_str(), false, false,
                                           settings(1));
  ASSERT_TRUE(table->create_empty(ctx()));
  add(*table, {9}, 3);
  EXPECT_FALSE(table->purge_segment(ctx(), true, true));
  EXPECT_NE(error(), "");
  // Memory may be released only after the write has succeeded; otherwise the entries would be gone
  // with no file to hold them.
  EXPECT_TRUE(table->in_memory());
  EXPECT_EQ(totals(*table, {9}).hits, 3u);
}

TEST_F(XrefTableTest, FileWorkIsShownInTheDatabaseInputOutputCategory) {
  unit.config.verbose = DEBUG_DATABASE_IO;
  std::string path = unit.path("db4");
  std::string text;
  {
    StdoutCapture out;
    auto table = memory_table(1);
    add(*table, {5}, 1);
    ASSERT_TRUE(table->purge_segment(ctx(), true, true)) << error();
    // The table still knows its layout after the purge, so this lookup logs one chunk and no
    // header read. Key 5 is in slot 45, and its chunk of 16 begins at slot 32, the number in the
    // expected text.
    EXPECT_EQ(totals(*table, {5}).hits, 1u);
    auto again = segment(1);
    ASSERT_TRUE(again->read_entries(ctx())) << error();
    text = out.finish();
  }
  // The full text is compared, so an extra line or a different order fails too. Creating the table
  // and adding to it must print nothing in this category.
  EXPECT_EQ(text, "Purging database segment 4\n"
                  "Writing database header to " + path + "\n"
                  "Writing db 4 header: version=7; num_entries=1; num_database_fields=1; num_slots=97\n"
                  "Writing database segment to " + path + "\n"
                  "Loading access chunk for db 4: 32\n"
                  "Reading database segment from " + path + "\n"
                  "Reading database header from " + path + "\n");
}

TEST_F(XrefTableTest, OlderSegmentsAreRead) {
  // Version 4, k = 1: a 16-byte header of four widths (key 1, bytes 2, page
  // views 0, visitors 2 taken as 0), its slots at the expected header length - 1.
  Bytes bytes = {16, 4, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 1, 2, 0, 2};
  Bytes slots = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Key 2 gives 4 * 53 = 212, and 212 % 3 = 2, the last of the three slots.
  uint32_t slot = ((1 * 2 + 2) * 53) % 3;
  slots[slot * 4] = 1;
  slots[slot * 4 + 1] = 2;
  // The two bytes 0x04 and 0xD2 make 1234, high byte first.
  slots[slot * 4 + 2] = 0x04;
  slots[slot * 4 + 3] = 0xD2;
  bytes.insert(bytes.end(), slots.begin(), slots.end());
  put_file("db4", bytes);
  auto table = segment(1);
  XrefTotals t = totals(*table, {2});
  EXPECT_EQ(error(), "");
  EXPECT_EQ(t.bytes, 1234);
  // If the stored visitor width of 2 were used, entries would count as six bytes instead of four
  // and the slots would be read at wrong offsets.
  EXPECT_EQ(table->width(1 + XrefTable::VISITORS), 0);
  // The older header has no width for hits, so the column must count as absent.
  EXPECT_EQ(table->width(1 + XrefTable::HITS), 0);
  // A second table takes the other route, loading the file whole, and must give the same total.
  auto whole = segment(1);
  ASSERT_TRUE(whole->read_entries(ctx())) << error();
  EXPECT_EQ(whole->get_totals(ctx(), std::vector<int>{2}.data(), 1).bytes, 1234);
}

// Version 6 held bytes totals past 32 bits as doubles: they are read as whole
// numbers of bytes (one past 2^64 - 1 as 2^64 - 1), through access chunks and
// whole, and the table writes them back as 64-bit integers.
TEST_F(XrefTableTest, VersionSixBytesDoublesAreReadAsIntegers) {
  // k = 1; widths: key 1, bytes 8, page views 0, visitors 0, visitor list 0, hits 1.
  Bytes file_bytes = {18, 6, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 1, 8, 0, 0, 0, 1};
  // An entry takes 11 bytes: the in-use byte, a one-byte key, eight for the double and one for
  // hits.
  Bytes slots(3 * 11, 0);
  auto put_entry = [&](uint32_t slot, int key, double value) {
    unsigned char* entry = &slots[slot * 11];
    entry[0] = 1;
    entry[1] = uint8_t(key);
    uint64_t bits;
    // Copies the bit pattern of the double; a cast would turn the value into an integer and lose
    // the old format.
    memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; i++) entry[2 + i] = uint8_t(bits >> (56 - 8 * i));
    entry[10] = 1;
  };
  // Key 2 belongs in slot 212 % 3 = 2 and key 3 in slot 318 % 3 = 0, so they do not collide. The
  // value 1e20 lies above 2^64 - 1 and has to be capped.
  put_entry(((1 * 2 + 2) * 53) % 3, 2, 1e10);
  put_entry(((1 * 3 + 3) * 53) % 3, 3, 1e20);
  file_bytes.insert(file_bytes.end(), slots.begin(), slots.end());
  put_file("db4", file_bytes);
  auto unloaded = segment(1);
  EXPECT_EQ(totals(*unloaded, {2}).bytes, 10000000000u);
  EXPECT_EQ(totals(*unloaded, {3}).bytes, UINT64_MAX);
  EXPECT_EQ(error(), "");

  auto whole = segment(1);
  ASSERT_TRUE(whole->read_entries(ctx())) << error();
  EXPECT_EQ(totals(*whole, {2}).bytes, 10000000000u);
  // The addition must work on the converted integer: 10000000000 + 7, and 1 + 1 hits.
  add(*whole, {2}, 1, 0, 7);
  ASSERT_TRUE(whole->purge_segment(ctx(), true, true)) << error();
  EXPECT_EQ(file("db4")[1], 7) << "written in the current version";
  auto again = segment(1);
  ASSERT_TRUE(again->read_entries(ctx())) << error();
  EXPECT_EQ(totals(*again, {2}).bytes, 10000000007u);
  // Key 3 was not touched after loading, yet it must be converted as well. Its old double bits
  // under version 7 would be read as a wrong integer.
  EXPECT_EQ(totals(*again, {3}).bytes, UINT64_MAX);
  EXPECT_EQ(totals(*again, {2}).hits, 2u);
}

TEST_F(XrefTableTest, DamagedSegmentFilesAreRefusedWithTheirName) {
  // A valid k = 1 header: length 18, version 6, 3 entries in 4 slots.
  Bytes good = {18, 6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0};
  // Changes single header bytes by offset, then cuts the file to keep bytes. Zero means no cut,
  // which is why the empty file is given as a literal.
  auto with = [&](std::initializer_list<std::pair<int, int>> changes, size_t keep = 0) {
    Bytes b = good;
    for (auto [at, value] : changes) b[size_t(at)] = uint8_t(value);
    if (keep) b.resize(keep);
    return b;
  };
  // The length byte is read first and the rest after it, so a file of 10 bytes is reported as 9
  // found out of 18. The two slot-table cases expect 8 bytes: 4 slots of an in-use byte and a
  // one-byte key.
  const struct {
    const char* label;
    Bytes file;
    bool whole;  // read_entries rather than a lookup
    std::string message;
  } cases[] = {
      {"empty file", {}, false, "segment 4 is too short; expected 1 bytes of data, found 0"},
      {"only the length byte", {18}, false, "expected 18 bytes of data, found 0"},
      {"header cut short", with({}, 10), false, "expected 18 bytes of data, found 9"},
      {"header longer than the group's", with({{0, 19}}), false, "configuration myprofile appears to be corrupted"},
      {"version 6 with a short header", with({{0, 17}}), false, "appears to be corrupted"},
      {"another group's key count", with({{2, 2}}), false, "appears to be corrupted"},
      {"version 5", with({{1, 5}}), false, "expected version 7, found version 5"},
      {"a key column of width 3", with({{13, 3}}), false, "header of database segment 4 is corrupted"},
      {"a hits column of width 8", with({{18, 8}}), false, "header of database segment 4 is corrupted"},
      {"no slots", with({{12, 0}}), false, "appears to be corrupted"},
      {"more entries than slots", with({{8, 5}}), false, "appears to be corrupted"},
      {"slot table missing (lookup)", good, false, "Short access chunk-- expected 8 bytes; got 0"},
      {"slot table missing (load)", good, true, "expected 8 bytes of data, found 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    put_file("db4", c.file);
    auto table = segment(1);
    // A lookup reads the header itself on first use, so the damaged headers are found without a
    // whole load.
    if (c.whole) {
      EXPECT_FALSE(table->read_entries(ctx()));
    } else {
      totals(*table, {1});
    }
    // Taken once and kept, since error() clears the message and two parts of it are checked.
    std::string message = error();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_NE(message.find(unit.path("db4")), std::string::npos) << message;
  }
  std::filesystem::remove(unit.path("db4"));
  auto never_built = segment(1);
  // Building the table for a missing file raised no error; the first lookup does, with a message
  // of its own.
  totals(*never_built, {1});
  std::string message = error();
  EXPECT_NE(message.find("Unable to read a critical database file (" + unit.path("db4") + ")"),
            std::string::npos)
      << message;
}

// The older folder is chosen only if it exists and the newer one does not. With both or neither
// the newer name wins, so fresh databases get it. The older name of group 0 has no number at the
// end.
TEST_F(XrefTableTest, GroupFolderKeepsTheOlderNameOnlyWhenItAloneExists) {
  const struct {
    bool older, newer;
    int group;
    const char* expected;
  } cases[] = {
      {false, false, 2, "hits_xrefgroup2"}, {true, false, 2, "hits_by_date_time_grp_2"},
      {true, true, 2, "hits_xrefgroup2"},   {false, true, 2, "hits_xrefgroup2"},
      {true, false, 0, "hits_by_date_time"},
  };
  for (const auto& c : cases) {
    std::string folder = unit.path("dbcase/");
    // Folders left from the previous case would decide this one, so each case starts from an empty
    // folder.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string older = folder + (c.group ? "hits_by_date_time_grp_" + std::to_string(c.group) : "hits_by_date_time");
    if (c.older) std::filesystem::create_directory(older);
    if (c.newer) std::filesystem::create_directory(folder + "hits_xrefgroup" + std::to_string(c.group));
    EXPECT_EQ(choose_xref_group_path(folder, "date/time", c.group), folder + c.expected);
  }
}

TEST(XrefTableProfile, TablesTakeTheirLayoutAndPathsFromTheProfile) {
  ProfileContext profile;
  profile.log_fields({{"date/time", "date/time"}, {"page", "page"}, {"hostname", "host"}});
  profile.database_fields({"date/time", "page", "hostname"});
  FieldModel* model = profile.globals.field_model;
  // Group 2 has three fields, which is where the table below gets its key count.
  model->xref_groups = {XrefGroup{{0, 1}}, XrefGroup{{2}}, XrefGroup{{0, 1, 2}}};
  profile.globals.database_settings->num_database_segments = 10;
  model->database_directory = sstring(profile.path("db/").c_str());
  profile.config.hash_table_surplus_factor = 1;
  profile.config.action = ConfigAction::CreateDatabase;

  // Without a settings argument the constructor takes the layout from the profile's group.
  XrefTable table(profile.ctx(), 4, 2, profile.path("db4").c_str(), false, false);
  EXPECT_EQ(profile.error(), "");
  EXPECT_EQ(table.key_fields(), 3);
  EXPECT_FALSE(table.in_memory()) << "a segment waits to be read";
  // With the last flag set, the table is created in memory at once and no file has to exist.
  XrefTable buffer(profile.ctx(), 4, 0, profile.path("buffer").c_str(), false, true);
  EXPECT_TRUE(buffer.in_memory());
  XrefTable cache(profile.ctx(), -1, 0, "", true, false);
  EXPECT_TRUE(cache.in_memory());
  EXPECT_EQ(cache.growth_threshold(), 88u);
  EXPECT_FALSE(cache.purge_segment(profile.ctx(), true, true)) << "a memory-only table has no file";
  EXPECT_NE(profile.error().find("Internal error"), std::string::npos);
  // Only groups 0 to 2 are defined. The constructor cannot return a failure, so it leaves the
  // error in the context, where callers must look for it.
  XrefTable missing(profile.ctx(), 0, 7, "", true, false);
  EXPECT_NE(profile.error().find("Internal error"), std::string::npos);

  int items[] = {1, 2};
  // The list points at the array above, which has to outlive it. The key {1, 2} gives 34, which is
  // segment 4 of 10 and segment 0 once there is only one.
  ItemNumberList key{items, 2};
  EXPECT_EQ(segment_of_key(profile.ctx(), key), 4);
  profile.globals.database_settings->num_database_segments = 1;
  EXPECT_EQ(segment_of_key(profile.ctx(), key), 0);
  EXPECT_EQ(std::string(xref_group_path(profile.ctx(), 2)), profile.path("db/hits_xrefgroup2"));
  std::filesystem::create_directories(profile.path("db/hits_by_date_time_grp_2"));
  // The same call now gives another answer, so the folders are examined on each call and the first
  // result is not kept.
  EXPECT_EQ(std::string(xref_group_path(profile.ctx(), 2)), profile.path("db/hits_by_date_time_grp_2"));
}

}  // namespace
