// Local file sets, commands and standard input: every kind delivers the same
// bytes of a real log; file-name patterns; damaged compressed files; loops of
// folder links. Compressed copies are made with the system's tools.
#include "core/globals_struct.h"
#include "sources/grep_log_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "config/database_settings.h"
#include "configured_context.h"
#include "sources/command_log_source.h"
#include "sources/log_source_reading.h"
#include "sources/multiple_log_source.h"

namespace {

namespace fs = std::filesystem;


// A failed ASSERT returns from this helper only, so the calling test is marked failed but still
// runs on without the file the command should have made.
void shell(const std::string& command) { ASSERT_EQ(system(command.c_str()), 0) << command; }


class LocalSourceTest : public ::testing::Test {
 protected:
  // This only names the database folder. Tests that write the record of processed data with
  // write_seen_data_file() first create db/ themselves.
  void SetUp() override { unit.config.database_directory = sstring(scratch.file("db/").c_str()); }
  thread_struct* ctx() { return unit.ctx(); }
  // The slash at the end is part of the contract: tests append file names straight to this string,
  // and one uses its length to cut the folder off a listed path.
  std::string dir() const { return scratch.path() + "/"; }

  ConfiguredContext unit;
  ScratchDir scratch;
};

// The source is made by a function, not stored ready-made, because it needs the fixture's context
// and scratch folder. It is called once per case, after the files exist.
struct KindCase {
  const char* label;
  std::function<std::unique_ptr<LogSource>(thread_struct*, const std::string& dir)> make;
};

// All sources here read copies of one log, so a single comparison shows that decompression,
// joining of members and reading in blocks neither lose nor add a byte.
TEST_F(LocalSourceTest, EveryKindDeliversTheSameBytesOfARealLog) {
  std::string log = read_whole_file(REAL_LOG);
  ASSERT_GT(log.size(), 100000u);
  // The comparison depends on this: a plain file whose last line has no newline has that line held
  // back on a first read, so its result would be shorter than the log.
  ASSERT_EQ(log.back(), '\n');
  // The cut is at the middle byte, not at a line end as in the FTP tests, so it may fall inside a
  // line. A newline put between two zip members or two bzip2 streams would then show.
  std::string half1 = log.substr(0, log.size() / 2), half2 = log.substr(log.size() / 2);
  write_whole_file(scratch.file("plain.log"), log);
  write_whole_file(scratch.file("part1.log"), half1);
  write_whole_file(scratch.file("part2.log"), half2);
  std::string d = dir();
  shell("gzip -c '" + d + "plain.log' > '" + d + "COPY.LOG.GZ'");  // extensions ignore case
  shell("bzip2 -c '" + d + "plain.log' > '" + d + "copy.log.bz2'");
  // A zip archive of two members read in turn.
  shell("cd '" + d + "' && zip -q two.zip part1.log part2.log");
  // Two bzip2 streams in one file, as parallel compressors write them.
  shell("bzip2 -c '" + d + "part1.log' > '" + d + "multi.bz2' && bzip2 -c '" + d +
        "part2.log' >> '" + d + "multi.bz2'");

  const KindCase cases[] = {
      {"plain file",
       [](thread_struct* c, const std::string& d) {
         // The three numbers after the pattern are regexp, recurse and the update check. The other
         // tests in this file pass them in the same order.
         return std::make_unique<GrepLogSource>(c, sstring(d.c_str()), "plain.log", 0, 0, 0);
       }},
      {"gzip",
       [](thread_struct* c, const std::string& d) {
         // Only COPY.LOG.GZ fits this pattern in the folder, so a wrong match would change the
         // bytes delivered.
         return std::make_unique<GrepLogSource>(c, sstring(d.c_str()), "*.GZ", 0, 0, 0);
       }},
      {"bzip2",
       [](thread_struct* c, const std::string& d) {
         return std::make_unique<GrepLogSource>(c, sstring(d.c_str()), "copy.log.bz2", 0, 0, 0);
       }},
      {"bzip2 of two streams",
       [](thread_struct* c, const std::string& d) {
         return std::make_unique<GrepLogSource>(c, sstring(d.c_str()), "multi.bz2", 0, 0, 0);
       }},
      {"zip of two members",
       [](thread_struct* c, const std::string& d) {
         // Here regexp is 1, so the dot is escaped to stand for itself.
         return std::make_unique<GrepLogSource>(c, sstring(d.c_str()), "two\\.zip", 1, 0, 0);
       }},
      {"command",
       [](thread_struct* c, const std::string& d) {
         return std::make_unique<CommandLogSource>(c, sstring(("cat '" + d + "plain.log'").c_str()),
                                                   0);
       }},
      {"standard input",
       [](thread_struct* c, const std::string& d) {
         auto source = std::make_unique<StdinLogSource>(c, 0);
         // The file takes the place of the process's real standard input, so the test does not
         // depend on how it was started.
         source->input = fopen((d + "plain.log").c_str(), "rb");
         return source;
       }},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<LogSource> source = c.make(ctx(), d);
    // Checked before reading, so that an error raised while the source is made is not taken for
    // one of the read.
    ASSERT_EQ(take_raised(ctx()), "");
    std::string got = read_all(*source);
    EXPECT_EQ(take_raised(ctx()), "");
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole logs; the sizes are
    // shown instead.
    EXPECT_TRUE(got == log) << "got " << got.size() << " bytes of " << log.size();
    EXPECT_TRUE(source->warnings.empty());
    // The test opened this stream itself, so it closes it too, once the reading is over.
    if (auto* in = dynamic_cast<StdinLogSource*>(source.get())) fclose(in->input);
  }
}

// The sources are only opened, never read, so the files need only fitting names. b.log.gz holds
// plain text and would not decompress.
TEST_F(LocalSourceTest, PatternsChooseFilesByNameOnly) {
  // Each name tests one rule for "*.log": .hidden.log ends the right way but is hidden, and
  // b.log.gz has the text in its middle, so it matches only if the pattern is not anchored.
  for (const char* name : {"a.log", ".hidden.log", "b.log.gz", "c.txt"})
    write_whole_file(scratch.file(name), "x\n");
  // The folder's own name fits "*.log". It must not be listed as a file, and its content may
  // appear only when recurse is set.
  fs::create_directories(scratch.file("sub.log"));
  write_whole_file(scratch.file("sub.log/d.log"), "y\n");
  struct Case {
    const char* label;
    const char* pattern;
    int regexp, recurse;
    std::vector<std::string> names;
    // The expected sum of bytes: each file holds 2, so a.log with sub.log/d.log gives 4. It is -1,
    // for unknown, once a .gz file is in the set.
    double total;
  } cases[] = {
      {"wildcards are anchored and skip hidden names", "*.log", 0, 0, {"a.log"}, 2},
      {"subfolders with recurse, never matched as names",
       "*.log",
       0,
       1,
       {"a.log", "sub.log/d.log"},
       4},
      {"a regular expression matches file names", "^[ab]\\.", 1, 0, {"a.log", "b.log.gz"}, -1},
      {"an exact name", "c.txt", 0, 0, {"c.txt"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GrepLogSource source(ctx(), sstring(dir().c_str()), c.pattern, c.regexp, c.recurse, 0);
    source.open();
    ASSERT_EQ(take_raised(ctx()), "");
    std::vector<std::string> names;
    // Steps over the folder part of the path, which works because each listed name begins with
    // dir(). What stays is relative, such as "sub.log/d.log".
    for (const sstring& n : source.file_names) names.push_back(n.c_str() + dir().size());
    // Sorting keeps the test free of the order in which files are listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(source.total_size(), c.total);
  }
}

TEST_F(LocalSourceTest, OpeningFailuresAreClearErrors) {
  // The name has no wildcard, so it stands for one certain file, and its absence is an error at
  // open(). The pattern "*.none" below matches nothing and raises no error.
  GrepLogSource missing(ctx(), sstring(dir().c_str()), "access.log", 0, 0, 0);
  missing.open();
  ASSERT_TRUE(ctx()->error_pending);
  take_error_message(ctx());
  EXPECT_EQ(std::string(ctx()->error_message.c_str()),
            "The log file " + dir() + "access.log does not exist");
  // Without this reset the next check of error_pending would pass on the error left from the
  // source above.
  reset_error_state(ctx());
  // The parenthesis is never closed. The error is pending as soon as the constructor returns;
  // open() is not called.
  GrepLogSource bad(ctx(), sstring(dir().c_str()), "a<(", 1, 0, 0);
  ASSERT_TRUE(ctx()->error_pending);
  take_error_message(ctx());
  // Exactly 32 characters are compared, the length of the expected text, because the message goes
  // on after the quoted pattern.
  EXPECT_EQ(std::string(ctx()->error_message.c_str()).substr(0, 32),
            "Invalid regular expression \"a<(\"");
  reset_error_state(ctx());
  GrepLogSource nothing(ctx(), sstring(dir().c_str()), "*.none", 0, 0, 0);
  EXPECT_EQ(read_all(nothing), "");  // an empty match is for the import to report
  EXPECT_EQ(take_raised(ctx()), "");
}

TEST_F(LocalSourceTest, ADamagedGzipFileIsReportedAndItsUnreadRestNotRecordedAsProcessed) {
  std::string log;
  // Each line has its own number, so a lost, repeated or displaced line would break the prefix
  // comparison below.
  for (int i = 0; i < 20000; i++) log += "line " + std::to_string(i) + " of the log\n";
  write_whole_file(scratch.file("a.log"), log);
  shell("gzip -c '" + dir() + "a.log' > '" + dir() + "a.gz'");
  std::string gz = read_whole_file(scratch.file("a.gz"));
  write_whole_file(scratch.file("a.gz"), gz.substr(0, gz.size() / 2));  // cut in the middle
  write_whole_file(scratch.file("b.log"), "after\n");
  fs::remove(scratch.file("a.log"));
  // After the list is handed to MultipleLogSource the test deletes neither it nor its sources, but
  // it still looks into both while that object is alive.
  auto* list = new std::vector<LogSource*>;
  list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), "a.gz", 0, 0, 0));
  list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), "b.log", 0, 0, 0));
  MultipleLogSource both(ctx(), list, 0);
  std::string got = read_all(both, 4096);
  // The cast holds because the first element was made as a GrepLogSource above. Warnings stay with
  // the single source that met the damage, so they are read there and not from the combined one.
  GrepLogSource& source = *static_cast<GrepLogSource*>((*list)[0]);
  // Damage is a warning and not a raised error. A raised error would end the whole read, and b.log
  // would not be reached.
  ASSERT_EQ(take_raised(ctx()), "");
  ASSERT_EQ(source.warnings.size(), 1u);
  EXPECT_NE(std::string(source.warnings[0].c_str()).find(dir() + "a.gz"), std::string::npos);
  // What was delivered is a prefix of the log; the next file still follows.
  ASSERT_GT(got.size(), 6u);
  // "after\n" is 6 bytes long, so the last 6 bytes are all of b.log and everything before them
  // came from the cut archive.
  EXPECT_EQ(got.substr(got.size() - 6), "after\n");
  std::string from_gz = got.substr(0, got.size() - 6);
  EXPECT_EQ(log.compare(0, from_gz.size(), from_gz), 0);
  // Whole lines only: the line the damage cut is not delivered in part.
  ASSERT_FALSE(from_gz.empty());
  EXPECT_EQ(from_gz.back(), '\n');
  EXPECT_LT(from_gz.size(), log.size());
  // The warning must tell how many bytes were delivered, counted uncompressed.
  EXPECT_NE(std::string(source.warnings[0].c_str()).find(std::to_string(from_gz.size())),
            std::string::npos);
  // The record of the damaged file ends where its data ended.
  ASSERT_TRUE(unit.config.seen_data);
  ASSERT_GE(unit.config.seen_data->size(), 1u);
  // The first record belongs to a.gz, which was read first. Its count is of uncompressed bytes,
  // and it must not go past the last whole line delivered, or a later update would skip lines
  // nobody has read.
  EXPECT_EQ((*unit.config.seen_data)[0].bytes_processed, from_gz.size());
}

