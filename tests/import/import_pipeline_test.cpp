// The multi-threaded import through the real brindle binary: the same logs
// and profiles build the same database (read back as texts, so that item
// numbers may differ) with multithread_log_reading on as off, run after run;
// failures of a thread, the feed or the reading end the run with their error
// instead of a hang; collected entries that hold the whole pool stall nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "config/database_settings.h"
#include "core/globals_struct.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/itemnums.h"
#include "database/subitems.h"
#include "database/xref_group.h"
#include "database/xref_table.h"
#include "profile_context.h"
#include "sanitized_build.h"
#include "sources/log_source_reading.h"
#include "test_context.h"

namespace {

namespace fs = std::filesystem;

// The quoted or bare words of a line of a database's config file.
std::vector<std::string> config_words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      i++;
      continue;
    }
    size_t end;
    if (line[i] == '"') {
      end = line.find('"', i + 1);
      words.push_back(line.substr(i + 1, end - i - 1));
      end++;
    } else {
      end = std::min(line.find(' ', i), line.size());
      words.push_back(line.substr(i, end - i));
    }
    i = end;
  }
  return words;
}

// A database folder read back as sorted texts: every item of every field,
// every hierarchy relation, and every entry of every cross-reference table
// by the texts of its key ("group|text|text: hits page-views bytes visitors").
// The fields, groups and segments come from the folder's own config file.
std::vector<std::string> decode_database(const std::string& folder) {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> groups;
  int segments = 1;
  std::ifstream config(folder + "/config");
  std::string section;
  for (std::string line; std::getline(config, line);) {
    std::vector<std::string> words = config_words(line);
    if (words.empty()) continue;
    if (line[0] != ' ') {
      section = words[0];
      if (section == "nds" && words.size() > 1) segments = std::stoi(words[1]);
      continue;
    }
    if (words[0] == "standard" || words[0] == "field_end") continue;
    if (section == "dfi") names.push_back(words[0]);
    if (section == "cross_reference_groups")
      groups.emplace_back(words.begin(), words.end() - 1);  // without xref_group_end
  }
  ProfileContext p;
  for (const std::string& name : names) {
    auto* field = new DatabaseFieldInfo(&p.globals, &p.config);
    field->name = name.c_str();
    add_database_field(p.ctx(), field);
  }
  for (const auto& group : groups) {
    XrefGroup made;
    for (const std::string& name : group)
      made.fields.push_back(int(std::find(names.begin(), names.end(), name) - names.begin()));
    p.globals.field_model->xref_groups.push_back(made);
  }
  p.config.hash_table_surplus_factor = 1;
  p.config.hash_table_expansion_factor = 2;
  p.globals.database_settings->num_database_segments = segments;
  p.init_database();
  p.globals.field_model->database_directory = (folder + "/").c_str();
  p.config.database_directory = (folder + "/").c_str();

  std::vector<std::string> decoded;
  thread_struct* ctx = p.ctx();
  for (int f = 0; f < int(names.size()); f++) {
    EXPECT_TRUE(read_item_table(ctx, f)) << p.error();
    EXPECT_TRUE(read_subitems_file(ctx, f)) << p.error();
  }
  auto text = [&](int f, int item) { return std::string(get_item_text(ctx, f, item)); };
  for (int f = 0; f < int(names.size()); f++) {
    std::vector<int> pending{1};
    while (!pending.empty()) {
      int item = pending.back();
      pending.pop_back();
      decoded.push_back(names[size_t(f)] + " item " + text(f, item));
      for (int sub : subitems_of(ctx, f, item)) {
        decoded.push_back(names[size_t(f)] + " " + text(f, item) + " > " + text(f, sub));
        pending.push_back(sub);
      }
    }
  }
  for (size_t g = 0; g < groups.size(); g++) {
    const std::vector<int>& fields = p.globals.field_model->xref_groups[g].fields;
    for (int j = 0; j < segments; j++) {
      std::string path = folder + "/hits_xrefgroup" + std::to_string(g) + "/db" + std::to_string(j);
      XrefTable table(ctx, j, int(g), path.c_str(), false, false);
      EXPECT_TRUE(table.read_entries(ctx)) << p.error();
      int k = table.key_fields();
      for (uint32_t s = 0; s < table.slot_count(); s++) {
        const unsigned char* entry = table.slot_table() + size_t(s) * table.entry_length();
        if (!entry[0]) continue;
        std::string line = std::to_string(g);
        std::vector<int> items = table.decode_key(entry);
        for (int i = 0; i < k; i++) line += "|" + text(fields[size_t(i)], items[size_t(i)]);
        std::ostringstream totals;
        totals << ": " << table.read_record_field(entry, k + XrefTable::HITS) << " "
               << table.read_record_field(entry, k + XrefTable::PAGE_VIEWS) << " "
               << table.read_record_field64(entry, k + XrefTable::BYTES) << " "
               << table.read_record_field(entry, k + XrefTable::VISITORS);
        decoded.push_back(line + totals.str());
      }
    }
  }
  EXPECT_EQ(p.error(), "");
  std::sort(decoded.begin(), decoded.end());
  return decoded;
}

