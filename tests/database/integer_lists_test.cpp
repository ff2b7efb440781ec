// Integer lists: the canonical run encoding after every kind of addition, the
// iteration and flag forms, the counters, and the file form byte for byte,
// including damaged and hostile files.
#include "database/integer_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configured_context.h"
#include "core/thread_struct.h"
#include "resident_size.h"

namespace {

using Entries = std::vector<int32_t>;

// The fixture under every test here: it owns the context the lists report errors through and the
// folder their files go to. Most tests make additions or merges, keep the same values in a
// std::set, and compare entries() with encode() of that set, so the expected encoding never comes
// from the class under test. File tests go through file_bytes(), whose output stays on disk under
// the path "lists" for a read that follows.
class IntegerListsTest : public ::testing::Test {
 protected:
  thread_struct* ctx() { return unit.ctx(); }
  // Taking the message also resets the error state, so a second call returns "" until something
  // fails again. Streamed behind an assertion, it runs only when that assertion fails.
  std::string error() {
    if (!ctx()->error_pending) return "";
    take_error_message(ctx());
    std::string message = ctx()->error_message.c_str();
    reset_error_state(ctx());
    return message;
  }
  // An ASSERT here leaves only this helper, not the calling test: after a refused value the rest
  // of the list is skipped and the test goes on with what was added.
  void add_all(IntegerLists& lists, uint32_t n, std::initializer_list<int> values) {
    for (int v : values) ASSERT_TRUE(lists.add(ctx(), n, v)) << error();
  }
  // Each call overwrites the same file. A test that reads "lists" back gets the object written
  // last, so the order of these calls matters. The check is an EXPECT because ASSERT cannot be
  // used in a function that returns a value.
  std::string file_bytes(const IntegerLists& lists) {
    std::string path = unit.path("lists");
    EXPECT_TRUE(write_integer_lists_file(ctx(), lists, path.c_str())) << error();
    return read_whole_file(path);
  }
  std::vector<int> values(const IntegerLists& lists, uint32_t n) {
    std::vector<int> result;
    IntegerListCursor cursor;
    // Zero ends the iteration, which works because add() refuses values below 1, so no stored
    // value can be mistaken for the end.
    for (int v = lists.first(n, cursor); v; v = lists.next(cursor)) result.push_back(v);
    return result;
  }
  // The canonical encoding of a set, built independently of the class.
  static Entries encode(const std::set<int>& set) {
    Entries out;
    for (auto it = set.begin(); it != set.end();) {
      int start = *it, end = start;
      // Takes in consecutive values: {3, 5, 6, 7, 10} gives 3, then start 5 and end 7, then 10, so
      // {3, -5, 7, 10}. The end test comes first, so end + 1 is not computed when end is the
      // largest int, which can only be the last value.
      for (++it; it != set.end() && *it == end + 1; ++it) end = *it;
      if (start == end) {
        out.push_back(start);
      } else {
        // A run of two already takes this form: {1, 2} becomes {-1, 2}. The negative sign marks a
        // start whose end is the next entry.
        out.push_back(-start);
        out.push_back(end);
      }
    }
    return out;
  }

