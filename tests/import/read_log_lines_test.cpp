// The reading loop: blocks cut into lines whatever the line ends and block
// sizes, long lines kept whole up to the cap and rejected whole past it,
// header, date and comment lines, sampling, bad lines with their numbers, and
// the entry stages' verdicts on what the lines hold.
#include "core/globals_struct.h"
#include "import/read_log_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_defaults.h"
#include "config/log_field_info.h"
#include "core/pithreads.h"
#include "brindle_run.h"
#include "brindle_server.h"
#include "configured_context.h"
#include "core/thread_struct.h"
#include "database/field_roles.h"
#include "import/entry_stages.h"
#include "import/import_pipeline.h"
#include "import/import_run.h"
#include "import/log_date_time.h"
#include "import/log_entry.h"
#include "import/log_entry_pool.h"
#include "sources/command_log_source.h"
#include "sources/grep_log_source.h"
#include "sources/log_decoders.h"
#include "sources/multiple_log_source.h"
#include "test_context.h"

namespace {

// What the feed was handed, in order: the line and the verdict.
std::vector<std::string> fed_lines;
std::vector<int> fed_verdicts;

void record_feed(thread_struct*, LogEntry* entry, int, int verdict) {
  fed_lines.emplace_back(entry->line);
  fed_verdicts.push_back(verdict);
}

struct FieldSpec {
  const char* name;
  const char* type;
  int index;
  int subindex;
};
const FieldSpec combined_fields[] = {
    {"host", "host", 1, 0},          {"logname", "flat", 2, 0},       {"user", "flat", 3, 0},
    {"date_time", "date/time", 4, 0}, {"method", "flat", 5, 1},      {"page", "page", 5, 2},
    {"protocol", "flat", 5, 3},      {"response", "response", 6, 0}, {"size", "size", 7, 0},
    {"referrer", "url", 8, 0},       {"agent", "agent", 9, 0},
};

std::string log_line(int n, const char* date = "10/Oct/2024:13:55:36 +0000") {
  return "10.0.0." + std::to_string(n % 250) + " - - [" + date + "] \"GET /p" +
         std::to_string(n) + ".html HTTP/1.1\" 200 " + std::to_string(n) + " \"-\" \"A\"";
}

// A combined-log profile, a pool and a run whose feed records what it gets;
// the log text is read through a standard-input source over a memory file.
class Reading : public ConfiguredContext {
 public:
  Reading() {
    for (const FieldSpec& spec : combined_fields) {
      auto* field = new LogFieldInfo(&globals, &config);
      field->init(spec.name, spec.type, spec.index, spec.subindex, "/", 1, 1, 0, 0);
      add_log_field(ctx(), field);
      int slot = int(config.log_fields->size()) - 1;
      int* roles = globals.field_roles->derived_field_indices;
      if (std::string(spec.type) == "date/time") roles[date_time_log_field] = slot;
      if (std::string(spec.type) == "host") roles[host_log_field] = slot;
    }
    config.log_date_format_code = config.log_time_format_code = 17;
    config.treat_brackets_as_quotes = config.common_log_format = 1;
    config.count_page_views = 1;
    config.log_block_size = 65536;
    build_log_field_index_map(ctx());
    pool = create_log_entry_pool(ctx(), 3, false, false);
    run.globals = &globals;
    run.pool = pool;
    run.feed = record_feed;
    fed_lines.clear();
    fed_verdicts.clear();
  }
  ~Reading() {
    destroy_log_entry_pool(pool);
    set_global_log_date("");
    reset_error_state(ctx());
  }

  // Reads text; the error message, "" when none.
  std::string read(const std::string& text) {
    StdinLogSource source(ctx(), 0);
    FILE* memory = text.empty() ? fopen("/dev/null", "r")
                                : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    source.input = memory;
    read_log_lines(ctx(), &run, &source);
    fclose(memory);
    EXPECT_EQ(free_log_entry_count(pool), 3u) << "every entry is back in the pool";
    return take_message(ctx());
  }
  long long processed() const { return globals.log_entries_processed.load(); }
  long long accepted() const { return globals.log_entries_accepted.load(); }

