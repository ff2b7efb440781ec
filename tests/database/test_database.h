// A small on-disk database for the expiry and conversion tests: fields
// date_time (day items as leaves), page and visitor id; groups {date_time,
// page} and {date_time}; hits added on every combination of levels, as an
// import adds them. decode() reads a database folder back as texts, so that
// databases whose item numbers differ can be compared.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/make_directory.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/itemnums.h"
#include "database/database_writer.h"
#include "database/write_buffers.h"
#include "database/subitems.h"
#include "database/superitems.h"
#include "database/xref_group.h"
#include "database/xref_table.h"
#include "config/database_settings.h"
#include "config/log_field_info.h"
#include "profile_context.h"

namespace test_database {

// The values index the log fields, the database fields and the item tables alike, so their order
// must match the lists given in the constructor; loops over all fields run from 0 to 2.
enum Field { DATE_TIME = 0, PAGE = 1, VISITOR = 2 };

struct Hit {
  std::string date;  // "DD/Mon/YYYY HH:MM:SS"
  std::string page;
  std::string visitor;
  uint32_t bytes = 0;
};

// A default Totals is all zeros, and decode() compares with it to notice a key it has already
// filled.
struct Totals {
  uint32_t hits = 0;
  uint32_t page_views = 0;
  double bytes = 0;
  uint32_t visitors = 0;
  bool operator==(const Totals&) const = default;
};

// Per group, the entries by their key texts ("text|text").
using Decoded = std::vector<std::map<std::string, Totals>>;

// Lets gtest print the totals in words when a comparison of decoded entries fails.
inline std::ostream& operator<<(std::ostream& out, const Totals& t) {
  return out << "{h " << t.hits << ", pv " << t.page_views << ", b " << t.bytes << ", v "
             << t.visitors << "}";
}

// build() fills a folder and leaves the item tables in memory; an object that did not build the
// folder calls load() first, since decode() and hierarchy() turn item numbers into texts through
// those tables.
class TestDatabase : public ProfileContext {
 public:
  TestDatabase(const std::string& folder_path, int segments = 3) {
    log_fields({{"date_time", "date/time"}, {"page", "page"}, {"visitor id", "visitorid"}});
    (*config.log_fields)[PAGE]->hierarchyDividers = "/";
    database_fields({"date_time", "page", "visitor id"});
    // With the three lowest levels cut, "05/Jan/2003 14:32:10" walks as 05/Jan/2003 __:__:__,
    // __/Jan/2003 __:__:__, __/___/2003 __:__:__ and the root, so hits of one day share their date
    // items.
    field(DATE_TIME)->suppressBottom = 3;  // root, year, month, day
    int* roles = globals.field_roles->entry_field_indices;
    roles[date_time_database_field] = DATE_TIME;
    roles[page_database_field] = PAGE;
    roles[visitor_id_database_field] = VISITOR;
    int* log_roles = globals.field_roles->derived_field_indices;
    log_roles[date_time_log_field] = DATE_TIME;
    log_roles[page_log_field] = PAGE;
    log_roles[visitor_id_log_field] = VISITOR;
    config.count_visitors = 1;
    config.hash_table_surplus_factor = 1;
    config.hash_table_expansion_factor = 2;
    config.database_file_permissions = 0644;
    config.database_directory_permissions = 0755;
    config.config_name = "testprofile";
    // decode() opens this many files per group, so an object reading a folder needs the count it
    // was built with.
    globals.database_settings->num_database_segments = segments;
    // A group's position here is the number in its folder name, and the order of its fields is the
    // order of the texts in a decoded key.
    globals.field_model->xref_groups = {XrefGroup{{DATE_TIME, PAGE}}, XrefGroup{{DATE_TIME}}};
    init_database();
    set_folder(folder_path);
  }

  DatabaseFieldInfo* field(int n) { return (*globals.field_model->database_fields)[size_t(n)]; }
  void set_folder(const std::string& path) {
    // Kept without a trailing slash, because the paths built from it add their own; the two
    // directory settings get the slash here.
    folder = path;
    globals.field_model->database_directory = (path + "/").c_str();
    config.database_directory = (path + "/").c_str();
  }

  // The item numbers of value's levels in field, leaf first, root last; the
  // hierarchy relations are recorded.
  std::vector<int> levels(int f, const std::string& value) {
    std::vector<int> result;
    auto walk = make_superitems(ctx(), f, value.c_str(), true, true);
    EXPECT_TRUE(walk) << error();
    // The walk goes from leaf to root and then gives -1, which ends the loop.
    for (int item = walk->item_number(); item >= 0; walk->next(), item = walk->item_number())
      result.push_back(item);
    return result;
  }

