// Decoders of log files, read inline and ahead on their own thread: every
// kind gives the plain file's bytes, damage ends the data with a reason,
// closing early never waits for the rest, a file set reads its compressed
// files in turn while the next one decodes ahead, and through the real
// binary a compressed log builds the same database as its plain twin.
// Compressed copies are made with the system's tools.
#include "sources/log_decoders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "brindle_run.h"
#include "configured_context.h"
#include "lock_probe.h"
#include "sources/grep_log_source.h"
#include "sources/log_source_reading.h"

namespace {

void shell(const std::string& command) { ASSERT_EQ(system(command.c_str()), 0) << command; }

// Lines of a made-up log, differing enough that they do not compress to nothing.
std::string made_up_log(int first, int count) {
  std::string log;
  for (int i = first; i < first + count; i++)
    log += "10.0." + std::to_string(i % 251) + "." + std::to_string(i % 97) +
           " - - [01/Jan/2026:00:00:00 +0000] \"GET /page/" + std::to_string(i * 7919 % 100003) +
           " HTTP/1.1\" 200 " + std::to_string(i * 31 % 65536) + "\n";
  return log;
}

struct Outcome {
  std::string data;
  int last = 1;  // what read gave last: 0 at the end, -1 on damage
  std::string reason;
};

// Everything decoder gives, read in blocks of an odd size.
Outcome read_everything(LogDecoder& decoder, int block = 65536 + 7) {
  Outcome out;
  std::string buffer(size_t(block), '\0');
  for (;;) {
    int n = decoder.read(buffer.data(), block);
    if (n <= 0) {
      out.last = n;
      out.reason = decoder.reason;
      return out;
    }
    out.data.append(buffer.data(), size_t(n));
  }
}

// Runs body; a body that has not finished after seconds fails the run at once,
// as a hang cannot be cleaned up.
void finishes_within(int seconds, const std::function<void()>& body) {
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::timeout) {
    fprintf(stderr, "closing a decoder did not return within %d s\n", seconds);
    abort();
  }
  done.get();
}

// A log larger than the read-ahead queue, and its compressed copies.
class DecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new ScratchDir;
    dir = folder->path() + "/";
    // Two parts split at a line end; together larger than the queue holds.
    part1 = made_up_log(0, 30000);
    part2 = made_up_log(30000, 30000);
    plain = part1 + part2;
    ASSERT_GT(plain.size(), (READ_AHEAD_BLOCKS + 1) * size_t(READ_AHEAD_BLOCK_SIZE));
    write_whole_file(dir + "part1.log", part1);
    write_whole_file(dir + "part2.log", part2);
    write_whole_file(dir + "plain.log", plain);
    shell("cd '" + dir + "' && gzip -c plain.log > plain.gz && bzip2 -c plain.log > plain.bz2" +
          " && gzip -c part1.log > members.gz && gzip -c part2.log >> members.gz" +
          " && bzip2 -c part1.log > streams.bz2 && bzip2 -c part2.log >> streams.bz2" +
          " && zip -q two.zip part1.log part2.log");
  }
  static void TearDownTestSuite() { delete folder; }

  // The file as it is opened for kind, inline or ahead.
  std::unique_ptr<LogDecoder> open(const std::string& name, LogCompression kind, bool ahead) {
    std::string reason;
    bool damaged = false;
    std::unique_ptr<LogDecoder> decoder = open_log_decoder((dir + name).c_str(), kind, reason,
                                                           damaged);
    EXPECT_TRUE(decoder) << name << ": " << reason;
    if (!decoder || !ahead) return decoder;
    LogDecoder* inline_decoder = decoder.get();
    decoder = decode_ahead(unit.ctx(), std::move(decoder));
    EXPECT_NE(decoder.get(), inline_decoder) << "no thread decodes ahead";
    return decoder;
  }

  ConfiguredContext unit;
  static ScratchDir* folder;
  static std::string dir, part1, part2, plain;
};

ScratchDir* DecoderTest::folder = nullptr;
std::string DecoderTest::dir, DecoderTest::part1, DecoderTest::part2, DecoderTest::plain;