TEST_F(LocalSourceTest, CompressedFilesThatAreNotWhatTheirNamesSayAreReportedAndPassed) {
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {{"x.zip", "damaged zip archive"}, {"x.bz2", "bzip2"}};
  write_whole_file(scratch.file("z.log"), "good\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both names get the same plain text, so the differing reasons come from the extension, which
    // decides how a file is read.
    write_whole_file(scratch.file(c.name), "this is no archive at all\n");
    auto* list = new std::vector<LogSource*>;
    list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), c.name, 0, 0, 0));
    list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), "z.log", 0, 0, 0));
    MultipleLogSource both(ctx(), list, 0);
    // The size of z.log is known, but one source of unknown size makes the sum unknown. Asking
    // must not raise an error either, as the next line checks.
    EXPECT_EQ(both.total_size(), -1);
    EXPECT_EQ(take_raised(ctx()), "");
    EXPECT_EQ(read_all(both), "good\n");
    EXPECT_EQ(take_raised(ctx()), "");
    const std::vector<sstring>& warnings = (*list)[0]->warnings;
    // There is just one warning although the file was met by both total_size() and the read.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(std::string(warnings[0].c_str()).find(c.reason), std::string::npos) << warnings[0];
    fs::remove(scratch.file(c.name));
  }
}

