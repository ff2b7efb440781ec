// Sessions of a generated log whose sessions are known: the real binary builds
// the database of the example profile combined-sessions from the log of
// scripts/make_session_log.py, and a report view of it, run by the dispatcher
// in this process, shows the session views. Their figures must equal the
// generator's own and, for entry and exit pages, a computation of the
// sessions from the log's lines made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "config/language_module.h"
#include "core/page_buffer.h"
#include "core/process_record.h"
#include "database/field_roles.h"
#include "database/itemnums.h"
#include "engine/default_options_run.h"
#include "engine/do_commands.h"
#include "engine/seam_registry.h"
#include "database/page_descriptor.h"
#include "reports/session_views.h"
#include "web/response_record.h"
#include "stdout_capture.h"

namespace {

constexpr int kTimeout = 1800, kMaxDuration = 7200;

using PageCounts = std::map<std::string, int>;

// The database's name of a page of the log: a folder's default page is its
// path with "{default}" added.
std::string page_item(const std::string& page) { return page.ends_with("/") ? page + "{default}" : page; }

// What the session views showed.
struct SessionFigures {
  std::string summary;
  PageCounts entry, exit;
  int entry_total = 0, exit_total = 0;
  std::string error;
};

PageCounts page_rows(thread_struct* ctx, PageDescriptor* page, bool entry, int& total) {
  std::vector<ReportRow> rows;
  RowTotals totals;
  generate_entry_exit_pages(ctx, page, rows, totals, entry);
  PageCounts counts;
  int field = field_roles_of(ctx)->entry_field_indices[page_database_field];
  for (const ReportRow& row : rows) counts[get_item_text(ctx, field, row.item)] = row.counts.visitors;
  total = totals.visitors;
  return counts;
}

// Runs the dispatcher on the profile with the extra words, as a report run
// that reads the profile and connects its database, then the session views
// on what it loaded.
SessionFigures view_figures(DefaultOptionsRun& unit, std::vector<std::string> words) {
  thread_struct* ctx = unit.ctx();
  SessionFigures found;
  words.insert(words.begin(), {"-rfcf", "combined-sessions", "-cm", "vs"});
  unit.set_words(words);
  StdoutCapture output;
  run_dispatcher(ctx);
  output.finish();
  if (ctx->error_pending) {
    found.error = take_message(ctx);
    return found;
  }
  set_entry_name_variable(ctx);  // as a report page does
  PageDescriptor page(ctx);
  PageBuffer summary(ctx, 1000);
  response_record(ctx).capture_buffer = &summary;
  generate_sessions_summary(ctx, &page);
  response_record(ctx).capture_buffer = nullptr;
  found.summary = summary.text();
  if (!ctx->error_pending) found.entry = page_rows(ctx, &page, true, found.entry_total);
  if (!ctx->error_pending) found.exit = page_rows(ctx, &page, false, found.exit_total);
  if (ctx->error_pending) found.error = take_message(ctx);
  return found;
}

// The entry and exit pages of the log's sessions: page views (no image, style
// sheet ... ) of each host in time order, cut after kTimeout seconds idle,
// sessions longer than kMaxDuration left out.
void sessions_of_log(const std::string& path, PageCounts& entry, PageCounts& exit) {
  static const std::regex line_form(R"(^(\S+) \S+ \S+ \[(\d\d)/\w+/\d+:(\d\d):(\d\d):(\d\d) [^\]]*\] "GET (\S+) )");
  std::map<std::string, std::vector<std::pair<long, std::string>>> views;
  std::ifstream log(path);
  for (std::string line; std::getline(log, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, line_form)) continue;
    std::string page = m[6];
    bool asset = false;
    for (const char* ending : {".jpeg", ".jpg", ".gif", ".png", ".css", ".swf", ".pdf", ".js", ".class"})
      asset |= page.ends_with(ending);
    if (asset) continue;
    // The log's days are of one month.
    long seconds = std::stol(m[2]) * 86400 + std::stol(m[3]) * 3600 + std::stol(m[4]) * 60 + std::stol(m[5]);
    views[m[1]].push_back({seconds, page_item(page)});
  }
  for (auto& [host, list] : views) {
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t start = 0;
    for (size_t i = 1; i <= list.size(); i++) {
      if (i < list.size() && list[i].first - list[i - 1].first <= kTimeout) continue;
      if (list[i - 1].first - list[start].first <= kMaxDuration) {
        entry[list[start].second]++;
        exit[list[i - 1].second]++;
      }
      start = i;
    }
  }
}

long json_number(const std::string& json, const std::string& name) {
  std::smatch m;
  std::regex form("\"" + name + "\": (\\d+)");
  return std::regex_search(json, m, form) ? std::stol(m[1]) : -1;
}