// The example combined profile with extra log filters put first.
std::string combined_profile(const std::string& extra_filters) {
  std::string profile = read_whole_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined");
  const std::string start = "log_filters\n  standard\n";
  size_t at = profile.find(start);
  EXPECT_NE(at, std::string::npos);
  return profile.insert(at + start.size(), extra_filters);
}

// Collects the date/time and page of each host's lines under the host; a 404
// line hands the host's collected entry on as an entry of its own.
const char* const kCollectingFilters =
    "  do_b \"\" \"\" \"\" \"\" \"\" collect_multiple_fields_regexp "
    "\"^([^ ]+) [^[]*.([0-9]+/[A-Za-z]+/[0-9]+:[0-9:]+) [^]]*] .[A-Z]+ ([^ ]*)\" "
    "\"*KEY*,date/time,page\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
    "  if_a_then_b_else_c \"server response\" \"\" equals value 404 accept_collected_entry "
    "\"\" \"\" hostname \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed\n";
const char* const kRejectingFilters =
    "  if_a_then_b_else_c \"server response\" \"\" equals value 404 reject \"\" \"\" \"\" \"\" "
    "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
    "  if_a_then_b_else_c page \"\" contains value /blog/ reject \"\" \"\" \"\" \"\" "
    "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n";
// Marks every page; run twice, a page would carry the mark twice.
const char* const kMarkingFilter =
    "  do_b \"\" \"\" \"\" \"\" \"\" add_suffix_to_field \"!\" \"\" page \"\" "
    "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n";

// The threads of a multi-threaded run: counts that differ per stage, and the
// smallest pool, so that batches are small and the pool runs empty often.
const std::vector<std::string> kThreaded = {"-mlr", "true",  "-lpt", "2",   "-lft", "3",
                                            "-dft", "2",     "-dct", "2",   "-leps", "64"};
const std::vector<std::string> kSingle = {"-mlr", "false", "-leps", "64"};

