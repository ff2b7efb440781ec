// The session views: the summary's figures, the rows of the entry and exit
// pages, time per page and the list of sessions, and the paths tree.
#include "core/globals_struct.h"
#include "reports/session_views.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "session_database.h"
#include "web/request_record.h"

namespace {

using session_test::CapturedPage;
using session_test::SessionDatabase;
using session_test::Visit;

// Turns seconds after 10:00:00 into a log date on 1 September 2024; at(4000) gives 11:06:40.
std::string at(int seconds) {
  char text[32];
  snprintf(text, sizeof text, "01/Sep/2024 %02d:%02d:%02d", 10 + seconds / 3600, seconds / 60 % 60,
           seconds % 60);
  return text;
}

// One visitor's session per page list, each an hour after the last; hits 10
// seconds apart.
std::vector<Visit> sessions_of(const std::vector<std::vector<std::string>>& paths) {
  std::vector<Visit> visits;
  // The sessions alternate between v0 and v1, so two sessions of the same visitor start two hours
  // apart, well beyond the time-out. Each page list stays a session of its own.
  for (size_t s = 0; s < paths.size(); s++)
    for (size_t h = 0; h < paths[s].size(); h++)
      visits.push_back({"v" + std::to_string(s % 2), at(int(s) * 3600 + int(h) * 10), paths[s][h]});
  return visits;
}

// "page=count" of each row, in row order.
std::vector<std::string> row_texts(SessionDatabase& db, const std::vector<ReportRow>& rows, int RowTotals::*count) {
  // The caller picks the figure by a pointer to member, such as &RowTotals::visitors, so the same
  // helper can check any int count of the rows. The row order is kept and thus tested as well.
  std::vector<std::string> out;
  for (const ReportRow& row : rows)
    out.push_back(db.text(test_database::PAGE, row.item) + "=" + std::to_string(row.counts.*count));
  return out;
}

// The paths are /a /b /c, /a /c, /b and /c /a. Their first pages give /a twice and /b and /c once;
// their last pages give /c twice and /a and /b once. The session of /b alone counts as both entry
// and exit, and both totals equal the 4 sessions. The larger count comes first in the rows.
TEST(SessionViews, EntryAndExitPagesCountSessions) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  db.add(sessions_of({{"/a", "/b", "/c"}, {"/a", "/c"}, {"/b"}, {"/c", "/a"}}));
  std::vector<ReportRow> rows;
  RowTotals totals;
  generate_entry_exit_pages(db.ctx(), db.page.get(), rows, totals, true);
  EXPECT_EQ(db.error(), "");
  EXPECT_EQ(row_texts(db, rows, &RowTotals::visitors), std::vector<std::string>({"/a=2", "/b=1", "/c=1"}));
  EXPECT_EQ(totals.visitors, 4);
  // Rows and totals are emptied between the calls, so the exit figures cannot contain anything of
  // the entry figures.
  rows.clear();
  totals = RowTotals();
  generate_entry_exit_pages(db.ctx(), db.page.get(), rows, totals, false);
  EXPECT_EQ(row_texts(db, rows, &RowTotals::visitors), std::vector<std::string>({"/c=2", "/a=1", "/b=1"}));
  EXPECT_EQ(totals.visitors, 4);
}

// The time on a page is the gap to the next hit of the same session, so the last page has none and
// /c gets no row, nor does the session of w with its single hit. In these rows visitors holds the
// number of timed views, bytes the summed seconds and hits the mean.
TEST(SessionViews, TimePerPageAveragesEveryTimedView) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  // /a is followed after 10 and 11 seconds, /b once after 25; /c is always last.
  db.add({{"v", at(0), "/a"}, {"v", at(10), "/b"}, {"v", at(35), "/a"}, {"v", at(46), "/c"},
          {"w", at(0), "/c"}});
  std::vector<ReportRow> rows;
  RowTotals totals;
  generate_time_per_page(db.ctx(), db.page.get(), rows, totals);
  EXPECT_EQ(db.error(), "");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(row_texts(db, rows, &RowTotals::visitors), std::vector<std::string>({"/a=2", "/b=1"}));
  EXPECT_EQ(rows[0].counts.bytes, 21);
  EXPECT_EQ(rows[0].counts.hits, 10u) << "the mean of 10 and 11 seconds, truncated";
  EXPECT_EQ(rows[1].counts.bytes, 25);
  EXPECT_EQ(rows[1].counts.hits, 25u) << "a page timed once averages its one time";
  EXPECT_EQ(totals.visitors, 3);
  EXPECT_EQ(totals.bytes, 46);
  // The overall mean comes from the sums, 46 / 3 = 15 after truncation, and not from the page
  // means 10 and 25, which would give 17.
  EXPECT_EQ(totals.hits, 15u) << "46 seconds over 3 timed views";
}

