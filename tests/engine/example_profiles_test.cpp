// The example profiles of the log formats through the real brindle binary:
// each builds a database from a real log of the shared test data, and the
// database's hits are the log's entry lines, counted here independently
// (every line that is neither empty nor a "#" header or comment line). Every
// example profile, built from a log of its format, exports its pages with
// -cm ghf into a folder a reader can use: every link resolves, every picture
// is a GIF, and the start page shows the log's hits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "export_folder.h"
#include "reports/gif_files.h"
#include "test_context.h"

namespace fs = std::filesystem;

namespace {

std::string shared_log(const std::string& name) {
  for (const char* folder : {BRINDLE_SOURCE_DIR "/../shared", "/work/shared"}) {
    std::string path = std::string(folder) + "/testdata/logs/" + name;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return "";
}

// Entry lines of a log (plain or gzip-compressed).
long long entry_lines(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return -1;
  long long count = 0;
  bool line_start = true;
  char buffer[65536];
  while (gzgets(file, buffer, sizeof buffer)) {
    if (line_start && buffer[0] != '#' && buffer[0] != '\n' && buffer[0] != '\r') count++;
    size_t length = strlen(buffer);
    line_start = length > 0 && buffer[length - 1] == '\n';
  }
  gzclose(file);
  return count;
}

// A folder with the binary linked in and one example profile in Configs.
class ExampleRun {
 public:
  explicit ExampleRun(const std::string& profile) : profile(profile) {
    prepare_run_folder(folder.path(), profile);
  }
  // Output (standard output and error) of the binary run with args.
  std::string run(std::vector<std::string> args, int& status) {
    BrindleRun done = run_brindle(folder.path(), std::move(args));
    status = done.status;
    return done.output;
  }

  std::string profile;
  ScratchDir folder;
};

// The engine lacks a part the import needs (a build without it).
bool lacks_import(const std::string& output) {
  return output.find("does not include") != std::string::npos ||
         output.find("not in this build") != std::string::npos;
}

TEST(ExampleProfiles, EachBuildsARealLogAndCountsEveryEntryLine) {
  struct Case {
    const char* profile;
    const char* log;
  };
  const Case cases[] = {
      {"common", "apache-common-nasa-aug95-dbai-labs.log.gz"},
      {"iis-w3c", "iis-w3c-waikolai.log.gz"},
      {"iis-w3c", "iis-w3c-webknowit.log.gz"},
      {"squid", "squid-native-skybodrik.log"},
  };
  for (const Case& c : cases) {
    std::string log = shared_log(c.log);
    if (log.empty()) GTEST_SKIP() << "shared test logs not found";
    ExampleRun engine(c.profile);
    int status = 0;
    // The example profiles count page views; hits are asked for here, so that
    // every entry line shows in the totals.
    std::string built =
        engine.run({"-rfcf", c.profile, "-ch", "t", "-lsu", log, "-cm", "cd"}, status);
    if (lacks_import(built)) GTEST_SKIP() << "this build cannot import: " << built;
    ASSERT_EQ(status, 0) << c.profile << " on " << c.log << ":\n" << built;
    std::string shown = engine.run({"-rfcf", c.profile, "-ch", "t", "-gh", "t"}, status);
    if (lacks_import(shown)) GTEST_SKIP() << "this build cannot count hits: " << shown;
    ASSERT_EQ(status, 0) << shown;
    EXPECT_EQ(shown_hits(shown), entry_lines(log))
        << c.profile << " on " << c.log << ":\n" << shown;
  }
}

// A log of the format for the profiles the shared test data has no log of:
// lines over three days, from nine hosts, for five pages, one hit each; the
// format's header line first where it has one. In a line, DD is the day, HH
// the hour, MM the minute, SS the second, N the host's number and PAGE the
// page.
struct WrittenLog {
  const char* profile;
  const char* header;
  const char* line;
};
const WrittenLog WRITTEN_LOGS[] = {
    {"apache-error", nullptr, "[Mon Mar DD HH:MM:SS 2024] [error] [client 192.0.2.N] File does not exist: PAGE"},
    {"common-error", nullptr, "[Mon Mar DD HH:MM:SS 2024] httpd: access to PAGE failed for host-N.example"},
    {"common-referrer", nullptr, "http://linksN.example/list.html -> PAGE"},
    {"iis", nullptr,
     "192.0.2.N, -, 03/DD/24, HH:MM:SS, W3SVC1, WEB01, 192.0.2.1, 4502, 163, 3223, 200, 0, GET, PAGE, -,"},
    {"iis-extended", nullptr,
     "2024-03-DD HH:MM:SS W3SVC1 10.0.0.5 GET PAGE - 80 - 192.0.2.N Mozilla/5.0+(X11) 200 0 0"},
    {"netscape",
     "format=%Ses->client.ip% - %Req->vars.auth-user% [%SYSDATE%] \"%Req->reqpb.clf-request%\" "
     "%Req->srvhdrs.clf-status% %Req->srvhdrs.content-length%",
     "192.0.2.N - - [DD/Mar/2024:HH:MM:SS -0500] \"GET PAGE HTTP/1.0\" 200 512"},
    {"webstar", "!!LOG_FORMAT DATE\tTIME\tRESULT\tHOSTNAME\tURL\tBYTES_SENT",
     "03/DD/24\tHH:MM:SS\tOK\thostN.example\tPAGE\t1200"},
};
constexpr int WRITTEN_LINES = 60;

void write_log_of(const WrittenLog& log, const std::string& path) {
  std::ofstream out(path);
  if (log.header) out << log.header << "\n";
  for (int i = 0; i < WRITTEN_LINES; i++) {
    auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    const std::pair<const char*, std::string> values[] = {
        {"DD", two(1 + i % 3)}, {"HH", two(10 + i % 8)},         {"MM", two(i % 60)},
        {"SS", two(i * 7 % 60)}, {"N", std::to_string(1 + i % 9)}, {"PAGE", "/docs/p" + std::to_string(i % 5) + ".html"}};
    std::string line = log.line;
    for (const auto& [name, value] : values)
      for (size_t at; (at = line.find(name)) != std::string::npos;) line.replace(at, strlen(name), value);
    out << line << "\n";
  }
}

// The shared real logs of the other profiles, and the lines of each that
// count: every entry line, or those of the complete form the profile's own
// layout asks for (a line cut short is no entry of it).
struct SharedLog {
  const char* profile;
  const char* log;
  const char* counted_form;  // null: every entry line
};
constexpr const char* WHOLE_COMBINED_LINE =
    R"(^\S+ \S+ \S+ \[[^\]]+\] "[^"]*" \d+ \S+ "[^"]*" "[^"]*"$)";
const SharedLog SHARED_LOGS[] = {
    {"apache-custom", "apache-combined-elastic-examples.log.gz", WHOLE_COMBINED_LINE},
    // One of its lines is cut off inside the user agent: a bad line.
    {"combined", "apache-combined-elastic-examples.log.gz", WHOLE_COMBINED_LINE},
    {"combined-expiring", "apache-combined-elastic-examples.log.gz", WHOLE_COMBINED_LINE},
    // The sessions views on a real site's log.
    {"combined-sessions", "apache-combined-ashioto-weblog.log.gz", nullptr},
    {"common", "apache-common-nasa-aug95-dbai-labs.log.gz", nullptr},
    {"iis-w3c", "iis-w3c-webknowit.log.gz", nullptr},
    {"squid", "squid-native-skybodrik.log", nullptr},
};

long long lines_of_form(const std::string& path, const std::regex& form) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return -1;
  long long count = 0;
  std::string line;
  char buffer[65536];
  while (gzgets(file, buffer, sizeof buffer)) {
    line += buffer;
    if (line.empty() || line.back() != '\n') continue;
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::regex_match(line, form)) count++;
    line.clear();
  }
  gzclose(file);
  return count;
}

