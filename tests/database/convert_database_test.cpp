// Conversion of the older layout: a hand-made older database (version-6
// segments with the visitor id as a key column) converts to the same content
// as a direct build of the same hits; the older segment reader's versions and
// refusals; and the two checks that refuse before anything is written.
#include "core/globals_struct.h"
#include "database/convert_database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "config/init.h"
#include "config/read_config_file.h"
#include "database/log_field_list.h"
#include "database/post_config_setup.h"
#include "database/profile_database.h"
#include "brindle_run.h"
#include "brindle_server.h"
#include "test_database.h"

namespace {

using namespace test_database;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

void put_be(Bytes& out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; i--) out.push_back(uint8_t(value >> (8 * i)));
}

struct OlderEntry {
  std::vector<int> key;
  uint32_t hits = 0, page_views = 0, visitors = 0;
  double bytes = 0;
};

// An older segment file: widths are key, bytes, page views, visitors, hits;
// version 4 leaves the last two out of the header.
Bytes older_segment(int version, int k, const std::vector<OlderEntry>& entries, int key_width = 2,
                    int bytes_width = 8, int count_width = 4) {
  int m = k + 4;
  std::vector<int> widths(size_t(k), key_width);
  widths.insert(widths.end(), {bytes_width, count_width, count_width, count_width});
  if (version == 4) widths[k + 2] = widths[k + 3] = 0;
  uint32_t slots = uint32_t(entries.size()) * 2 + 1;
  Bytes out;
  out.push_back(uint8_t(version == 4 ? m + 10 : m + 12));
  out.push_back(uint8_t(version));
  out.push_back(uint8_t(k));
  put_be(out, 0, 2);
  put_be(out, entries.size(), 4);
  put_be(out, slots, 4);
  for (int c = 0; c < (version == 4 ? m - 2 : m); c++) out.push_back(uint8_t(widths[c]));
  for (uint32_t s = 0; s < slots; s++) {
    // Every other slot is empty.
    bool used = s % 2 == 1 && s / 2 < entries.size();
    out.push_back(used ? 1 : 0);
    const OlderEntry* e = used ? &entries[s / 2] : nullptr;
    for (int c = 0; c < m; c++) {
      if (c < k) {
        put_be(out, e ? uint64_t(e->key[c]) : 0, widths[c]);
      } else if (c == k && widths[c] == 8) {
        uint64_t bits = 0;
        double value = e ? e->bytes : 0;
        memcpy(&bits, &value, 8);
        put_be(out, bits, 8);
      } else {
        uint64_t value = !e ? 0
                         : c == k     ? uint64_t(e->bytes)
                         : c == k + 1 ? e->page_views
                         : c == k + 2 ? e->visitors
                                      : e->hits;
        put_be(out, value, widths[c]);
      }
    }
  }
  return out;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  write_whole_file(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<Hit> sample_hits() {
  std::vector<Hit> hits;
  for (int i = 0; i < 60; i++) {
    char date[32];
    snprintf(date, sizeof date, "%02d/%s/2004 %02d:00:00", 1 + i % 9, i % 2 ? "Jan" : "Feb", i % 24);
    hits.push_back({date, "/d" + std::to_string(i % 4) + "/p" + std::to_string(i % 7) + ".html",
                    "v" + std::to_string(i % 6), uint32_t(1000 + i)});
  }
  return hits;
}

class Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_hooks = config_interpreter_hooks;
    config_interpreter_hooks.init_profile_database = init_profile_database_once;
    config_interpreter_hooks.map_standard_database_fields = map_standard_database_fields;
    install_field_model_sections();
    install_xref_group_section();
  }
  void TearDown() override {
    config_interpreter_hooks = saved_hooks;
    install_absent_section_readers();
    install_config_section("lfi", nullptr, nullptr);
    install_config_section("dfi", nullptr, nullptr);
  }

  // An older database in folder + "-6.1" holding the hits of direct (built
  // already): its item tables and hierarchies, and segments whose groups are
  // {date_time, visitor id, page} and {visitor id, date_time}, every entry
  // once per visitor and once for all visitors (item 1).
  void make_older(TestDatabase& direct, const std::vector<Hit>& hits, const std::string& older) {
    fs::create_directories(older);
    for (const char* name : {"items_dbfield0", "items_dbfield1", "items_dbfield2",
                             "hierarchy_dbfield0", "hierarchy_dbfield1", "hierarchy_dbfield2",
                             "info", "seendata"})
      fs::copy_file(direct.folder + "/" + name, older + "/" + name);
    // The section writer leaves the visitor-id log field out (formats that
    // have one make it); the older config names it itself.
    std::string log_fields = write_log_field_list(direct.ctx(), 1).c_str();
    log_fields.insert(log_fields.rfind("field_end"), "\"visitor id\" visitorid 0 0 \"\" f f f collapsed\n  ");
    std::string config = log_fields + "\n" + write_database_field_list(direct.ctx(), 1).c_str() +
                         "\ncrg date_time \"visitor id\" page xref_group_end \"visitor id\" "
                         "date_time xref_group_end xref_groups_end\nnds 3 \ncv t \n";
    write_whole_file(older + "/config", config);
    ASSERT_EQ(direct.error(), "");
    std::map<std::vector<int>, OlderEntry> groups[2];
    for (const Hit& hit : hits) {
      std::vector<int> dates = direct.levels(DATE_TIME, hit.date);
      std::vector<int> pages = direct.levels(PAGE, hit.page);
      int visitor = direct.levels(VISITOR, hit.visitor).front();
      for (int v : {visitor, 1}) {
        for (int d : dates) {
          for (int p : pages) {
            OlderEntry& e = groups[0][{d, v, p}];
            e.key = {d, v, p};
            e.hits++, e.page_views++, e.bytes += hit.bytes, e.visitors = 77;
          }
          OlderEntry& e = groups[1][{v, d}];
          e.key = {v, d};
          e.hits++, e.page_views++, e.bytes += hit.bytes, e.visitors = 77;
        }
      }
    }
    for (int g = 0; g < 2; g++) {
      std::vector<OlderEntry> segments[3];
      int n = 0;
      for (const auto& [key, entry] : groups[g]) segments[n++ % 3].push_back(entry);
      std::string store = older + "/hits_xrefgroup" + std::to_string(g);
      fs::create_directories(store);
      for (int j = 0; j < 3; j++)
        write_bytes(store + "/db" + std::to_string(j), older_segment(6, g == 0 ? 3 : 2, segments[j]));
    }
  }

  ScratchDir scratch;
  ConfigInterpreterHooks saved_hooks;
};