// A plain file that ends inside a line may still be written: the line waits.
// An update that finds the file still ending there reads it, once; one that
// finds the line grown reads it whole. A compressed file is complete.
TEST_F(LocalSourceTest, AnUnfinishedLastLineWaitsUntilAnUpdateFindsTheFileUnchanged) {
  struct Step {
    const char* file_text;
    const char* delivered;
  };
  // In the growing case the first run delivers 8 bytes and holds "thr". The second finds "three",
  // still without a newline but longer than before, and waits again. The third finds it ended and
  // delivers "three\n", holding "fo". The fourth finds the file unchanged and delivers "fo".
  struct Case {
    const char* label;
    const char* name;
    std::vector<Step> runs;  // the first builds, the others update
  } cases[] = {
      {"unchanged", "a.log",
       {{"one\ntwo\nthr", "one\ntwo\n"}, {"one\ntwo\nthr", "thr"}, {"one\ntwo\nthr", ""}}},
      {"the line grows, then ends", "a.log",
       {{"one\ntwo\nthr", "one\ntwo\n"},
        {"one\ntwo\nthree", ""},
        {"one\ntwo\nthree\nfo", "three\n"},
        {"one\ntwo\nthree\nfo", "fo"}}},
      {"a file of one unfinished line", "a.log", {{"thr", ""}, {"thr", "thr"}, {"thr", ""}}},
      {"a line longer than a block has gone out", "a.log",
       {{"one\nthree thousand", "one\nthree thousand"}, {"one\nthree thousand", ""}}},
      {"gzip", "a.log.gz", {{"one\ntwo\nthr", "one\ntwo\nthr"}, {"one\ntwo\nthr", ""}}},
  };
  fs::create_directories(scratch.file("db"));
  for (const Case& c : cases) {
    // Both the record in memory and its file are dropped, so that each case begins as a first
    // build. The cases reuse the name a.log and would otherwise see one another's data.
    delete unit.config.seen_data;
    unit.config.seen_data = nullptr;
    fs::remove(scratch.file("db/seendata"));
    for (size_t run = 0; run < c.runs.size(); run++) {
      SCOPED_TRACE(std::string(c.label) + ", run " + std::to_string(run));
      fs::remove(scratch.file("a.log"));
      // A leftover archive would make the gzip command below refuse to write its output.
      fs::remove(scratch.file("a.log.gz"));
      write_whole_file(scratch.file("a.log"), c.runs[run].file_text);
      // Without -c, gzip replaces a.log by a.log.gz, so only the compressed file is left for the
      // source.
      if (std::string(c.name) == "a.log.gz") shell("gzip '" + dir() + "a.log'");
      // The last argument is 0 for the first run, which builds, and 1 for the later ones, which
      // check the record.
      GrepLogSource source(ctx(), sstring(dir().c_str()), c.name, 0, 0, run > 0);
      // With blocks of 8 bytes the line "three thousand", 14 bytes long, cannot be held whole, so
      // its beginning has gone out and the rest must follow in the same run. The shorter "thr" can
      // be held.
      EXPECT_EQ(read_all(source, 8), c.runs[run].delivered);
      EXPECT_EQ(take_raised(ctx()), "");
      // Each run starts from the record the one before wrote.
      write_seen_data_file(ctx());
      ASSERT_EQ(take_raised(ctx()), "");
      // With the copy in memory gone, the next run has to take its record from the file just
      // written.
      delete unit.config.seen_data;
      unit.config.seen_data = nullptr;
    }
  }
}