// Bob's hits at 30 and 4000 seconds are 3970 apart, more than the time-out, so he has two
// sessions. The list is grouped by visitor and not ordered by time: bob's second session comes
// before alice's, although hers began earlier. Numbering starts at 0, and a session of one hit
// lasts 0 seconds.
TEST(SessionViews, TheListOfSessions) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  db.add({{"bob", at(0), "/a"}, {"bob", at(30), "/b"}, {"alice", at(5), "/a"}, {"bob", at(4000), "/a"}});
  std::vector<ReportRow> rows;
  RowTotals totals;
  generate_sessions_list(db.ctx(), db.page.get(), rows, totals);
  EXPECT_EQ(db.error(), "");
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> seen;
  for (const ReportRow& row : rows)
    seen.push_back(std::string(row.counts.text) + " " + db.text(test_database::VISITOR, row.counts.visitor_item) +
                   " " + std::to_string(row.counts.hits) + " " + std::to_string(row.counts.duration));
  EXPECT_EQ(seen, std::vector<std::string>({"Session#0 bob 2 30", "Session#1 bob 1 0", "Session#2 alice 1 0"}));
  EXPECT_EQ(rows[0].counts.start_time, SessionDatabase::seconds(at(0)));
  EXPECT_EQ(rows[0].counts.end_time, SessionDatabase::seconds(at(30)));
  // The totals are sums over the three sessions: 2 + 1 + 1 hits and 30 + 0 + 0 seconds.
  EXPECT_EQ(totals.hits, 4u);
  EXPECT_EQ(totals.page_views, 4u);
  EXPECT_EQ(totals.duration, 30);
}

// A row of the summary as the overview writes its rows: label and value in
// the profile's label and value fonts (the defaults).
std::string summary_row(const std::string& label, const std::string& value) {
  const std::string font = "<font color=#000000 size=-1 face=\"Verdana,Arial,Helvetica,Geneva,SunSans-Regular,Swiss\">";
  // The text ends with the closing font tag, so a value has to match completely: a search for "2"
  // does not succeed on a row that shows "20".
  return "<tr><td>\n" + font + "<b>" + label + ":</b></font></td>\n<td>\n" + font + value + "</font>";
}

// Visitor v has sessions of 10 and 11 seconds and w one of 0, so there are 3 sessions, 5 hits and
// 21 seconds. That gives 5 / 3 = 1.67 hits per session and 21 / 3 = 7 seconds on average. The mean
// and the median of 2 and 1 visits are both 1.50. Three sessions over 2 days are 1.5, shown as the
// whole number 1.
TEST(SessionViews, TheSummaryShowsTheFigures) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  // Two sessions of 10 and 11 seconds over two days; one visitor twice.
  db.add({{"v", "01/Sep/2024 10:00:00", "/a"}, {"v", "01/Sep/2024 10:00:10", "/b"},
          {"v", "02/Sep/2024 10:00:00", "/a"}, {"v", "02/Sep/2024 10:00:11", "/b"}, {"w", "02/Sep/2024 10:00:00", "/a"}});
  // Created before the summary is generated, because it collects what the page writes from then
  // on.
  CapturedPage page(db);
  generate_sessions_summary(db.ctx(), db.page.get());
  EXPECT_EQ(db.error(), "");
  std::string html = page.text();
  for (const std::string& row : {summary_row("Total unique hosts", "2"), summary_row("Total sessions", "3"),
                                 summary_row("Total days covered", "2"),
                                 summary_row("Average sessions per day", "1"),
                                 summary_row("Repeat visitors", "1"), summary_row("Sessions by repeat visitors", "2"),
                                 summary_row("One-time visitors", "1"), summary_row("Two-time visitors", "1"),
                                 summary_row("Average visits per visitor", "1.50"),
                                 summary_row("Median visits per visitor", "1.50"),
                                 summary_row("Average hits per session", "1.67"),
                                 summary_row("Average session duration", "00:00:07"),
                                 summary_row("Sum of all session durations", "00:00:21")})
    EXPECT_NE(html.find(row), std::string::npos) << row << "\nin\n" << html;
  // The notes put the limits into words: a time-out of 1800 seconds reads as 30 minutes and a
  // longest duration of 7200 as 2 hours.
  EXPECT_NE(html.find("Sessions time out after 30 minutes"), std::string::npos) << html;
  EXPECT_NE(html.find("Sessions longer than 2 hours are ignored"), std::string::npos) << html;
}