  CapturedStdout console;  // the progress line of the command line
  LogEntryPool* pool = nullptr;
  ImportRun run;
};

std::string joined(const std::vector<std::string>& lines, const char* end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

TEST(ReadLogLines, LineEndsAndBlockSizesGiveTheSameEntries) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 40; i++) lines.push_back(log_line(i));
  const char* ends[] = {"\n", "\r", "\r\n"};
  const int block_sizes[] = {2, 7, 64, 65536};
  for (const char* end : ends) {
    for (int block : block_sizes) {
      SCOPED_TRACE(std::string("end ") + (end[0] == '\n' ? "LF" : end[1] ? "CRLF" : "CR") +
                   ", block " + std::to_string(block));
      Reading reading;
      reading.config.log_block_size = block;
      ASSERT_EQ(reading.read(joined(lines, end)), "");
      EXPECT_EQ(fed_lines, lines);
      EXPECT_EQ(reading.processed(), 40);
      EXPECT_EQ(reading.accepted(), 40);
      EXPECT_EQ(reading.run.bad_line_count.load(), 0);
    }
  }
  // Every kind of end in one text, so that the ends of a block come in every
  // order.
  const char* mixed[] = {"\n", "\r", "\r\n"};
  for (int block : block_sizes) {
    SCOPED_TRACE("mixed ends, block " + std::to_string(block));
    std::string text;
    for (size_t i = 0; i < lines.size(); i++) text += lines[i] + mixed[i % 3];
    Reading reading;
    reading.config.log_block_size = block;
    ASSERT_EQ(reading.read(text), "");
    EXPECT_EQ(fed_lines, lines);
  }
  // The last line needs no line end.
  Reading reading;
  ASSERT_EQ(reading.read(log_line(1) + "\r\n" + log_line(2)), "");
  EXPECT_EQ(fed_lines, (std::vector<std::string>{log_line(1), log_line(2)}));
}

// The reader learns whether a line holds a "%" while it looks for the line's
// end: an escape is decoded in whichever line of a block it stands, alone or
// in a run, first or last.
std::vector<std::string> fed_pages;
void record_page(thread_struct* ctx, LogEntry* entry, int, int) {
  const int page_slot = 5;  // of combined_fields
  fed_pages.emplace_back(entry->field_value(ctx, page_slot));
}

TEST(ReadLogLines, AnEscapeIsDecodedInWhicheverLineOfABlockItStands) {
  std::vector<std::string> lines, pages;
  for (int i = 1; i <= 60; i++) {
    bool escaped = i % 7 == 0 || i % 7 == 1 || i == 60;
    std::string n = std::to_string(i);
    lines.push_back("10.0.0.1 - - [10/Oct/2024:13:55:36 +0000] \"GET /a" +
                    std::string(escaped ? "%41" : "") + n + " HTTP/1.1\" 200 1 \"-\" \"A\"");
    pages.push_back("/a" + std::string(escaped ? "A" : "") + n);
  }
  for (int block : {2, 7, 64, 65536}) {
    SCOPED_TRACE("block " + std::to_string(block));
    Reading reading;
    reading.config.log_block_size = block;
    reading.run.feed = record_page;
    fed_pages.clear();
    ASSERT_EQ(reading.read(joined(lines, "\n")), "");
    EXPECT_EQ(fed_pages, pages);
  }
}

TEST(ReadLogLines, ALongLineIsOneEntryUpToTheCapAndOneBadLinePastIt) {
  Reading reading;
  reading.config.log_block_size = 1000;
  reading.run.max_line_length = 20000;
  std::string long_agent(15000, 'a');
  std::string kept = log_line(1) + " " + long_agent;  // extra words are ignored
  std::string refused = log_line(2) + " " + std::string(30000, 'b');
  ASSERT_EQ(reading.read(kept + "\n" + refused + "\n" + log_line(3) + "\n" + refused), "");
  EXPECT_EQ(fed_lines, (std::vector<std::string>{kept, log_line(3)}));
  EXPECT_EQ(reading.processed(), 4);
  EXPECT_EQ(reading.run.bad_line_count.load(), 2);
  ASSERT_EQ(reading.run.bad_lines.size(), 2u);
  EXPECT_EQ(reading.run.bad_lines[0].line_number, 2);
  EXPECT_EQ(reading.run.bad_lines[1].line_number, 4);
  EXPECT_NE(std::string(reading.run.bad_lines[0].reason.c_str()).find("longer than 20000"),
            std::string::npos);
}