TEST_F(Conversion, AnOlderDatabaseConvertsToTheContentOfADirectBuild) {
  std::vector<Hit> hits = sample_hits();
  std::string direct_folder = scratch.file("direct"), folder = scratch.file("db");
  TestDatabase direct(direct_folder);
  direct.build(hits);
  make_older(direct, hits, folder + "-6.1");
  write_whole_file(folder + "-6.1/lastoperation", "built long ago");
  fs::create_directories(folder + "-6.1/RawSessionData");
  write_whole_file(folder + "-6.1/RawSessionData/17", "session");
  std::string older_before = read_whole_file(folder + "-6.1/hits_xrefgroup0/db1");

  for (const char* database_option : {"db", "db/"}) {
    SCOPED_TRACE(database_option);
    fs::remove_all(folder);
    TestDatabase converting(folder);
    converting.run("log_date_format \"dd/mmm/yyyy\" log_time_format \"hh:mm:ss\"");
    ASSERT_EQ(converting.error(), "");
    converting.config.database_directory = scratch.file(database_option).c_str();
    convert_database(converting.ctx());
    ASSERT_EQ(converting.error(), "");
    EXPECT_EQ(converting.globals.field_model->xref_groups.size(), 2u);
    EXPECT_EQ(converting.globals.field_model->database_directory.c_str(), folder + "/");

    TestDatabase got(folder), want(direct_folder);
    got.load();
    want.load();
    Decoded got_entries = got.decode(), want_entries = want.decode();
    ASSERT_EQ(got_entries.size(), 2u);
    for (size_t g = 0; g < 2; g++) EXPECT_EQ(got_entries[g], want_entries[g]) << "group " << g;
    EXPECT_EQ(got_entries[1][""].hits, hits.size());
    EXPECT_EQ(got_entries[1][""].visitors, 6u);
    for (int f : {DATE_TIME, PAGE}) EXPECT_EQ(got.hierarchy(f), want.hierarchy(f));
    EXPECT_EQ(read_whole_file(folder + "/lastoperation"), "built long ago");
    EXPECT_EQ(read_whole_file(folder + "/RawSessionData/17"), "session");
    EXPECT_FALSE(fs::exists(scratch.file("db-converting")));
  }
  // The older folder is only read.
  EXPECT_EQ(read_whole_file(folder + "-6.1/hits_xrefgroup0/db1"), older_before);
}