// With no sessions every average would divide by zero. The visits per visitor fall back to 0.00,
// the duration to a dash, and the days covered are still shown as 1.
TEST(SessionViews, TheSummaryOfNoSessions) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  // Switching off the hit count must remove the row of average hits per session, which is what the
  // search for "per session" at the end checks.
  db.config.count_hits = 0;
  CapturedPage page(db);
  generate_sessions_summary(db.ctx(), db.page.get());
  EXPECT_EQ(db.error(), "");
  std::string html = page.text();
  for (const std::string& row : {summary_row("Total sessions", "0"), summary_row("Total days covered", "1"),
                                 summary_row("Average visits per visitor", "0.00"),
                                 summary_row("Average session duration", "-")})
    EXPECT_NE(html.find(row), std::string::npos) << row << "\nin\n" << html;
  EXPECT_EQ(html.find("per session"), std::string::npos) << "no hits line without count_hits";
}

// Without session fields in the database the view reports an error that names the view and tells
// the user to rebuild the database.
TEST(SessionViews, AProfileWithoutSessionFieldsIsToldSo) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  db.globals.field_roles->has_session_fields = 0;
  std::vector<ReportRow> rows;
  RowTotals totals;
  generate_time_per_page(db.ctx(), db.page.get(), rows, totals);
  std::string message = db.error();
  EXPECT_NE(message.find("\"Time spent on each page\""), std::string::npos) << message;
  EXPECT_NE(message.find("rebuild the database"), std::string::npos) << message;
}

// Over the memory limit the tables are empty and the notice shows; once the
// page's sessions ran out of memory on their own, its other session elements
// show the notice without reading the files again, and a larger limit reads
// them anew.
TEST(SessionViews, OverTheMemoryLimitTablesAreEmptyAndTheNoticeShows) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  // A limit of 64 bytes is far too small for 100 visits, so the first request already runs out.
  db.add_single_visits(100, 64);
  std::vector<ReportRow> rows;
  RowTotals totals;
  generate_entry_exit_pages(db.ctx(), db.page.get(), rows, totals, true);
  EXPECT_EQ(db.error(), "");
  // Running out of memory is not an error: the message stays empty, and empty rows together with
  // the notice tell the user.
  EXPECT_TRUE(rows.empty());
  {
    // The block ends this capture before the next one begins, so each notice is looked for only in
    // its own page text.
    CapturedPage page(db);
    EXPECT_TRUE(session_memory_exceeded(db.ctx(), true)) << "the table writer's notice";
    EXPECT_NE(page.text().find("Session memory exceeded"), std::string::npos);
  }
  // Read again, the folder would give no sessions and no notice.
  std::filesystem::remove_all(dir.path() + "/RawSessionData");
  {
    CapturedPage page(db);
    generate_sessions_summary(db.ctx(), db.page.get());
    EXPECT_NE(page.text().find("Session memory exceeded"), std::string::npos);
    EXPECT_EQ(page.text().find("Total sessions"), std::string::npos);
  }
  generate_time_per_page(db.ctx(), db.page.get(), rows, totals);
  EXPECT_TRUE(rows.empty());
  // Called with false, this only asks for the state and writes no notice.
  EXPECT_TRUE(session_memory_exceeded(db.ctx(), false));
  EXPECT_EQ(session_memory_in_use(db.ctx()), 0u) << "what ran out holds no hits";

  // The new limit makes the next request read the folder again. It has been removed by now, so the
  // summary shows its normal rows for no sessions; the notice disappearing and "Total sessions"
  // appearing prove the fresh read.
  db.globals.database_settings->maximum_session_memory_usage = 10e6;
  CapturedPage page(db);
  generate_sessions_summary(db.ctx(), db.page.get());
  EXPECT_EQ(db.error(), "");
  EXPECT_EQ(page.text().find("Session memory exceeded"), std::string::npos) << page.text();
  EXPECT_NE(page.text().find("Total sessions"), std::string::npos);
}