TEST(ReadLogLines, BadLinesAreCountedTheFirstFewKeptAndTheReadGoesOn) {
  Reading reading;
  std::string text;
  int good = 0;
  for (int i = 1; i <= 100; i++) {
    if (i % 7 == 0) {
      text += "garbage line " + std::to_string(i) + "\n";
    } else {
      text += log_line(i) + "\n";
      good++;
    }
  }
  ASSERT_EQ(reading.read(text), "");
  EXPECT_EQ(int(fed_lines.size()), good);
  EXPECT_EQ(reading.run.bad_line_count.load(), 14);
  ASSERT_EQ(reading.run.bad_lines.size(), size_t(KEPT_BAD_LINES));
  for (int k = 0; k < KEPT_BAD_LINES; k++)
    EXPECT_EQ(reading.run.bad_lines[k].line_number, 7 * (k + 1));
  EXPECT_EQ(std::string(reading.run.bad_lines[0].reason.c_str()), "no readable date/time");
  std::string summary = bad_lines_summary(&reading.run).c_str();
  EXPECT_EQ(summary.substr(0, 66), "14 lines could not be read (stdin line 7: no readable date/time; s");
  EXPECT_EQ(summary.substr(summary.size() - 7), "; ...).");
}

TEST(ReadLogLines, HeaderDateAndCommentLinesAreNotEntries) {
  Reading reading;
  // Header lines are not applied here (that is the format code's part), but
  // even when ignored they never become entries.
  reading.config.ignore_format_lines = 1;
  ASSERT_EQ(reading.read("#Software: x\n#Fields: date time\n" + log_line(1) +
                         "\nformat=%Ses->client.ip%\n!!LOG_FORMAT x\nnum;date\n\n" + log_line(2) +
                         "\n\n\n"),
            "");
  // The blank line between two entries is an entry; those at the end are not.
  EXPECT_EQ(fed_lines, (std::vector<std::string>{log_line(1), log_line(2)}));
  EXPECT_EQ(reading.processed(), 3);
  EXPECT_EQ(reading.run.bad_line_count.load(), 1);
  EXPECT_EQ(reading.run.bad_lines[0].line_number, 7);
  EXPECT_EQ(reading.run.lines_read, 8);
}

TEST(ReadLogLines, DateLinesOfTheLogItself) {
  Reading reading;
  const struct {
    const char* line;
    const char* date;
  } cases[] = {
      {"#Date: 2024-10-01 00:00:00", "2024-10-01"},
      {"--- Sunday 12/10/24 ---", "12/10/24"},
      {"--- Sunday 12/10/24 -", ""},
      {"--- x ---", ""},
      {"#Remark: x", ""},
      {"1.2.3.4 - - [x]", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::string(date_line_date(reading.ctx(), c.line)), c.date) << c.line;
  reading.config.ignore_format_lines = 1;
  EXPECT_EQ(std::string(date_line_date(reading.ctx(), "#Date: 2024-10-01 00:00:00")), "");

  // The profile's own date expression: group 1 of a matching line.
  reading.config.global_date_regular_expression = "^DAY ([0-9/]+)$";
  ASSERT_EQ(reading.read("DAY 01/02/2024\n" + log_line(1) + "\nDAY x\n"), "");
  char date[32];
  EXPECT_EQ(std::string(date, size_t(copy_global_log_date(date, sizeof date))), "01/02/2024");
  EXPECT_EQ(fed_lines, (std::vector<std::string>{log_line(1)}));
  EXPECT_EQ(reading.run.bad_line_count.load(), 1);  // "DAY x" is no date line
  reading.config.global_date_regular_expression = "^DAY (";
  EXPECT_NE(reading.read(log_line(1)).find("Invalid regular expression"), std::string::npos);
}

TEST(ReadLogLines, SkipFirstEntriesSkipsExactlyThatMany) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 12; i++) lines.push_back(log_line(i));
  for (int skip : {0, 1, 10, 12, 20}) {
    SCOPED_TRACE(skip);
    Reading reading;
    reading.config.skip_first_log_entries = skip;
    ASSERT_EQ(reading.read(joined(lines, "\n")), "");
    std::vector<std::string> expected(lines.begin() + std::min(skip, 12), lines.end());
    EXPECT_EQ(fed_lines, expected);
  }
  Reading every_other;
  every_other.config.skip_log_entries = 1;
  ASSERT_EQ(every_other.read(joined(lines, "\n")), "");
  EXPECT_EQ(fed_lines, (std::vector<std::string>{lines[0], lines[2], lines[4], lines[6], lines[8],
                                                 lines[10]}));
}