class PipelineFolder {
 public:
  PipelineFolder() { prepare_run_folder(folder.path()); }
  void set_profile(const std::string& text) {
    write_whole_file(folder.file("LogAnalysisInfo/Configs/p"), text);
  }
  BrindleRun build(const std::string& log, const std::vector<std::string>& mode,
                   std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-rfcf", "p", "-lsu", log, "-cm", "cd"};
    args.insert(args.end(), mode.begin(), mode.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return run_brindle(folder.path(), args);
  }
  std::string database() const { return folder.file("LogAnalysisInfo/Databases/p"); }
  std::string path(const std::string& name) const { return folder.file(name); }

 private:
  ScratchDir folder;
};

// A generated combined log of lines lines with bad unreadable ones among them.
std::string generate_log(const std::string& path, int lines, int bad = 0) {
  std::string command = std::string("python3 " BRINDLE_SOURCE_DIR "/scripts/make_sample_log.py") +
                        " --lines " + std::to_string(lines) + " --seed 5 --bad " +
                        std::to_string(bad) + " -o '" + path + "'";
  EXPECT_EQ(system(command.c_str()), 0) << command;
  return path;
}

// What a user sees of a run besides the progress line: the lines that could
// not be read.
std::string bad_lines_report(const std::string& output) {
  size_t at = output.find("could not be read");
  if (at == std::string::npos) return "";
  size_t begin = output.find_last_of("\r\n", at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return output.substr(begin, output.find('\n', at) - begin);
}

struct SameDatabaseCase {
  const char* label;
  std::string filters;
  std::vector<std::string> options;
  bool accepted_entries_file = false;
};

TEST(ImportPipeline, ThreadedRunsBuildTheSameDatabaseAsTheSingleThreadedRoad) {
  const SameDatabaseCase cases[] = {
      {"plain", "", {}},
      {"collecting filters", kCollectingFilters, {}},
      {"rejecting filters", kRejectingFilters, {}},
      {"filters after host lookup", kMarkingFilter, {"-luinbf", "true"}},
      {"accepted-entries file", kRejectingFilters, {}, true},
      {"sampling after the filters", kRejectingFilters, {"-sle", "2", "-fbs", "true"}},
  };
  PipelineFolder folder;
  std::string log = generate_log(folder.path("access.log"), workload(3000, 600), 7);
  const int runs = workload(20, 3);
  for (const SameDatabaseCase& c : cases) {
    SCOPED_TRACE(c.label);
    folder.set_profile(combined_profile(c.filters));
    std::vector<std::string> options = c.options;
    std::string accepted = folder.path("accepted.log");
    if (c.accepted_entries_file) options.insert(options.end(), {"-waetl", accepted});
    auto result = [&]() {
      return c.accepted_entries_file ? std::vector<std::string>{read_whole_file(accepted)}
                                     : decode_database(folder.database());
    };
    BrindleRun single = folder.build(log, kSingle, options);
    ASSERT_EQ(single.status, 0) << single.output;
    std::vector<std::string> expected = result();
    ASSERT_GT(expected.size(), size_t(c.accepted_entries_file ? 0 : 100));
    if (c.accepted_entries_file) {
      ASSERT_FALSE(expected[0].empty());
    }
    if (std::string(c.label) == "filters after host lookup") {
      bool marked_once = false;
      for (const std::string& line : expected) {
        EXPECT_EQ(line.find("!!"), std::string::npos) << line;
        marked_once |= line.find("!") != std::string::npos;
      }
      EXPECT_TRUE(marked_once);
    }
    for (int run = 0; run < runs; run++) {
      SCOPED_TRACE(run);
      fs::remove(accepted);
      BrindleRun threaded = folder.build(log, kThreaded, options);
      ASSERT_EQ(threaded.status, 0) << threaded.output;
      EXPECT_EQ(bad_lines_report(threaded.output), bad_lines_report(single.output));
      ASSERT_EQ(result(), expected);
    }
  }
}

TEST(ImportPipeline, RealLogsBuildTheSameDatabaseWithThreads) {
  for (const char* name :
       {"apache-combined-elastic-examples.log.gz", "apache-combined-ashioto-weblog.log.gz"}) {
    SCOPED_TRACE(name);
    std::string log = shared_test_log(name);
    if (access(log.c_str(), R_OK) != 0) GTEST_SKIP() << "no shared test logs here";
    PipelineFolder folder;
    folder.set_profile(combined_profile(""));
    BrindleRun single = folder.build(log, kSingle);
    ASSERT_EQ(single.status, 0) << single.output;
    std::vector<std::string> expected = decode_database(folder.database());
    ASSERT_GT(expected.size(), 1000u);
    BrindleRun threaded = folder.build(log, kThreaded);
    ASSERT_EQ(threaded.status, 0) << threaded.output;
    EXPECT_EQ(decode_database(folder.database()), expected);
  }
}

// A single-threaded run merges its buffer files into the segments as it goes
// once they pass the disk buffer size (small here: many merges); the database
// is the one a run that merges only at the end builds.
TEST(ImportPipeline, TheSingleThreadedRoadMergingAsItGoesBuildsTheSameDatabase) {
  PipelineFolder folder;
  std::string log = generate_log(folder.path("access.log"), workload(3000, 600), 7);
  folder.set_profile(combined_profile(""));
  const std::vector<std::string> small_buffers = {"-dwbs", "20k"};
  BrindleRun at_the_end = folder.build(log, kSingle, small_buffers);
  ASSERT_EQ(at_the_end.status, 0) << at_the_end.output;
  std::vector<std::string> expected = decode_database(folder.database());
  ASSERT_GT(expected.size(), 100u);
  std::vector<std::string> merging = small_buffers;
  merging.insert(merging.end(), {"-ddwbs", "10k"});
  BrindleRun as_it_goes = folder.build(log, kSingle, merging);
  ASSERT_EQ(as_it_goes.status, 0) << as_it_goes.output;
  EXPECT_EQ(decode_database(folder.database()), expected);
}

// Entries collected under keys that no line accepts hold pool entries until
// the data ends: they hold all of a pool of four (threads make the pool a few
// batches large), and the run still reads every line, with threads or
// without.
TEST(ImportPipeline, CollectedEntriesHoldingThePoolStallNothing) {
  PipelineFolder folder;
  std::string log = generate_log(folder.path("access.log"), 400);
  // Nothing is ever accepted: every host's entry stays collected.
  std::string filters = kCollectingFilters;
  filters.replace(filters.find("404"), 3, "999");
  folder.set_profile(combined_profile(filters));
  for (const auto& mode : {kSingle, kThreaded}) {
    std::vector<std::string> small = mode;
    small.back() = "4";
    BrindleRun built = folder.build(log, small);
    EXPECT_EQ(built.status, 0) << built.output;
    EXPECT_NE(built.output.find("400e"), std::string::npos) << built.output;
  }
}

// The message a failed run ends with: the last text before its trace.
std::string error_message(const std::string& output) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : output + "\n") {
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    if (line.rfind("    ", 0) == 0) break;  // the trace begins
    if (!line.empty()) lines.push_back(line);
    line.clear();
  }
  return lines.empty() ? "" : lines.back();
}