std::vector<std::string> example_profile_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(BRINDLE_SOURCE_DIR "/examples/profiles"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ExampleProfileExport : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleProfileExport, ExportsAFolderWhoseLinksPicturesAndTotalsHold) {
  const std::string profile = GetParam();
  ExampleRun engine(profile);
  std::string log;
  long long hits = -1;
  for (const WrittenLog& written : WRITTEN_LOGS) {
    if (profile != written.profile) continue;
    log = engine.folder.file("the.log");
    write_log_of(written, log);
    hits = WRITTEN_LINES;
  }
  for (const SharedLog& shared : SHARED_LOGS) {
    if (profile != shared.profile) continue;
    log = shared_log(shared.log);
    if (log.empty()) GTEST_SKIP() << "shared test logs not found";
    hits = shared.counted_form ? lines_of_form(log, std::regex(shared.counted_form)) : entry_lines(log);
  }
  ASSERT_FALSE(log.empty()) << "no log for the example profile " << profile << ": give it one above";
  int status = 0;
  // Hits are asked for, so that every entry shows in the totals.
  std::string built = engine.run({"-rfcf", profile, "-ch", "t", "-lsu", log, "-cm", "cd"}, status);
  if (lacks_import(built)) GTEST_SKIP() << "this build cannot import: " << built;
  ASSERT_EQ(status, 0) << built;
  std::string exported = engine.run({"-rfcf", profile, "-ch", "t", "-cm", "ghf"}, status);
  ASSERT_EQ(status, 0) << exported;

  std::string folder = engine.folder.path() + "/LogAnalysisInfo/Offline/" + profile;
  std::string first = export_start_page(folder);
  ASSERT_FALSE(first.empty()) << "index.html forwards nowhere";
  EXPECT_GT(exported_html_pages(folder).size(), 5u);
  for (const std::string& fault : export_link_faults(folder)) ADD_FAILURE() << fault;
  for (const std::string& page : exported_html_pages(folder))
    EXPECT_EQ(read_whole_file(page).find("Internal error"), std::string::npos) << page;
  std::vector<int> widths = exported_gif_widths(folder);
  EXPECT_FALSE(widths.empty());
  for (int width : widths) EXPECT_GT(width, 0) << "a picture that is no GIF";
  // A profile of dated lines draws its traffic over time.
  bool dated = read_whole_file(BRINDLE_SOURCE_DIR "/examples/profiles/" + profile)
                   .find("$notsupported daybyday") == std::string::npos;
  if (dated) {
    EXPECT_GE(*std::max_element(widths.begin(), widths.end()), 100) << "no graph";
  }
  // The start page is the Overview: its hits are the log's.
  std::string overview = read_whole_file(folder + "/" + first);
  EXPECT_TRUE(std::regex_search(overview, std::regex(">\\s*" + std::to_string(hits) + "\\s*<")))
      << "no total of " << hits << " hits in " << first;
}

