// The totals of get_hits end to end: a database is built by feeding synthetic
// entries through the database writer, its profile is written beside it, and
// the real binary prints the totals of the whole database and of filters on
// one and on two fields, against totals counted from the entries themselves;
// and the same for a database the engine imports from a combined log.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brindle_run.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "database/database_writer.h"
#include "import/database_feed.h"
#include "import/feed_profile.h"

namespace {

std::string run_brindle(const ScratchDir& dir, std::vector<std::string> args, int& status) {
  BrindleRun done = ::run_brindle(dir.path(), std::move(args));
  status = done.status;
  return done.output;
}

uint64_t size_of(const std::string& text) {
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

// The "hits:" and "bandwidth:" lines -gh t prints for the profile combined of
// dir, with the extra options and the filter (none when empty).
std::string shown_hits_and_bandwidth(const ScratchDir& dir, const std::string& filter,
                                     std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-rfcf", "combined", "-gh", "t"};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!filter.empty()) args.insert(args.end(), {"-f", filter});
  int status = 0;
  std::string output = run_brindle(dir, args, status);
  EXPECT_EQ(status, 0) << output;
  std::string found;
  std::istringstream shown(output);
  for (std::string line; std::getline(shown, line);)
    if (line.rfind("hits: ", 0) == 0 || line.rfind("bandwidth: ", 0) == 0) found += line + "\n";
  EXPECT_NE(found, "") << output;
  return found;
}

// The four lines get_hits prints for the entries that match.
std::string expected_lines(const std::vector<FeedEntry>& entries,
                           const std::function<bool(const FeedEntry&)>& match) {
  uint64_t hits = 0, page_views = 0;
  double bytes = 0;
  std::set<std::string> visitors;
  for (const FeedEntry& e : entries) {
    if (!match(e)) continue;
    hits++;
    page_views += e.filter_result == -98 ? 0 : 1;
    bytes += double(size_of(e.size));
    visitors.insert(e.visitor);
  }
  std::ostringstream out;
  out << "hits: " << hits << "\npage views: " << page_views << "\nbandwidth: " << uint64_t(bytes)
      << "\nvisitors: " << visitors.size() << "\n";
  return out.str();
}

// The log fields, database fields and groups of FeedProfile, as profile text.
const char* const kProfileFields =
    "config_name hitsite\n"
    "log_field_info\n"
    "  standard\n"
    "  \"page\" page 1 0 \"/\" true true false collapsed\n"
    "  \"host\" host 1 0 \".\" false true false collapsed\n"
    "  \"date_time\" date/time 1 0 \"/\" true true false collapsed\n"
    "  \"visitor\" visitorid 1 0 \"/\" true true false collapsed\n"
    "  \"size\" size 1 0 \"/\" true true false collapsed\n"
    "field_end\n"
    "database_field_info\n"
    "  standard\n"
    "  \"page\" 0 0 false collapsed\n"
    "  \"host\" 0 0 false collapsed\n"
    "  \"date_time\" 0 0 false collapsed\n"
    "  \"visitor\" 0 0 false collapsed\n"
    "field_end\n"
    "cross_reference_groups\n"
    "  page date_time host xref_group_end\n"
    "  page xref_group_end\n"
    "xref_groups_end\n";

bool under(const std::string& page, const std::string& folder) { return page.rfind(folder, 0) == 0; }

class GetHits : public ::testing::Test {
 protected:
  // Builds the database with the counting options of counting.
  void build(const char* counting) {
    std::string folder = dir.file("db") + "/";
    std::filesystem::create_directory(folder);
    FeedProfile p(folder);
    p.run(counting);
    // The groups the profile below names (a visitor-id field is never in one).
    FieldModel* model = p.globals.field_model;
    model->xref_groups.resize(2);
    set_xref_group_positions(p.ctx());
    entries = make_feed_entries(3000, 5);
    thread_struct* ctx = p.ctx();
    ASSERT_TRUE(start_database_writers(ctx, 1)) << p.error();
    LogEntry entry;
    for (size_t i = 0; i < entries.size(); i++) {
      p.fill(ctx, entry, entries[i]);
      ASSERT_TRUE(add_log_entry_to_database(ctx, &entry, true, entries[i].filter_result)) << p.error();
      if (i % 256 == 0) temp_string_reset(ctx);
    }
    ASSERT_TRUE(write_database_files(ctx, 0)) << p.error();
    ASSERT_TRUE(build_database_indices(ctx)) << p.error();
    ASSERT_TRUE(join_database_writers(ctx)) << p.error();
    // The profile: the fields and groups of the feeding profile, the options
    // its database's config file holds, and where the database is.
    write_whole_file(dir.file("profile"), std::string(kProfileFields) + read_whole_file(folder + "config") +
                                              "database_directory \"" + folder + "\"\n");
  }

  std::string totals(std::vector<std::string> extra) {
    std::vector<std::string> args = {"-rfcf", dir.file("profile"), "-gh", "t"};
    args.insert(args.end(), extra.begin(), extra.end());
    int status = 0;
    std::string output = run_brindle(dir, args, status);
    EXPECT_EQ(status, 0) << output;
    // The totals' lines, without the banner around them.
    std::istringstream lines(output);
    std::string line, found;
    for (const char* label : {"hits: ", "page views: ", "bandwidth: ", "visitors: "}) {
      lines.clear();
      lines.seekg(0);
      while (std::getline(lines, line))
        if (line.rfind(label, 0) == 0) found += line + "\n";
    }
    EXPECT_NE(found, "") << output;
    return found;
  }

  ScratchDir dir;
  std::vector<FeedEntry> entries;
};

TEST_F(GetHits, PrintsTheTotalsOfTheWholeDatabaseAndOfFilters) {
  build("ch t");
  if (HasFatalFailure()) return;
  // Two files (a folder's item would also count the pages below it).
  std::string first_page, other_page;
  for (const FeedEntry& e : entries) {
    if (e.page.find('.') == std::string::npos) continue;
    if (first_page.empty()) first_page = e.page;
    if (e.page != first_page) other_page = e.page;
  }
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::function<bool(const FeedEntry&)> match;
  } cases[] = {
      {"the whole database", {}, [](const FeedEntry&) { return true; }},
      {"one folder of pages", {"-f", "/d1/"}, [](const FeedEntry& e) { return under(e.page, "/d1/"); }},
      {"a folder from one host",
       {"-f", "/d2/,h3.example.com"},
       [](const FeedEntry& e) { return under(e.page, "/d2/") && e.host == "h3.example.com"; }},
      {"two pages: their visitors together",
       {"-f", first_page + ";" + other_page},
       [&](const FeedEntry& e) { return e.page == first_page || e.page == other_page; }},
      {"two folders: their visitors together",
       {"-f", "/d0/;/d3/"},
       [](const FeedEntry& e) { return under(e.page, "/d0/") || under(e.page, "/d3/"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(totals(c.args), expected_lines(entries, c.match));
  }
}

TEST_F(GetHits, AFailedRebuildLeavesTheDatabaseAsItWas) {
  build("ch t");
  if (HasFatalFailure()) return;
  std::string before = totals({});
  int status = 0;
  // The profile names no log data: building its database anew fails.
  std::string output = run_brindle(dir, {"-rfcf", dir.file("profile"), "-cm", "cd"}, status);
  EXPECT_NE(status, 0) << output;
  EXPECT_EQ(totals({}), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find("rebuild"), std::string::npos) << entry.path();
}

TEST_F(GetHits, OnlyTheTotalsTheDatabaseCountsArePrinted) {
  build("ch f cpv f cb f");
  if (HasFatalFailure()) return;
  std::set<std::string> visitors;
  for (const FeedEntry& e : entries) visitors.insert(e.visitor);
  // The database's own options decide, whatever the command line says.
  EXPECT_EQ(totals({"-ch", "t"}), "visitors: " + std::to_string(visitors.size()) + "\n");
}

}  // namespace

namespace {

// The same totals for a database the engine built itself from a combined log.
TEST(GetHitsOfAnImportedLog, FiltersLimitTheTotals) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.file("LogAnalysisInfo/Configs"));
  std::filesystem::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined",
                             dir.file("LogAnalysisInfo/Configs/combined"));
  const char* pages[] = {"/docs/a.html", "/docs/b.html", "/shop/c.html", "/index.html", "/img/x.gif"};
  struct Line {
    std::string page;
    int status;
    int size;
  };
  std::vector<Line> lines;
  std::string log;
  for (int i = 0; i < 300; i++) {
    Line l{pages[(i * 7) % 5], i % 3 ? 200 : 404, 100 + (i * 37) % 900};
    lines.push_back(l);
    log += "10.0.0." + std::to_string(i % 7) + " - - [14/Dec/2026:10:" + std::to_string(10 + i % 40) +
           ":00 +0000] \"GET " + l.page + " HTTP/1.1\" " + std::to_string(l.status) + " " +
           std::to_string(l.size) + " \"-\" \"Mozilla/5.0\"\n";
  }
  write_whole_file(dir.file("access.log"), log);
  int status = 0;
  std::string built =
      run_brindle(dir, {"-rfcf", "combined", "-lsu", dir.file("access.log"), "-cm", "cd"}, status);
  ASSERT_EQ(status, 0) << built;
  const struct {
    const char* label;
    const char* filter;
    std::function<bool(const Line&)> match;
  } cases[] = {
      {"everything", "", [](const Line&) { return true; }},
      {"one folder", "singlefilter:page:/docs/", [](const Line& l) { return l.page.rfind("/docs/", 0) == 0; }},
      {"one folder's missing pages", "singlefilter:page:/docs/,singlefilter:server response:404",
       [](const Line& l) { return l.page.rfind("/docs/", 0) == 0 && l.status == 404; }},
      {"every .html page", "matches:page:*.html",
       [](const Line& l) { return l.page.size() > 5 && l.page.compare(l.page.size() - 5, 5, ".html") == 0; }},
      // The folder and its pages match; the folder's hits are counted once.
      {"a folder by expression", "regexp:page:^/docs/", [](const Line& l) { return l.page.rfind("/docs/", 0) == 0; }},
      {"a page whose dot is no wildcard", "matches:page:/docs/a.html",
       [](const Line& l) { return l.page == "/docs/a.html"; }},
      {"a page the log never had", "singlefilter:page:/not-in-the-log.html", [](const Line&) { return false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    uint64_t hits = 0;
    double bytes = 0;
    for (const Line& l : lines)
      if (c.match(l)) {
        hits++;
        bytes += l.size;
      }
    char bandwidth[64];
    snprintf(bandwidth, sizeof bandwidth, "%.0f", bytes);
    std::ostringstream want;
    want << "hits: " << hits << "\n" << "bandwidth: " << bandwidth << "\n";
    EXPECT_EQ(shown_hits_and_bandwidth(dir, c.filter, {"-ch", "t"}), want.str());
  }
}

}  // namespace

namespace {

uint64_t load_be(const std::string& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; i++) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}

// Rewrites every segment of the database folder as the layout before 64-bit
// byte totals wrote it: version 6, an 8-byte bytes column holding a double.
void write_as_double_bytes_layout(const std::string& database) {
  for (const auto& file : std::filesystem::recursive_directory_iterator(database)) {
    std::string name = file.path().filename().string();
    if (file.path().parent_path().filename().string().rfind("hits_xrefgroup", 0) != 0 ||
        name.find_first_not_of("0123456789", 2) != std::string::npos || name.rfind("db", 0) != 0)
      continue;
    std::string b = read_whole_file(file.path().string());
    ASSERT_EQ(b[1], 7) << name;
    int k = b[2];
    uint64_t slots = load_be(b, 9, 4);
    int length = 1, bytes_at = 1;
    for (int c = 0; c < k + 5; c++) {
      int width = b[size_t(13 + c)];
      if (c < k) bytes_at += width;
      length += width;
    }
    b[1] = 6;
    if (b[size_t(13 + k)] == 8) {
      for (uint64_t s = 0; s < slots; s++) {
        size_t entry = size_t(uint8_t(b[0])) + 1 + size_t(s) * size_t(length);
        if (!b[entry]) continue;
        double value = double(load_be(b, entry + size_t(bytes_at), 8));
        uint64_t bits;
        memcpy(&bits, &value, 8);
        for (int i = 0; i < 8; i++) b[entry + size_t(bytes_at + i)] = char(uint8_t(bits >> (56 - 8 * i)));
      }
    }
    write_whole_file(file.path().string(), b);
  }
}

}  // namespace

// Sizes past 2^53, where a double stops holding every integer, up to 2^64 - 1
// are summed exactly from the log to -gh t; a sum past 2^64 - 1 stays there;
// a size past it is a bad line, not a wrapped size. A database of the layout
// that held byte totals as doubles is read as it is, each total its double's
// whole part.
TEST(GetHitsOfAnImportedLog, SizesAreCountedExactlyTo64Bits) {
  ScratchDir dir;
  prepare_run_folder(dir.path(), "combined");
  const uint64_t past_doubles = (uint64_t(1) << 53) + 1;
  const struct {
    const char* page;
    std::string size;
  } lines[] = {
      {"/max.html", "18446744073709551615"},
      {"/big.html", std::to_string(past_doubles)},
      {"/big.html", std::to_string(past_doubles)},
      {"/big.html", "7"},
      {"/zero.html", "0"},
      {"/zero.html", "-"},
      {"/over.html", "18446744073709551616"},
      {"/a.html", "100"},
  };
  std::string log;
  int second = 0;
  for (const auto& l : lines)
    log += "10.0.0.1 - - [14/Dec/2026:10:00:0" + std::to_string(second++) + " +0000] \"GET " +
           std::string(l.page) + " HTTP/1.1\" 200 " + l.size + " \"-\" \"Mozilla/5.0\"\n";
  write_whole_file(dir.file("access.log"), log);
  int status = 0;
  std::string built =
      run_brindle(dir, {"-rfcf", "combined", "-lsu", dir.file("access.log"), "-cm", "cd"}, status);
  ASSERT_EQ(status, 0) << built;
  EXPECT_NE(
      built.find("1 line could not be read (" + dir.file("access.log") +
                 " line 7: the size is larger than 18446744073709551615 bytes"),
      std::string::npos)
      << built;

  const uint64_t big = 2 * past_doubles + 7;
  const struct {
    const char* filter;
    std::string exact, from_doubles;
  } cases[] = {
      {"", "hits: 7\nbandwidth: 18446744073709551615\n", "hits: 7\nbandwidth: 18446744073709551615\n"},
      {"singlefilter:page:/max.html", "hits: 1\nbandwidth: 18446744073709551615\n",
       "hits: 1\nbandwidth: 18446744073709551615\n"},
      {"singlefilter:page:/big.html", "hits: 3\nbandwidth: " + std::to_string(big) + "\n",
       "hits: 3\nbandwidth: " + std::to_string(uint64_t(double(big))) + "\n"},
      {"singlefilter:page:/zero.html", "hits: 2\nbandwidth: 0\n", "hits: 2\nbandwidth: 0\n"},
      {"singlefilter:page:/over.html", "hits: 0\nbandwidth: 0\n", "hits: 0\nbandwidth: 0\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_hits_and_bandwidth(dir, c.filter), c.exact) << c.filter;

  write_as_double_bytes_layout(dir.file("LogAnalysisInfo/Databases/combined"));
  for (const auto& c : cases) EXPECT_EQ(shown_hits_and_bandwidth(dir, c.filter), c.from_doubles) << c.filter;
}