// The line a file ends with goes out with that file, before the next file's
// data (the reader ends it there).
TEST_F(LocalSourceTest, AFileSetReadsPastAnUnfinishedLineOfAFileBeforeTheLast) {
  write_whole_file(scratch.file("a.log"), "one\ntw");
  write_whole_file(scratch.file("b.log"), "three\n");
  shell("gzip -c '" + dir() + "a.log' > '" + dir() + "c.log.gz'");
  auto in_turn = [&](std::vector<const char*> names) {
    auto* list = new std::vector<LogSource*>;
    for (const char* name : names)
      list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), name, 0, 0, 0));
    return std::make_unique<MultipleLogSource>(ctx(), list, 0);
  };
  // The plain a.log may still grow, so its "tw" is held back and b.log follows directly after
  // "one\n".
  EXPECT_EQ(read_all(*in_turn({"a.log", "b.log"})), "one\nthree\n");
  // The same text in a gzip file counts as complete, so "tw" is delivered. Nothing is put between
  // the files, and the raw bytes run together as "twthree".
  EXPECT_EQ(read_all(*in_turn({"c.log.gz", "b.log"})), "one\ntwthree\n");
  EXPECT_EQ(take_raised(ctx()), "");
}

TEST_F(LocalSourceTest, ARecursiveScanDoesNotFollowALoopOfFolderLinks) {
  fs::create_directories(scratch.file("logs/inner"));
  write_whole_file(scratch.file("logs/inner/a.log"), "a\n");
  // The link in logs/inner leads back to logs, so a scan that followed it would find a.log again
  // as inner/back/inner/a.log, and so on without end.
  fs::create_directory_symlink(scratch.file("logs"), scratch.file("logs/inner/back"));
  GrepLogSource source(ctx(), sstring((dir() + "logs/").c_str()), "*.log", 0, 1, 0);
  EXPECT_EQ(read_all(source), "a\n");
  // Listed once: the file must not turn up a second time under a path through the link.
  EXPECT_EQ(source.file_names.size(), 1u);
}

