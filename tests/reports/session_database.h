// A profile whose database holds only what session information reads: the
// item tables of date/time, page and visitor id (in memory) and the
// RawSessionData files, written here record by record as an import leaves
// them. Visits are given as (visitor, "DD/Mon/YYYY HH:MM:SS", page).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/language_module.h"
#include "core/date_convert.h"
#include "core/page_buffer.h"
#include "database/page_descriptor.h"
#include "database/raw_session_data.h"
#include "reports/session_information.h"
#include "../database/test_database.h"
#include "web/response_record.h"

namespace session_test {

struct Visit {
  std::string visitor;
  std::string date;  // "DD/Mon/YYYY HH:MM:SS"
  std::string page;
};

class SessionDatabase : public test_database::TestDatabase {
 public:
  explicit SessionDatabase(const std::string& folder) : TestDatabase(folder) {
    globals.field_roles->has_session_fields = 1;
    config.session_timeout = 1800;
    config.max_session_duration = 7200;
    config.session_information_filters = "nofilters";
    config.count_hits = 1;
    globals.database_settings->maximum_session_memory_usage = 10e6;
    config.entry_name = "hit";
    set_entry_name_variable(ctx());
    page = std::make_unique<PageDescriptor>(ctx());
  }
  ~SessionDatabase() { free_session_information(ctx()); }

  // Appends the visits' records to the raw session files (one gzip member per
  // call and file, as an update adds them).
  void add(const std::vector<Visit>& visits) {
    std::map<int, std::string> files;
    for (const Visit& v : visits) {
      int day = levels(test_database::DATE_TIME, v.date).front();
      int visitor = levels(test_database::VISITOR, v.visitor).front();
      int page_item = levels(test_database::PAGE, v.page).front();
      append_record(files[day], seconds(v.date), visitor, page_item);
    }
    write_files(files);
  }
  // Visitors v0 ... v<n - 1>, each viewing /a once, a second apart, and a
  // session memory limit of limit bytes.
  void add_single_visits(int n, double limit) {
    std::vector<Visit> visits;
    for (int i = 0; i < n; i++)
      visits.push_back({"v" + std::to_string(i), "01/Sep/2024 10:" + two_digits(i / 60) + ":" + two_digits(i % 60), "/a"});
    add(visits);
    globals.database_settings->maximum_session_memory_usage = limit;
  }
  static std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
  // One record of raw numbers, as a damaged or foreign file could hold them.
  void add_raw(const std::string& date, int32_t time, int32_t visitor, int32_t page_item) {
    std::map<int, std::string> files;
    append_record(files[levels(test_database::DATE_TIME, date).front()], time, visitor, page_item);
    write_files(files);
  }
  // One record as the import writes it (in the form its time needs), under
  // the day of date.
  void add_written(const std::string& date, uint64_t time, int32_t visitor, int32_t page_item) {
    RawSessionRecord record{0, time, uint32_t(visitor), uint32_t(page_item)};
    unsigned char bytes[RAW_SESSION_RECORD_MAX_BYTES];
    size_t n = encode_raw_session_record(record, bytes);
    std::map<int, std::string> files;
    files[levels(test_database::DATE_TIME, date).front()].assign(reinterpret_cast<char*>(bytes), n);
    write_files(files);
  }
  static int32_t seconds(const std::string& date) {
    return int32_t(date_text_to_time(test_context(), date.c_str()));
  }

  std::shared_ptr<const SessionInfo> sessions(bool apply_filters = true) {
    auto info = compute_sessions(ctx(), page.get(), apply_filters);
    EXPECT_EQ(error(), "");
    return info;
  }
  int page_item(const std::string& text) { return find_item_number(ctx(), test_database::PAGE, text.c_str()); }
  int visitor_item(const std::string& text) {
    return find_item_number(ctx(), test_database::VISITOR, text.c_str());
  }
  // The page texts of each session, "visitor: a b c".
  std::vector<std::string> describe(const SessionInfo& info) {
    std::vector<std::string> out;
    for (const Session& s : info.sessions) {
      std::string line = text(test_database::VISITOR, s.visitor) + ":";
      for (uint32_t i = s.first; i < s.first + s.count; i++)
        line += " " + text(test_database::PAGE, info.hits[i].page);
      out.push_back(line);
    }
    return out;
  }

  std::unique_ptr<PageDescriptor> page;

 private:
  static void append_record(std::string& bytes, int32_t time, int32_t visitor, int32_t page_item) {
    for (int32_t v : {time, visitor, page_item})
      for (int shift = 24; shift >= 0; shift -= 8) bytes += char(uint32_t(v) >> shift);
  }
  void write_files(const std::map<int, std::string>& files) {
    std::string dir = folder + "/RawSessionData";
    make_directory(ctx(), folder.c_str(), true, 0755);
    make_directory(ctx(), dir.c_str(), true, 0755);
    for (const auto& [day, bytes] : files) {
      gzFile file = gzopen((dir + "/" + std::to_string(day)).c_str(), "ab");
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(gzwrite(file, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
      ASSERT_EQ(gzclose(file), Z_OK);
    }
  }
};

// What the page sink receives while it lives.
class CapturedPage {
 public:
  explicit CapturedPage(SessionDatabase& db) : db(db), buffer(db.ctx(), 1000) {
    response_record(&db.globals).capture_buffer = &buffer;
  }
  ~CapturedPage() { response_record(&db.globals).capture_buffer = nullptr; }
  std::string text() { return buffer.text(); }

 private:
  SessionDatabase& db;
  PageBuffer buffer;
};

}  // namespace session_test