// With filter_before_skipping the sampling counts only the entries that come
// through: every other line is unreadable here (the first, third ...), so
// sampling the lines keeps none of the readable ones, and sampling the
// entries keeps every other readable one.
TEST(ReadLogLines, SamplingAfterTheFiltersCountsTheEntriesThatComeThrough) {
  std::vector<std::string> lines, readable;
  for (int i = 1; i <= 12; i++) {
    readable.push_back(log_line(i));
    lines.push_back("garbage " + std::to_string(i));
    lines.push_back(readable.back());
  }
  const struct {
    const char* label;
    int filter_first;
    std::vector<std::string> kept;
  } cases[] = {
      {"lines sampled", 0, {}},
      {"entries sampled",
       1,
       {readable[0], readable[2], readable[4], readable[6], readable[8], readable[10]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Reading reading;
    reading.config.skip_log_entries = 1;
    reading.config.filter_before_skipping = c.filter_first;
    ASSERT_EQ(reading.read(joined(lines, "\n")), "");
    EXPECT_EQ(fed_lines, c.kept);
    EXPECT_EQ(reading.accepted(), long(c.kept.size()));
  }
}

TEST(ReadLogLines, VerdictsOnDatesAndTheCountingRule) {
  const struct {
    const char* label;
    std::string line;
    bool accepted;
    bool bad;
  } cases[] = {
      {"a 1970 date is a date", log_line(1, "01/Jan/1970:00:00:01 +0000"), true, false},
      {"the first second of 1970 too", log_line(1, "01/Jan/1970:00:00:00 +0000"), true, false},
      {"a one-digit day", log_line(1, "1/Jan/2024:00:00:00 +0000"), false, true},
      {"a month that does not exist", log_line(1, "01/13/2024:00:00:00 +0000"), false, true},
      {"no date at all", "1.2.3.4 - -", false, true},
      {"after the date range", log_line(1, "01/Jan/2031:00:00:00 +0000"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Reading reading;
    reading.config.reject_entries_after_time = 1924991999;  // 31/Dec/2030 23:59:59
    reading.run.date_range_in_force = 1;
    ASSERT_EQ(reading.read(c.line + "\n"), "");
    EXPECT_EQ(reading.processed(), 1);
    EXPECT_EQ(reading.accepted(), c.accepted ? 1 : 0);
    EXPECT_EQ(reading.run.bad_line_count.load(), c.bad ? 1 : 0);
  }
  for (const char* real : {"31/Dec/2037 23:59:59", "19/Jan/2038 03:14:08", "31/Dec/9999 23:59:59",
                           "29/Feb/2024 00:00:00", "29/Feb/2000 12:00:00", "30/Jun/2015 23:59:60",
                           "01/Jan/0001 00:00:00"})
    EXPECT_TRUE(is_countable_date_time(real)) << real;
  for (const char* unreal : {"31/Dec/2037 23:59:5", "{corrupt} {corrupt}", "10/Foo/2024 10:00:00",
                             "32/Oct/2024 10:00:00", "00/Oct/2024 10:00:00", "31/Apr/2024 10:00:00",
                             "29/Feb/2023 10:00:00", "29/Feb/1900 10:00:00", "10/oct/2024 10:00:00",
                             "10/Oct/2024 24:00:00", "10/Oct/2024 10:60:00", "10/Oct/2024 10:00:61",
                             "10/Oct/0000 10:00:00", "29/Feb/0000 10:00:00"})
    EXPECT_FALSE(is_countable_date_time(unreal)) << unreal;
  // In the order a log gives them: the answer for one day must not carry over
  // to another day, nor to a bad time on the same day.
  const std::pair<std::string_view, bool> in_a_row[] = {
      {"29/Feb/2024 00:00:00", true},  {"29/Feb/2023 00:00:00", false},
      {"29/Feb/2024 23:59:59", true},  {"29/Feb/2024 24:00:00", false},
      {"29/Feb/2024 00:00:01", true},  {std::string_view("29/Feb/2024\0" "00:00:00", 20), false},
      {"29/Feb/2024", false},          {"29/Feb/2024 00:00:02 +0000", true},
  };
  for (const auto& [text, countable] : in_a_row)
    EXPECT_EQ(is_countable_date_time(text), countable) << std::string(text);
}

TEST(ReadLogLines, AnEmptySourceIsAnErrorUnlessAllowed) {
  Reading reading;
  EXPECT_NE(reading.read("").find("no data"), std::string::npos);
  reading.config.allow_empty_log_source = 1;
  EXPECT_EQ(reading.read(""), "");
  EXPECT_EQ(reading.processed(), 0);
}

TEST(ReadLogLines, TheAcceptedEntriesFileGetsTheLinesAndTheFeedNothing) {
  Reading reading;
  std::string path = reading.path("accepted.log");
  reading.run.accepted_entries_file = fopen(path.c_str(), "w");
  ASSERT_EQ(reading.read(log_line(1) + "\r\nbad\r\n" + log_line(2) + "\r\n"), "");
  fclose(reading.run.accepted_entries_file);
  EXPECT_EQ(read_whole_file(path), log_line(1) + "\n" + log_line(2) + "\n");
  EXPECT_TRUE(fed_lines.empty());
  EXPECT_EQ(reading.accepted(), 0);
}

}  // namespace

TEST(ReadLogLines, ASampleRunLooksAtTwentyLinesAndMakesNoEntries) {
  Reading reading;
  register_all_config_commands(reading.ctx());  // the separator is set as an option
  reading.run.sample_mode = 1;
  reading.config.log_field_separator = " ";
  std::string text;
  for (int i = 1; i <= 30; i++) text += "a\tb " + std::to_string(i) + "\n";
  ASSERT_EQ(reading.read(text), "");
  EXPECT_EQ(reading.run.lines_read, 20);
  EXPECT_TRUE(fed_lines.empty());
  EXPECT_EQ(reading.processed(), 0);
  // A blank-separated profile meets a tab-separated log: tabs it is.
  EXPECT_STREQ(reading.config.log_field_separator.c_str(), "\t");
}

TEST(ReadLogLines, ADateLineOfOneLogIsNotCarriedIntoTheNextLogOfTheSource) {
  Reading reading;
  register_all_config_commands(reading.ctx());  // header lines set options
  // Without the first log's "#Date:" the second log's header names no date.
  write_whole_file(reading.path("a.log"), "#Date: 2024-01-02 00:00:00\n" + log_line(1) + "\n");
  write_whole_file(reading.path("b.log"), "#Fields: time c-ip\n");
  auto* logs = new std::vector<LogSource*>;
  for (const char* name : {"a.log", "b.log"})
    logs->push_back(new GrepLogSource(reading.ctx(), sstring(reading.path("").c_str()), name, 0, 0, 0));
  MultipleLogSource source(reading.ctx(), logs, 0);
  read_log_lines(reading.ctx(), &reading.run, &source);
  ASSERT_EQ(take_message(reading.ctx()), "");
  bool has_time = false;
  for (LogFieldInfo* field : *reading.config.log_fields) {
    EXPECT_STRNE(field->name.c_str(), "date");
    has_time |= field->name == "time";
  }
  EXPECT_TRUE(has_time) << "the second log's header line was applied";
}

// A local file is read where the read-ahead thread keeps its data (no copy
// into the reader's buffer); without threads, into the reader's own buffer.
// Both give every line whole, whatever it crosses: the reader's blocks, the
// read-ahead's blocks, with a line start longer than the room before a block
// or within it.
TEST(ReadLogLines, AFileReadInPlaceGivesTheLinesOfTheOwnBuffer) {
  std::vector<std::string> lines;  // some 3 read-ahead blocks
  for (int i = 1; i <= 30000; i++) lines.push_back(log_line(i));
  std::vector<std::string> with_long = lines;
  // Across the end of the first read-ahead block, longer than the room.
  with_long[9000] += " " + std::string(size_t(READ_AHEAD_ROOM) * 4, 'a');
  // Across the end of the second, longer than a reader's block of 1000 bytes.
  size_t offset = 0;
  for (std::string& line : with_long) {
    if (offset > 2 * size_t(READ_AHEAD_BLOCK_SIZE) - 3000) {
      line += " " + std::string(5000, 'b');
      break;
    }
    offset += line.size() + 1;
  }
  std::vector<std::string> with_nul = lines;
  for (size_t i = 0; i < with_nul.size(); i += 1000) with_nul[i] += std::string(" x\0", 3);
  std::vector<std::string> nul_read = with_nul;  // a NUL byte reads as "@"
  for (size_t i = 0; i < nul_read.size(); i += 1000) nul_read[i].back() = '@';
  std::vector<std::string> but_last(lines.begin(), lines.end() - 1);
  struct Case {
    const char* name;
    std::string text;
    bool gzip;
    std::vector<std::string> expected;
  } cases[] = {
      {"LF", joined(lines, "\n"), false, lines},
      {"LF gzip", joined(lines, "\n"), true, lines},
      {"CR LF", joined(lines, "\r\n"), false, lines},
      {"a long line", joined(with_long, "\n"), false, with_long},
      {"NUL bytes", joined(with_nul, "\n"), false, nul_read},
      // A plain file's unterminated last line waits for an update that finds
      // the file unchanged; a compressed file is complete.
      {"no last line end", joined(lines, "\n").substr(0, joined(lines, "\n").size() - 1), false,
       but_last},
      {"no last line end, gzip", joined(lines, "\n").substr(0, joined(lines, "\n").size() - 1),
       true, lines},
  };
  int saved_threads = threads_enabled;
  for (const Case& c : cases) {
    for (int block : {65536, 1000}) {
      for (int threads : {1, 0}) {
        SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block) +
                     (threads ? ", in place" : ", own buffer"));
        threads_enabled = threads;
        Reading reading;
        reading.config.log_block_size = block;
        std::string name = c.gzip ? "log.gz" : "log";
        if (c.gzip) {
          write_whole_file(reading.path("log"), c.text);
          ASSERT_EQ(system(("gzip '" + reading.path("log") + "'").c_str()), 0);
        } else {
          write_whole_file(reading.path(name), c.text);
        }
        GrepLogSource source(reading.ctx(), sstring(reading.path("").c_str()), name.c_str(), 0, 0,
                             0);
        read_log_lines(reading.ctx(), &reading.run, &source);
        source.close();
        ASSERT_EQ(take_message(reading.ctx()), "");
        EXPECT_EQ(fed_lines.size(), c.expected.size());
        EXPECT_TRUE(fed_lines == c.expected);
        EXPECT_EQ(reading.run.bad_line_count.load(), 0);
      }
    }
  }
  threads_enabled = saved_threads;
}

// ---------------------------------------------------------------------------
// With the pipeline's threads.

namespace {

std::mutex threaded_feed_lock;
std::multiset<std::string> threaded_fed;  // guarded by threaded_feed_lock
const char* failing_line = nullptr;       // the feed fails on this line

void record_threaded_feed(thread_struct* ctx, LogEntry* entry, int, int) {
  if (failing_line && strcmp(entry->line, failing_line) == 0) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", "fed.db", "no room");
    return;
  }
  std::lock_guard<std::mutex> hold(threaded_feed_lock);
  threaded_fed.insert(entry->line);
}

// Reads text with two threads per stage over a pool of eight entries in
// batches of three (whole_road: one crew of six running every stage), then
// drains and stops the pipeline; the error message, "" when none. Every
// entry is back in the pool afterwards.
std::string read_threaded(Reading& reading, const std::string& text, bool whole_road) {
  destroy_log_entry_pool(reading.pool);
  reading.pool = create_log_entry_pool(reading.ctx(), 8, true, false);
  reading.run.pool = reading.pool;
  reading.run.multi_threaded = 1;
  reading.run.feed = record_threaded_feed;
  threaded_fed.clear();
  PipelineShape shape;
  shape.parse_workers = shape.filter_workers = shape.feed_workers = 2;
  shape.batch_entries = 3;
  shape.whole_road = whole_road;
  thread_struct* ctx = reading.ctx();
  reading.run.pipeline = start_import_pipeline(ctx, &reading.run, shape);
  EXPECT_NE(reading.run.pipeline, nullptr);
  StdinLogSource source(ctx, 0);
  FILE* memory = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  source.input = memory;
  read_log_lines(ctx, &reading.run, &source);
  if (!ctx->error_pending) drain_import_pipeline(ctx, reading.run.pipeline);
  stop_import_pipeline(ctx, reading.run.pipeline);
  reading.run.pipeline = nullptr;
  fclose(memory);
  EXPECT_EQ(free_log_entry_count(reading.pool), 8u) << "every entry is back in the pool";
  return take_message(ctx);
}

}  // namespace

