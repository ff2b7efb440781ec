// The block reader shared by all sources and the record of processed data,
// driven through a scripted source whose streams are given as texts.
#include "core/globals_struct.h"
#include "sources/log_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "config/database_settings.h"
#include "brindle_run.h"
#include "brindle_server.h"
#include "configured_context.h"
#include "core/md5.h"
#include "core/thread_struct.h"

namespace {

// A source over given streams (files): each read gives at most len bytes of
// the current stream; a stream that is exhausted moves on to the next (and
// announces it) unless skipping. With end_with_data the last data is given
// together with the end of the source, as a command source does.
class ScriptedSource : public LogSource {
 public:
  ScriptedSource(thread_struct* ctx, std::vector<std::string> data, int check, bool end_with_data)
      : LogSource(ctx), streams(std::move(data)), end_together(end_with_data) {
    state.check_seen_data = check;
  }
  void open() override {}
  int read_raw(LogReadState& read_state, char* buf, int len) override {
    for (;;) {
      if (index >= 0 && offset < streams[size_t(index)].size()) {
        const std::string& s = streams[size_t(index)];
        size_t n = std::min(size_t(len), s.size() - offset);
        memcpy(buf, s.data() + offset, n);
        offset += n;
        if (end_together && offset == s.size() && index + 1 == int(streams.size())) finished = 1;
        return int(n);
      }
      if (skipping && index >= 0) return 0;
      if (index + 1 >= int(streams.size())) {
        finished = 1;
        return 0;
      }
      index++;
      offset = 0;
      read_state.bytes_read = 0;
      read_state.checksum_pending = 1;
      read_state.new_stream = 1;
    }
  }
  void close() override {}
  void list_files() override {}
  sstring reading_message() override { return sstring(); }
  long last_modified() override { return 0; }
  sstring progress_bar_label() override { return sstring(); }
  const char* current_name() override { return "scripted"; }
  double total_size() override { return -1; }

  std::vector<std::string> streams;
  bool end_together;
  int index = -1;
  size_t offset = 0;
};

std::vector<std::string> read_blocks(LogSource& source, int len) {
  std::vector<std::string> blocks;
  std::string buffer(size_t(len) + 1, '\0');
  for (int guard = 0; guard < 100000; guard++) {
    int count = source.read_block(buffer.data(), len);
    if (source.ctx->error_pending || count == 0) break;
    blocks.emplace_back(buffer.data(), size_t(count));
  }
  return blocks;
}

std::string joined(const std::vector<std::string>& blocks) {
  std::string all;
  for (const std::string& b : blocks) all += b;
  return all;
}

class LogSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit.config.database_directory = sstring(scratch.path().c_str()) + "/";
  }
  thread_struct* ctx() { return unit.ctx(); }
  std::vector<SeenDataRecord>& records() {
    load_seen_data(ctx());
    return *unit.config.seen_data;
  }

  ConfiguredContext unit;
  ScratchDir scratch;
};

struct BlockCase {
  const char* label;
  std::vector<std::string> streams;
  bool end_with_data;
  int block_size;
  std::vector<std::string> expected_blocks;
};

TEST_F(LogSourceTest, EdgeCasesOfBlockDelivery) {
  const BlockCase cases[] = {
      {"data ending at a block boundary holds back its last byte, delivered alone",
       {"ab\ncd\n"}, false, 6, {"ab\ncd", "\n"}},
      {"NUL bytes become @ and keep the count", {std::string("a\0b\n\0\n", 6)}, false, 100,
       {"a@b\n@\n"}},
      // A complete stream (a command's output) gives its last line, line end
      // or none, whether the end comes with the data or after it.
      {"the final block keeps its unterminated last line", {"line one\nxyz"}, true, 100,
       {"line one\nxyz"}},
      {"an unterminated last line after the data's end", {"line one\nxyz"}, false, 100,
       {"line one\nxyz"}},
      {"a final block without a line end gives its data", {"xyz"}, true, 100, {"xyz"}},
      {"a final block whose only line end is its first byte", {"\nxyz"}, true, 100,
       {"\nxyz"}},
      {"an unterminated last line across the held byte", {"ab\ncdef"}, true, 4,
       {"ab\n", "cdef"}},
      {"the last byte held at the end is kept when it ends a line", {"ab\ncd\n"}, true, 6,
       {"ab\ncd", "\n"}},
      {"the held byte of one stream ends that stream's data, never the next one's",
       {"ab\ncd\n", "ef\n"}, false, 6, {"ab\ncd", "\n", "ef\n"}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.label);
    unit.config.seen_data = nullptr;
    ScriptedSource source(ctx(), c.streams, 0, c.end_with_data);
    EXPECT_EQ(read_blocks(source, c.block_size), c.expected_blocks);
    EXPECT_EQ(take_raised(ctx()), "");
    delete unit.config.seen_data;
    unit.config.seen_data = nullptr;
  }
}