// Through the binary: the action refuses without an older folder and creates
// nothing, then converts one and records it as the last operation.
TEST_F(Conversion, TheActionOfTheCommandLine) {
  std::string run_folder = scratch.file("run");
  fs::create_directories(run_folder);
  write_whole_file(run_folder + "/profile",
                   "lfi standard date_time \"date/time\" 1 0 \"\" t f f collapsed field_end\n"
                   "dfi standard date_time 0 3 f collapsed field_end\n");
  std::string folder = run_folder + "/LogAnalysisInfo/Databases/profile";
  auto [status, output] = run_brindle(run_folder, {"-rfcf", "./profile", "-cm", "c61d"});
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("There is no database of the older layout to convert"), std::string::npos)
      << output;
  EXPECT_FALSE(fs::exists(folder));

  std::vector<Hit> hits = sample_hits();
  TestDatabase direct(scratch.file("direct"));
  direct.build(hits);
  make_older(direct, hits, folder + "-6.1");
  BrindleRun converted = run_brindle(run_folder, {"-rfcf", "./profile", "-cm", "c61d"});
  ASSERT_EQ(converted.status, 0) << converted.output;
  EXPECT_NE(read_whole_file(folder + "/lastoperation").find("Converted"), std::string::npos);
  TestDatabase got(folder), want(direct.folder);
  got.load();
  want.load();
  EXPECT_EQ(got.decode(), want.decode());
}

// Through the web server: the profile's configuration page offers the
// conversion only while an older database waits beside the database folder,
// and its entry converts it as a POST of the page's own form.
TEST_F(Conversion, TheEntryOfTheConfigurationPage) {
  ServerUnderTest server;
  server.trust_local_requests();
  fs::create_directories(server.info("Configs"));
  write_whole_file(server.info("Configs/profile"),
                   "lfi standard date_time \"date/time\" 1 0 \"\" t f f collapsed field_end\n"
                   "dfi standard date_time 0 3 f collapsed field_end\n");
  const std::string folder = server.info("Databases/profile");
  server.start();
  auto page = [&] { return server.curl("/?open+profile", "-s"); };
  std::string before = page();
  ASSERT_NE(before.find("Edit Profile Options"), std::string::npos) << before;
  EXPECT_EQ(before.find("Convert Database"), std::string::npos) << before;

  std::vector<Hit> hits = sample_hits();
  TestDatabase direct(scratch.file("direct"));
  direct.build(hits);
  make_older(direct, hits, folder + "-6.1");
  std::string offered = page();
  EXPECT_NE(offered.find("Convert Database"), std::string::npos) << offered;
  EXPECT_NE(offered.find("name=\"cgionly_convertdatabase\""), std::string::npos) << offered;

  const std::vector<std::pair<std::string, std::string>> choice = {
      {"cgionly_configmenuoption", "convertdatabase"}, {"cgionly_scriptsubmit", "true"},
      {"rfcf", "profile"}};
  // A post that is not the page's own (no token) converts nothing.
  std::string refused = post_form(server, choice);
  EXPECT_FALSE(fs::exists(folder + "/config")) << refused;

  std::string converted = post_from_own_page(server, "/", choice);
  EXPECT_NE(converted.find("200 OK"), std::string::npos) << converted;
  ASSERT_TRUE(fs::exists(folder + "/config")) << converted;
  EXPECT_NE(read_whole_file(folder + "/lastoperation").find("Converted"), std::string::npos);
  TestDatabase got(folder), want(direct.folder);
  got.load();
  want.load();
  EXPECT_EQ(got.decode(), want.decode());
}