// Sessions that ran out only beside another request's sessions are built
// again once that memory is free.
TEST(SessionViews, AnotherRequestsMemoryDoesNotKeepTheNotice) {
  // One information is held as another request would hold it, while a second build under a
  // different key runs out beside it. The failure must not be remembered once the held memory is
  // released.
  ScratchDir dir;
  SessionDatabase db(dir.path());
  db.add_single_visits(300, 10e6);
  std::shared_ptr<const SessionInfo> held = db.sessions();
  ASSERT_TRUE(held && held->complete);
  // The size of one finished information is the unit for the limit below. With one unit held, 1.5
  // units remain, too little for a build at its peak; after the release all 2.5 are available.
  uint64_t one = session_memory_in_use(db.ctx());
  // Room for one build at its peak (the hits read and the sessions cut at
  // once), not beside the sessions held.
  db.globals.database_settings->maximum_session_memory_usage = double(one) * 2.5;
  // Each visitor has a single hit, so the time-out cannot change how the sessions are cut. It only
  // makes the key differ, and the build cannot reuse what is stored.
  db.config.session_timeout = 1000;  // another key, the same sessions
  std::vector<ReportRow> rows;
  RowTotals totals;
  generate_entry_exit_pages(db.ctx(), db.page.get(), rows, totals, true);
  EXPECT_TRUE(rows.empty());
  {
    CapturedPage page(db);
    EXPECT_TRUE(session_memory_exceeded(db.ctx(), true));
  }
  // Releasing the last outside reference returns its memory. The same call with the same key and
  // limit then has to succeed, which it could not do if the earlier failure were still the answer.
  held.reset();
  generate_entry_exit_pages(db.ctx(), db.page.get(), rows, totals, true);
  EXPECT_EQ(db.error(), "");
  EXPECT_FALSE(session_memory_exceeded(db.ctx(), false));
  // All 300 visits are on one page, so there is a single entry row that counts every session.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].counts.visitors, 300);
}

// The paths tree of: /a /b (twice), /a, /b /a, and 17 one-hit sessions of
// pages /q0 ... /q16.
class SessionPaths : public ::testing::Test {
 protected:
  // Four sessions on /a and /b and 16 of a single page each make 20 in all. At the root that gives
  // 18 entry pages: /a with 3 sessions, /b with 1 and the 16 others with 1 each. The shares and
  // line counts in the tests below follow from these numbers.
  SessionPaths() : db(dir.path()) {
    std::vector<std::vector<std::string>> paths = {{"/a", "/b"}, {"/a", "/b"}, {"/a"}, {"/b", "/a"}};
    for (int i = 0; i < 16; i++) paths.push_back({"/q" + std::to_string(i)});
    db.add(sessions_of(paths));
  }
  // The default of 30 rows is more than the 18 entries of the root level, so the unexpanded tree
  // is shown whole.
  std::string tree(int rows = 30) {
    CapturedPage page(db);
    write_session_paths(db.ctx(), db.page.get(), rows);
    EXPECT_EQ(db.error(), "");
    return page.text();
  }
  int item(const char* page) { return db.page_item(page); }

  // The folder is declared before the database because members are constructed in this order and
  // db needs its path. Destruction runs the other way round, so the database goes before its
  // folder.
  ScratchDir dir;
  SessionDatabase db;
};

// Three of the 20 sessions enter at /a, which is 15.00%, and one at each other page, 5.00%, padded
// with a blank to the same width. With no expanded paths set, only entry pages may appear.
TEST_F(SessionPaths, TheRootLevelCountsEntriesAndShares) {
  std::string html = tree();
  EXPECT_NE(html.find("20 sessions entered the site"), std::string::npos) << html;
  EXPECT_NE(html.find("<font color=#808080>3&nbsp;</font>"), std::string::npos);
  EXPECT_NE(html.find("(15.00%)"), std::string::npos) << "3 of 20";
  EXPECT_NE(html.find("( 5.00%)"), std::string::npos) << "1 of 20, with a blank";
  EXPECT_NE(html.find("entered at </font>/a"), std::string::npos);
  EXPECT_EQ(html.find("then visited"), std::string::npos) << "nothing expanded";
  // Collapsed nodes link to their expansion, back to this node.
  std::string add = "addtoesp%3A%3B" + std::to_string(item("/a")) + "%3B#anchor";
  // The link carries the node's key in URL form, where %3A stands for a colon and %3B for a
  // semicolon: the item number of /a between two semicolons.
  EXPECT_NE(html.find(add), std::string::npos) << html;
}