TEST_F(DecoderTest, EveryKindGivesThePlainBytesInlineAndAhead) {
  struct Case {
    const char* file;
    LogCompression kind;
  } cases[] = {
      {"plain.log", LogCompression::none},     {"plain.gz", LogCompression::gzip},
      {"members.gz", LogCompression::gzip},    {"plain.bz2", LogCompression::bzip2},
      {"streams.bz2", LogCompression::bzip2},  {"two.zip", LogCompression::zip},
  };
  for (const Case& c : cases) {
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (ahead ? " ahead" : " inline"));
      std::unique_ptr<LogDecoder> decoder = open(c.file, c.kind, ahead);
      ASSERT_TRUE(decoder);
      Outcome out = read_everything(*decoder);
      EXPECT_EQ(out.last, 0) << out.reason;
      EXPECT_TRUE(out.data == plain) << out.data.size() << " bytes of " << plain.size();
      EXPECT_EQ(decoder->read(&out.data[0], 1), 0);  // the end stays the end
      if (c.kind == LogCompression::zip) {
        EXPECT_EQ(decoder->member, "part2.log");
      }
    }
  }
}

// A reader that reads where the read-ahead keeps its data gets the same bytes,
// may write the room before a place (where it puts the start of a line), and
// keeps a place's bytes until it asks for the next place, though the thread
// decodes on into the buffers freed meanwhile.
TEST_F(DecoderTest, ReadingAtPlacesGivesTheSameBytesAndAPlaceLastsUntilTheNext) {
  const int block = 65536 + 7;
  std::unique_ptr<LogDecoder> inline_decoder = open("plain.log", LogCompression::none, false);
  ASSERT_TRUE(inline_decoder);
  EXPECT_EQ(inline_decoder->place_for(0, block), nullptr) << "an inline decoder has no blocks";
  struct Case {
    const char* file;
    LogCompression kind;
  } cases[] = {{"plain.log", LogCompression::none},
               {"plain.gz", LogCompression::gzip},
               {"two.zip", LogCompression::zip}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::set<pid_t> threads_before = thread_ids();
    std::unique_ptr<LogDecoder> decoder = open(c.file, c.kind, true);
    ASSERT_TRUE(decoder);
    // The room a place offers: at the start of a block, READ_AHEAD_ROOM bytes
    // before it, and a block's size behind it.
    EXPECT_EQ(decoder->place_for(READ_AHEAD_ROOM + 1, block), nullptr);
    EXPECT_EQ(decoder->place_for(0, READ_AHEAD_BLOCK_SIZE + READ_AHEAD_ROOM), nullptr);
    std::string data;
    std::string own(size_t(block), '\0');
    int places = 0;
    int held_checks = 0;
    for (int i = 0;; i++) {
      int before = i * 37 % 300;
      char* place = decoder->place_for(before, block);
      if (place) {
        places++;
        memset(place - before, 'x', size_t(before));
      }
      char* at = place ? place : own.data();
      int n = decoder->read(at, block);
      if (n <= 0) {
        EXPECT_EQ(n, 0) << decoder->reason;
        break;
      }
      std::string got(at, size_t(n));
      data += got;
      if (!place || n == block) continue;
      // The place's block ends here: reading on takes the next block while
      // the thread refills every buffer it has back.
      n = decoder->read(own.data(), block);
      if (n > 0) data.append(own.data(), size_t(n));
      EXPECT_TRUE(eventually([&] { return new_threads_sleep(threads_before); })) << "the thread never waited";
      EXPECT_TRUE(std::string(place, got.size()) == got) << "a held place was overwritten";
      held_checks++;
      if (n <= 0) break;
    }
    EXPECT_TRUE(data == plain) << data.size() << " bytes of " << plain.size();
    EXPECT_GT(places, int(plain.size()) / block / 2);
    EXPECT_GE(held_checks, int(READ_AHEAD_BLOCKS));
  }
}

TEST_F(DecoderTest, ExtensionsNameTheKindIgnoringCase) {
  struct Case {
    const char* name;
    LogCompression kind;
  } cases[] = {{"a.log.GZ", LogCompression::gzip}, {"a.bz", LogCompression::bzip2},
               {"a.Bz2", LogCompression::bzip2},   {"a.ZIP", LogCompression::zip},
               {"gz", LogCompression::none},       {"a.log", LogCompression::none},
               {"a.gz.log", LogCompression::none}};
  for (const Case& c : cases) EXPECT_EQ(log_compression_of(c.name), c.kind) << c.name;
}

