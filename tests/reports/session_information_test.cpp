// Session information: cutting visits into sessions, the visitor counts, the
// filters, the stored information and its key, the session memory, and two
// requests reading at once.
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "reports/session_information.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "database/field_model.h"
#include "reports/session_views.h"
#include "sanitized_build.h"
#include "session_database.h"

namespace {

using session_test::SessionDatabase;
using session_test::Visit;

// Hours are computed without a carry into the next day, so offsets below 50400 seconds stay on
// 01/Sep/2024. For example, at(1801) gives "01/Sep/2024 10:30:01".
std::string at(int seconds_after_ten) {
  // 01/Sep/2024 10:00:00 plus the seconds, as a log date.
  int h = 10 + seconds_after_ten / 3600, m = seconds_after_ten / 60 % 60, s = seconds_after_ten % 60;
  char text[32];
  snprintf(text, sizeof text, "01/Sep/2024 %02d:%02d:%02d", h, m, s);
  return text;
}

// Each case puts one visitor's hits on either side of a limit: 1800 seconds for the gap between
// two hits and 7200 for the span of a session. Both limits are inclusive. A session that is too
// long vanishes as a whole instead of being cut at the limit, which is why its expected list is
// empty. In the case ending at 9002, the gap from 7201 is 1801, so /p6 opens a session of its own
// and survives although the one before it is dropped.
TEST(SessionInformation, GapsAndSpansDecideTheSessions) {
  struct Case {
    const char* label;
    // The index of a time names its page, so the expected text also shows the order after sorting.
    // For {1801, 0}, /p1 is the earlier hit and comes first.
    std::vector<int> times;  // seconds after 10:00, one visitor, page /p<i>
    std::vector<std::string> expected;
  } cases[] = {
      {"a gap of exactly the time-out stays in the session", {0, 1800}, {"v: /p0 /p1"}},
      {"one second more starts a new session", {0, 1801}, {"v: /p0", "v: /p1"}},
      {"a span of exactly the longest duration is kept", {0, 1800, 3600, 5400, 7200},
       {"v: /p0 /p1 /p2 /p3 /p4"}},
      {"one second longer drops the last session", {0, 1800, 3600, 5400, 7200, 7201}, {}},
      {"a session dropped before a kept one", {0, 1800, 3600, 5400, 7200, 7201, 9002}, {"v: /p6"}},
      {"hits arrive out of order", {1801, 0}, {"v: /p1", "v: /p0"}},
  };
  // Every case gets its own folder and database, because visits left by an earlier case would join
  // the same visitor "v" and change the gaps.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    SessionDatabase db(dir.path());
    std::vector<Visit> visits;
    for (size_t i = 0; i < c.times.size(); i++)
      visits.push_back({"v", at(c.times[i]), "/p" + std::to_string(i)});
    db.add(visits);
    auto info = db.sessions();
    // A fatal check, since the next line dereferences the pointer.
    ASSERT_TRUE(info);
    EXPECT_EQ(db.describe(*info), c.expected);
  }
}

// The four visitors have 1, 2, 2 and 7 sessions, chosen so that the mean (12 / 4 = 3) and the
// median (the middle values 2 and 2) differ and cannot be mistaken for each other. Repeat visitors
// are the two-time and the more-time visitors together, 2 + 1 = 3.
TEST(SessionInformation, VisitorCountsOfFourVisitors) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  std::vector<Visit> visits;
  // Sessions start 2000 seconds apart, more than the time-out of 1800 even after the second hit at
  // 10 seconds. Each session thus has two hits and lasts 10 seconds, giving 24 hits and 120
  // seconds over 12 sessions.
  int sessions_of[] = {1, 2, 2, 7};
  for (int v = 0; v < 4; v++)
    for (int s = 0; s < sessions_of[v]; s++)
      for (int hit = 0; hit < 2; hit++)
        visits.push_back({"visitor" + std::to_string(v), at(s * 2000 + hit * 10), "/a"});
  db.add(visits);
  auto info = db.sessions();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->sessions.size(), 12u);
  EXPECT_EQ(info->unique_visitors, 4u);
  EXPECT_EQ(info->one_time_visitors, 1u);
  EXPECT_EQ(info->two_time_visitors, 2u);
  EXPECT_EQ(info->more_time_visitors, 1u);
  EXPECT_EQ(info->repeat_visitors, 3u);
  EXPECT_DOUBLE_EQ(info->average_visits, 3);
  EXPECT_DOUBLE_EQ(info->median_visits, 2);
  EXPECT_DOUBLE_EQ(info->total_hits, 24);
  EXPECT_DOUBLE_EQ(info->total_duration, 120);
}