TEST_F(SessionPaths, ExpandedNodesShowTheNextPagesAndTheExits) {
  // A key is the path of item numbers from the root, joined by hyphens and enclosed in semicolons.
  // With 7 for /a and 9 for /b, the node /a is ";7;" and the node /b below it is ";7-9;".
  std::string a = ";" + std::to_string(item("/a")) + ";";
  std::string ab = ";" + std::to_string(item("/a")) + "-" + std::to_string(item("/b")) + ";";
  // Backslashes in the stored value do not count.
  db.config.expanded_session_paths = (a + "\\" + ab).c_str();
  // The node toggled last is named by its key and receives the anchor, so the reloaded page can
  // return to it.
  request_record(db.ctx()).toggled_session_path = ab.c_str();
  std::string html = tree();
  EXPECT_NE(html.find("then visited </font>/b"), std::string::npos) << html;
  // Of the 3 sessions that enter at /a, 2 go on to /b and 1 leaves. Shares below the root refer to
  // the parent node, not to all 20 sessions.
  EXPECT_NE(html.find("(66.67%)"), std::string::npos) << "2 of the 3 sessions entering at /a";
  EXPECT_NE(html.find("then exited the site"), std::string::npos);
  EXPECT_NE(html.find("(100.00%)"), std::string::npos) << "both /a /b sessions end there";
  EXPECT_NE(html.find("removefromesp%3A%3B" + std::to_string(item("/a")) + "%3B"), std::string::npos);
  EXPECT_NE(html.find(" id=\"anchor\""), std::string::npos) << "the toggled node is the anchor";
}

// With 7 for /a and 9 for /b the stored value is ";7-9;;19;". It contains "9;" twice but never
// ";9;", the key of /b at the root, so that node must stay closed. If it opened, the session /b /a
// would show "then visited" /a.
TEST_F(SessionPaths, KeysMatchOnlyWholeKeys) {
  // Page /b's key under another page, and a key that merely ends in its number.
  db.config.expanded_session_paths =
      (";" + std::to_string(item("/a")) + "-" + std::to_string(item("/b")) + ";;1" + std::to_string(item("/b")) + ";")
          .c_str();
  std::string html = tree();
  EXPECT_EQ(html.find("then visited </font>/a"), std::string::npos) << "/b at the root is not expanded";
}

// The root has 18 entries, so a limit of 5 rows leaves 13 for the note. The branch that closes the
// tree line belongs to the last node alone, so it must be missing while lines are left out and
// present once all are shown.
TEST_F(SessionPaths, TheRowLimitLeavesAMoreLinesNote) {
  std::string html = tree(5);
  EXPECT_NE(html.find("(13 more lines...)"), std::string::npos) << html;
  EXPECT_EQ(html.find("rowspan=2 colspan=1"), std::string::npos) << "no node is the last one";
  html = tree(30);
  EXPECT_EQ(html.find("more lines"), std::string::npos);
  EXPECT_NE(html.find("rowspan=2 colspan=1"), std::string::npos) << "the last node closes the line";
}

// A page name can contain markup and the signs of variables. The angle brackets must be escaped,
// and {PRODUCT_NAME} and [x] must appear literally instead of being replaced.
TEST(SessionPathsLabels, PageTextsAreShownAsText) {
  ScratchDir dir;
  SessionDatabase db(dir.path());
  db.add({{"v", at(0), "/<b>{PRODUCT_NAME}[x]"}});
  CapturedPage page(db);
  generate_session_paths(db.ctx(), db.page.get());
  EXPECT_EQ(db.error(), "");
  EXPECT_NE(page.text().find("entered at </font>/&lt;b&gt;{PRODUCT_NAME}[x]"), std::string::npos) << page.text();
}

}  // namespace
