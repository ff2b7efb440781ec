// The schedule model: the file `schedule` read and written back, the items
// kept across a reread, and the editor's posted texts mapped back to values.
#include "admin/schedule.h"

#include <gtest/gtest.h>

#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config/language_module.h"
#include "configured_context.h"
#include "engine/scheduler.h"
#include "scheduled_items.h"

namespace {

class ScheduleTest : public ::testing::Test {
 protected:
  ScheduleTest() {
    install_schedule_reader();
    // Each test starts from its own empty list.
    schedule_items().clear();
  }
  ~ScheduleTest() override { schedule_items().clear(); }

  void write_schedule(const std::string& text) { write_whole_file(unit.path("schedule"), text); }

  ConfiguredContext unit;
};

}  // namespace

TEST_F(ScheduleTest, ScheduleFileRoundTripsInItsStoredForm) {
  ScheduleItems& items = schedule_items();
  items = {scheduled_item("site one", "update_database", -1, 1, -1, 3, 0, 1),
           scheduled_item("*", "expire_database", 12, -1, 31, 23, 59, 0),
           scheduled_item("pattern:shop-*", "generate_html_files", -1, -1, -1, -1, -1, 0),
           // Bytes the configuration language would act on still read back.
           scheduled_item("say \"hi\" #1 50%41 &123 it's", "send_view_by_email", 2, 7, 1, 0, 30,
                          1)};
  write_schedule_file(unit.ctx());
  ASSERT_EQ(take_raised(unit.ctx()), "");
  std::string text = read_whole_file(unit.path("schedule"));
  EXPECT_EQ(text.substr(0, text.find("scheduled \"say")),
            "scheduled \"site one\" \"update_database\" * 1 * 3 0 \"expanded\"\n"
            "scheduled \"*\" \"expire_database\" 12 * 31 23 59 \"collapsed\"\n"
            "scheduled \"pattern:shop-*\" \"generate_html_files\" * * * * * \"collapsed\"\n");
  EXPECT_EQ(text.find("\"say \"hi"), std::string::npos) << "a raw quote in the file: " << text;

  ScheduleItems written = items;
  items.clear();
  reload_schedule(unit.ctx());
  ASSERT_EQ(take_raised(unit.ctx()), "");
  ASSERT_EQ(items.size(), written.size());
  for (size_t i = 0; i < items.size(); i++) {
    EXPECT_TRUE(items[i]->same_entry(*written[i])) << i << ": " << items[i]->profile;
    EXPECT_EQ(items[i]->expanded, written[i]->expanded) << i;
  }
}

TEST_F(ScheduleTest, RereadScheduleKeepsTheRunningStateOfAnUnchangedEntry) {
  write_schedule("scheduled \"a\" \"update_database\" * * * 4 0 \"collapsed\"\n");
  reload_schedule(unit.ctx());
  ASSERT_EQ(schedule_items().size(), 1u);
  std::shared_ptr<ScheduledItem> running = schedule_items()[0];
  running->running = 1;
  // The editor saves: the same entry, opened, and a new one.
  write_schedule(
      "scheduled \"a\" \"update_database\" * * * 4 0 \"expanded\"\n"
      "scheduled \"b\" \"update_database\" * * * 4 0 \"collapsed\"\n");
  reload_schedule(unit.ctx());
  ASSERT_EQ(schedule_items().size(), 2u);
  EXPECT_EQ(schedule_items()[0], running);
  EXPECT_EQ(running->expanded, 1);
  EXPECT_EQ(schedule_items()[1]->running, 0);
  running->running = 0;
}