  // Builds the whole database in the folder from hits, through the write
  // buffers as an import does.
  void build(const std::vector<Hit>& hits) {
    ASSERT_TRUE(make_directory(ctx(), folder.c_str(), true, 0755)) << error();
    ASSERT_TRUE(create_database_segments(ctx())) << error();
    const auto& groups = globals.field_model->xref_groups;
    for (size_t g = 0; g < groups.size(); g++)
      ASSERT_TRUE(make_directory(ctx(), xref_group_path(ctx(), int(g)), true, 0755)) << error();
    for (const Hit& hit : hits) {
      std::vector<std::vector<int>> field_levels = {levels(DATE_TIME, hit.date),
                                                    levels(PAGE, hit.page)};
      // The visitor is no part of a group's key: only its leaf item number goes along with the
      // hit, though the walk also enters the value in the visitor item table.
      int visitor = levels(VISITOR, hit.visitor).front();
      for (size_t g = 0; g < groups.size(); g++) {
        const std::vector<int>& fields = groups[g].fields;
        std::vector<size_t> at(fields.size(), 0);
        // Each turn adds the hit under one choice of level per field. A date with 4 levels and the
        // page "/a/b.html" with 3 (itself, "/a/" and the root) give 12 additions in group 0 and 4
        // in group 1.
        for (;;) {
          std::vector<int> key;
          for (size_t i = 0; i < fields.size(); i++) key.push_back(field_levels[fields[i]][at[i]]);
          ASSERT_TRUE(add_hit_to_thread_buffer(ctx(), int(g), key.data(), 1, 1, hit.bytes, visitor,
                                               nullptr, 0))
              << error();
          // Counts up like an odometer, first field fastest: with 4 and 3 levels, {3, 0} becomes
          // {0, 1}. From {3, 2} both positions wrap to 0 and i reaches 2, which means every
          // combination has been added.
          size_t i = 0;
          while (i < fields.size() && ++at[i] == field_levels[fields[i]].size()) at[i++] = 0;
          if (i == fields.size()) break;
        }
      }
    }
    // Comes after the last hit, since the hits have so far gone only to the thread's buffers.
    ASSERT_TRUE(write_database_files(ctx(), 0)) << error();
    for (int f = 0; f < 3; f++) {
      globals.field_model->item_tables[f]->changed = 1;
      ASSERT_TRUE(write_item_table(ctx(), f)) << error();
      ASSERT_TRUE(write_subitems_file(ctx(), f)) << error();
    }
    write_whole_file(folder + "/config", "# config\n");
    write_whole_file(folder + "/info", "processed_filenames \"\"\n");
    write_whole_file(folder + "/seendata", "");
  }

  // Reads the item tables and hierarchies of the folder.
  void load() {
    for (int f = 0; f < 3; f++) {
      ASSERT_TRUE(read_item_table(ctx(), f)) << error();
      ASSERT_TRUE(read_subitems_file(ctx(), f)) << error();
    }
  }

  std::string text(int f, int item) {
    std::string t = get_item_text(ctx(), f, item);
    EXPECT_EQ(error(), "");
    return t;
  }

  // Every segment of the folder, by key texts.
  Decoded decode() {
    Decoded result(globals.field_model->xref_groups.size());
    int segments = globals.database_settings->num_database_segments;
    for (size_t g = 0; g < result.size(); g++) {
      const std::vector<int>& fields = globals.field_model->xref_groups[g].fields;
      for (int j = 0; j < segments; j++) {
        std::string path = folder + "/hits_xrefgroup" + std::to_string(g) + "/db" + std::to_string(j);
        XrefTable table(ctx(), j, int(g), path.c_str(), false, false);
        EXPECT_TRUE(table.read_entries(ctx())) << error();
        int k = table.key_fields();
        // Goes through the table slot by slot instead of looking keys up, so no key has to be
        // known beforehand.
        for (uint32_t s = 0; s < table.slot_count(); s++) {
          const unsigned char* entry = table.slot_table() + size_t(s) * table.entry_length();
          // A zero first byte marks a slot without an entry.
          if (!entry[0]) continue;
          std::string key;
          std::vector<int> items = table.decode_key(entry);
          for (int i = 0; i < k; i++) key += (i ? "|" : "") + text(fields[i], items[i]);
          Totals& t = result[g][key];
          // A new key starts with zero totals, so nonzero ones mean that the same texts turned up
          // earlier, in this segment or in another one of the group.
          EXPECT_EQ(t, Totals()) << "key twice: " << key;
          // The record's values are numbered after its key fields: in group 0, where k is 2, the
          // hits are field 2 + HITS.
          t.hits = table.read_record_field(entry, k + XrefTable::HITS);
          t.page_views = table.read_record_field(entry, k + XrefTable::PAGE_VIEWS);
          t.bytes = table.read_record_field64(entry, k + XrefTable::BYTES);
          t.visitors = table.read_record_field(entry, k + XrefTable::VISITORS);
        }
      }
    }
    return result;
  }

  // Every relation of field f's hierarchy as "parent>child" texts.
  std::set<std::string> hierarchy(int f) {
    std::set<std::string> result;
    // Starts at the root, item 1, so only items reachable from it appear. The set makes the order
    // of the walk irrelevant, but visited items are not marked, so the relations must have no
    // cycle.
    std::vector<int> pending{1};
    while (!pending.empty()) {
      int item = pending.back();
      pending.pop_back();
      for (int sub : subitems_of(ctx(), f, item)) {
        result.insert(text(f, item) + ">" + text(f, sub));
        pending.push_back(sub);
      }
    }
    return result;
  }

  std::string folder;
};

}  // namespace test_database
