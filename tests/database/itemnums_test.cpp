// Item tables: numbering in order of first appearance, case folding by the
// field's log field, the packed host form, the growth moments of the hash and
// the pool, the item file written and read back (and older versions upgraded),
// and damaged files refused.
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/itemnums.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/writer_state.h"
#include "profile_context.h"
#include "resident_size.h"

namespace fs = std::filesystem;

namespace {

// The stored slots as the plain probing rule places them: first empty slot
// from the home slot, texts compared with folding, growth only when full.
struct ReferenceTable {
  std::vector<std::string> texts{""};
  std::vector<uint32_t> hash = std::vector<uint32_t>(1000, 0);
  bool case_sensitive = false;

  static bool same(const std::string& a, const std::string& b, bool cs) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
      if (cs ? a[i] != b[i] : toupper(a[i]) != toupper(b[i])) return false;
    return true;
  }
  uint32_t probe(const std::string& text) {
    for (;;) {
      uint32_t home = item_text_hash(text.c_str(), case_sensitive) % hash.size();
      uint32_t slot = home;
      do {
        if (!hash[slot] || same(texts[hash[slot]], text, case_sensitive)) return slot;
        slot = (slot + 1) % hash.size();
      } while (slot != home);
      std::vector<uint32_t> old = hash;
      hash.assign(old.size() * 2, 0);
      for (uint32_t item : old)
        if (item) hash[probe(texts[item])] = item;
    }
  }
  uint32_t number(const std::string& text) {
    uint32_t slot = probe(text);
    if (hash[slot]) return hash[slot];
    texts.push_back(text);
    return hash[slot] = uint32_t(texts.size() - 1);
  }
};

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Short texts with many equal hashes and mixed case.
std::string clustered_text(int n) {
  return (n % 3 ? "p" : "P") + std::to_string(n % 997) + "/" + std::to_string(n);
}

void put_word(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char(value >> shift);
}

TEST(ItemTables, NumberTextsOnceAndGiveThemBack) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  profile.log_fields({{"page", "page"}, {"user", "flat"}});
  (*profile.config.log_fields)[1]->caseSensitive = 1;
  profile.database_fields({"page", "user"});
  profile.init_database();
  const struct {
    int field;
    const char* text;
    int item;
  } cases[] = {{0, "/Index.html", 2}, {0, "/INDEX.HTML", 2}, {0, "/", 1}, {0, "/a", 3},
               {1, "Bob", 2},         {1, "bob", 3},         {1, "", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(item_exists(ctx, c.field, c.text), c.item <= item_count(ctx, c.field));
    EXPECT_EQ(get_item_number(ctx, c.field, c.text), c.item);
  }
  EXPECT_EQ(item_count(ctx, 0), 3);
  EXPECT_STREQ(get_item_text(ctx, 0, 2), "/Index.html");  // the first spelling stays
  EXPECT_STREQ(get_item_text(ctx, 1, 3), "bob");
  EXPECT_EQ(get_root_item(ctx, 0, 1), 1);
  for (int item : {0, -1, 4, 1 << 30}) {
    EXPECT_STREQ(get_item_text(ctx, 0, item), "");
    EXPECT_NE(profile.error().find("Error in src/database/itemnums.cpp:"), std::string::npos) << item;
  }
  EXPECT_FALSE(item_exists(ctx, 2, "/a"));  // no such field
  EXPECT_EQ(get_item_number(ctx, 2, "/a"), 0);
  EXPECT_NE(profile.error(), "");
  profile.globals.field_model->database_initialised = 0;
  EXPECT_EQ(get_root_item(ctx, 0, 1), 0);
  EXPECT_NE(profile.error(), "");
}