// An entry cut short is named by the file and the line it begins on; while the
// file stays as it was, every read says so again and nothing writes over it.
TEST_F(ScheduleTest, ScheduleCutShortNamesItsLineAndIsNeverWrittenOver) {
  const struct {
    const char* label;
    std::string text;
    const char* line;
  } cases[] = {
      {"only entry", "scheduled \"a\" \"update_database\" * * *\n", "1"},
      {"after a whole one",
       "scheduled \"a\" \"update_database\" * * * 4 0 \"collapsed\"\n"
       "scheduled \"b\" \"update_database\" * * * 4 0\n",
       "2"},
      {"across lines after blank ones",
       "scheduled \"a\" \"update_database\" * * * 4 0 \"collapsed\"\n\n\n"
       "scheduled \"b\"\n  \"expire_database\" 1\n",
       "4"},
  };
  for (const auto& c : cases) {
    write_schedule(c.text);
    for (int read = 0; read < 2; read++) {
      reload_schedule(unit.ctx());
      EXPECT_EQ(error_param(unit.ctx(), 1), unit.path("schedule")) << c.label;
      EXPECT_EQ(error_param(unit.ctx(), 2), c.line) << c.label;
      EXPECT_EQ(take_raised(unit.ctx()), "{ERROR_EXPECTED_SCHEDULE_FILE_END}") << c.label << read;
      EXPECT_TRUE(schedule_items().empty()) << c.label;
    }
    // What the editor would save: a new item in the list read as empty.
    schedule_items().push_back(std::make_shared<ScheduledItem>());
    write_schedule_file(unit.ctx());
    EXPECT_EQ(take_raised(unit.ctx()), "{ERROR_EXPECTED_SCHEDULE_FILE_END}") << c.label;
    EXPECT_EQ(read_whole_file(unit.path("schedule")), c.text) << c.label;
    schedule_items().clear();
  }
  // The periodic check says it once; a mended file reads and saves again.
  reload_schedule(unit.ctx(), UnreadSchedule::WhenRead);
  EXPECT_EQ(take_raised(unit.ctx()), "");
  write_schedule("scheduled \"a\" \"update_database\" * * * 4 0 \"collapsed\"\n");
  reload_schedule(unit.ctx());
  ASSERT_EQ(take_raised(unit.ctx()), "");
  ASSERT_EQ(schedule_items().size(), 1u);
  write_schedule_file(unit.ctx());
  EXPECT_EQ(take_raised(unit.ctx()), "");
}

// Every text a time choice shows posts back as its own value; any other text
// leaves the field as it was.
TEST_F(ScheduleTest, EachOfferedTimeTextSetsItsValueAndOtherTextsChangeNothing) {
  struct Field {
    const ScheduleUnit& unit;
    int ScheduledItem::*field;
  };
  const Field fields[] = {{SCHEDULE_MONTH, &ScheduledItem::month},
                          {SCHEDULE_WEEKDAY, &ScheduledItem::weekday},
                          {SCHEDULE_MONTHDAY, &ScheduledItem::monthday},
                          {SCHEDULE_HOUR, &ScheduledItem::hour},
                          {SCHEDULE_MINUTE, &ScheduledItem::minute}};
  for (const Field& f : fields) {
    for (int value = -1; value <= f.unit.last; value++) {
      if (value >= 0 && value < f.unit.first) continue;
      sstring label = schedule_unit_label(unit.ctx(), f.unit, value);
      ASSERT_EQ(take_raised(unit.ctx()), "") << f.unit.name << " " << value;
      ScheduledItem item;
      item.*f.field = value == 5 ? 6 : 5;
      item.set_property(unit.ctx(), f.unit.name, label.c_str(), 0);
      EXPECT_EQ(item.*f.field, value) << f.unit.name << " posted \"" << label.c_str() << "\"";
    }
    ScheduledItem item;
    int before = item.*f.field;
    item.set_property(unit.ctx(), f.unit.name, "13:61 <b>", 0);
    EXPECT_EQ(take_raised(unit.ctx()), "");
    EXPECT_EQ(item.*f.field, before) << f.unit.name;
  }
}

TEST_F(ScheduleTest, ProfileAndActionTextsMapBackOrChangeNothing) {
  sstring all = get_language_text(unit.ctx(), "ALL_CONFIGURATIONS");
  sstring some = get_language_text(unit.ctx(), "SOME_CONFIGURATIONS");
  ASSERT_EQ(take_raised(unit.ctx()), "");
  struct Case {
    const char* property;
    std::string posted;
    const char* profile;  // after the post, starting from "site"
  };
  const Case cases[] = {
      {"configname", all.c_str(), "*"},
      {"configname", some.c_str(), "site"},  // the pattern field says which
      {"configname", "shop", "shop"},
      {"configname", "../etc/passwd", "site"},
      {"configpattern", "shop-*", "pattern:shop-*"},
      {"configpattern", "", "site"},
      {"configpattern", "a/../b", "site"},
  };
  for (const Case& c : cases) {
    ScheduledItem item;
    item.profile = "site";
    item.set_property(unit.ctx(), c.property, c.posted.c_str(), 0);
    EXPECT_EQ(take_raised(unit.ctx()), "") << c.property << " " << c.posted;
    EXPECT_EQ(std::string(item.profile.c_str()), c.profile) << c.property << " " << c.posted;
  }
  for (const ScheduledActionLabel& row : SCHEDULED_ACTIONS) {
    sstring label = expand_schedule_label(unit.ctx(), row.label);
    ASSERT_EQ(take_raised(unit.ctx()), "");
    ScheduledItem item;
    item.action = "none";
    item.set_property(unit.ctx(), "configmode", label.c_str(), 0);
    EXPECT_EQ(std::string(item.action.c_str()), row.action) << label.c_str();
  }
  ScheduledItem item;
  item.set_property(unit.ctx(), "configmode", "-e rm", 0);
  EXPECT_EQ(std::string(item.action.c_str()), "update_database");
}