TEST(ReadLogLines, ThreadsHandEveryLineToTheFeedOnce) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 500; i++) lines.push_back(log_line(i));
  for (bool whole_road : {false, true}) {
    SCOPED_TRACE(whole_road ? "one crew" : "a crew per stage");
    Reading reading;
    ASSERT_EQ(read_threaded(reading, joined(lines, "\n") + "garbage\n", whole_road), "");
    EXPECT_EQ(threaded_fed, std::multiset<std::string>(lines.begin(), lines.end()));
    EXPECT_EQ(reading.processed(), 501);
    EXPECT_EQ(reading.accepted(), 500);
    EXPECT_EQ(reading.run.bad_line_count.load(), 1);
    ASSERT_EQ(reading.run.bad_lines.size(), 1u);
    EXPECT_EQ(reading.run.bad_lines[0].line_number, 501);
  }
}

TEST(ReadLogLines, AFailingFeedThreadEndsTheReadingWithItsError) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 2000; i++) lines.push_back(log_line(i));
  for (bool whole_road : {false, true}) {
    SCOPED_TRACE(whole_road ? "one crew" : "a crew per stage");
    Reading reading;
    failing_line = lines[100].c_str();
    std::string message = read_threaded(reading, joined(lines, "\n"), whole_road);
    failing_line = nullptr;
    EXPECT_NE(message.find("no room"), std::string::npos) << message;
    EXPECT_LT(reading.accepted(), 2000);
  }
}