// One valid visit is surrounded by raw records whose visitor or page number is 0, 1 or beyond the
// known items. If one of them were accepted, an extra page or visitor would show in the
// description.
TEST(SessionInformation, RecordsNoVisitOfTheDatabaseAreIgnored) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  db.add({{"v", at(0), "/a"}});
  // The item numbers can be asked for only after add has put the visitor and the page into the
  // database; the raw records below are built from them.
  int visitor = db.visitor_item("v"), page = db.page_item("/a");
  // Ten seconds after the valid hit, the rejected records would fit into its session by time, so
  // only their item numbers can keep them out.
  int32_t time = SessionDatabase::seconds(at(10));
  db.add_raw(at(10), time, 0, page);
  db.add_raw(at(10), time, 1, page);
  db.add_raw(at(10), time, visitor + 100, page);
  db.add_raw(at(10), time, visitor, 0);
  db.add_raw(at(10), time, visitor, 1);
  db.add_raw(at(10), time, visitor, page + 100);
  // A time of 0 is no previous hit: the next hit is not cut off by the gap
  // (and the session is kept however long it seems).
  db.add_raw(at(10), 0, visitor, page);
  // The hit at time 0 and the one in 2024 lie about 1.7 billion seconds apart. With the usual
  // limit of 7200 the joined session would be dropped as too long; INT_MAX, about 2.1 billion,
  // lets it through so that the missing gap cut can be seen.
  db.config.max_session_duration = INT_MAX;
  auto info = db.sessions();
  ASSERT_TRUE(info);
  EXPECT_EQ(db.describe(*info), std::vector<std::string>({"v: /a /a"}));
}

// The stored file is replaced by one holding just the first 18 uncompressed bytes of its records.
// The build must still succeed and return the visit those bytes hold, /a, without /b and without
// an error.
TEST(SessionInformation, ADamagedFileCountsUpToItsDamage) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  db.add({{"v", at(0), "/a"}, {"v", at(5), "/b"}});
  std::string path;
  // The loop keeps the last path listed, and a directory iterator lists in no fixed order, so the
  // test depends on the folder holding a single file. Both visits therefore share one date.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/RawSessionData"))
    path = entry.path();
  // A gzip member cut short: the first record survives, the rest is lost.
  std::string whole = read_whole_file(path);
  // The shortened copy goes to a second name because the original is still to be read; the rename
  // afterwards puts it in the original's place.
  gzFile out = gzopen((path + ".tmp").c_str(), "wb");
  std::string records(18, '\0');
  gzFile in = gzopen(path.c_str(), "rb");
  // Stops here if the file is shorter than 18 bytes, because the test would otherwise write zero
  // bytes from the prepared string as if they were a record.
  ASSERT_EQ(gzread(in, records.data(), 18), 18);
  gzclose(in);
  gzwrite(out, records.data(), 18);
  // Closing writes out what zlib still buffers, so it has to come before the rename and the read
  // by sessions.
  gzclose(out);
  std::filesystem::rename(path + ".tmp", path);
  auto info = db.sessions();
  ASSERT_TRUE(info);
  EXPECT_EQ(db.describe(*info), std::vector<std::string>({"v: /a"}));
}