// A value the editor offers no choice for (an hour 24, a minute 60, a month
// 13, a word, an action the engine does not know) is kept as written: the
// entry never runs at a time it cannot have, the file is written back as it
// was, every such value is named with its line, and only a choice the editor
// offers changes it. The damage is reported once after each read.
TEST_F(ScheduleTest, ValuesTheEditorDoesNotOfferAreKeptAsWritten) {
  const std::string text =
      "scheduled \"site\" \"update_database\" * * * 3 0 \"collapsed\"\n"
      "scheduled \"site\" \"update_database\" * * * 24 0 \"expanded\"\n"
      "scheduled \"site\" \"expire_database\" 13 * * 3 60 \"expanded\"\n"
      "scheduled \"site\" \"frobnicate\" * noon * * 07 \"collapsed\"\n";
  write_schedule(text);
  reload_schedule(unit.ctx());
  ASSERT_EQ(take_raised(unit.ctx()), "");
  ScheduleItems& items = schedule_items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[3]->minute, 7);  // a leading zero is still the number
  struct Named {
    size_t item;
    const char* field;
    const char* written;
  };
  const Named named[] = {{1, "{SCHED_UNIT_NAME_hour}", "24"},
                         {2, "{SCHED_UNIT_NAME_month}", "13"},
                         {2, "{SCHED_UNIT_NAME_minute}", "60"},
                         {3, "{SCHED_UNIT_NAME_weekday}", "noon"},
                         {3, "{SCHED_UNIT_NAME_action}", "frobnicate"}};
  size_t seen = 0;
  for (size_t i = 0; i < items.size(); i++) {
    EXPECT_EQ(items[i]->line, int(i) + 1) << i;
    for (const ScheduleDamage& damage : schedule_damage(*items[i])) {
      ASSERT_LT(seen, std::size(named)) << i << " " << damage.field;
      EXPECT_EQ(named[seen].item, i);
      EXPECT_STREQ(damage.field, named[seen].field);
      EXPECT_EQ(damage.written, named[seen].written);
      EXPECT_EQ(damage.line, int(i) + 1);
      seen++;
    }
  }
  EXPECT_EQ(seen, std::size(named));
  // Never due at any minute of a day: no time is 24:00 or x:60.
  for (int minute = 0; minute < 24 * 60; minute++) {
    struct tm local = {};
    local.tm_year = 126, local.tm_mon = 0, local.tm_mday = 4;  // a Sunday
    local.tm_hour = minute / 60, local.tm_min = minute % 60;
    EXPECT_FALSE(scheduled_item_is_due(*items[1], local)) << minute;
    EXPECT_FALSE(scheduled_item_is_due(*items[2], local)) << minute;
  }

  // The periodic check names the first time that never comes, once a read.
  report_schedule_damage(unit.ctx());
  EXPECT_EQ(error_param(unit.ctx(), 2), "2");
  EXPECT_EQ(error_param(unit.ctx(), 3), "hour");
  EXPECT_EQ(error_param(unit.ctx(), 4), "24");
  EXPECT_EQ(take_raised(unit.ctx()), "{ERROR_SCHEDULE_VALUE_NOT_OFFERED}");
  report_schedule_damage(unit.ctx());
  EXPECT_EQ(take_raised(unit.ctx()), "");

  // A save with nothing changed writes the file as it was, "07" aside.
  write_schedule_file(unit.ctx());
  ASSERT_EQ(take_raised(unit.ctx()), "");
  std::string expected = text;
  expected.replace(expected.find(" 07 "), 4, " 7 ");
  EXPECT_EQ(read_whole_file(unit.path("schedule")), expected);

  // A text no choice offers (the as-written choice posted back) keeps the
  // value; a choice the editor offers replaces it.
  ScheduledItem& midnight = *items[1];
  midnight.set_property(unit.ctx(), "hour", "24 (as written in the schedule file)", 0);
  ASSERT_EQ(take_raised(unit.ctx()), "");
  EXPECT_EQ(midnight.hour, SCHEDULE_VALUE_NOT_OFFERED);
  EXPECT_EQ(midnight.written_times[3], "24");
  midnight.set_property(unit.ctx(), "hour", "00", 0);
  ASSERT_EQ(take_raised(unit.ctx()), "");
  EXPECT_EQ(midnight.hour, 0);
  EXPECT_TRUE(schedule_damage(midnight).empty());
  ScheduledItem& unknown = *items[3];
  unknown.set_property(unit.ctx(), "configmode", "frobnicate (as written in the schedule file)", 0);
  EXPECT_EQ(unknown.action, "frobnicate");
}