TEST_F(LogSourceTest, TheUnterminatedLastLineOfACompleteStreamIsCountedAsRead) {
  ScriptedSource source(ctx(), {"line one\nxyz"}, 0, true);
  read_blocks(source, 100);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].bytes_processed, 12u);
  EXPECT_EQ(records()[0].checksum, md5_hex_of_buffer("line one\nxyz", 12));
}

TEST_F(LogSourceTest, ABuildRecordsTheDataAndAnUpdateOfTheGrownLogReadsOnlyTheNewPart) {
  std::string first = "one\ntwo\nthree\n";
  {
    ScriptedSource build(ctx(), {first}, 0, false);
    EXPECT_EQ(joined(read_blocks(build, 1000)), first);  // nothing skipped without the flag
  }
  write_seen_data_file(ctx());
  ASSERT_EQ(take_raised(ctx()), "");
  delete unit.config.seen_data;
  unit.config.seen_data = nullptr;

  std::string grown = first + "four\nfive\n";
  {
    ScriptedSource update(ctx(), {grown}, 1, false);
    std::vector<std::string> blocks = read_blocks(update, 1000);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0], "four\nfive\n");
  }
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].bytes_processed, grown.size());
}

TEST_F(LogSourceTest, AProcessedPartLongerThanTheBlockIsSkippedAcrossBlocks) {
  std::string log;
  for (int i = 0; i < 500; i++) log += "entry " + std::to_string(i) + "\n";
  size_t processed = log.size();
  std::string rest = "new entry\n";
  SeenDataRecord record;
  record.checksum = md5_hex_of_buffer(log.data(), 100);
  record.checksum_size = 100;
  record.bytes_processed = processed;
  records().push_back(record);
  ScriptedSource update(ctx(), {log + rest}, 1, false);
  EXPECT_EQ(joined(read_blocks(update, 128)), rest);
  EXPECT_EQ(take_raised(ctx()), "");
  EXPECT_EQ(records()[0].bytes_processed, log.size() + rest.size());
}

TEST_F(LogSourceTest, ARecordCoveringMoreThanTheBlockIsNotCompared) {
  std::string data(3000, 'x');
  data.back() = '\n';
  SeenDataRecord record;
  record.checksum = md5_hex_of_buffer(data.data(), 3000);  // cannot match a 5000-byte digest
  record.checksum_size = 5000;
  record.bytes_processed = 3000;
  records().push_back(record);
  ScriptedSource update(ctx(), {data}, 1, false);
  EXPECT_EQ(joined(read_blocks(update, 10000)), data);
}

TEST_F(LogSourceTest, TheChecksumOfAStreamCoversItsFirst16384BytesAtMost) {
  std::string data;
  while (data.size() < 40000) data += "0123456789abcdefghijklmnopqrstuvwxyz\n";
  ScriptedSource build(ctx(), {data}, 0, false);
  read_blocks(build, 30000);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].checksum_size, 16384u);
  EXPECT_EQ(records()[0].checksum, md5_hex_of_buffer(data.data(), 16384));
  EXPECT_EQ(records()[0].bytes_processed, data.size());
}