// A failing filter worker and a failing reader each end the run with the
// error the single-threaded road gives (a failing feed: read_log_lines_test), well before the alarm
// that would stop a hung run.
TEST(ImportPipeline, FailuresEndTheRunWithTheirErrorAndNoHang) {
  PipelineFolder folder;
  std::string log = generate_log(folder.path("access.log"), 2000);
  // A collecting statement without a field fails on the lines it matches.
  std::string failing_filter = combined_profile(
      "  if_a_then_b_else_c \"server response\" \"\" equals value 404 collect_field_regexp "
      "\"^([^ ]+) (.*)$\" \"\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed\n");
  // A header line of too many fields in the middle of the data: the reading
  // thread fails while entries are on the road.
  std::string header = folder.path("header.log");
  {
    std::string text = read_whole_file(log);
    size_t middle = text.find('\n', text.size() / 2) + 1;
    std::string fields = "#Fields:";
    for (int i = 0; i < 300; i++) fields += " f" + std::to_string(i);
    write_whole_file(header, text.insert(middle, fields + "\n"));
  }
  struct Run {
    const char* label;
    std::string profile;
    std::string log;
  } runs[] = {
      {"failing filter", failing_filter, log},
      {"failing reader", combined_profile(""), header},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.label);
    folder.set_profile(r.profile);
    BrindleRun single = folder.build(r.log, kSingle);
    EXPECT_NE(single.status, 0) << single.output;
    std::string message = error_message(single.output);
    ASSERT_NE(message, "") << single.output;
    for (int repeat = 0; repeat < workload(5, 2); repeat++) {
      BrindleRun threaded = folder.build(r.log, kThreaded);
      ASSERT_NE(threaded.status, -1) << "the run hung: " << threaded.output;
      EXPECT_NE(threaded.status, 0) << threaded.output;
      EXPECT_EQ(error_message(threaded.output), message) << threaded.output;
    }
  }
}

}  // namespace