// ---------------------------------------------------------------------------
// Through the real program.

namespace {

std::string page_views_of(const std::string& output) {
  size_t at = output.find("page views: ");
  return at == std::string::npos ? "(none)" : output.substr(at + 12, output.find('\n', at) - at - 12);
}

}  // namespace

// Logs whose lines carry only a time take their date from the file's name
// when global_date_filename_regular_expression says where it is; without it
// every entry lacks its date.
TEST(ReadLogLines, FileNameDateGivesTheEntriesTheirDayThroughTheProgram) {
  ScratchDir dir;
  prepare_run_folder(dir.path(), "iis-w3c");
  std::filesystem::create_directories(dir.file("logs"));
  const std::string header =
      "#Software: Microsoft Internet Information Services 8.5\n"
      "#Fields: time c-ip cs-method cs-uri-stem sc-status\n";
  write_whole_file(dir.file("logs/ex-2015-10-17.log"),
                   header + "10:00:01 10.0.0.1 GET /a.html 200\n10:00:02 10.0.0.2 GET /b.html 200\n"
                            "11:30:00 10.0.0.1 GET /a.html 404\n");
  write_whole_file(dir.file("logs/ex-2015-10-18.log"),
                   header + "09:00:01 10.0.0.3 GET /c.html 200\n09:00:02 10.0.0.3 GET /c.html 200\n"
                            "12:00:00 10.0.0.4 GET /a.html 200\n13:00:00 10.0.0.4 GET /d.html 200\n"
                            "23:59:59 10.0.0.5 GET /a.html 200\n");
  std::vector<std::string> build = {"-rfcf", "iis-w3c", "-lsu", dir.file("logs/ex-*.log"), "-cm",
                                    "cd"};
  BrindleRun undated = run_brindle(dir.path(), build);
  EXPECT_NE(undated.output.find("No line of the log data was accepted"), std::string::npos)
      << undated.output;

  build.insert(build.end(), {"-gdfre", "ex-([0-9]{4}-[0-9]{2}-[0-9]{2})\\.log$"});
  BrindleRun dated = run_brindle(dir.path(), build);
  ASSERT_EQ(dated.status, 0) << dated.output;
  const struct {
    const char* filter;
    const char* page_views;
  } days[] = {
      {"", "8"},
      {"singlefilter:date/time:17/Oct/2015 __:__:__", "3"},
      {"singlefilter:date/time:18/Oct/2015 __:__:__", "5"},
      {"singlefilter:date/time:19/Oct/2015 __:__:__", "0"},
  };
  for (const auto& day : days) {
    std::vector<std::string> args = {"-rfcf", "iis-w3c", "-gh", "t"};
    if (*day.filter) args.insert(args.end(), {"-f", day.filter});
    BrindleRun shown = run_brindle(dir.path(), args);
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_EQ(page_views_of(shown.output), day.page_views) << day.filter << "\n" << shown.output;
  }

  // An expression that does not compile is a clear error, not a silent nothing.
  BrindleRun broken = run_brindle(
      dir.path(), {"-rfcf", "iis-w3c", "-lsu", dir.file("logs/ex-*.log"), "-gdfre", "ex-(", "-cm",
                   "cd"},
      60);
  EXPECT_NE(broken.status, 0);
  EXPECT_NE(broken.output.find("ex-("), std::string::npos) << broken.output;
}