TEST_F(LogSourceTest, EachStreamKeepsItsOwnRecordWhenItsPredecessorEndedOnABlockBoundary) {
  // The first stream fills the block exactly, so its last byte is held when the
  // second begins: the second's checksum must cover its own bytes only, or it
  // would not be recognised when read without the first (after a rotation).
  ScriptedSource build(ctx(), {"ab\ncd\n", "ef\ngh\n"}, 0, false);
  read_blocks(build, 6);
  ASSERT_EQ(records().size(), 2u);
  // Each checksum covers its stream's first block (one byte held back).
  EXPECT_EQ(records()[0].checksum, md5_hex_of_buffer("ab\ncd", 5));
  EXPECT_EQ(records()[0].bytes_processed, 6u);
  EXPECT_EQ(records()[1].checksum, md5_hex_of_buffer("ef\ngh", 5));
  EXPECT_EQ(records()[1].bytes_processed, 6u);
}

TEST_F(LogSourceTest, CountersOfProcessedDataHold64Bits) {
  // A stream of 5 GiB and a little more whose first 5 GiB were processed: the
  // skip goes past 4 GiB, and the record ends at the true size.
  constexpr uint64_t processed = 5ull << 30;
  class BigSource : public LogSource {
   public:
    BigSource(thread_struct* ctx) : LogSource(ctx) { state.check_seen_data = 1; }
    void open() override {}
    int read_raw(LogReadState& read_state, char* buf, int len) override {
      if (position == 0) {
        read_state.bytes_read = 0;
        read_state.checksum_pending = 1;
        read_state.new_stream = 1;
      }
      uint64_t left = total - position;
      int n = int(std::min<uint64_t>(left, uint64_t(len)));
      if (position < 16) memcpy(buf, "head line\nhead\n\n" + position, size_t(std::min(n, 16)));
      else if (n > 0) buf[n - 1] = '\n';  // skipped bytes are not looked at
      position += uint64_t(n);
      if (n == 0) finished = 1;
      return n;
    }
    void close() override {}
    void list_files() override {}
    sstring reading_message() override { return sstring(); }
    long last_modified() override { return 0; }
    sstring progress_bar_label() override { return sstring(); }
    const char* current_name() override { return "big"; }
    double total_size() override { return double(total); }
    uint64_t total = processed + 16;
    uint64_t position = 0;
  };
  SeenDataRecord record;
  record.checksum = md5_hex_of_buffer("head line\nhead\n\n", 16);
  record.checksum_size = 16;
  record.bytes_processed = processed;
  records().push_back(record);
  BigSource source(ctx());
  std::string buffer(33, '\0');
  int count = source.read_block(buffer.data(), 32);
  ASSERT_EQ(take_raised(ctx()), "");
  EXPECT_EQ(count, 16);  // only the 16 bytes after the processed part
  while (source.read_block(buffer.data(), 32) > 0) {
  }
  EXPECT_EQ(records()[0].bytes_processed, processed + 16);
  write_seen_data_file(ctx());
  EXPECT_NE(read_whole_file(scratch.file("seendata")).find("5368709136\n"), std::string::npos);
}

TEST_F(LogSourceTest, SeenDataFileRoundTripsAndDamagedRecordsAreIgnored) {
  std::string good = std::string(32, 'a');
  write_whole_file(scratch.file("seendata"),
                   "100\n4294967296\n" + good + "\n"
                   "0\n5\n" + std::string(32, 'b') + "\n"       // size out of range
                   "100\n7\nnot-hex\n"                           // not a checksum
                   "16384\n12\n" + std::string(32, 'c'));       // no final line end: still whole
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(records()[0].bytes_processed, 4294967296u);
  EXPECT_EQ(records()[1].checksum, sstring(std::string(32, 'c').c_str()));
  write_seen_data_file(ctx());
  EXPECT_EQ(read_whole_file(scratch.file("seendata")),
            "100\n4294967296\n" + good + "\n16384\n12\n" + std::string(32, 'c') + "\n");
}

TEST_F(LogSourceTest, AMissingSeenDataFileIsAnEmptyList) {
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(take_raised(ctx()), "");
}

