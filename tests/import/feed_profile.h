// A profile for feeding synthetic entries into a database: page, host,
// date/time, visitor-id and size log fields, four database fields, three
// cross-reference groups, every counting option on, and an entry maker. Used by
// the database feed tests and their kill trials.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "config/database_settings.h"
#include "config/log_field_info.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/xref_group.h"
#include "import/log_entry.h"
#include "profile_context.h"

// Sets up a small profile and database for feeding made-up entries without parsing a log line.
// make_feed_entries draws plain FeedEntry records, the FeedProfile constructor prepares fields,
// roles, groups and options and then the database, and fill copies one record into a LogEntry. The
// enum ties these together: its values are log field positions and entry slots, and the first four
// are database field positions too. Its order must therefore match the lists given to log_fields
// and database_fields.
enum FeedField { FEED_PAGE, FEED_HOST, FEED_DATE_TIME, FEED_VISITOR, FEED_SIZE };

// One synthetic entry: its log field values and filter result.
struct FeedEntry {
  std::string page, host, date_time, visitor, size;
  // The entry maker draws -99 for about three entries in four and -98 for the rest. fill does not
  // copy it, so code that feeds the entry has to take it from here.
  int filter_result;
  long long seconds;
};

class FeedProfile : public ProfileContext {
 public:
  explicit FeedProfile(const std::string& folder, int segments = 3) {
    log_fields({{"page", "page"}, {"host", "host"}, {"date_time", "date/time"}, {"visitor", "visitorid"},
                {"size", "size"}});
    auto& logs = *config.log_fields;
    // Hosts split at dots with the left-to-right flag off, because the broadest label of
    // h3.example.com is com, at the right end.
    logs[FEED_HOST]->hierarchyDividers = ".";
    logs[FEED_HOST]->leftToRightHierarchy = 0;
    // Size is left out, so it exists only as a log field. The other four keep their enum
    // positions, which lets the groups below use FEED_ values as database field numbers.
    database_fields({"page", "host", "date_time", "visitor"});
    FieldRoles* roles = globals.field_roles;
    roles->entry_field_indices[page_database_field] = FEED_PAGE;
    roles->entry_field_indices[host_database_field] = FEED_HOST;
    roles->entry_field_indices[date_time_database_field] = FEED_DATE_TIME;
    roles->entry_field_indices[visitor_id_database_field] = FEED_VISITOR;
    roles->derived_field_indices[page_log_field] = FEED_PAGE;
    roles->derived_field_indices[host_log_field] = FEED_HOST;
    roles->derived_field_indices[date_time_log_field] = FEED_DATE_TIME;
    roles->derived_field_indices[visitor_id_log_field] = FEED_VISITOR;
    roles->derived_field_indices[size_log_field] = FEED_SIZE;
    roles->has_session_fields = 1;
    FieldModel* model = globals.field_model;
    model->xref_groups.clear();
    for (std::vector<int> fields : {std::vector<int>{FEED_PAGE, FEED_DATE_TIME, FEED_HOST},
                                    std::vector<int>{FEED_PAGE}, std::vector<int>{FEED_VISITOR, FEED_DATE_TIME}}) {
      XrefGroup group;
      group.fields = fields;
      group.room = fields.size();
      model->xref_groups.push_back(group);
    }
    // Comes after the loop because it needs all three groups in place.
    set_xref_group_positions(ctx());
    model->database_directory = folder.c_str();
    config.database_directory = folder.c_str();
    // Through the options, so that the database's config file holds them too.
    run(("ch t cpv t cb t cv t nds " + std::to_string(segments) +
         " ldf \"dd/mmm/yyyy:hh:mm:ss\" ltf \"dd/mmm/yyyy:hh:mm:ss\"").c_str());
    config.track_session_information = 1;
    config.hash_table_surplus_factor = 1;
    config.hash_table_expansion_factor = 2;
    config.database_file_permissions = 0644;
    config.database_directory_permissions = 0755;
    config.maximum_visitor_memory_usage = 1 << 20;
    config.multithread_log_reading = 1;
    config.database_feeding_threads = 2;
    // Repeats the number given to the nds option above; both come from segments, so the stored
    // options and the live settings agree.
    globals.database_settings->num_database_segments = segments;
    globals.database_settings->database_write_buffer_size = 64 * 1024;
    globals.database_settings->database_disk_write_buffer_size = 256 * 1024;
    // Comes last, once the fields, groups, folder and buffer sizes it may depend on are set.
    init_database();
  }

  // Puts e's values into entry.
  void fill(thread_struct* c, LogEntry& entry, const FeedEntry& e) {
    entry.reset(c, "synthetic");
    // FEED_SIZE is the highest slot number, so this makes room for all five slots and the loop
    // below can index them directly.
    entry.ensure_field_slots(c, FEED_SIZE);
    entry.set_field_value(c, FEED_PAGE, e.page);
    entry.set_field_value(c, FEED_HOST, e.host);
    entry.set_field_value(c, FEED_DATE_TIME, e.date_time);
    entry.set_field_value(c, FEED_VISITOR, e.visitor);
    entry.set_field_value(c, FEED_SIZE, e.size);
    for (int slot = FEED_PAGE; slot <= FEED_SIZE; slot++) entry.slots[slot].normalised = 1;
    entry.date_time_seconds_cache = e.seconds;
  }
};

// count entries drawn from a fixed seed: pages in a few directory levels,
// hosts with two or three labels, times over three days, 40 visitors.
inline std::vector<FeedEntry> make_feed_entries(size_t count, unsigned seed) {
  static const char* const months[] = {"Jan", "Feb"};
  // One generator supplies all the draws in turn, so adding, removing or moving a draw changes the
  // values after it, even with the same seed.
  std::mt19937 random(seed);
  std::vector<FeedEntry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; i++) {
    FeedEntry e;
    int depth = int(random() % 3);
    e.page = "/";
    for (int d = 0; d < depth; d++) e.page += "d" + std::to_string(random() % 4) + "/";
    // One page in five stays a bare directory, such as "/d1/d3/" or just "/" at depth 0; the
    // others end in a file, such as "/d1/d3/p5.html".
    if (random() % 5) e.page += "p" + std::to_string(random() % 7) + (random() % 3 ? ".html" : ".gif");
    e.host = "h" + std::to_string(random() % 9) + (random() % 2 ? ".example.com" : ".test.org");
    int day = 1 + int(random() % 3), hour = int(random() % 24), minute = int(random() % 60),
        second = int(random() % 60);
    // The text takes 20 characters and a terminating null, as in "02/Jan/2024 03:04:05", so 40
    // bytes leave room to spare.
    char text[40];
    snprintf(text, sizeof text, "%02d/%s/2024 %02d:%02d:%02d", day, months[random() % 2], hour, minute,
             second);
    e.date_time = text;
    e.seconds = 1704067200LL + (day - 1) * 86400LL + hour * 3600 + minute * 60 + second;
    e.visitor = "v" + std::to_string(random() % 40);
    uint32_t size = random() % 10 ? uint32_t(random() % 100000) : 0;
    // About one size in fifty is not a number, and one in ten of the drawn numbers is zero, so a
    // feed meets both cases.
    e.size = random() % 50 ? std::to_string(size) : "12a";
    e.filter_result = random() % 4 ? -99 : -98;
    entries.push_back(e);
  }
  return entries;
}