TEST_F(DecoderTest, DamagedDataEndsWithAReasonAfterWholeDataOnly) {
  // cut: the file ends at that fraction; otherwise bytes there are overwritten.
  struct Case {
    const char* source;
    LogCompression kind;
    bool cut;
  } cases[] = {
      {"plain.gz", LogCompression::gzip, true},   {"plain.gz", LogCompression::gzip, false},
      {"plain.bz2", LogCompression::bzip2, true}, {"plain.bz2", LogCompression::bzip2, false},
      {"two.zip", LogCompression::zip, false},
  };
  int serial = 0;
  for (const Case& c : cases) {
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(std::string(c.source) + (c.cut ? " cut" : " overwritten") +
                   (ahead ? " ahead" : " inline"));
      std::string bytes = read_whole_file(dir + c.source);
      size_t at = bytes.size() / 4;  // inside the first zip member's data
      if (c.cut)
        bytes.resize(at);
      else
        bytes.replace(at, 64, std::string(64, '\x55'));
      std::string name = "damaged" + std::to_string(serial++) + c.source;
      write_whole_file(dir + name, bytes);
      std::unique_ptr<LogDecoder> decoder = open(name, c.kind, ahead);
      ASSERT_TRUE(decoder);
      Outcome out = read_everything(*decoder);
      EXPECT_EQ(out.last, -1);
      EXPECT_FALSE(out.reason.empty());
      EXPECT_LT(out.data.size(), plain.size());
      // A cut file delivers what it holds, and nothing made up.
      if (c.cut) {
        EXPECT_TRUE(plain.compare(0, out.data.size(), out.data) == 0);
      }
    }
  }
}

// One gzip member of data, stored uncompressed (deflate level 0), so that its
// size follows the data's byte for byte.
std::string stored_gzip_member(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 0, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, uLong(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = uInt(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The check of each member's trailer (CRC-32, then length) reads the 8 bytes
// wherever they lie: here a first member ends k bytes into the second
// buffer of input, for every k that splits its trailer and those next to it.
TEST_F(DecoderTest, MembersWhoseTrailersSpanTwoInputBuffersAreChecked) {
  // Stored data grows its member byte for byte, after a fixed overhead.
  std::string log = made_up_log(0, 6000);
  ASSERT_GT(log.size(), size_t(DECODER_INPUT_BUFFER));
  size_t overhead = stored_gzip_member(log.substr(0, DECODER_INPUT_BUFFER - 100)).size() -
                    (DECODER_INPUT_BUFFER - 100);
  for (size_t k = 0; k <= 9; k++) {
    for (bool ahead : {false, true}) {
      SCOPED_TRACE("first member ends " + std::to_string(k) + " bytes into the second buffer" +
                   (ahead ? " ahead" : " inline"));
      std::string first = log.substr(0, DECODER_INPUT_BUFFER + k - overhead);
      std::string member = stored_gzip_member(first);
      ASSERT_EQ(member.size(), DECODER_INPUT_BUFFER + k);
      std::string name = "span" + std::to_string(k) + ".gz";
      write_whole_file(dir + name, member + stored_gzip_member(part1));
      std::unique_ptr<LogDecoder> decoder = open(name, LogCompression::gzip, ahead);
      ASSERT_TRUE(decoder);
      Outcome out = read_everything(*decoder);
      EXPECT_EQ(out.last, 0) << out.reason;
      EXPECT_TRUE(out.data == first + part1) << out.data.size();
    }
  }
}

// A trailer that disagrees with the data is damage, told at the member's end;
// what came before is delivered as it was decoded.
TEST_F(DecoderTest, ATrailerThatDisagreesWithItsMemberIsDamage) {
  struct Case {
    size_t from_end;  // the byte changed, counted from the file's end
    const char* reason;
  } cases[] = {{8, "incorrect data check"}, {5, "incorrect data check"},
               {4, "incorrect length check"}, {1, "incorrect length check"}};
  std::string bytes = read_whole_file(dir + "members.gz");
  for (const Case& c : cases) {
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(std::to_string(c.from_end) + (ahead ? " ahead" : " inline"));
      std::string changed = bytes;
      changed[changed.size() - c.from_end] ^= 0x40;
      std::string name = "trailer" + std::to_string(c.from_end) + ".gz";
      write_whole_file(dir + name, changed);
      std::unique_ptr<LogDecoder> decoder = open(name, LogCompression::gzip, ahead);
      ASSERT_TRUE(decoder);
      Outcome out = read_everything(*decoder);
      EXPECT_EQ(out.last, -1);
      EXPECT_EQ(out.reason, c.reason);
      EXPECT_GT(out.data.size(), part1.size());
      EXPECT_TRUE(plain.compare(0, out.data.size(), out.data) == 0);
    }
  }
}

// As gzip's own tools read them: a .gz file that is no gzip data is read as it
// is, and what follows the last member without starting another is ignored.
TEST_F(DecoderTest, AGzipNameOnOtherDataReadsTheDataAndBytesAfterTheLastMemberAreIgnored) {
  std::string members = read_whole_file(dir + "members.gz");
  struct Case {
    const char* name;
    std::string bytes;
    std::string data;
  } cases[] = {{"text.gz", "a log line\n", "a log line\n"},
               {"byte.gz", "\x1f", "\x1f"},
               {"empty.gz", "", ""},
               {"padded.gz", members + std::string(300, '\0'), plain},
               {"tail.gz", members + "\x1f", plain}};
  for (const Case& c : cases) {
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ahead ? " ahead" : " inline"));
      write_whole_file(dir + c.name, c.bytes);
      std::unique_ptr<LogDecoder> decoder = open(c.name, LogCompression::gzip, ahead);
      ASSERT_TRUE(decoder);
      Outcome out = read_everything(*decoder);
      EXPECT_EQ(out.last, 0) << out.reason;
      EXPECT_TRUE(out.data == c.data) << out.data.size();
    }
  }
}