TEST(ProcessedFileList, NamesAreMarkedAndFoundInBothSeparatorForms) {
  ConfiguredContext unit;
  ASSERT_TRUE(unit.globals.database_settings);
  DatabaseSettings& model = *unit.globals.database_settings;
  thread_struct* ctx = unit.ctx();
  EXPECT_FALSE(is_file_processed(ctx, "a.log"));
  mark_file_processed(ctx, "a.log");
  mark_file_processed(ctx, "say\"hi\".log");
  EXPECT_EQ(model.processed_filenames, "|!|a.log|!|say_hi_.log|!|");
  EXPECT_TRUE(is_file_processed(ctx, "a.log"));
  EXPECT_TRUE(is_file_processed(ctx, "say\"hi\".log"));
  EXPECT_FALSE(is_file_processed(ctx, "a.lo"));
  model.processed_filenames = "&|&old.log&|&";
  EXPECT_TRUE(is_file_processed(ctx, "old.log"));
  model.processed_filenames = "|!|mixed.log&|&";
  EXPECT_TRUE(is_file_processed(ctx, "mixed.log"));
}

}  // namespace

TEST(ProcessedFileNames, EachLogIsNamedOnceHoweverOftenItIsUpdated) {
  ScratchDir dir;
  prepare_run_folder(dir.path(), "combined");
  std::string log = dir.file("access.log");
  ASSERT_TRUE(make_sample_log(log, 50, 1));
  std::vector<std::string> args = {"-rfcf", "combined", "-lsu", log, "-cm", "cd"};
  for (const char* action : {"cd", "ud", "ud", "ud"}) {
    args.back() = action;
    BrindleRun run = run_brindle(dir.path(), args);
    ASSERT_EQ(run.status, 0) << action << ": " << run.output;
  }
  std::string info = read_whole_file(dir.file("LogAnalysisInfo/Databases/combined/info"));
  size_t first = info.find(log);
  ASSERT_NE(first, std::string::npos) << info;
  EXPECT_EQ(info.find(log, first + 1), std::string::npos) << info;
}

// A record of processed data that cannot tell what the database holds (what
// a crash, a full disk or a slip of the hand leaves) stops the update before
// it reads a line: the message names the file, says why the update stopped
// and how to rebuild, on the terminal and in the TaskLog, and the totals stay
// as they were. A rebuild then reads every log once. A database that holds
// nothing has nothing to count twice: its update reads the log whole.
TEST(SeenDataFile, AnUpdateNeverCountsTheLogAgainBecauseItsRecordIsDamaged) {
  namespace fs = std::filesystem;
  const struct {
    const char* label;
    std::function<void(const std::string&)> damage;
    const char* said;
  } cases[] = {
      {"cut to half its size",
       [](const std::string& path) {
         std::string whole = read_whole_file(path);
         write_whole_file(path, whole.substr(0, whole.size() / 2));
       },
       "holds a damaged record (record 1)"},
      {"emptied", [](const std::string& path) { write_whole_file(path, ""); }, "is empty"},
      {"overwritten with garbage",
       [](const std::string& path) {
         std::string garbage(read_whole_file(path).size(), '\0');
         for (size_t i = 0; i < garbage.size(); i++) garbage[i] = char(i * 37 % 251 + 1);
         write_whole_file(path, garbage);
       },
       "holds a damaged record (record 1)"},
      {"removed", [](const std::string& path) { fs::remove(path); }, "is missing"},
      // A link to itself: no user, root included, can read it.
      {"unreadable",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_symlink("seendata", path);
       },
       "cannot be read (Too many levels of symbolic links)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    prepare_run_folder(dir.path(), "combined");
    const std::string log = dir.file("access.log");
    ASSERT_TRUE(make_sample_log(log, 300, 5));
    const std::vector<std::string> build = {"-rfcf", "combined", "-lsu", log, "-cm", "cd"};
    const std::vector<std::string> update = {"-rfcf", "combined", "-lsu", log, "-cm", "ud"};
    auto hits = [&] { return shown_hits(run_brindle(dir.path(), {"-rfcf", "combined", "-gh", "t"}).output); };
    ASSERT_EQ(run_brindle(dir.path(), build).status, 0);
    const std::string seen = dir.file("LogAnalysisInfo/Databases/combined/seendata");
    c.damage(seen);
    BrindleRun stopped = run_brindle(dir.path(), update);
    EXPECT_NE(stopped.status, 0) << stopped.output;
    for (const std::string& said :
         {"The record of processed log data " + fs::absolute(seen).string() + " " + c.said,
          std::string("reading the log would count those lines again"),
          std::string("brindle -rfcf combined -cm cd")})
      EXPECT_NE(stopped.output.find(said), std::string::npos) << said << "\n" << stopped.output;
    std::string tasks = read_whole_file(dir.file("LogAnalysisInfo/TaskLog"));
    EXPECT_NE(tasks.find("would count those lines again"), std::string::npos) << tasks;
    EXPECT_EQ(hits(), 300);
    ASSERT_EQ(run_brindle(dir.path(), build).status, 0);
    EXPECT_EQ(hits(), 300);
    EXPECT_EQ(run_brindle(dir.path(), update).status, 0);
    EXPECT_EQ(hits(), 300);
  }
}