// Threads add the same texts to two fields at once: each text gets one number,
// numbers run 1..count without gaps, and texts read back while tables grow.
TEST(ItemTables, ThreadsShareTablesThroughPerFieldLocks) {
  ProfileContext profile;
  profile.log_fields({{"page", "page"}, {"user", "flat"}});
  profile.database_fields({"page", "user"});
  profile.init_database();
  std::vector<std::vector<int>> numbers(4, std::vector<int>(4000));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      thread_struct ctx(&profile.globals, &profile.config);
      for (int n = 0; n < 4000; n++) {
        std::string text = "/t" + std::to_string((n * 7 + t * 1000) % 4000);
        numbers[t][n] = get_item_number(&ctx, t % 2, text.c_str());
        if (get_item_text(&ctx, t % 2, numbers[t][n]) != text) numbers[t][n] = -1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int field = 0; field < 2; field++) {
    EXPECT_EQ(item_count(profile.ctx(), field), 4001);
    std::set<int> seen;
    for (int t = field; t < 4; t += 2)
      for (int number : numbers[t]) seen.insert(number);
    EXPECT_EQ(seen.size(), 4000u);
    EXPECT_EQ(*seen.begin(), 2);
    EXPECT_EQ(*seen.rbegin(), 4001);
  }
}

// A profile whose field 1 is the host field.
class HostTable : public ::testing::Test {
 protected:
  void SetUp() override {
    profile.log_fields({{"page", "page"}, {"hostname", "flat"}});
    profile.database_fields({"page", "hostname"});
    profile.globals.field_roles->entry_field_indices[host_database_field] = 1;
    profile.init_database();
    profile.globals.field_model->database_directory = (profile.path("") + "/").c_str();
  }
  ProfileContext profile;
};

TEST_F(HostTable, PacksAddressesWhosePartsFitAByte) {
  thread_struct* ctx = profile.ctx();
  const struct {
    const char* text;
    const char* back;
    bool packed;
  } cases[] = {{"10.0.0.1", "10.0.0.1", true},   {"010.0.0.1", "10.0.0.1", true},
               {"10.0.0.01", "10.0.0.1", true},  {"1..2", "1.0.2.0", true},
               {"10.1.2", "10.1.2.0", true},     {"255.255.255.255", "255.255.255.255", true},
               {"10.0.0.1.", "10.0.0.1.", false}, {"mailhost", "mailhost", false},
               {"300.1.1.1", "300.1.1.1", false}, {"12345", "12345", false},
               {"1.2.3.4.5", "1.2.3.4.5", false}, {".1.2.3", ".1.2.3", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const char* packed = pack_address_item(ctx, c.text);
    EXPECT_EQ(packed[0] != 2, c.packed);
    if (!c.packed) {
      EXPECT_STREQ(packed + 1, c.text);
    }
    if (c.packed) {
      EXPECT_EQ(std::strlen(packed), 5u);
    }
    int item = get_item_number(ctx, 1, c.text);
    EXPECT_STREQ(get_item_text(ctx, 1, item), c.back);
  }
  EXPECT_EQ(get_item_number(ctx, 1, "10.0.0.1"), get_item_number(ctx, 1, "010.0.0.1"));
  EXPECT_NE(get_item_number(ctx, 1, "300.1.1.1"), get_item_number(ctx, 1, "44.1.1.1"));
  // Packed bytes are numbers: 10.97.0.1 is not 10.65.0.1 though the field folds case.
  EXPECT_NE(get_item_number(ctx, 1, "10.97.0.1"), get_item_number(ctx, 1, "10.65.0.1"));
}

TEST(ItemTableGrowth, HashGrowsOnlyWhenFullAndSlotsMatchTheProbingRule) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  ItemTable table;
  ReferenceTable reference;
  ASSERT_TRUE(item_table_reset(ctx, &table, 0, 0));
  for (int n = 1; n <= 5000; n++) {
    std::string text = clustered_text(n);
    ASSERT_EQ(item_table_number(ctx, &table, text.c_str(), 2), uint32_t(n));
    ASSERT_EQ(reference.number(text), uint32_t(n));
    if (n == 1000) {
      EXPECT_EQ(table.hash.size(), 1000u);  // completely full, not yet grown
    }
    if (n == 1001) {
      EXPECT_EQ(table.hash.size(), 2000u);
    }
    if (n % 1000 == 0 || n == 1001) {
      ASSERT_EQ(std::vector<uint32_t>(table.hash.begin(), table.hash.end()), reference.hash) << n;
    }
  }
  std::string upper = "P5/5";
  EXPECT_EQ(item_table_number(ctx, &table, upper.c_str(), 2), 5u);
  EXPECT_EQ(item_table_slot(ctx, &table, "p5/5", 2), reference.probe("p5/5"));
  EXPECT_EQ(item_table_slot(ctx, &table, "absent", 2), reference.probe("absent"));
}