TEST_F(DecoderTest, FilesThatCannotBeDecodedAreToldFromFilesThatCannotBeRead) {
  write_whole_file(dir + "text.zip", "no archive\n");
  std::string bytes = read_whole_file(dir + "two.zip");
  write_whole_file(dir + "cut.zip", bytes.substr(0, bytes.size() / 2));  // no directory
  struct Case {
    const char* name;
    LogCompression kind;
    bool damaged;
  } cases[] = {{"text.zip", LogCompression::zip, true},
               {"cut.zip", LogCompression::zip, true},
               {"missing.zip", LogCompression::zip, false},
               {"missing.gz", LogCompression::gzip, false},
               {"missing.bz2", LogCompression::bzip2, false},
               {"missing.log", LogCompression::none, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    bool damaged = !c.damaged;
    EXPECT_FALSE(open_log_decoder((dir + c.name).c_str(), c.kind, reason, damaged));
    EXPECT_EQ(damaged, c.damaged);
    EXPECT_FALSE(reason.empty());
  }
}

TEST_F(DecoderTest, ClosingAheadOfTheEndReturnsPromptly) {
  struct Case {
    const char* file;
    LogCompression kind;
    int bytes_read;  // before closing
  } cases[] = {{"plain.log", LogCompression::none, 0},  {"plain.log", LogCompression::none, 100},
               {"plain.gz", LogCompression::gzip, 0},   {"plain.gz", LogCompression::gzip, 100},
               {"plain.bz2", LogCompression::bzip2, 0}, {"plain.bz2", LogCompression::bzip2, 100},
               {"two.zip", LogCompression::zip, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::set<pid_t> threads_before = thread_ids();
    std::unique_ptr<LogDecoder> decoder = open(c.file, c.kind, true);
    ASSERT_TRUE(decoder);
    if (c.bytes_read > 0) {
      std::string buffer(size_t(c.bytes_read), '\0');
      ASSERT_EQ(decoder->read(buffer.data(), c.bytes_read), c.bytes_read);
      EXPECT_EQ(buffer, plain.substr(0, buffer.size()));
      // The thread has filled the queue and waits for room.
      EXPECT_TRUE(eventually([&] { return new_threads_sleep(threads_before); })) << "the thread never waited";
    }
    // Only a close that waits for ever stays longer.
    finishes_within(120, [&] { decoder.reset(); });
  }
}

// A pipe's read may wait for ever, and closing would wait for the thread that
// makes it: a plain file that is no regular file is read inline.
TEST_F(DecoderTest, APipeIsReadInlineAndAFileAhead) {
  std::string fifo = dir + "pipe.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for reading waits for a writer: a writer that gives a line.
  std::thread writer([&] {
    FILE* out = fopen(fifo.c_str(), "w");
    if (!out) return;
    fputs("one line\n", out);
    fclose(out);
  });
  std::string reason;
  bool damaged = false;
  std::unique_ptr<LogDecoder> decoder = open_log_decoder(fifo.c_str(), LogCompression::none, reason,
                                                         damaged);
  ASSERT_TRUE(decoder) << reason;
  LogDecoder* inline_decoder = decoder.get();
  decoder = decode_ahead(unit.ctx(), std::move(decoder));
  EXPECT_EQ(decoder.get(), inline_decoder);
  EXPECT_EQ(read_everything(*decoder).data, "one line\n");
  writer.join();
  open("plain.log", LogCompression::none, true);  // fails when no thread reads ahead
}

TEST_F(DecoderTest, AFileSetReadsItsCompressedFilesInTurnWhileTheNextDecodesAhead) {
  ScratchDir set;
  std::string d = set.path() + "/";
  // Each file a different slice; the order is the folder's listing order.
  const std::string slices[] = {made_up_log(0, 20000), made_up_log(20000, 10),
                                made_up_log(20010, 20000), made_up_log(40010, 5),
                                made_up_log(40015, 20000)};
  const char* names[] = {"a.log.gz", "b.log", "c.log.bz2", "d.log.zip", "e.log.gz"};
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 5; i++) {
    write_whole_file(d + "slice" + std::to_string(i), slices[i]);
    expected[d + names[i]] = slices[i];
  }
  shell("cd '" + d + "' && gzip -c slice0 > a.log.gz && mv slice1 b.log && bzip2 -c slice2 >" +
        " c.log.bz2 && zip -q d.log.zip slice3 && gzip -c slice4 > e.log.gz && rm slice*");
  // Only a header: a damaged file between the others, reported and passed.
  write_whole_file(d + "f.log.gz", read_whole_file(d + "a.log.gz").substr(0, 10));
  expected[d + "f.log.gz"] = "";
  GrepLogSource source(unit.ctx(), sstring(d.c_str()), "*.log*", 0, 0, 0);
  std::string got = read_all(source, 4096);
  ASSERT_EQ(take_raised(unit.ctx()), "");
  std::string wanted;
  ASSERT_EQ(source.file_names.size(), expected.size());
  for (const sstring& name : source.file_names) wanted += expected[name.c_str()];
  EXPECT_TRUE(got == wanted) << got.size() << " bytes of " << wanted.size();
  ASSERT_EQ(source.warnings.size(), 1u);
  EXPECT_NE(std::string(source.warnings[0].c_str()).find("f.log.gz"), std::string::npos);

  // Closed after a few lines, with this file and the next decoding ahead.
  GrepLogSource early(unit.ctx(), sstring(d.c_str()), "*.gz", 0, 0, 0);
  early.open();
  std::string block(4097, '\0');
  ASSERT_GT(early.read_block(block.data(), 4096), 0);
  finishes_within(20, [&] { early.close(); });
  EXPECT_EQ(take_raised(unit.ctx()), "");
}

// Through the binary: a real log's compressed copies of every kind build the
// same database as the plain log.
TEST(CompressedLogs, EveryKindBuildsTheSameTotalsAsThePlainLog) {
  std::string real = shared_test_log("apache-combined-ashioto-weblog.log.gz");
  if (access(real.c_str(), R_OK) != 0) GTEST_SKIP() << "shared test logs not found";
  ScratchDir logs;
  std::string d = logs.path() + "/";
  shell("cd '" + d + "' && gzip -dc '" + real + "' > access.log && cp '" + real +
        "' access.log.gz && bzip2 -k access.log && zip -q access.zip access.log" +
        " && head -n 7000 access.log | gzip -c > members.log.gz" +
        " && tail -n +7001 access.log | gzip -c >> members.log.gz");
  const char* copies[] = {"access.log", "access.log.gz", "access.log.bz2", "access.zip",
                          "members.log.gz"};
  std::string plain_totals;
  for (const char* copy : copies) {
    SCOPED_TRACE(copy);
    ScratchDir run;
    prepare_run_folder(run.path(), "combined");
    BrindleRun built = run_brindle(run.path(), {"-rfcf", "combined", "-lsu", d + copy, "-cm", "cd"});
    ASSERT_EQ(built.status, 0) << built.output;
    BrindleRun shown = run_brindle(run.path(), {"-rfcf", "combined", "-gh", "t"});
    ASSERT_EQ(shown.status, 0) << shown.output;
    if (plain_totals.empty()) {
      plain_totals = shown.output;
      EXPECT_EQ(shown_hits(plain_totals), 15643) << plain_totals;
    }
    EXPECT_EQ(shown.output, plain_totals);
  }
}

}  // namespace