// Times past 32-bit seconds (2038 for a signed reader, 2106 for an unsigned
// one) keep their exact second through the year 9999, and records of both
// forms, short ones as databases of the earlier layout hold, read together.
TEST(SessionInformation, TimesPast32BitSecondsAreExactThroughTheYear9999) {
  struct Case {
    const char* label;
    const char* first;
    const char* second;  // 20 minutes later: one session of two hits
  } cases[] = {
      {"2038, past signed 32-bit seconds", "19/Jan/2038 03:10:00", "19/Jan/2038 03:30:00"},
      {"2106, at the end of unsigned 32-bit seconds", "07/Feb/2106 06:20:00",
       "07/Feb/2106 06:40:00"},
      {"the last day of 9999", "31/Dec/9999 23:00:00", "31/Dec/9999 23:20:00"},
  };
  // In the first two cases the pair of hits straddles the limit itself: signed 32-bit seconds end
  // at 03:14:07 on 19 January 2038 and unsigned ones at 06:28:15 on 7 February 2106. A time that
  // wrapped would move one hit far from the other and break up the session.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    SessionDatabase db(dir.path());
    db.add({{"old", "01/Sep/2024 10:00:00", "/a"}});  // a short record of the earlier layout
    // Asking for the items here gives "v" and the pages their numbers before any hit on them is
    // written, since add_written takes numbers and not texts.
    int visitor = db.levels(test_database::VISITOR, "v").front();
    int a = db.levels(test_database::PAGE, "/a").front();
    int b = db.levels(test_database::PAGE, "/b").front();
    int64_t first = date_text_to_time(test_context(), c.first);
    int64_t second = date_text_to_time(test_context(), c.second);
    // Checks the conversion of the two texts first, so that a later failure points to storing or
    // reading the times and not to parsing them.
    ASSERT_EQ(second - first, 1200);
    // Two hits as the import writes them, and a third an hour later: a
    // session of its own.
    db.add_written(c.first, uint64_t(first), visitor, a);
    // All three hits are written under the date text of the first, while the 64-bit seconds carry
    // the real time. In the 9999 case the third hit's seconds even fall past midnight.
    db.add_written(c.first, uint64_t(second), visitor, b);
    db.add_written(c.first, uint64_t(second + 3600), visitor, b);
    auto info = db.sessions();
    ASSERT_TRUE(info);
    EXPECT_EQ(db.describe(*info), std::vector<std::string>({"old: /a", "v: /a /b", "v: /b"}));
    ASSERT_EQ(info->hits.size(), 4u);
    std::vector<int64_t> times;
    // The hits are sorted by time here because the test does not rely on their order in the
    // information. Afterwards index 0 is the hit of 2024, 1 is first, 2 is second and 3 is the hit
    // an hour later.
    for (const SessionHit& hit : info->hits) times.push_back(hit.time);
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times[1], first);
    EXPECT_EQ(times[3], second + 3600);
    EXPECT_EQ(info->earliest_time, date_text_to_time(test_context(), "01/Sep/2024 10:00:00"));
    EXPECT_EQ(info->latest_time, second + 3600);
    // Only the two-hit session has a length; the two sessions of a single hit add 0 to the 1200
    // seconds.
    EXPECT_DOUBLE_EQ(info->total_duration, 1200);
  }
}

// With no visit added the result is an empty information and not a null pointer. Average and
// median have no visitors to divide by and must come out as plain 0; a NaN would fail these
// comparisons.
TEST(SessionInformation, WithoutRawSessionDataEverythingIsZero) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  auto info = db.sessions();
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->sessions.empty());
  EXPECT_EQ(info->unique_visitors, 0u);
  EXPECT_EQ(info->average_visits, 0);
  EXPECT_EQ(info->median_visits, 0);
}

TEST(SessionInformation, APageFilterJudgesGapsOnTheRemainingHits) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  // /x fills the gaps between the hits on /a only when it counts.
  db.add({{"v", at(0), "/a"}, {"v", at(1500), "/x"}, {"v", at(3000), "/a"}});
  // With /x filtered out, the gaps of 1500 and 1500 seconds become one of 3000, above the time-out
  // of 1800, so the single session falls into two. The filter therefore has to act before the hits
  // are cut into sessions.
  db.page->set_field_limit_pattern(test_database::PAGE, "/a");
  auto info = db.sessions();
  ASSERT_TRUE(info);
  EXPECT_EQ(db.describe(*info), std::vector<std::string>({"v: /a", "v: /a"}));
}