// A table read from its file finds empty slots by probing until a probe runs
// long, then by the free-slot chains: either way each new item takes the slot
// the rule gives, up to a full hash and past its growth, and the pool read at
// exactly its size grows with its texts intact.
TEST(ItemTableFiles, ATableReadFromItsFileAddsItemsWhereTheProbingRulePutsThem) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  std::string path = profile.path("items_dbfield0");
  {
    ItemTable built;
    ASSERT_TRUE(item_table_reset(ctx, &built, 0, 0));
    for (int n = 1; n <= 600; n++) ASSERT_EQ(item_table_number(ctx, &built, clustered_text(n).c_str(), 2), uint32_t(n));
    ASSERT_TRUE(item_table_write(ctx, &built, path.c_str(), 0644)) << profile.error();
  }
  ReferenceTable reference;
  for (int n = 1; n <= 600; n++) reference.number(clustered_text(n));
  ItemTable read;
  ASSERT_TRUE(item_table_reset(ctx, &read, 0, 0));
  ASSERT_TRUE(item_table_read(ctx, &read, path.c_str(), false, 2)) << profile.error();
  ASSERT_EQ(read.pool_capacity, read.pool_used);
  for (int n = 601; n <= 2500; n++) {
    ASSERT_EQ(item_table_number(ctx, &read, clustered_text(n).c_str(), 2), uint32_t(n)) << profile.error();
    reference.number(clustered_text(n));
    if (n == 601 || n == 990 || n == 1000 || n == 1001 || n == 2500) {
      ASSERT_EQ(std::vector<uint32_t>(read.hash.begin(), read.hash.end()), reference.hash) << n;
    }
    // Both ways of finding a slot were taken before the hash grew.
    if (n == 601) {
      EXPECT_TRUE(read.next_free.empty());
    }
    if (n == 1000) {
      EXPECT_FALSE(read.next_free.empty());
    }
  }
  for (int n = 1; n <= 2500; n += 7) EXPECT_STREQ(read.pool.get() + read.offsets[n], clustered_text(n).c_str()) << n;
}

// A large item file's pool, offsets and hash are read on threads side by
// side: the table read is the one written, and a file cut short in any of the
// three parts is refused.
TEST(ItemTableFiles, ALargeFileReadInPartsGivesBackTheTableAndRefusesACutOne) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  ItemTable built;
  ASSERT_TRUE(item_table_reset(ctx, &built, 1, 0));
  auto text_of = [](int n) { return "/a/longer/page/name/number/" + std::to_string(n * 7919) + ".html"; };
  const int items = 40000;
  for (int n = 1; n <= items; n++) ASSERT_EQ(item_table_number(ctx, &built, text_of(n).c_str(), 2), uint32_t(n));
  std::string path = profile.path("items_dbfield0");
  ASSERT_TRUE(item_table_write(ctx, &built, path.c_str(), 0644)) << profile.error();
  std::string bytes = file_bytes(path);
  ASSERT_GT(bytes.size(), size_t(1) << 20);

  ItemTable read;
  ASSERT_TRUE(item_table_reset(ctx, &read, 1, 0));
  ASSERT_TRUE(item_table_read(ctx, &read, path.c_str(), false, 2)) << profile.error();
  EXPECT_EQ(read.count, built.count);
  EXPECT_EQ(std::string(read.pool.get(), read.pool_used), std::string(built.pool.get(), built.pool_used));
  EXPECT_EQ(read.offsets, built.offsets);
  EXPECT_EQ(read.hash, built.hash);
  for (int n = 1; n <= items; n += 997) EXPECT_EQ(item_table_number(ctx, &read, text_of(n).c_str(), 2), uint32_t(n));

  // Cut in the pool, in the offsets and in the hash.
  for (size_t length : {size_t(1000), size_t(built.pool_used) + 100, bytes.size() - 4}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, length);
    ItemTable cut;
    ASSERT_TRUE(item_table_reset(ctx, &cut, 1, 0));
    EXPECT_FALSE(item_table_read(ctx, &cut, path.c_str(), false, 2)) << length;
    EXPECT_NE(profile.error().find(path), std::string::npos) << length;
  }
}