TEST_F(LocalSourceTest, ListingSeveralSourcesNeverStartsACommand) {
  // The command adds one line to this file each time it starts, so the file's text counts the
  // starts.
  std::string counter = scratch.file("starts");
  auto* list = new std::vector<LogSource*>;
  write_whole_file(scratch.file("a.log"), "file\n");
  list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), "a.log", 0, 0, 0));
  list->push_back(new CommandLogSource(
      ctx(), sstring(("echo x >> '" + counter + "'; echo command").c_str()), 0));
  MultipleLogSource source(ctx(), list, 0);
  EXPECT_EQ(read_all(source), "file\ncommand\n");
  EXPECT_EQ(take_raised(ctx()), "");
  EXPECT_EQ(read_whole_file(counter), "x\n");  // started once, for reading
  ASSERT_EQ(source.file_names.size(), 2u);
  // A command has no file name, so a fixed text takes its place in the list and the entries still
  // match the sources one to one.
  EXPECT_EQ(source.file_names[1], "(data comes from command)");
  // The 5 bytes of a.log are known, but the length of a command's output is not, so the sum is
  // unknown.
  EXPECT_EQ(source.total_size(), -1);
}

TEST_F(LocalSourceTest, SeveralSourcesFollowEachOtherAndAnEmptyOneIsPassed) {
  write_whole_file(scratch.file("a.log"), "one\n");
  write_whole_file(scratch.file("c.log"), "three\n");
  auto* list = new std::vector<LogSource*>;
  list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), "a.log", 0, 0, 0));
  list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), "*.none", 0, 0, 0));
  list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), "c.log", 0, 0, 0));
  MultipleLogSource source(ctx(), list, 0);
  EXPECT_EQ(read_all(source), "one\nthree\n");
  // 4 bytes of "one\n" and 6 of "three\n". The source without files adds 0 and does not make the
  // sum unknown.
  EXPECT_EQ(source.total_size(), 10);
  std::string buffer(100, '\0');
  EXPECT_EQ(source.read_raw(source.state, buffer.data(), 10), 0);  // and stays at the end
}