// A browser that shows each part of a pushed response in turn (an old
// Netscape one) sees the waiting page while the log is read when no progress
// bar tells it what happens, then the page after the import replaces it: one
// response with one status line. Other browsers and runs with the progress
// bar never get it.
TEST(ReadingLogWaitingPage, AnOldBrowserSeesItWhileTheLogIsRead) {
  ServerUnderTest server;
  server.trust_local_requests();
  std::filesystem::create_directories(server.info("Configs"));
  std::filesystem::copy_file(BRINDLE_SOURCE_DIR "/examples/profiles/combined",
                             server.info("Configs/combined"));
  // A folder name that is markup shows as text in the page.
  std::filesystem::create_directories(server.folder.file("<b>logs"));
  std::string log = server.folder.file("<b>logs/access.log");
  ASSERT_TRUE(make_sample_log(log, 300, 7));
  ASSERT_EQ(run_program(server.folder.path(), {"-rfcf", "combined", "-lsu", log, "-cm", "cd"}), 0);
  // The log source is the profile's own: a request never names one.
  write_whole_file(server.info("Configs/combined"), read_whole_file(server.info("Configs/combined")) +
                                                     "\nlog_source_url \"" + log + "\"\n");
  server.start();
  const std::string old_browser = "Mozilla/4.08 [en] (X11; I; Linux 2.0.36 i686)";
  struct Case {
    const char* label;
    std::string agent;
    const char* progress_bar;
    bool waiting_page;
  } cases[] = {
      {"an old browser without the progress bar", old_browser, "f", true},
      {"an old browser with the progress bar", old_browser, "t", false},
      {"a browser of today", "Mozilla/5.0 (X11; Linux x86_64) Firefox/115.0", "f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An update is run only by a form of the server's own pages.
    std::string answer = post_from_own_page(server,
                                            "/?rfcf+combined+cm+ud+upb+" + std::string(c.progress_bar),
                                            {}, "--max-time 60 -A '" + c.agent + "'");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    size_t waiting = answer.find("<title>Reading Log; Please Wait</title>");
    EXPECT_EQ(waiting != std::string::npos, c.waiting_page) << answer;
    if (!c.waiting_page) continue;
    EXPECT_NE(answer.find("Content-type: Multipart/x-mixed-replace;boundary=next-section"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("<font size=+2><b>Please Wait</b></font><p>", waiting), std::string::npos)
        << answer;
    EXPECT_NE(answer.find("&lt;b&gt;logs", waiting), std::string::npos) << answer;
    EXPECT_EQ(answer.find("<b>logs"), std::string::npos) << answer;
    // The next part follows in the same response, without a status line.
    size_t next = answer.find("--next-section", answer.find("</html>", waiting));
    ASSERT_NE(next, std::string::npos) << answer;
    EXPECT_NE(answer.find("<html", next), std::string::npos) << answer;
    EXPECT_EQ(answer.find("HTTP/1.", 1), std::string::npos) << answer;
  }
}