TEST(ItemTableGrowth, PoolDoublesWithEarlierItemsIntact) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  ItemTable table;
  ASSERT_TRUE(item_table_reset(ctx, &table, 1, 0));
  std::vector<std::string> texts;
  for (int n = 0; n < 110; n++) texts.push_back(std::string(99, char('a' + n % 26)) + std::to_string(n));
  for (const std::string& text : texts) item_table_number(ctx, &table, text.c_str(), 2);
  EXPECT_EQ(table.pool_capacity, 20000u);
  for (size_t n = 0; n < texts.size(); n++)
    EXPECT_STREQ(table.pool.get() + table.offsets[n + 1], texts[n].c_str());
  // Offsets past 32 bits are refused, never wrapped.
  table.pool_used = 0xfffffff0u;
  EXPECT_EQ(item_table_number(ctx, &table, "a text of twenty bytes", 2), 0u);
  EXPECT_NE(profile.error().find("4 GB"), std::string::npos);
  EXPECT_EQ(table.count, 110u);
}

TEST(ItemTableGrowth, AGrownTableLeavesNoHeapBehind) {
  // A million texts: the pool, offsets, hash, index and free chains double
  // many times over. Once the table is freed its memory is gone from the
  // resident size; from the heap, the arrays left behind by each doubling
  // would stay there.
  if (!c_library_heap()) GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks on purpose";
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  constexpr long long MB = 1024 * 1024;
  raise_heap_mapping_threshold();
  long long before = resident_bytes();
  long long heap_before = heap_bytes();
  ASSERT_GT(before, 0);
  // Small blocks allocated between the doublings, as the feeding's own
  // allocations are: they keep the heap from shrinking at its top.
  std::vector<std::unique_ptr<char[]>> between;
  auto table = std::make_unique<ItemTable>();
  ASSERT_TRUE(item_table_reset(ctx, table.get(), 1, 0));
  char text[32];
  for (int n = 0; n < 1000000; n++) {
    snprintf(text, sizeof text, "/page/%d.html", n);
    ASSERT_EQ(item_table_number(ctx, table.get(), text, 2), uint32_t(n + 1));
    if (n % 4096 == 0) between.emplace_back(new char[64]);
  }
  EXPECT_EQ(item_table_number(ctx, table.get(), "/page/123456.html", 2), 123457u);
  EXPECT_GT(resident_bytes() - before, 30 * MB) << "the table is resident while held";
  // Its large arrays are not the C library's: it keeps none of them.
  EXPECT_LT(heap_bytes() - heap_before, 8 * MB);
  table.reset();
  // What stays are the arrays below the size of a block of its own, and the
  // hierarchy words.
  EXPECT_LT(resident_bytes() - before, 24 * MB);
}

TEST_F(HostTable, WriteThenReadKeepsEveryNumber) {
  thread_struct* ctx = profile.ctx();
  std::vector<std::string> texts;
  for (int n = 0; n < 3000; n++) texts.push_back("/page" + std::to_string(n * 7919));
  for (const std::string& text : texts) get_item_number(ctx, 0, text.c_str());
  for (const char* host : {"10.0.0.1", "mailhost", "300.1.1.1"}) get_item_number(ctx, 1, host);
  ASSERT_TRUE(write_item_table(ctx, 0));
  ASSERT_TRUE(write_item_table(ctx, 1));
  std::string bytes = file_bytes(profile.path("items_dbfield0"));
  ItemTable& written = *profile.globals.field_model->item_tables[0];
  EXPECT_EQ(bytes[0], 6);
  EXPECT_EQ(bytes.size(), 17 + written.pool_used + 4 * written.offsets.size() + 4 * written.hash.size());
  ItemWords hash = written.hash;

  init_item_tables(ctx);
  ASSERT_TRUE(read_item_table(ctx, 0));
  ASSERT_TRUE(read_item_table(ctx, 1));
  ItemTable& read = *profile.globals.field_model->item_tables[0];
  EXPECT_EQ(read.hash, hash);
  EXPECT_EQ(read.changed, 0);
  for (size_t n = 0; n < texts.size(); n++) {
    EXPECT_EQ(get_item_number(ctx, 0, texts[n].c_str()), int(n + 2));
    EXPECT_EQ(get_item_text(ctx, 0, int(n + 2)), texts[n]);
  }
  EXPECT_EQ(get_item_number(ctx, 1, "010.0.0.1"), 2);
  EXPECT_STREQ(get_item_text(ctx, 1, 4), "300.1.1.1");
  // Unchanged since the read: not written again.
  std::remove(profile.path("items_dbfield1").c_str());
  ASSERT_TRUE(write_item_table(ctx, 1));
  EXPECT_FALSE(std::ifstream(profile.path("items_dbfield1")).good());
  // Adding writes again, byte for byte what a fresh write gives.
  EXPECT_EQ(get_item_number(ctx, 0, "/new"), int(texts.size() + 2));
  ASSERT_TRUE(write_item_table(ctx, 0));
  EXPECT_GT(file_bytes(profile.path("items_dbfield0")).size(), bytes.size());
}