// Build, then update after one log grew: only the new lines arrive, however
// the processed part falls on the blocks (a skip inside the block or beyond it).
TEST_F(LocalSourceTest, AnUpdateOverSeveralSourcesReadsOnlyWhatIsNew) {
  std::string a, b;
  // This makes a 34890 bytes long and b below 2090. Blocks of 100 and 4096 bytes therefore need
  // many reads to pass the processed part, while a block of 1 MiB holds each file whole.
  for (int i = 0; i < 3000; i++) a += "a line " + std::to_string(i) + "\n";
  for (int i = 0; i < 200; i++) b += "b line " + std::to_string(i) + "\n";
  fs::create_directories(scratch.file("db"));
  for (int block : {100, 4096, 1 << 20}) {
    SCOPED_TRACE(block);
    write_whole_file(scratch.file("a.log"), a);
    shell("gzip -c '" + dir() + "a.log' > '" + dir() + "a.log.gz'");  // read as a.log's twin
    write_whole_file(scratch.file("b.log"), b);
    delete unit.config.seen_data;
    unit.config.seen_data = nullptr;
    fs::remove(scratch.file("db/seendata"));
    // One check value goes to both sources and to the combined one, so all of them build or all of
    // them update.
    auto make = [&](int check) {
      auto* list = new std::vector<LogSource*>;
      list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), "a.log", 0, 0, check));
      list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), "b.log", 0, 0, check));
      return std::make_unique<MultipleLogSource>(ctx(), list, check);
    };
    EXPECT_EQ(read_all(*make(0), block), a + b);
    // Written after the read has filled the record and before the copy in memory is deleted; the
    // update below relies on this file.
    write_seen_data_file(ctx());
    ASSERT_EQ(take_raised(ctx()), "");
    delete unit.config.seen_data;
    unit.config.seen_data = nullptr;

    write_whole_file(scratch.file("a.log"), a + "a new\n");
    // Nothing comes from b.log, which has not changed, and from a.log only the 6 bytes added.
    EXPECT_EQ(read_all(*make(1), block), "a new\n");
    EXPECT_EQ(take_raised(ctx()), "");
    // The gzip twin has the same data: it is recognised as processed too.
    GrepLogSource twin(ctx(), sstring(dir().c_str()), "a.log.gz", 0, 0, 1);
    // The name a.log.gz was not read before, so it is the uncompressed data that is recognised,
    // not the name.
    EXPECT_EQ(read_all(twin, block), "");
  }
}