// The pattern is the database's own text of the second day's date item, not the date as written in
// the log. A day lies between the visits, so they are separate sessions in any case, and the
// filter shows by the absence of /a.
TEST(SessionInformation, ADateFilterReadsOnlyItsDays) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  db.add({{"v", "01/Sep/2024 10:00:00", "/a"}, {"v", "02/Sep/2024 10:00:00", "/b"}});
  db.page->set_field_limit_pattern(test_database::DATE_TIME, db.text(test_database::DATE_TIME,
      db.levels(test_database::DATE_TIME, "02/Sep/2024 10:00:00").front()).c_str());
  auto info = db.sessions();
  ASSERT_TRUE(info);
  EXPECT_EQ(db.describe(*info), std::vector<std::string>({"v: /b"}));
}

// The stored information answers only the key it was made for: a filtered view
// never shows the unfiltered sessions, and the same key never reads again.
TEST(SessionInformation, TheStoredInformationIsKeyedByEveryFilter) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  db.add({{"alice", at(0), "/a"}, {"alice", at(10), "/b"}, {"bob", at(0), "/b"}});
  auto all = db.sessions();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->sessions.size(), 2u);
  // Compares the shared pointers, not the contents: the second call must hand out the same object.
  EXPECT_EQ(db.sessions(), all) << "same key: the stored information";

  db.config.session_information_filters = "visitorid:bob";
  auto bob = db.sessions();
  ASSERT_TRUE(bob);
  EXPECT_EQ(db.describe(*bob), std::vector<std::string>({"bob: /b"}));

  // A session filter selects whole sessions, unlike a page filter, which removes hits: alice's
  // session contains /a and therefore keeps its /b as well.
  db.config.session_information_filters = "contains:/a";
  EXPECT_EQ(db.describe(*db.sessions()), std::vector<std::string>({"alice: /a /b"}));
  EXPECT_EQ(db.sessions(false)->sessions.size(), 2u) << "the filters editor asks unfiltered";

  db.config.session_information_filters = "nofilters";
  // Alice's two hits are 10 seconds apart, so a time-out of 5 splits them; with bob's one session
  // that makes three.
  db.config.session_timeout = 5;
  EXPECT_EQ(db.sessions()->sessions.size(), 3u) << "the time-out is part of the key";

  // Nothing is read again while the key holds.
  std::filesystem::remove_all(dir.path() + "/RawSessionData");
  // With the files gone, a new read could not find three sessions, so the figure must come from
  // the stored information.
  EXPECT_EQ(db.sessions()->sessions.size(), 3u);
}

// A filter may name an item that is known but has no hits, which gives an empty result, or an item
// the database does not know, which is an error with a null result.
TEST(SessionInformation, SessionFilterNamingNoSessionsOrUnknownItems) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  db.add({{"alice", at(0), "/a"}});
  db.item(test_database::VISITOR, "carol");  // known, without any hit
  db.config.session_information_filters = "visitorid:carol";
  auto carol = db.sessions();
  ASSERT_TRUE(carol);
  EXPECT_TRUE(carol->sessions.empty());
  EXPECT_EQ(carol->unique_visitors, 0u);

  struct Case {
    const char* filter;
    const char* message;
  } unknown[] = {
      {"visitorid:dave", "Unknown visitor id specified in sessions filter: dave"},
      {"contains:/nowhere", "Unknown page specified in sessions filter: /nowhere"},
  };
  for (const Case& c : unknown) {
    db.config.session_information_filters = c.filter;
    // Looking up an unknown name must not create it. The page count is taken before the failing
    // call and compared afterwards.
    int pages = item_count(db.ctx(), test_database::PAGE);
    EXPECT_EQ(compute_sessions(db.ctx(), db.page.get(), true), nullptr);
    EXPECT_EQ(db.error(), c.message);
    EXPECT_EQ(item_count(db.ctx(), test_database::PAGE), pages) << "nothing added";
  }
}