// A hand-made file: items in order, offsets, and slots placed by the rule.
std::string item_file(int version, const std::vector<std::string>& texts, bool case_sensitive) {
  ReferenceTable reference;
  reference.case_sensitive = case_sensitive;
  for (const std::string& text : texts) reference.number(text);
  std::string pool;
  std::vector<uint32_t> offsets(1000, 0);
  for (size_t n = 0; n < texts.size(); n++) {
    offsets[n + 1] = uint32_t(pool.size());
    pool += texts[n] + '\0';
  }
  std::string out(1, char(version));
  put_word(out, uint32_t(pool.size()));
  out += pool;
  put_word(out, uint32_t(texts.size()));
  put_word(out, 1000);
  for (uint32_t word : offsets) put_word(out, word);
  put_word(out, uint32_t(reference.hash.size()));
  for (uint32_t word : reference.hash) put_word(out, word);
  return out;
}

TEST_F(HostTable, OlderVersionsAreUpgradedAndUnknownOnesRefused) {
  thread_struct* ctx = profile.ctx();
  for (int version : {4, 5}) {
    SCOPED_TRACE(version);
    std::ofstream(profile.path("items_dbfield1"), std::ios::binary)
        << item_file(version, {"", "10.0.0.1", "mailhost", "192.168.1.20"}, false);
    ASSERT_TRUE(read_item_table(ctx, 1)) << profile.error();
    ItemTable& table = *profile.globals.field_model->item_tables[1];
    EXPECT_EQ(table.hash.size(), version == 4 ? 2000u : 1000u);
    EXPECT_EQ(table.pool.get()[table.offsets[2]], 1 | 0x20 | 0x40);  // packed now
    EXPECT_STREQ(get_item_text(ctx, 1, 2), "10.0.0.1");
    EXPECT_STREQ(get_item_text(ctx, 1, 3), "mailhost");
    EXPECT_EQ(get_item_number(ctx, 1, "010.0.0.1"), 2);
    EXPECT_EQ(get_item_number(ctx, 1, "192.168.001.020"), 4);
    EXPECT_EQ(get_item_number(ctx, 1, "new"), 5);
  }
  std::string v7 = item_file(7, {""}, false);
  std::ofstream(profile.path("items_dbfield1"), std::ios::binary) << v7;
  EXPECT_FALSE(read_item_table(ctx, 1));
  std::string message = profile.error();
  EXPECT_NE(message.find("expected version 6, found version 7"), std::string::npos) << message;
}