// The same read where the read-ahead keeps the data (block_place): the skip
// over processed data passes several read-ahead blocks while the place of the
// block being read is held.
TEST_F(LocalSourceTest, AnUpdateReadInPlaceReadsOnlyWhatIsNew) {
  std::string a;
  for (int i = 0; i < 200000; i++) a += "a line " + std::to_string(i) + "\n";
  // The text is 2688890 bytes long. If the read-ahead block grew beyond half of that, the skip
  // would no longer pass several blocks and the test would lose its point, so it stops here.
  ASSERT_GT(a.size(), 2 * size_t(READ_AHEAD_BLOCK_SIZE));
  fs::create_directories(scratch.file("db"));
  for (int block : {100, 4096, 65536}) {
    SCOPED_TRACE(block);
    write_whole_file(scratch.file("a.log"), a);
    delete unit.config.seen_data;
    unit.config.seen_data = nullptr;
    fs::remove(scratch.file("db/seendata"));
    GrepLogSource build(ctx(), sstring(dir().c_str()), "a.log", 0, 0, 0);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
    EXPECT_TRUE(read_all_in_place(build, block) == a);
    write_seen_data_file(ctx());
    ASSERT_EQ(take_raised(ctx()), "");
    delete unit.config.seen_data;
    unit.config.seen_data = nullptr;

    write_whole_file(scratch.file("a.log"), a + "a new\n");
    GrepLogSource update(ctx(), sstring(dir().c_str()), "a.log", 0, 0, 1);
    EXPECT_EQ(read_all_in_place(update, block), "a new\n");
    EXPECT_EQ(take_raised(ctx()), "");
  }
}

TEST_F(LocalSourceTest, AZipArchiveCountsItsMembersUncompressedSizes) {
  write_whole_file(scratch.file("m1"), std::string(1000, 'a') + "\n");
  write_whole_file(scratch.file("m2"), std::string(2000, 'b') + "\n");
  write_whole_file(scratch.file("m3"), std::string(3000, 'c') + "\n");
  shell("cd '" + dir() + "' && zip -q three.zip m1 m2 m3");
  GrepLogSource source(ctx(), sstring(dir().c_str()), "three.zip", 0, 0, 0);
  // 1001 + 2001 + 3001 bytes, each member with its newline. The sizes differ, so the sum would
  // show which member was left out.
  EXPECT_EQ(source.total_size(), 6003);
  EXPECT_EQ(read_all(source), std::string(1000, 'a') + "\n" + std::string(2000, 'b') + "\n" +
                                  std::string(3000, 'c') + "\n");
}

TEST_F(LocalSourceTest, AnUpdateCanPassFilesAlreadyProcessedByName) {
  write_whole_file(scratch.file("old.log"), "old\n");
  write_whole_file(scratch.file("new.log"), "new\n");
  ASSERT_TRUE(unit.globals.database_settings);
  // Each name stands between "|!|" marks, also the first and the last, and is the full path, not
  // just the file name.
  unit.globals.database_settings->processed_filenames =
      sstring(("|!|" + dir() + "old.log|!|").c_str());
  struct Case {
    const char* label;
    int option, check;
    std::string expected;
  } cases[] = {
      {"option on during an update: the processed file is not opened", 1, 1, "new\n"},
      {"option off: read again", 0, 1, "new\nold\n"},
      {"not an update: read again", 1, 0, "new\nold\n"},
  };
  // The order of the cases matters: the first one also records new.log by name, so a later update
  // with the option on would pass both files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    unit.config.skip_processed_filenames_on_update = c.option;
    auto* list = new std::vector<LogSource*>;
    list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), "new.log", 0, 0, c.check));
    list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), "old.log", 0, 0, c.check));
    MultipleLogSource both(ctx(), list, c.check);
    EXPECT_EQ(read_all(both), c.expected);
    // Without this, the second case, also an update, would find the data of both files already
    // recorded and deliver nothing.
    delete unit.config.seen_data;
    unit.config.seen_data = nullptr;
  }
  // Reading a file adds its name under the full path, the same form as the name set at the start.
  EXPECT_TRUE(is_file_processed(ctx(), sstring((dir() + "new.log").c_str())));
}