TEST(SessionInformation, TheMemoryLimitStopsTheBuildAndTheNoticeFreesIt) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  // The second argument is the memory limit, here 100 bytes, far too little for 200 visits; the
  // notice quotes the figure below.
  db.add_single_visits(200, 100);
  auto partial = db.sessions();
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->complete);
  EXPECT_TRUE(session_memory_exceeded(db.ctx(), false));
  // The test lets go of its own reference first, because information that is still held keeps
  // counting as memory in use and the check for 0 below would fail.
  partial.reset();
  {
    session_test::CapturedPage page(db);
    // Passing true writes the notice and frees the stored information; passing false, as above and
    // below, only asks.
    EXPECT_TRUE(session_memory_exceeded(db.ctx(), true));
    EXPECT_NE(page.text().find("Session memory exceeded"), std::string::npos) << page.text();
    EXPECT_NE(page.text().find("100 bytes"), std::string::npos) << page.text();
  }
  EXPECT_EQ(session_memory_in_use(db.ctx()), 0u) << "the notice frees the information";
  EXPECT_FALSE(session_memory_exceeded(db.ctx(), false));

  db.globals.database_settings->maximum_session_memory_usage = 10e6;
  auto whole = db.sessions();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->complete);
  EXPECT_EQ(whole->sessions.size(), 200u);
  EXPECT_GT(session_memory_in_use(db.ctx()), 0u);
  // Both the caller's reference and the stored one have to go before the memory in use returns to
  // 0.
  whole.reset();
  free_session_information(db.ctx());
  EXPECT_EQ(session_memory_in_use(db.ctx()), 0u);
}

// When the memory runs out, the information says what a whole build needs:
// a limit of that many bytes lets the same build finish, whether it ran out
// while reading the files or while cutting the sessions, and whatever the
// shape of the visits; the notice names it as a limit one can type.
TEST(SessionInformation, TheNeededMemoryIsALimitThatSuffices) {
  // The first two cases have the same visits and differ only in the limit, so that the build runs
  // out at different stages. The others shift the weight to many sessions for each visitor, 3 * 20
  // * 2 = 120 hits, and to long sessions, 4 * 60 = 240 hits.
  const struct {
    const char* label;
    int visitors, sessions_each, hits_each;
    double limit;
  } cases[] = {
      {"many single visits, out while reading", 300, 1, 1, 200},
      {"many single visits, out while cutting", 300, 1, 1, 14000},
      {"few visitors of many sessions", 3, 20, 2, 500},
      {"long sessions", 4, 1, 60, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    SessionDatabase db(dir.path());
    std::vector<Visit> visits;
    // Sessions are 2000 seconds apart and thus separate, while hits 10 seconds apart stay
    // together: 60 of them span 590 seconds. The shift of v % 7 seconds keeps the visitors from
    // all sharing the same times.
    for (int v = 0; v < c.visitors; v++)
      for (int s = 0; s < c.sessions_each; s++)
        for (int h = 0; h < c.hits_each; h++)
          visits.push_back({"v" + std::to_string(v), at(s * 2000 + h * 10 + v % 7), "/p" + std::to_string(h % 5)});
    db.add(visits);
    db.globals.database_settings->maximum_session_memory_usage = c.limit;
    auto partial = db.sessions();
    ASSERT_TRUE(partial);
    ASSERT_FALSE(partial->complete);
    // Copied now, because partial is released before the figure is used as the new limit.
    uint64_t needed = partial->memory_needed;
    EXPECT_GT(double(needed), c.limit);
    EXPECT_EQ(session_memory_needed(db.ctx()), needed);
    {
      session_test::CapturedPage page(db);
      EXPECT_TRUE(session_memory_exceeded(db.ctx(), true));
      // The notice's figure is rounded up, never down, so that typing it is enough: 20000 bytes
      // give (20000 + 1023) / 1024 = 20, shown as "20k", which is 20480 bytes.
      std::string limit = needed >= 1024 * 1024 ? std::to_string((needed + 1048575) / 1048576) + "M"
                                                : std::to_string((needed + 1023) / 1024) + "k";
      EXPECT_NE(page.text().find("a limit of " + limit + " is enough"), std::string::npos) << page.text();
      EXPECT_NE(page.text().find("Maximum session memory usage"), std::string::npos) << page.text();
    }
    partial.reset();
    // The limit is set to exactly the number reported, without any reserve, so an estimate that is
    // one byte short would fail here.
    db.globals.database_settings->maximum_session_memory_usage = double(needed);
    auto whole = db.sessions();
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->complete);
    EXPECT_EQ(whole->sessions.size(), size_t(c.visitors * c.sessions_each));
  }
}