TEST_F(HostTable, DamagedFilesAreRefusedWithoutCrashing) {
  thread_struct* ctx = profile.ctx();
  std::string good = item_file(6, {"", "/a", "/b"}, false);
  std::string huge_pool = good;
  huge_pool[1] = char(0x7f);  // pool size far beyond the file
  std::string bad_offset = good;
  bad_offset[5 + 6 + 8 + 4 * 2 + 3] = char(0x60);  // item 2 points past the pool
  std::string twice = good;  // item 2 in two slots
  size_t hash_at = good.size() - 4000;
  for (size_t slot = 0; slot < 1000; slot++)
    if (twice[hash_at + slot * 4 + 3] == 2) {
      twice[hash_at + ((slot + 1) % 1000) * 4 + 3] = 2;
      break;
    }
  const struct {
    std::string bytes;
    const char* message;
  } cases[] = {{twice, "damaged"},{good.substr(0, 3), "Unable to read 4 bytes"},
               {good.substr(0, good.size() - 10), "Unable to read 4000 bytes"},
               {huge_pool, "Unable to read"},
               {bad_offset, "damaged"},
               {"", "Unable to read 1 bytes"}};
  for (const auto& c : cases) {
    std::ofstream(profile.path("items_dbfield0"), std::ios::binary) << c.bytes;
    EXPECT_FALSE(read_item_table(ctx, 0));
    std::string message = profile.error();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  std::remove(profile.path("items_dbfield0").c_str());
  EXPECT_FALSE(read_item_table(ctx, 0));
  EXPECT_NE(profile.error().find("critical database file"), std::string::npos);
  // Older databases named the file after the field.
  std::ofstream(profile.path("all_pages"), std::ios::binary) << item_file(6, {"", "/x"}, false);
  EXPECT_TRUE(read_item_table(ctx, 0));
  EXPECT_EQ(get_item_number(ctx, 0, "/X"), 2);
  std::remove(profile.path("all_pages").c_str());
  std::ofstream(profile.path("items_dbfield0"), std::ios::binary) << good;
  EXPECT_TRUE(read_item_table(ctx, 0));
  EXPECT_EQ(get_item_number(ctx, 0, "/B"), 3);
}

// The host field's text of item n + 1 in the tests of the side files: names
// and packed addresses mixed.
std::string host_text(int n) {
  if (n % 3) return "host" + std::to_string(n) + ".example";
  return "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
         std::to_string(n % 256);
}

// The host table read again from its files, as the next run reads it.
class HostSideFiles : public HostTable {
 protected:
  void SetUp() override {
    HostTable::SetUp();
    add(1, 6000);
    ASSERT_TRUE(write_item_table(ctx(), 1)) << profile.error();
    whole = file_bytes(path);
  }
  thread_struct* ctx() { return profile.ctx(); }
  ItemTable& table() { return *profile.globals.field_model->item_tables[1]; }
  void add(int from, int to) {
    for (int n = from; n <= to; n++) ASSERT_EQ(get_item_number(ctx(), 1, host_text(n).c_str()), n + 1) << n;
  }
  void reread() {
    init_item_tables(ctx());
    ASSERT_TRUE(read_item_table(ctx(), 1)) << profile.error();
  }
  // An update's write: in a rebuild folder that holds the file it read.
  void write_as_update() {
    DatabaseWriterState* state = writer_state(ctx());
    state->rebuilding = state->carried_live = true;
    bool written = write_item_table(ctx(), 1);
    state->rebuilding = state->carried_live = false;
    ASSERT_TRUE(written) << profile.error();
  }
  // Every item 1..last + 1 by number and by text.
  void expect_items(int last) {
    ASSERT_EQ(item_count(ctx(), 1), last + 1);
    for (int n = 1; n <= last; n += (n < last - 200 ? 37 : 1)) {
      ASSERT_EQ(get_item_text(ctx(), 1, n + 1), host_text(n)) << n;
      ASSERT_EQ(get_item_number(ctx(), 1, host_text(n).c_str()), n + 1) << n;
    }
  }
  std::string path = profile.path("items_dbfield1");
  std::string whole;
};

TEST_F(HostSideFiles, AnUpdateWritesOnlyTheItemsItAddedAndMapsTheIndex) {
  EXPECT_TRUE(fs::exists(path + "_index"));
  EXPECT_FALSE(fs::exists(path + "_added"));
  int last = 6000;
  for (int round = 1; round <= 2; round++) {
    SCOPED_TRACE(round);
    reread();
    // Old texts keep their numbers, found in the mapped index; new ones follow.
    EXPECT_EQ(get_item_number(ctx(), 1, "010.0.0.3"), 4);
    EXPECT_NE(table().mapped.entries, nullptr);
    add(last + 1, last + 150);
    last += 150;
    EXPECT_EQ(get_item_number(ctx(), 1, host_text(last - 3).c_str()), last - 2);
    write_as_update();
    EXPECT_TRUE(file_bytes(path) == whole) << "the item file was rewritten";
    EXPECT_TRUE(fs::exists(path + "_added"));
  }
  reread();
  expect_items(last);
  // The same items numbered in one run give the same item file, byte for byte.
  table().changed = 1;
  ASSERT_TRUE(write_item_table(ctx(), 1));
  EXPECT_FALSE(fs::exists(path + "_added"));
  std::string folded = file_bytes(path);
  init_item_tables(ctx());
  ASSERT_EQ(get_item_number(ctx(), 1, ""), 1);
  add(1, last);
  ASSERT_TRUE(write_item_table(ctx(), 1));
  EXPECT_TRUE(file_bytes(path) == folded);

  // Past an eighth of the item file an update writes it whole, with a new index.
  reread();
  add(last + 1, last + 2500);
  last += 2500;
  write_as_update();
  EXPECT_FALSE(fs::exists(path + "_added"));
  reread();
  expect_items(last);
  EXPECT_NE(table().mapped.entries, nullptr);
  EXPECT_EQ(table().mapped.items, uint32_t(last + 1));
}

TEST_F(HostSideFiles, DamagedSideFilesAreRefusedOrMadeAgain) {
  reread();
  add(6001, 6010);
  write_as_update();
  std::string added = file_bytes(path + "_added");
  std::string index = file_bytes(path + "_index");
  auto with = [](std::string bytes, size_t at, char value) {
    bytes[at] = value;
    return bytes;
  };
  // Refused with the file's name: the items after the file's would be lost.
  for (const std::string& bytes : {added.substr(0, added.size() - 1),
                                   with(added, 17, char(0x7f)),   // a slot past the hash
                                   with(added, 4, char(added[4] + 1)),  // another item file's
                                   added.substr(0, 10)}) {
    std::ofstream(path + "_added", std::ios::binary) << bytes;
    init_item_tables(ctx());
    EXPECT_FALSE(read_item_table(ctx(), 1));
    std::string message = profile.error();
    EXPECT_NE(message.find("items_dbfield1_added"), std::string::npos) << message;
  }
  // One the item file holds already (a whole write killed before removing it).
  std::string held = added;
  held[3] = held[4] = 0;
  std::ofstream(path + "_added", std::ios::binary) << held;
  reread();
  EXPECT_EQ(item_count(ctx(), 1), 6001);
  std::ofstream(path + "_added", std::ios::binary) << added;

  // A damaged or foreign index is not used: the index is made from the texts.
  for (const std::string& bytes : {with(index, index.size() - 5, char(index[index.size() - 5] ^ 1)),
                                   with(index, 8, char(index[8] + 1)), index.substr(0, 100), std::string()}) {
    std::ofstream(path + "_index", std::ios::binary) << bytes;
    reread();
    expect_items(6010);
    EXPECT_EQ(table().mapped.entries, nullptr);
  }
  // An update over it leaves a good one for the next.
  add(6011, 6012);
  write_as_update();
  reread();
  expect_items(6012);
  EXPECT_NE(table().mapped.entries, nullptr);
}

}  // namespace