PageCounts json_pages(const std::string& json, const std::string& name) {
  PageCounts counts;
  size_t start = json.find("\"" + name + "\": {");
  std::string block = json.substr(start, json.find('}', start) - start);
  static const std::regex entry_form("\"(/[^\"]*)\": (\\d+)");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), entry_form); it != std::sregex_iterator(); ++it)
    counts[page_item((*it)[1])] = std::stoi((*it)[2]);
  return counts;
}

// The figures as text for the parent: the error, the entry and exit counts
// ("entry page count" lines), then the summary.
std::string serialize(const SessionFigures& found) {
  std::string out = "error " + found.error + "\n";
  for (const auto& [name, counts] : {std::pair{"entry", &found.entry}, std::pair{"exit", &found.exit}})
    for (const auto& [page, count] : *counts) out += std::string(name) + " " + page + " " + std::to_string(count) + "\n";
  out += "totals " + std::to_string(found.entry_total) + " " + std::to_string(found.exit_total) + "\n";
  return out + "summary\n" + found.summary;
}

SessionFigures parse(const std::string& text) {
  SessionFigures found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, page;
    words >> kind;
    if (kind == "error") {
      found.error = line.substr(std::min(line.size(), size_t(6)));
    } else if (kind == "entry" || kind == "exit") {
      int count = 0;
      words >> page >> count;
      (kind == "entry" ? found.entry : found.exit)[page] = count;
    } else if (kind == "totals") {
      words >> found.entry_total >> found.exit_total;
    } else if (kind == "summary") {
      found.summary = text.substr(text.find("summary\n") + 8);
      break;
    }
  }
  return found;
}

// A row of the summary as the overview writes its rows: label and value in
// the profile's label and value fonts (the defaults).
std::string summary_row(const std::string& label, const std::string& value) {
  const std::string font = "<font color=#000000 size=-1 face=\"Verdana,Arial,Helvetica,Geneva,SunSans-Regular,Swiss\">";
  return "<tr><td>\n" + font + "<b>" + label + ":</b></font></td>\n<td>\n" + font + value + "</font>";
}