// Two requests of one profile at once, with different filters: each replaces
// the stored information the other may be reading. Run under TSan too.
TEST(SessionInformation, ConcurrentViewsOfOneProfile) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  std::vector<Visit> visits;
  for (int v = 0; v < 20; v++)
    for (int s = 0; s < 3; s++) visits.push_back({"v" + std::to_string(v), at(s * 2000 + v), "/p" + std::to_string(s)});
  db.add(visits);
  const char* filters[] = {"/p0", "/p1", "nofilters"};
  // Each of 20 visitors has three sessions of one hit, on /p0, /p1 and /p2. A filter on one page
  // leaves 20 sessions and no filter leaves all 60, so an answer taken from the wrong view shows
  // in the count.
  const size_t expected[] = {20, 20, 60};
  std::vector<std::thread> threads;
  // The threads only count their mismatches, and the total is checked once after they have joined.
  std::atomic<int> wrong{0};
  int rounds = workload(200, 40, 20);
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      // Each thread has its own context but shares the globals and the configuration, and with
      // them the stored information the threads compete for.
      thread_struct ctx(&db.globals, &db.config);
      for (int round = 0; round < rounds; round++) {
        // The choice rotates with thread and round: in round 0 threads 0 to 3 take 0, 1, 2 and 0.
        // Choice 2 sets no pattern at all, so its text in the list is never used as one.
        int which = (t + round) % 3;
        PageDescriptor page(&ctx);
        if (which < 2) page.set_field_limit_pattern(test_database::PAGE, filters[which]);
        std::vector<ReportRow> rows;
        RowTotals totals;
        generate_entry_exit_pages(&ctx, &page, rows, totals, true);
        if (ctx.error_pending || size_t(totals.visitors) != expected[which]) wrong++;
        // Clears the error so that one failed round is not counted again in the next ones.
        reset_error_state(&ctx);
        temp_string_reset(&ctx);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  free_session_information(db.ctx());
  EXPECT_EQ(session_memory_in_use(db.ctx()), 0u);
}

// std::sort needs a strict weak order and has undefined behaviour without one, so the rules are
// checked over every triple of the texts. The list holds the awkward cases: the empty text, texts
// differing only in case, "_", which lies between upper and lower case letters in ASCII, and UTF-8
// bytes above 127, which are negative where char is signed.
TEST(SessionInformation, TextOrderIgnoringCaseIsAStrictWeakOrder) {
  std::vector<std::string> texts = {"", "a", "A", "ab", "AB", "Ab", "abc", "b", "B", "/index.html",
                                    "/Index.html", "/index", "\xc3\xa9t\xc3\xa9", "_", "Z", "z"};
  for (const std::string& a : texts) {
    EXPECT_FALSE(text_less_ignoring_case(a, a)) << a;
    for (const std::string& b : texts) {
      if (text_less_ignoring_case(a, b)) {
        EXPECT_FALSE(text_less_ignoring_case(b, a)) << a << " " << b;
      }
      for (const std::string& c : texts) {
        if (text_less_ignoring_case(a, b) && text_less_ignoring_case(b, c)) {
          EXPECT_TRUE(text_less_ignoring_case(a, c)) << a << " " << b << " " << c;
        }
        // Two texts are equivalent when neither comes before the other, as with "a" and "A". This
        // relation must be transitive too, or the sort could not group such texts.
        bool ab = !text_less_ignoring_case(a, b) && !text_less_ignoring_case(b, a);
        bool bc = !text_less_ignoring_case(b, c) && !text_less_ignoring_case(c, b);
        bool ac = !text_less_ignoring_case(a, c) && !text_less_ignoring_case(c, a);
        if (ab && bc) {
          EXPECT_TRUE(ac) << "equivalence is transitive: " << a << " " << b << " " << c;
        }
      }
    }
  }
  // A text that begins another comes first.
  EXPECT_TRUE(text_less_ignoring_case("/index", "/INDEX.html"));
  EXPECT_FALSE(text_less_ignoring_case("/INDEX.html", "/index"));
  std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
    return text_less_ignoring_case(a, b);
  });
  // Equivalent texts may end up in any order among themselves, so the result is checked with
  // is_sorted and not against a fixed list.
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
    return text_less_ignoring_case(a, b);
  }));
}

}  // namespace