TEST_F(Conversion, RefusedBeforeAnythingIsWritten) {
  std::string folder = scratch.file("db");
  TestDatabase converting(folder);
  // No older folder at all.
  convert_database(converting.ctx());
  std::string message = converting.error();
  EXPECT_NE(message.find(folder + "-6.1/config"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(folder + "-converting"));

  // An older folder, but the database folder still holds a database.
  std::vector<Hit> hits = sample_hits();
  TestDatabase direct(scratch.file("direct"));
  direct.build(hits);
  make_older(direct, hits, folder + "-6.1");
  fs::create_directories(folder);
  write_whole_file(folder + "/items_dbfield0", "keep");
  convert_database(converting.ctx());
  message = converting.error();
  EXPECT_NE(message.find("still holds a database"), std::string::npos) << message;
  EXPECT_EQ(read_whole_file(folder + "/items_dbfield0"), "keep");
  EXPECT_FALSE(fs::exists(folder + "-converting"));

  // A damaged older segment stops the conversion; the folder stays as it was.
  fs::remove(folder + "/items_dbfield0");
  write_whole_file(folder + "/notes", "mine");
  write_whole_file(folder + "-6.1/hits_xrefgroup1/db2", "\x30");
  convert_database(converting.ctx());
  EXPECT_NE(converting.error(), "");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  names.erase("flock");  // the lock file the conversion held
  EXPECT_EQ(names, std::set<std::string>{"notes"});
  EXPECT_EQ(read_whole_file(folder + "/notes"), "mine");
}

// The older segment reader on its own: versions 6 and 4, widths, and every
// header it refuses.
TEST(OlderSegment, ReadsVersionsSixAndFourAndRefusesDamagedHeaders) {
  ConfiguredContext unit;
  thread_struct* ctx = unit.ctx();
  // A bytes total past 32 bits needs the 8-byte (double) column.
  std::vector<OlderEntry> entries = {{{3, 1, 7}, 5, 4, 2, 1e10}, {{70000, 2, 9}, 1, 1, 1, 12}};
  std::vector<OlderEntry> small_entries = {{{3, 1, 7}, 5, 4, 2, 123456}, {{70000, 2, 9}, 1, 1, 1, 12}};
  struct Read {
    const char* label;
    Bytes file;
    const char* error;  // "" when it reads
  };
  Bytes v6 = older_segment(6, 3, entries, 4);
  Bytes v4 = older_segment(4, 3, small_entries, 4, 4);
  Bytes long_header = v6;
  long_header[0] = uint8_t(3 + 4 + 13);
  Bytes version5 = v6;
  version5[1] = 5;
  Bytes wrong_k = v6;
  wrong_k[2] = 2;
  Bytes bad_width = v6;
  bad_width[13] = 3;
  Bytes truncated(v6.begin(), v6.end() - 3);
  Bytes huge_slots = v6;
  huge_slots[9] = huge_slots[10] = huge_slots[11] = huge_slots[12] = 0xFF;
  std::vector<Read> reads = {
      {"version 6", v6, ""},
      {"version 4", v4, ""},
      {"header one byte too long", long_header, "corrupted"},
      {"version 5", version5, "expected version 6, found version 5"},
      {"key count", wrong_k, "corrupted"},
      {"width 3", bad_width, "header of database segment 2 is corrupted"},
      {"short slots", truncated, "too short"},
      {"slot count past the file", huge_slots, "too short"},
      {"empty", Bytes(), "too short"},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.label);
    std::string path = unit.path("db2");
    write_bytes(path, r.file);
    XrefTable618 table(2, 3, path.c_str(), "old");
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_TRUE(file);
    table.set_file(file);
    bool ok = table.load_header(ctx) && table.read_entries(ctx);
    fclose(file);
    std::string message = take_message(ctx);
    if (*r.error) {
      EXPECT_FALSE(ok);
      EXPECT_NE(message.find(r.error), std::string::npos) << message;
      continue;
    }
    ASSERT_TRUE(ok) << message;
    std::vector<std::vector<uint32_t>> got;
    std::vector<double> bytes;
    for (uint32_t s = 0; s < table.slot_count(); s++) {
      const unsigned char* entry = table.slot_table() + size_t(s) * table.entry_length();
      if (!entry[0]) continue;
      std::vector<int> key = table.decode_key(entry);
      got.push_back({uint32_t(key[0]), uint32_t(key[1]), uint32_t(key[2]),
                     table.read_record_field(entry, 3 + XrefTable618::HITS),
                     table.read_record_field(entry, 3 + XrefTable618::PAGE_VIEWS)});
      bytes.push_back(table.read_record_field64(entry, 3 + XrefTable618::BYTES));
    }
    if (table.version() == 6) {
      EXPECT_EQ(got, (std::vector<std::vector<uint32_t>>{{3, 1, 7, 5, 4}, {70000, 2, 9, 1, 1}}));
      EXPECT_EQ(bytes, (std::vector<double>{1e10, 12}));
    } else {
      // Version 4 has no hits (nor visitors) column.
      EXPECT_EQ(got, (std::vector<std::vector<uint32_t>>{{3, 1, 7, 0, 4}, {70000, 2, 9, 0, 1}}));
      EXPECT_EQ(bytes, (std::vector<double>{123456, 12}));
    }
  }
}