// The short duration form: days when there are any, then HH:MM:SS.
std::string short_duration(long seconds) {
  char time[16];
  snprintf(time, sizeof time, "%02ld:%02ld:%02ld", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
  long days = seconds / 86400;
  return (days ? std::to_string(days) + " days, " : std::string()) + time;
}

TEST(SessionLog, TheViewsShowTheKnownSessions) {
  ScratchDir run;
  prepare_run_folder(run.path(), "combined-sessions");
  std::string log = run.file("sessions.log"), truth_file = run.file("sessions.json");
  std::string generate = "python3 " BRINDLE_SOURCE_DIR "/scripts/make_session_log.py --visitors 300 -o '" + log +
                         "' --truth '" + truth_file + "'";
  ASSERT_EQ(system(generate.c_str()), 0);
  BrindleRun build = run_brindle(run.path(), {"-rfcf", "combined-sessions", "-lsu", log, "-cm", "cd", "-v", "0"});
  ASSERT_EQ(build.status, 0) << build.output;

  // The views run in a child: the engine's start-up tables it installs are
  // process-wide. First with a tiny session memory, then as the profile is.
  std::string figures_file = run.file("figures");
  int status = run_in_child([&] {
    DefaultOptionsRun unit;
    install_seams();
    set_log_analysis_info_dir(sstring((run.path() + "/LogAnalysisInfo/").c_str()));
    // 1 kB (a plain number counts kilobytes).
    SessionFigures tiny = view_figures(unit, {"-msmu", "1"});
    write_whole_file(figures_file + ".tiny", serialize(tiny));
    write_whole_file(figures_file, serialize(view_figures(unit, {"-msmu", "10M"})));
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  SessionFigures tiny = parse(read_whole_file(figures_file + ".tiny"));
  EXPECT_EQ(tiny.error, "");
  EXPECT_NE(tiny.summary.find("Session memory exceeded"), std::string::npos) << tiny.summary;
  EXPECT_EQ(tiny.summary.find("Total sessions"), std::string::npos) << tiny.summary;
  EXPECT_TRUE(tiny.entry.empty());
  SessionFigures seen = parse(read_whole_file(figures_file));
  ASSERT_EQ(seen.error, "");

  std::string truth = read_whole_file(truth_file);
  long sessions = json_number(truth, "sessions"), views = json_number(truth, "page_views_in_sessions");
  ASSERT_GT(sessions, 100);
  char per_session[32];
  snprintf(per_session, sizeof per_session, "%.2f", double(views) / double(sessions));
  for (const std::string& row :
       {summary_row("Total unique hosts", std::to_string(json_number(truth, "visitors"))),
        summary_row("Total sessions", std::to_string(sessions)),
        summary_row("Repeat visitors", std::to_string(json_number(truth, "repeat_visitors"))),
        summary_row("One-time visitors", std::to_string(json_number(truth, "one_time_visitors"))),
        summary_row("Average hits per session", per_session),
        summary_row("Sum of all session durations", short_duration(json_number(truth, "total_duration")))})
    EXPECT_NE(seen.summary.find(row), std::string::npos) << row << "\nin\n" << seen.summary;

  PageCounts entry, exit;
  sessions_of_log(log, entry, exit);
  EXPECT_EQ(seen.entry, entry);
  EXPECT_EQ(seen.exit, exit);
  EXPECT_EQ(seen.entry, json_pages(truth, "entry_pages"));
  EXPECT_EQ(seen.exit, json_pages(truth, "exit_pages"));
  EXPECT_EQ(seen.entry_total, sessions);
  EXPECT_EQ(seen.exit_total, sessions);
}

// A run folder of the example profile combined-sessions, with profile_lines
// added, whose database holds log_text; page(view) is the view's page as the
// real program writes it.
struct SessionRun {
  ScratchDir run;
  SessionRun(const std::string& log_text, const std::string& profile_lines = "") {
    prepare_run_folder(run.path(), "combined-sessions");
    std::ofstream(run.path() + "/LogAnalysisInfo/Configs/combined-sessions", std::ios::app) << profile_lines;
    std::string log = run.file("access.log");
    write_whole_file(log, log_text);
    BrindleRun build = run_brindle(run.path(), {"-rfcf", "combined-sessions", "-lsu", log, "-cm", "cd"});
    EXPECT_EQ(build.status, 0) << build.output;
  }
  std::string page(const char* view) {
    BrindleRun shown = run_brindle(run.path(), {"-rfcf", "combined-sessions", "-cm", "export_view_table", "-asv", view});
    EXPECT_EQ(shown.status, 0) << shown.output;
    return shown.output;
  }
};

// The summary is a table of figures like the overview: the same days covered
// (a last day of images only, which no session holds, counts on both), its
// rows in the profile's label and value fonts and its notes in the notes font.
TEST(SessionLog, TheSummaryCountsDaysAndUsesFontsAsTheOverviewDoes) {
  SessionRun run("10.0.0.1 - - [01/Sep/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 100 \"-\" \"UA\"\n"
                 "10.0.0.1 - - [01/Sep/2024:10:01:00 +0000] \"GET /b.html HTTP/1.1\" 200 100 \"-\" \"UA\"\n"
                 "10.0.0.2 - - [03/Sep/2024:10:00:00 +0000] \"GET /logo.jpg HTTP/1.1\" 200 100 \"-\" \"UA\"\n",
                 "\nstatistics_font \"label\" \"\" 0 false false \"aa0001\"\n"
                 "statistics_font \"value\" \"\" 0 false false \"aa0002\"\n"
                 "statistics_font \"notes\" \"\" 0 false false \"aa0003\"\n");
  auto row = [](const std::string& label, const std::string& value) {
    return "<tr><td>\n<font color=#aa0001 size=+0>" + label + ":</font></td>\n<td>\n<font color=#aa0002 size=+0>" +
           value + "</font>";
  };
  std::string overview = run.page("Overview"), summary = run.page("Sessions (summary)");
  EXPECT_NE(overview.find(row("Total days covered", "3")), std::string::npos) << overview;
  for (const std::string& shown : {row("Total days covered", "3"), row("Total sessions", "1"),
                                   row("Average sessions per day", "0"),
                                   std::string("<font color=#aa0003 size=+0>Sessions time out after 30 minutes")})
    EXPECT_NE(summary.find(shown), std::string::npos) << shown << "\nin\n" << summary;
}

// Visits past 32-bit seconds keep their times from the log to the session
// pages: the summary counts the days between the first and the last visit,
// and a session of 9999 lasts its ten minutes.
TEST(SessionLog, VisitsFrom2038ThroughTheYear9999KeepTheirTimes) {
  SessionRun run("1.2.3.4 - - [10/Oct/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 100 \"-\" \"UA\"\n"
                 "1.2.3.4 - - [10/Oct/2040:10:00:00 +0000] \"GET /b.html HTTP/1.1\" 200 100 \"-\" \"UA\"\n"
                 "1.2.3.4 - - [31/Dec/9999:23:00:00 +0000] \"GET /c.html HTTP/1.1\" 200 100 \"-\" \"UA\"\n"
                 "1.2.3.4 - - [31/Dec/9999:23:10:00 +0000] \"GET /d.html HTTP/1.1\" 200 100 \"-\" \"UA\"\n");
  auto page_text = [&](const char* view) {
    std::string text = std::regex_replace(run.page(view), std::regex("<[^>]*>|&nbsp;"), " ");
    return std::regex_replace(text, std::regex("\\s+"), " ");
  };
  // 10 October 2024 to 31 December 9999, both counted.
  std::string summary = page_text("Sessions (summary)");
  EXPECT_NE(summary.find("Total days covered: 2912891 "), std::string::npos) << summary;
  std::string sessions = page_text("Sessions");
  EXPECT_NE(sessions.find(" 00:10:00 2 "), std::string::npos) << sessions;
}

}  // namespace