  ConfiguredContext unit;
};

TEST_F(IntegerListsTest, AdditionsGiveTheCanonicalEncodingInAnyOrder) {
  const struct {
    const char* label;
    std::vector<int> values;
    Entries expected;
  } cases[] = {
      {"runs join from both sides", {5, 3, 4}, {-3, 5}},
      {"then both ends grow", {5, 3, 4, 2, 6}, {-2, 6}},
      {"singles stay apart", {1, 3, 5}, {1, 3, 5}},
      {"a value joins its left neighbour", {1, 3, 5, 2}, {-1, 3, 5}},
      {"two runs become one", {1, 3, 5, 2, 4}, {-1, 5}},
      {"a middle value fills a gap", {3, 5, 6, 7, 10}, {3, -5, 7, 10}},
      {"and joins a run", {3, 5, 6, 7, 10, 4}, {-3, 7, 10}},
      {"runs meet at the end", {3, 5, 6, 7, 10, 4, 8, 9}, {-3, 10}},
      {"repeats and values inside runs", {7, 7, 5, 6, 6, 5, 7}, {-5, 7}},
      {"descending", {9, 8, 7, 5, 4, 1}, {1, -4, 5, -7, 9}},
      {"a run end grows into a single", {1, 2, 5, 3, 4}, {-1, 5}},
      {"the largest value", {2147483647, 2147483646, 1}, {1, -2147483646, 2147483647}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new object for each case, so the encoding depends only on that case's order of additions.
    // The labels that build on each other repeat the earlier values in full.
    IntegerLists lists(ctx(), 0);
    for (int v : c.values) ASSERT_TRUE(lists.add(ctx(), 7, v)) << error();
    EXPECT_EQ(lists.entries(7), c.expected);
  }
}

TEST_F(IntegerListsTest, ReadListsAreUnchangedUntilAValueIsAdded) {
  std::string path = unit.path("lists");
  IntegerLists writer(ctx(), 0);
  add_all(writer, 1, {3, 8});
  EXPECT_EQ(writer.unchanged(), 0);
  ASSERT_TRUE(write_integer_lists_file(ctx(), writer, path.c_str()));
  IntegerLists lists(ctx(), 1);
  ASSERT_TRUE(read_integer_lists_file(ctx(), lists, path.c_str()));
  EXPECT_EQ(lists.unchanged(), 1);
  // The last added value is not restored by a read: it is 0 although the list holds 3 and 8. That
  // is why adding 8 next counts as a change, while adding it once more does not.
  EXPECT_EQ(lists.last_added(1), 0);
  add_all(lists, 1, {8});  // present, but not the last added value: a change
  EXPECT_EQ(lists.unchanged(), 0);
  EXPECT_EQ(lists.last_added(1), 8);
  // A repeat of the last value costs nothing at all.
  uint64_t bytes = lists.memory_bytes();
  add_all(lists, 1, {8});
  EXPECT_EQ(lists.entries(1), (Entries{3, 8}));
  EXPECT_EQ(lists.memory_bytes(), bytes);
  EXPECT_EQ(lists.inserted_count(), 0);
}

TEST_F(IntegerListsTest, SlotsGrowToTwiceTheSlotPlusOne) {
  IntegerLists lists(ctx(), 0);
  EXPECT_EQ(lists.slot_count(), 100u);
  add_all(lists, 250, {1});
  // Slot 250 is past the first 100, so the arrays grow to 2 * 250 + 1 = 501. After release_all()
  // there are no slots at all, and the same rule gives 2 * 0 + 1 = 1 for slot 0.
  EXPECT_EQ(lists.slot_count(), 501u);
  lists.release_all();
  EXPECT_EQ(lists.slot_count(), 0u);
  add_all(lists, 0, {1});
  EXPECT_EQ(lists.slot_count(), 1u);
  EXPECT_EQ(lists.entries(0), Entries{1});
}

TEST_F(IntegerListsTest, GrownSlotArraysLeaveNoHeapBehind) {
  // Slots added one after another double the slot arrays many times over;
  // once the lists are released their memory is gone from the resident size
  // (from the heap, the arrays left behind by each doubling would stay).
  if (!c_library_heap()) GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks on purpose";
  constexpr long long MB = 1024 * 1024;
  long long before = resident_bytes();
  ASSERT_GT(before, 0);
  long long held = 0;
  // A failed ASSERT inside the lambda ends only this thread's work. held then stays 0, and the
  // check after the join fails as well.
  std::thread grower([&] {
    raise_heap_mapping_threshold();
    // Small blocks allocated between the doublings keep the heap from
    // shrinking at its top.
    std::vector<std::unique_ptr<char[]>> between;
    IntegerLists lists(ctx(), 0);
    for (uint32_t n = 1; n < 1000000; n += 1000) {
      ASSERT_TRUE(lists.grow_slots(ctx(), n));
      between.emplace_back(new char[64]);
    }
    add_all(lists, 999999, {7});
    EXPECT_EQ(lists.entries(999999), Entries{7});
    EXPECT_EQ(lists.entries(1), Entries{});
    // Measured while the slot arrays are still held; after release_all() the same difference has
    // to fall below 8 MB.
    held = resident_bytes() - before;
    lists.release_all();
    EXPECT_LT(resident_bytes() - before, 8 * MB);
  });
  grower.join();
  // Slot 999999 needs at least a million slots, and at the 16 bytes a slot counted elsewhere in
  // these tests that is about 15 MB, well over the 10 asked for. The join above makes held
  // readable here without a race.
  EXPECT_GT(held, 10 * MB) << "the slot arrays were resident while held";
}

// Lists of one or two entries are held in their slots: on a large import
// most sub-item lists hold a single item, and a heap block each added up.
// Each step below moves slot 1 across that size in one direction or the
// other; its values, its file form and the memory count must not notice.
TEST_F(IntegerListsTest, ListsCrossingTheSlotHeldSizeKeepTheirValues) {
  struct Step {
    char op;  // 'a' add each value, 'f' set from flags, 'm' merge a list of them, 'c' clear
    std::vector<int> values;
  };
  const struct {
    const char* label;
    std::vector<Step> steps;
  } cases[] = {
      {"a single value becomes a run, then three entries", {{'a', {5}}, {'a', {6, 7}}, {'a', {9}}}},
      {"an insertion between two singles", {{'a', {3, 9}}, {'a', {5}}}},
      {"an insertion at the front of two", {{'a', {8, 10}}, {'a', {2}}}},
      {"two singles joined into one run", {{'a', {1, 3}}, {'a', {2}}, {'a', {4}}}},
      {"flags shrink a long list to one, then grow it", {{'a', {1, 3, 5, 7}}, {'f', {4}}, {'f', {1, 3, 5}}}},
      {"flags make a list of two, then of none", {{'f', {2, 9}}, {'f', {}}, {'a', {6}}}},
      {"a merge into an empty list, then additions", {{'m', {2, 7}}, {'a', {4}}, {'a', {5, 6}}}},
      {"a merge that passes two entries", {{'a', {10}}, {'m', {1, 20}}}},
      {"cleared and refilled", {{'a', {4}}, {'c', {}}, {'a', {8, 12, 16}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The lists under test count their memory (second argument 1), which the last checks need. The
    // lists merged from do not.
    IntegerLists lists(ctx(), 1), other(ctx(), 0);
    std::set<int> reference;
    uint32_t other_slot = 1;
    for (const Step& step : c.steps) {
      if (step.op == 'a') {
        for (int v : step.values) ASSERT_TRUE(lists.add(ctx(), 1, v)) << error();
        reference.insert(step.values.begin(), step.values.end());
      } else if (step.op == 'f') {
        // With a max of 30 the flags run from 0 to max + 1, so the array needs 32 elements.
        std::vector<int> flags(32, 0);
        for (int v : step.values) flags[size_t(v)] = 1;
        ASSERT_TRUE(lists.set_from_flags(ctx(), 1, flags.data(), 30)) << error();
        reference = std::set<int>(step.values.begin(), step.values.end());
      } else if (step.op == 'm') {
        for (int v : step.values) ASSERT_TRUE(other.add(ctx(), other_slot, v));
        // Each merge takes a new slot of the other object, so values from an earlier merge step
        // are not brought in a second time.
        ASSERT_TRUE(lists.merge_list(ctx(), 1, other, other_slot++)) << error();
        reference.insert(step.values.begin(), step.values.end());
      } else {
        lists.clear_list(ctx(), 1);
        reference.clear();
      }
      // Compared after each step, not just at the end, so a failure points to the very crossing
      // that lost or misplaced a value.
      ASSERT_EQ(lists.entries(1), encode(reference));
      std::vector<int> expanded(reference.begin(), reference.end());
      ASSERT_EQ(values(lists, 1), expanded);
    }
    // The file form, and a list read back that grows again.
    std::string bytes = file_bytes(lists);
    IntegerLists read(ctx(), 1);
    ASSERT_TRUE(read_integer_lists_file(ctx(), read, unit.path("lists").c_str())) << error();
    EXPECT_EQ(read.entries(1), encode(reference));
    EXPECT_EQ(file_bytes(read), bytes);
    // These three lie above every value in the cases and are not neighbours, so they add three
    // single entries and take any list read back past the size held in a slot.
    add_all(read, 1, {25, 27, 29});
    reference.insert({25, 27, 29});
    EXPECT_EQ(read.entries(1), encode(reference));
    // Every byte counted is given back.
    lists.clear_list(ctx(), 1);
    read.clear_list(ctx(), 1);
    // With its only list cleared, an object counts just its slot arrays, at 16 bytes a slot.
    EXPECT_EQ(lists.memory_bytes(), 16u * lists.slot_count());
    EXPECT_EQ(read.memory_bytes(), 16u * read.slot_count());
  }
}

TEST_F(IntegerListsTest, ListsOfOneOrTwoEntriesTakeNoHeapBlocks) {
  if (!c_library_heap()) GTEST_SKIP() << "the sanitizer's allocator counts differently";
  constexpr uint32_t LISTS = 100000;
  IntegerLists lists(ctx(), 1);
  ASSERT_TRUE(lists.grow_slots(ctx(), LISTS));
  // Taken after the slots have grown, so the difference checked below comes from the lists alone.
  uint64_t counted = lists.memory_bytes();
  long long before = heap_bytes();
  for (uint32_t n = 1; n <= LISTS; n++) {
    ASSERT_TRUE(lists.add(ctx(), n, int(n)));
    // Odd slots get a second value 5 higher, which cannot join the first, so they hold two
    // entries: slot 3 has {3, 8}. Even slots hold one.
    if (n % 2) {
      ASSERT_TRUE(lists.add(ctx(), n, int(n) + 5));
    }
  }
  // Even 16 bytes for each of the 100000 lists would come to 1.6 MB, far over this limit of 64 KB.
  EXPECT_LT(heap_bytes() - before, 64 * 1024) << "a heap block per list";
  // Counted as the arrays they stand for, so that memory limits act the same.
  EXPECT_EQ(lists.memory_bytes() - counted, uint64_t(LISTS) * 40);
  EXPECT_EQ(lists.entries(3), (Entries{3, 8}));
  EXPECT_EQ(lists.entries(4), (Entries{4}));
}

TEST_F(IntegerListsTest, IterationCountingAndFlags) {
  IntegerLists lists(ctx(), 0);
  add_all(lists, 1, {3, 4, 5, 6, 7, 10});
  ASSERT_EQ(lists.entries(1), (Entries{-3, 7, 10}));
  EXPECT_EQ(lists.count_values(1), 6);
  EXPECT_EQ(values(lists, 1), (std::vector<int>{3, 4, 5, 6, 7, 10}));
  IntegerListCursor cursor;
  // Slot 55 exists but has no list, while 5000 is past the slot arrays. Both read as empty, so
  // callers need not check the slot count first.
  EXPECT_EQ(lists.first(55, cursor), 0);
  EXPECT_EQ(lists.first(5000, cursor), 0);
  EXPECT_EQ(lists.count_values(5000), 0);
  EXPECT_TRUE(lists.is_empty(5000));
  EXPECT_TRUE(lists.is_empty(2));

  // Recursive: 2 is a leaf, 3 stands for its own list {7}.
  IntegerLists tree(ctx(), 0);
  add_all(tree, 1, {2, 3});
  add_all(tree, 3, {7});
  // Filled with 9 so that an element the call fails to write shows. With a max of 10 all twelve
  // elements, 0 to 11, must come out as 0 or 1.
  std::vector<int> flags(12, 9);
  ASSERT_TRUE(tree.expand_to_flags(ctx(), 1, flags.data(), 10, true, true));
  EXPECT_EQ(flags, (std::vector<int>{0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  // Without recursion 3 is flagged as itself and its list is not followed. The array still holds
  // the 1 at 7 from the call before, which must be gone.
  ASSERT_TRUE(tree.expand_to_flags(ctx(), 1, flags.data(), 10, false, true));
  EXPECT_EQ(flags, (std::vector<int>{0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(tree.expand_to_flags(ctx(), 1, nullptr, 10, false, true));
  EXPECT_NE(error().find("Internal error"), std::string::npos);

  std::vector<int> set(8, 0);
  for (int i : {1, 2, 3, 5}) set[i] = 1;
  ASSERT_TRUE(lists.set_from_flags(ctx(), 4, set.data(), 6));
  EXPECT_EQ(lists.entries(4), (Entries{-1, 3, 5}));
  // Setting a list from flags leaves no last added value, just as reading one from a file does.
  EXPECT_EQ(lists.last_added(4), 0);
}

TEST_F(IntegerListsTest, ExpandingADamagedHierarchyThatLoopsEnds) {
  IntegerLists tree(ctx(), 0);
  add_all(tree, 1, {2, 5});
  add_all(tree, 2, {1, 3});  // 2 contains 1 again
  add_all(tree, 5, {5, 40});  // 5 contains itself; 40 is beyond the flags
  std::vector<int> flags(12, 0);
  ASSERT_TRUE(tree.expand_to_flags(ctx(), 1, flags.data(), 10, true, true));
  // Only 3 is flagged: 1, 2 and 5 have lists of their own and stand for their contents, even where
  // these lead back to them. 40 is above the max of 10 and is dropped; a write there would fall
  // outside the twelve elements.
  EXPECT_EQ(flags, (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(IntegerListsTest, SetFromFlagsNeverStoresZeroOrLeavesARunOpen) {
  IntegerLists lists(ctx(), 0);
  std::vector<int> flags = {1, 1, 0, 1, 1};  // max = 3: flags 0 .. 4
  ASSERT_TRUE(lists.set_from_flags(ctx(), 1, flags.data(), 3));
  // Flag 0 is set but gives no entry, since 0 is not a value. Flag 4, at max + 1, still counts and
  // closes the run that starts at 3, so a caller must provide max + 2 elements.
  EXPECT_EQ(lists.entries(1), (Entries{1, -3, 4}));
}

TEST_F(IntegerListsTest, MemoryAndInsertionCounters) {
  IntegerLists lists(ctx(), 1);
  // 100 slots of 16 bytes. The first value of a list then adds ten entries of four bytes, which
  // gives 1640.
  EXPECT_EQ(lists.memory_bytes(), 1600u);
  int64_t thread_before = ctx()->list_entry_count;
  add_all(lists, 1, {10});  // first value: storage of 10 entries, not counted
  EXPECT_EQ(lists.memory_bytes(), 1640u);
  EXPECT_EQ(lists.inserted_count(), 0);
  add_all(lists, 1, {11, 12, 10});  // tail extensions and a repeat
  EXPECT_EQ(lists.inserted_count(), 0);
  // The list goes from {-10, 12} to {5, -10, 12, 14, 20}. Each value becomes an entry of its own,
  // so the count rises by three.
  add_all(lists, 1, {20, 5, 14});  // end, front, middle
  EXPECT_EQ(lists.inserted_count(), 3);
  // 13 extends the run to 13 and then meets 14, giving {5, -10, 14, 20}; 15 only moves the end. No
  // entry is inserted, so the count stays at 3.
  add_all(lists, 1, {13, 15});  // run ends replaced (13 then joins 14)
  EXPECT_EQ(lists.inserted_count(), 3);
  add_all(lists, 1, {6});  // inserted after the single 5, then joined to it
  EXPECT_EQ(lists.entries(1), (Entries{-5, 6, -10, 15, 20}));
  EXPECT_EQ(lists.inserted_count(), 4);
  // The context's counter adds up over all lists, so only its difference is compared, and it moves
  // in step with the object's own count.
  EXPECT_EQ(ctx()->list_entry_count - thread_before, 4);
  lists.clear_list(ctx(), 1);
  EXPECT_EQ(lists.memory_bytes(), 1600u);
  lists.release_all();
  EXPECT_EQ(lists.memory_bytes(), 0u);
  // With a second argument of 0 memory is not counted at all, although the object has its slots
  // like any other.
  IntegerLists untracked(ctx(), 0);
  EXPECT_EQ(untracked.memory_bytes(), 0u);
}

TEST_F(IntegerListsTest, AnEmptyObjectIsTheFixedHeader) {
  IntegerLists lists(ctx(), 0);
  std::string bytes = file_bytes(lists);
  // One version byte, four bytes for the slot count, then two tables of 100 four-byte words: 1 + 4
  // + 800 = 805.
  ASSERT_EQ(bytes.size(), 805u);
  EXPECT_EQ(bytes.substr(0, 5), std::string("\x05\x00\x00\x00\x64", 5));
  EXPECT_EQ(bytes.find_first_not_of('\0', 5), std::string::npos);
  IntegerLists read(ctx(), 0);
  // Slot 300 grows this object to 601 slots. The read must replace them with the file's 100 and
  // drop the value, not merge into what was there.
  add_all(read, 300, {4});
  ASSERT_TRUE(read_integer_lists_file(ctx(), read, unit.path("lists").c_str())) << error();
  EXPECT_EQ(read.slot_count(), 100u);
  EXPECT_EQ(read.unchanged(), 1);
  for (uint32_t n = 0; n < 100; n++) EXPECT_TRUE(read.is_empty(n));
}

TEST_F(IntegerListsTest, TheFileFormByteForByte) {
  IntegerLists lists(ctx(), 0);
  add_all(lists, 0, {3, 5, 6, 7, 10});
  add_all(lists, 2, {1});
  std::string bytes = file_bytes(lists);
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  // The slot count is stored high byte first: 0x64 is 100.
  std::string expected("\x05\x00\x00\x00\x64", 5);
  for (int copy = 0; copy < 2; copy++)
    for (int n = 0; n < 100; n++)
      expected += std::string("\x00\x00\x00", 3) + char(n == 0 ? 4 : n == 2 ? 1 : 0);
  // The entries follow in slot order with nothing between the lists. Negative ones are in two's
  // complement, so -5 is ff ff ff fb.
  expected += std::string("\x00\x00\x00\x03\xff\xff\xff\xfb\x00\x00\x00\x07\x00\x00\x00\x0a", 16);
  expected += std::string("\x00\x00\x00\x01", 4);
  EXPECT_EQ(bytes, expected);
  // After a read the lists come back with no spare room.
  IntegerLists read(ctx(), 0);
  ASSERT_TRUE(read_integer_lists_file(ctx(), read, unit.path("lists").c_str())) << error();
  EXPECT_EQ(read.entries(0), (Entries{3, -5, 7, 10}));
  EXPECT_EQ(read.capacity(0), 4u);
  add_all(read, 0, {20});
  // The fifth entry does not fit the four read, so the list grows to 18 and has room for 13 more.
  EXPECT_EQ(read.capacity(0), 18u);
  EXPECT_EQ(read.entries(0), (Entries{3, -5, 7, 10, 20}));
}

// A long list is kept in chunks; whatever the order of the additions, its
// values, encoding and file are those of the set.
TEST_F(IntegerListsTest, LongListsMatchTheSetInAnyOrder) {
  std::mt19937 random(12345);
  const struct {
    const char* label;
    int count;
    int range;
  } cases[] = {{"sparse", 20000, 1000000}, {"dense with many runs", 30000, 40000}, {"tiny", 50, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::set<int> reference;
    IntegerLists shuffled(ctx(), 1), sorted(ctx(), 0);
    for (int i = 0; i < c.count; i++) {
      // Values run from 1 to the range, since 0 would be refused. Repeats are common, above all in
      // the dense case, so totals are checked against the size of the set and not the number of
      // draws.
      int v = int(random() % uint32_t(c.range)) + 1;
      reference.insert(v);
      ASSERT_TRUE(shuffled.add(ctx(), 3, v)) << error();
    }
    for (int v : reference) ASSERT_TRUE(sorted.add(ctx(), 3, v));
    Entries expected = encode(reference);
    EXPECT_EQ(shuffled.entries(3), expected);
    EXPECT_EQ(shuffled.length(3), expected.size());
    EXPECT_EQ(shuffled.count_values(3), int64_t(reference.size()));
    EXPECT_EQ(values(shuffled, 3), std::vector<int>(reference.begin(), reference.end()));
    // Both calls write the same path and may run in either order. That does not matter to the read
    // below, since the two files must be equal.
    EXPECT_EQ(file_bytes(shuffled), file_bytes(sorted));
    // Read back and added to again, the chunks still give the set.
    IntegerLists again(ctx(), 0);
    ASSERT_TRUE(read_integer_lists_file(ctx(), again, unit.path("lists").c_str())) << error();
    for (int i = 0; i < 2000; i++) {
      int v = int(random() % uint32_t(c.range + 10)) + 1;
      reference.insert(v);
      ASSERT_TRUE(again.add(ctx(), 3, v));
    }
    EXPECT_EQ(again.entries(3), encode(reference));
    // Values now reach the range + 10, which is also the max passed below, and the flags need max
    // + 2 elements.
    std::vector<int> flags(size_t(c.range) + 12, 0);
    ASSERT_TRUE(again.expand_to_flags(ctx(), 3, flags.data(), c.range + 10, false, true));
    EXPECT_EQ(size_t(std::count(flags.begin(), flags.end(), 1)), reference.size());
  }
}

// Every operation in random order on short and long lists against a set per
// slot; the memory count goes back to the slot arrays when the lists are cleared.
TEST_F(IntegerListsTest, MixedOperationsMatchAReferenceAndCountMemoryExactly) {
  std::mt19937 random(99);
  IntegerLists lists(ctx(), 1), other(ctx(), 0);
  std::vector<std::set<int>> reference(6), other_reference(6);
  for (int round = 0; round < 6000; round++) {
    uint32_t n = random() % 6;
    int range = n < 3 ? 60 : 20000;  // slots 3-5 grow long enough for chunks
    // 47 of 50 rounds add values, so lists have time to grow long between the rare replacements,
    // clears and merges.
    switch (random() % 50) {
      case 0: {  // replace from flags
        int max = range;
        std::vector<int> flags(size_t(max) + 2, 0);
        reference[n].clear();
        // One time in three the slot gets at most five values, otherwise up to half its range, so
        // a replacement can both shrink a long list and fill a short one.
        int wanted = int(random() % 3) == 0 ? 5 : max / 2;
        for (int i = 0; i < wanted; i++) {
          int v = int(random() % uint32_t(max)) + 1;
          flags[v] = 1;
          reference[n].insert(v);
        }
        ASSERT_TRUE(lists.set_from_flags(ctx(), n, flags.data(), max)) << error();
        break;
      }
      case 1:
        lists.clear_list(ctx(), n);
        reference[n].clear();
        break;
      case 2: {
        uint32_t m = random() % 6;
        ASSERT_TRUE(lists.merge_list(ctx(), n, other, m)) << error();
        reference[n].insert(other_reference[m].begin(), other_reference[m].end());
        break;
      }
      default: {
        for (int i = 0; i < 20; i++) {
          int v = int(random() % uint32_t(range)) + 1;
          ASSERT_TRUE(lists.add(ctx(), n, v)) << error();
          reference[n].insert(v);
          int w = int(random() % uint32_t(range)) + 1;
          other.add(ctx(), n, w);
          other_reference[n].insert(w);
        }
      }
    }
    // Encoding all six sets is costly next to one operation, so they are compared every 500 rounds
    // and after the last. A mismatch therefore arose somewhere in the rounds since the last check
    // that passed.
    if (round % 500 == 0 || round == 5999) {
      for (uint32_t k = 0; k < 6; k++) {
        ASSERT_EQ(lists.entries(k), encode(reference[k])) << "slot " << k << " round " << round;
        ASSERT_EQ(lists.count_values(k), int64_t(reference[k].size()));
      }
    }
  }
  EXPECT_GT(lists.capacity(5), 1000u);  // a chunked list was exercised
  std::string bytes = file_bytes(lists);
  IntegerLists read(ctx(), 1);
  ASSERT_TRUE(read_integer_lists_file(ctx(), read, unit.path("lists").c_str())) << error();
  for (uint32_t k = 0; k < 6; k++) EXPECT_EQ(read.entries(k), encode(reference[k]));
  EXPECT_EQ(file_bytes(read), bytes);
  for (uint32_t k = 0; k < lists.slot_count(); k++) lists.clear_list(ctx(), k);
  EXPECT_EQ(lists.memory_bytes(), 16u * lists.slot_count());
}

// Lists are read in blocks, but never past their own bytes: a buffer image's
// entries follow its visitor lists in the same file. Lists of one, two, a few
// and more values than one block holds, and empty slots between them.
TEST_F(IntegerListsTest, ReadingStopsAtTheListsEndWhateverTheirLengths) {
  IntegerLists written(ctx(), 0);
  std::vector<std::set<int>> reference(8);
  const int sizes[] = {1, 0, 2, 3, 0, 40000, 7, 1};
  for (uint32_t n = 0; n < 8; n++)
    for (int i = 0; i < sizes[n]; i++) {
      // Neighbouring values are three apart. Slot 5 thus gets 40000 separate entries, 160000 bytes
      // in the file.
      int v = 3 * i + int(n) + 1;  // spaced: no runs, every value an entry
      ASSERT_TRUE(written.add(ctx(), n, v)) << error();
      reference[n].insert(v);
    }
  std::string path = unit.path("image");
  FILE* out = fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(written.write(ctx(), out, path.c_str())) << error();
  fputs("entries after", out);
  fclose(out);
  FILE* in = fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  IntegerLists read(ctx(), 1);
  ASSERT_TRUE(read.read(ctx(), in, path.c_str())) << error();
  char rest[32] = {};
  size_t got = fread(rest, 1, sizeof rest - 1, in);
  fclose(in);
  // Had the read taken even one byte too many from the stream, this text would have lost its
  // beginning.
  EXPECT_EQ(std::string(rest, got), "entries after");
  for (uint32_t n = 0; n < 8; n++) EXPECT_EQ(read.entries(n), encode(reference[n])) << "slot " << n;
}

TEST_F(IntegerListsTest, MergingGivesTheUnion) {
  const struct {
    const char* label;
    std::vector<int> into, from;
  } cases[] = {
      {"disjoint", {1, 5}, {3, 9}},
      {"touching runs", {1, 2, 3}, {4, 5, 8}},
      {"overlap", {2, 3, 4, 10}, {1, 3, 11, 12}},
      {"into empty", {}, {7, 8, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    IntegerLists a(ctx(), 0), b(ctx(), 0);
    std::set<int> reference(c.into.begin(), c.into.end());
    for (int v : c.into) a.add(ctx(), 1, v);
    for (int v : c.from) {
      b.add(ctx(), 6, v);
      reference.insert(v);
    }
    ASSERT_TRUE(a.merge_list(ctx(), 1, b, 6)) << error();
    EXPECT_EQ(a.entries(1), encode(reference));
    // A merge counts as additions in ascending order, so the last added value is the source list's
    // greatest. Each from list is written in ascending order, which makes that its last element.
    EXPECT_EQ(a.last_added(1), c.from.back());
    ASSERT_TRUE(a.merge_list(ctx(), 1, b, 500));  // no such list: nothing
    EXPECT_EQ(a.entries(1), encode(reference));
  }
  // Long lists on both sides.
  IntegerLists a(ctx(), 0), b(ctx(), 0);
  std::set<int> reference;
  // a gets 1, 4, 7 and so on, b the value after each. Every single entry of a must become a run of
  // two, so the merged list has 26666 entries where a had 13333.
  for (int i = 1; i < 40000; i += 3) {
    a.add(ctx(), 1, i);
    b.add(ctx(), 1, i + 1);
    reference.insert(i);
    reference.insert(i + 1);
  }
  ASSERT_TRUE(a.merge_list(ctx(), 1, b, 1));
  EXPECT_EQ(a.entries(1), encode(reference));
}

TEST_F(IntegerListsTest, DamagedFilesAreRefusedAndLeaveNoLists) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // Builds a file with the layout checked above: version, slot count, the lengths twice, then the
  // entries. Lengths and entries are given separately so that they can disagree.
  auto lists_file = [&](std::vector<uint32_t> lengths, std::vector<int32_t> entries) {
    std::string text("\x05", 1);
    text += be32(uint32_t(lengths.size()));
    for (int copy = 0; copy < 2; copy++)
      for (uint32_t l : lengths) text += be32(l);
    for (int32_t e : entries) text += be32(uint32_t(e));
    return text;
  };
  // The byte counts in the messages are the full products: 0xffffffff slots of four bytes are
  // 17179869180, which 32 bits could not hold. The damaged lists each break one rule of the
  // encoding: ascending order, neighbours joined into a run, a run closed by a greater end, no
  // zero.
  const struct {
    const char* label;
    std::string content;
    std::string message;
  } cases[] = {
      {"empty file", "", "Unable to read 1 bytes from file F.  The file is damaged"},
      {"older version", std::string("\x04", 1) + std::string(804, '\0'),
       "Unknown database version in file F: expected version 5, found version 4."},
      {"no slot count", std::string("\x05\x00\x00", 3), "Unable to read 4 bytes from file F."},
      {"huge slot count", std::string("\x05\xff\xff\xff\xff", 5),
       "Unable to read 17179869180 bytes from file F."},
      {"truncated list", lists_file({3}, {1, 5}), "Unable to read 12 bytes from file F."},
      {"huge list length", lists_file({0xfffffff0u}, {1}), "Unable to read 17179869120 bytes"},
      {"unsorted", lists_file({2}, {5, 3}), "List 0 in file F is damaged"},
      {"touching singles", lists_file({2}, {3, 4}), "List 0 in file F is damaged"},
      {"open run", lists_file({1, 2}, {7, -3, 0}), "List 1 in file F is damaged"},
      {"run at the end", lists_file({1}, {-3}), "List 0 in file F is damaged"},
      {"backwards run", lists_file({2}, {-9, 4}), "List 0 in file F is damaged"},
      {"zero", lists_file({1}, {0}), "List 0 in file F is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = unit.path("F");
    write_whole_file(path, c.content);
    IntegerLists lists(ctx(), 1);
    EXPECT_FALSE(read_integer_lists_file(ctx(), lists, path.c_str()));
    std::string message = error();
    std::string wanted = c.message;
    // The cases name the file F, but its real path is known only when the test runs, so it is put
    // in before the comparison.
    size_t at = wanted.find("file F");
    if (at != std::string::npos) wanted.replace(at, 6, "file " + path);
    EXPECT_NE(message.find(wanted), std::string::npos) << message;
    EXPECT_EQ(lists.slot_count(), 0u);
    EXPECT_EQ(lists.memory_bytes(), 0u);
    // The object can be used again.
    add_all(lists, 2, {9});
    EXPECT_EQ(lists.entries(2), Entries{9});
  }
}

TEST_F(IntegerListsTest, WriteFailuresAreReported) {
  IntegerLists lists(ctx(), 0);
  add_all(lists, 1, {5});
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Without a buffer the first write fails at once, on the single version byte the message speaks
  // of. With one, the failure could wait until the stream is flushed.
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_FALSE(lists.write(ctx(), full, "/dev/full"));
  fclose(full);
  EXPECT_NE(error().find("Unable to write 1 bytes to file /dev/full: No space left on device."),
            std::string::npos);
  // A folder that does not exist: nothing is created, the error names the path.
  std::string path = unit.path("missing/lists");
  EXPECT_FALSE(write_integer_lists_file(ctx(), lists, path.c_str()));
  EXPECT_NE(error().find(path), std::string::npos);
  EXPECT_FALSE(read_integer_lists_file(ctx(), lists, path.c_str()));
  EXPECT_NE(error().find("Unable to read file " + path), std::string::npos);
}

TEST_F(IntegerListsTest, ValuesBelowOneAreRefused) {
  IntegerLists lists(ctx(), 0);
  EXPECT_FALSE(lists.add(ctx(), 1, 0));
  EXPECT_NE(error().find("Internal error"), std::string::npos);
  EXPECT_FALSE(lists.add(ctx(), 1, -4));
  // Called only to clear the pending error; the message itself was checked for the value 0 above.
  error();
  EXPECT_TRUE(lists.is_empty(1));
}

TEST_F(IntegerListsTest, DebugListing) {
  IntegerLists lists(ctx(), 0);
  add_all(lists, 0, {1});
  add_all(lists, 2, {3, 4, 5, 9});
  std::ostringstream out;
  lists.print_all(out);
  // Slot 0 holds a value but is not listed. For slot 2 the length counts entries, not values: 3-5
  // takes two and 9 one, in storage for ten.
  EXPECT_EQ(out.str(), "2, length=3, max=10]: 3-5 9  [-3 5 9 ]\n");
}

}  // namespace
