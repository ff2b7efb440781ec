// The raw session reader: every form a raw session file takes reads as a gzip
// reader reads it, whether decompressed whole or piece by piece, and a reader
// that stops is handed nothing more.
#include "database/raw_session_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../test_context.h"

namespace {

// n records of the writer's form; every seventh with a time past 32 bits.
std::string records(int n, int seed) {
  std::string bytes;
  for (int i = 0; i < n; i++) {
    uint64_t seconds = i % 7 == 0 ? (uint64_t(5) << 32) + uint64_t(i) : uint64_t(1725000000 + i * seed);
    RawSessionRecord record{0, seconds, uint32_t(2 + (i * 37 + seed) % 5000), uint32_t(2 + (i * 11) % 300)};
    unsigned char out[RAW_SESSION_RECORD_MAX_BYTES];
    bytes.append(reinterpret_cast<char*>(out), encode_raw_session_record(record, out));
  }
  return bytes;
}

// One gzip member holding data, as one open of the writer leaves it.
std::string member(const std::string& data) {
  uLong bound = compressBound(uLong(data.size())) + 64;
  std::string out(bound, '\0');
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string key(const RawSessionRecord& r) {
  return std::to_string(r.seconds) + " " + std::to_string(r.visitor) + " " + std::to_string(r.page);
}

// The records as zlib's gzip reader hands the file's data on.
std::vector<std::string> read_by_gzread(const std::string& path) {
  std::vector<std::string> out;
  gzFile file = gzopen(path.c_str(), "rb");
  std::string data;
  char buffer[65536];
  int got;
  while ((got = gzread(file, buffer, sizeof buffer)) > 0) data.append(buffer, size_t(got));
  gzclose(file);
  RawSessionRecord record;
  size_t at = 0;
  while (size_t taken = decode_raw_session_record(reinterpret_cast<const unsigned char*>(data.data()) + at,
                                                  data.size() - at, record)) {
    out.push_back(key(record));
    at += taken;
  }
  return out;
}

std::vector<std::string> read_by_reader(const std::string& path, uint64_t whole_bytes, bool* opened = nullptr) {
  std::vector<std::string> out;
  bool ok = read_raw_session_file(path.c_str(), whole_bytes, [&](const RawSessionRecord* r, size_t n) {
    for (size_t i = 0; i < n; i++) out.push_back(key(r[i]));
    return true;
  });
  if (opened) *opened = ok;
  return out;
}

TEST(RawSessionReader, EveryFormReadsAsAGzipReaderReadsIt) {
  std::string big = records(30000, 3), small = records(5, 9);
  std::string big_member = member(big);
  struct Case {
    const char* label;
    std::string file;
    size_t at_least;  // records every reading must hand on
    bool damaged;
  } cases[] = {
      {"one member", big_member, 30000, false},
      {"members appended by updates", member(small) + big_member + member(records(4000, 5)), 34005, false},
      {"a member ending inside a record", member(small + big.substr(0, 15)), 5, false},
      {"bytes after the last member", big_member + "trailing", 30000, false},
      {"a member cut short by a killed writer", member(small) + big_member.substr(0, big_member.size() / 2),
       5 + 1000, true},
      {"a corrupt member after a sound one", member(small) + big_member.substr(0, 40) + std::string(200, 'x'), 5,
       true},
      {"data that is no gzip file", small, 5, false},
      {"an empty file", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    std::string path = dir.path() + "/7";
    write_whole_file(path, c.file);
    std::vector<std::string> expected = read_by_gzread(path);
    std::vector<std::string> whole = read_by_reader(path, UINT64_MAX);
    std::vector<std::string> pieces = read_by_reader(path, 0);
    EXPECT_GE(whole.size(), c.at_least);
    EXPECT_EQ(whole, pieces);
    // A damaged member: zlib's reader drops what its last read held, the
    // reader keeps every whole record before the damage.
    ASSERT_GE(whole.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(whole.begin(), whole.begin() + long(expected.size())), expected);
    if (!c.damaged) {
      EXPECT_EQ(whole, expected);
    }
  }
  bool opened = true;
  EXPECT_TRUE(read_by_reader("/nonexistent/RawSessionData/1", UINT64_MAX, &opened).empty());
  EXPECT_FALSE(opened) << "a missing file";
}

TEST(RawSessionReader, AReaderThatStopsIsHandedNothingMore) {
  ScratchDir dir;
  std::string path = dir.path() + "/1";
  write_whole_file(path, member(records(50000, 3)) + member(records(10, 4)));
  for (uint64_t whole_bytes : {uint64_t(0), UINT64_MAX}) {
    SCOPED_TRACE(whole_bytes ? "whole" : "piece by piece");
    int calls = 0;
    size_t handed = 0;
    EXPECT_TRUE(read_raw_session_file(path.c_str(), whole_bytes, [&](const RawSessionRecord*, size_t n) {
      calls++;
      handed += n;
      return false;
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(handed, RAW_SESSION_READ_BLOCK);
  }
}

// What a file states of its data sizes the arrays of a read in advance.
TEST(RawSessionReader, AFileStatesTheDataOfItsLastMember) {
  ScratchDir dir;
  std::string one = records(1000, 3), two = records(10, 4);
  struct Case {
    const char* label;
    std::string file;
    uint64_t stated;
  } cases[] = {
      {"one member, as a build leaves it", member(one), one.size()},
      {"members an update appended: the last one's", member(one) + member(two), two.size()},
      {"an empty file", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_whole_file(dir.path() + "/1", c.file);
    EXPECT_EQ(raw_session_file_stated_bytes((dir.path() + "/1").c_str()), c.stated);
  }
  EXPECT_EQ(raw_session_file_stated_bytes((dir.path() + "/missing").c_str()), 0u);
}

}  // namespace