// A date/time table of the older layout holds compact date items; reading
// it gives the date items they stand for under the same item numbers.
TEST(CompactDateTable, ReadingConvertsItOnceKeepingItemNumbers) {
  ScratchDir scratch;
  TestDatabase db(scratch.file("db"));
  fs::create_directories(db.folder);
  thread_struct* ctx = db.ctx();
  // 07/Mar/2002 14:05:09 UTC less the hour the form adds: no zero byte.
  uint32_t seconds = 1015509909 - 3600;
  auto compact = [&](unsigned precision) {
    std::string text(1, char(precision));
    for (int shift = 24; shift >= 0; shift -= 8) text += char(seconds >> shift);
    return text;
  };
  ItemTable* table = db.globals.field_model->item_tables[DATE_TIME].get();
  ASSERT_TRUE(item_table_reset(ctx, table, 0, 0));
  // The root: precision 1, every byte zero (each marked by its flag bit).
  for (std::string text : {std::string("\xf1****"), compact(4), compact(3), compact(7), compact(2)})
    item_table_number(ctx, table, text.c_str(), 2);
  ASSERT_EQ(db.error(), "");
  ASSERT_TRUE(write_item_table(ctx, DATE_TIME)) << db.error();

  ASSERT_TRUE(read_item_table(ctx, DATE_TIME)) << db.error();
  const char* expected[] = {"", "07/Mar/2002 __:__:__", "__/Mar/2002 __:__:__",
                            "07/Mar/2002 14:05:09", "__/___/2002 __:__:__"};
  for (int item = 1; item <= 5; item++) EXPECT_EQ(db.text(DATE_TIME, item), expected[item - 1]);
  EXPECT_EQ(item_count(ctx, DATE_TIME), 5);
  EXPECT_EQ(db.item(DATE_TIME, "__/Mar/2002 __:__:__"), 3);  // found, not added
  EXPECT_EQ(table->changed, 1);
  ASSERT_TRUE(write_item_table(ctx, DATE_TIME)) << db.error();
  std::string written = read_whole_file(db.folder + "/items_dbfield0");
  ASSERT_TRUE(read_item_table(ctx, DATE_TIME)) << db.error();
  EXPECT_EQ(table->changed, 0);
  EXPECT_EQ(db.text(DATE_TIME, 4), "07/Mar/2002 14:05:09");
  EXPECT_EQ(read_whole_file(db.folder + "/items_dbfield0"), written);
}

}  // namespace