namespace {

TEST(CompactDates, DecodeToDateItemsOfTheirPrecision) {
  ProfileContext profile;
  thread_struct* ctx = profile.ctx();
  // 07/Mar/2002 14:05:09 UTC is 1015509909; the form adds an hour, so store one less.
  uint32_t seconds = 1015509909 - 3600;
  auto compact = [&](unsigned precision) {
    std::string text(1, char(precision));
    for (int shift = 24; shift >= 0; shift -= 8) text += char(seconds >> shift);
    return text;
  };
  const struct {
    unsigned precision;
    const char* text;
  } cases[] = {{2, "__/___/2002 __:__:__"}, {3, "__/Mar/2002 __:__:__"},
               {4, "07/Mar/2002 __:__:__"}, {5, "07/Mar/2002 14:__:__"},
               {6, "07/Mar/2002 14:05:__"}, {7, "07/Mar/2002 14:05:09"},
               {1, ""}};
  for (const auto& c : cases) {
    std::string text = compact(c.precision);
    EXPECT_STREQ(decode_compact_date_item(ctx, text.c_str()), c.text) << c.precision;
  }
  std::string eight = compact(8);
  EXPECT_EQ(decode_compact_date_item(ctx, eight.c_str()), eight);
  EXPECT_STREQ(decode_compact_date_item(ctx, ""), "");
  EXPECT_STREQ(decode_compact_date_item(ctx, "\x07" "ab"), "\x07" "ab");  // too short
  // A zero byte is marked by its flag bit: 256 seconds (0x00000100) after 1970.
  EXPECT_STREQ(decode_compact_date_item(ctx, "\xb7*\x01\x01*"), "01/Jan/1970 01:04:16");
}

}  // namespace