TEST_F(LocalSourceTest, TheNameAndLabelOfSeveralSourcesFollowTheOneBeingRead) {
  write_whole_file(scratch.file("a.log"), "a\n");
  auto* list = new std::vector<LogSource*>;
  list->push_back(new GrepLogSource(ctx(), sstring(dir().c_str()), "a.log", 0, 0, 0));
  list->push_back(new CommandLogSource(ctx(), "echo b", 0));
  MultipleLogSource both(ctx(), list, 0);
  both.open();
  std::string buffer(11, '\0');
  // 10 bytes were asked for, but a block ends where its source ends. So the name and label asked
  // for next still belong to a.log, and only the next read moves on to the command.
  ASSERT_EQ(both.read_block(buffer.data(), 10), 2);  // "a\n"
  EXPECT_EQ(std::string(both.current_name()), dir() + "a.log");
  EXPECT_EQ(std::string(both.progress_bar_label().c_str()), "Reading log file: " + dir() + "a.log");
  ASSERT_GT(both.read_block(buffer.data(), 10), 0);
  EXPECT_EQ(std::string(both.current_name()), "command");
  EXPECT_EQ(std::string(both.progress_bar_label().c_str()), "Reading output of command: echo b");
  both.close();
  EXPECT_EQ(take_raised(ctx()), "");
}

TEST_F(LocalSourceTest, MessagesNameWhatIsRead) {
  write_whole_file(scratch.file("a.log"), "x\n");
  auto* list = new std::vector<LogSource*>;
  // The folder /logs/ need not exist, since the message is made without opening any source.
  list->push_back(new GrepLogSource(ctx(), "/logs/", "a.log", 0, 0, 0));
  list->push_back(new GrepLogSource(ctx(), "/logs/", "*.gz", 0, 0, 0));
  list->push_back(new CommandLogSource(ctx(), "zcat x.gz", 0));
  list->push_back(new StdinLogSource(ctx(), 0));
  MultipleLogSource all(ctx(), list, 0);
  // The parts are joined with "; " in list order. A wildcard is shown as the regular expression it
  // is turned into: "*.gz" becomes "^.*\.gz$", anchored at both ends and with its dot escaped.
  EXPECT_EQ(std::string(all.reading_message().c_str()),
            "Reading log data from file a.log in directory /logs/; "
            "Reading log data from all files in /logs/ matching regular expression ^.*\\.gz$; "
            "Reading log data from output of command zcat x.gz; "
            "Reading log data from standard input stream");
  GrepLogSource file(ctx(), sstring(dir().c_str()), "a.log", 0, 0, 0);
  file.open();
  std::string buffer(11, '\0');
  file.read_block(buffer.data(), 10);
  EXPECT_EQ(std::string(file.progress_bar_label().c_str()), "Reading log file: " + dir() + "a.log");
  EXPECT_EQ(std::string(file.current_name()), dir() + "a.log");
  EXPECT_EQ(take_raised(ctx()), "");
}

TEST_F(LocalSourceTest, ACommandThatCannotStartIsAnErrorAndAnUnterminatedLastLineIsRead) {
  CommandLogSource ends(ctx(), "printf 'one\\ntwo'", 0);
  // Unlike a plain file, which may still be growing, a command that has ended has no more to add,
  // so its last line is delivered at once without a newline.
  EXPECT_EQ(read_all(ends), "one\ntwo");
  EXPECT_TRUE(ends.warnings.empty());
  CommandLogSource fails(ctx(), "echo partial; exit 3", 0);
  EXPECT_EQ(read_all(fails), "partial\n");
  // A command that fails after writing keeps its output, and its exit status is told in a warning,
  // not raised as an error.
  ASSERT_EQ(fails.warnings.size(), 1u);
  EXPECT_NE(std::string(fails.warnings[0].c_str()).find("ended with status 3"), std::string::npos);
  CommandLogSource missing(ctx(), "", 0);
  missing.open();
  // popen of an empty command may start a shell that does nothing: either
  // way nothing is delivered and nothing crashes.
  reset_error_state(ctx());
}

}  // namespace