TEST(SeenDataFile, AnEmptyDatabaseWithoutARecordReadsItsLogWhole) {
  ScratchDir dir;
  prepare_run_folder(dir.path(), "combined");
  const std::string log = dir.file("access.log");
  write_whole_file(log, "");
  ASSERT_EQ(run_brindle(dir.path(), {"-rfcf", "combined", "-lsu", log, "-aels", "true", "-cm", "cd"})
                .status,
            0);
  const std::string seen = dir.file("LogAnalysisInfo/Databases/combined/seendata");
  for (const char* state : {"empty", "missing"}) {
    SCOPED_TRACE(state);
    ASSERT_EQ(read_whole_file(seen), "");
    if (std::string(state) == "missing") std::filesystem::remove(seen);
    ASSERT_TRUE(make_sample_log(log, 120, 6));
    BrindleRun updated = run_brindle(dir.path(), {"-rfcf", "combined", "-lsu", log, "-cm", "ud"});
    ASSERT_EQ(updated.status, 0) << updated.output;
    EXPECT_EQ(shown_hits(run_brindle(dir.path(), {"-rfcf", "combined", "-gh", "t"}).output), 120);
    // Built again empty for the next state.
    write_whole_file(log, "");
    ASSERT_EQ(run_brindle(dir.path(), {"-rfcf", "combined", "-lsu", log, "-aels", "true", "-cm", "cd"})
                  .status,
              0);
  }
}

// An update asked for from the profile's page says the same on the page it
// answers with.
TEST(SeenDataFile, AnUpdatesPageSaysWhyItStopped) {
  ServerUnderTest server;
  server.trust_local_requests();
  server.set_preference("use_progress_bar", "false");
  std::string log = server.build_sample_profile("combined", "site", 200, 3);
  ASSERT_NE(log, "");
  // The update reads the log the profile names.
  std::string profile = server.info("Configs/site");
  write_whole_file(profile, read_whole_file(profile) + "\nlog_source_url \"" + log + "\"\n");
  // The profile's one database, whatever its folder's name.
  std::filesystem::directory_iterator databases(server.info("Databases"));
  ASSERT_NE(databases, std::filesystem::directory_iterator());
  const std::string seen = databases->path().string() + "/seendata";
  ASSERT_TRUE(std::filesystem::exists(seen));
  write_whole_file(seen, "");
  server.start();
  std::string answer = post_from_own_page(
      server, "/", {{"cgionly_configmenuoption", "updatedb"}, {"rfcf", "site"}}, "--max-time 120");
  EXPECT_EQ(answer.rfind("HTTP/1.1 409 Conflict\r\n", 0), 0u) << answer.substr(0, 3000);
  EXPECT_NE(answer.find("seendata is empty, so this update cannot tell"), std::string::npos) << answer;
  EXPECT_EQ(shown_hits(run_brindle(server.folder.path(), {"-rfcf", "site", "-gh", "t"}).output), 200);
}