// The colours of the top face of a pie of the default proportions (an
// ellipse half as high as it is wide, the rim below it), inside the ellipse,
// the transparent white left out, as "#rrggbb".
std::set<std::string> pie_top_colours(const std::string& path, int width) {
  int height = width / 2;
  std::string gif = read_whole_file(path);
  GdImageHolder image(gdImageCreateFromGifPtr(int(gif.size()), gif.data()));
  std::set<std::string> colours;
  if (!image) return colours;
  int transparent = gdImageGetTransparent(image.get());
  double cx = width / 2, cy = height / 2;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      double dx = (x - cx) / (0.5 * width), dy = (y - cy) / (0.5 * height);
      if (dx * dx + dy * dy > 0.8) continue;
      int index = gdImageGetPixel(image.get(), x, y);
      if (index == transparent) continue;
      char text[8];
      snprintf(text, sizeof text, "#%02x%02x%02x", gdImageRed(image.get(), index),
               gdImageGreen(image.get(), index), gdImageBlue(image.get(), index));
      colours.insert(text);
    }
  return colours;
}

// Every page of an export draws its own pictures: no graph or pie file is
// named by two pages, and every pie beside a table holds slices of the rows
// the table marks with a colour square, in that square's colour, and at most
// one slice more (the rest); a row whose value is 0 for the pie's measure
// has no slice.
TEST(ExampleProfileExportPictures, EveryPageDrawsItsOwnPies) {
  ExampleRun engine("combined-sessions");
  std::string log = engine.folder.file("the.log");
  ASSERT_TRUE(make_sample_log(log, 3000, 5));
  int status = 0;
  std::string built = engine.run({"-rfcf", "combined-sessions", "-lsu", log, "-cm", "cd"}, status);
  if (lacks_import(built)) GTEST_SKIP() << "this build cannot import: " << built;
  ASSERT_EQ(status, 0) << built;
  std::string exported = engine.run({"-rfcf", "combined-sessions", "-cm", "ghf"}, status);
  ASSERT_EQ(status, 0) << exported;
  std::string folder = engine.folder.path() + "/LogAnalysisInfo/Offline/combined-sessions";

  std::map<std::string, std::set<std::string>> pages_of_picture;
  std::regex drawn("src=\"(picts/[^\"]*(?:lg|pc-)[0-9]+\\.gif)\"");
  std::regex pie("width=\"([0-9]+)\" height=\"[0-9]+\" src=\"(picts/[^\"]*pc-[0-9]+\\.gif)\"");
  std::regex square("<td align=center bgcolor=\"(#[0-9a-f]{6})\">&nbsp;&nbsp;&nbsp;&nbsp;</td>");
  int pies = 0;
  for (const std::string& page : exported_html_pages(folder)) {
    std::string text = read_whole_file(page);
    for (std::sregex_iterator it(text.begin(), text.end(), drawn), end; it != end; ++it)
      pages_of_picture[(*it)[1]].insert(page);
    for (std::sregex_iterator it(text.begin(), text.end(), pie), end; it != end; ++it) {
      SCOPED_TRACE(page + ": " + (*it)[2].str());
      // The table of the pie's element: after its column of pies, before the
      // next element's pies.
      size_t from = text.find("bordercolor=\"#ffffff\"", size_t(it->position()));
      ASSERT_NE(from, std::string::npos);
      size_t to = text.find("<map name=", from);
      std::string table = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
      std::set<std::string> rows;
      for (std::sregex_iterator row(table.begin(), table.end(), square), last; row != last; ++row)
        rows.insert((*row)[1]);
      std::set<std::string> slices = pie_top_colours(folder + "/" + (*it)[2].str(), std::stoi((*it)[1]));
      ASSERT_FALSE(slices.empty());
      std::vector<std::string> others;
      for (const std::string& colour : slices)
        if (!rows.count(colour)) others.push_back(colour);
      EXPECT_LE(others.size(), 1u) << "slices in no row's colour: " << others.size() << " of "
                                   << slices.size() << ", the table has " << rows.size() << " rows";
      pies++;
    }
  }
  EXPECT_GT(pies, 10);
  for (const auto& [picture, pages] : pages_of_picture)
    EXPECT_EQ(pages.size(), 1u) << picture << " is named by " << pages.size() << " pages";
  for (const std::string& fault : export_link_faults(folder)) ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(Every, ExampleProfileExport, ::testing::ValuesIn(example_profile_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
