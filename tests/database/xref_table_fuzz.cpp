// Mutation driver for the segment-file reader: writes a few valid segment
// files, then damages copies of them deterministically (bit flips, chosen
// bytes, header edits, truncation, appended garbage) and makes fresh tables
// look keys up through access chunks, load the file whole, change and write it
// again. Every damaged file must end in a clear error or a usable table; a
// crash or a sanitizer report is a fault. Built only with -DBRINDLE_FUZZ=ON.
//   xref_table_fuzz [iterations] [seed] [work folder]
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "core/globals_struct.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/temp_string.h"
#include "database/xref_table.h"

namespace {

// How far the damaged files got: refused, loaded whole, written back.
uint64_t refused = 0, loaded = 0, rewritten = 0;

// A run depends only on this state, so one build given the same iteration count and seed repeats
// the same damage and the same keys.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. For n = 0 it returns 0 without a division and without advancing the state.
  uint64_t below(uint64_t n) { return n ? next() % n : 0; }
};

// The bytes of a valid file together with the settings they were written under. Both travel
// together because a damaged copy has to be opened with the same key count and visitor-list
// choice.
struct Seed {
  XrefTableSettings settings;
  std::vector<unsigned char> bytes;
};

// A file that cannot be opened comes back as an empty vector, the same as an empty file.
std::vector<unsigned char> read_file(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    // Kept as an int so that a byte of 255 differs from EOF; a char could end the loop early.
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
    fclose(f);
  }
  return bytes;
}

// Opening with "wb" truncates, so nothing of a longer earlier file remains behind the new bytes. A
// path that cannot be opened ends the run with status 2.
void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    perror(path.c_str());
    exit(2);
  }
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

XrefTableSettings make_settings(int k, bool visitors, uint32_t chunk) {
  XrefTableSettings s;
  s.key_fields = k;
  s.visitor_lists = visitors;
  s.chunk_size = chunk;
  s.chunk_cache = 3;
  s.profile_name = "fuzz";
  return s;
}

// A valid segment of k fields with count entries written through the table itself.
Seed make_seed(thread_struct* ctx, const std::string& path, int k, bool visitors, int count,
               int key_scale, double byte_scale) {
  Seed seed;
  seed.settings = make_settings(k, visitors, 8);
  XrefTable table(ctx, 0, 0, path.c_str(), false, false, seed.settings);
  table.create_empty(ctx);
  std::vector<int> key(static_cast<size_t>(k));
  for (int i = 1; i <= count; i++) {
    // Key values lie between 1 and 100000 and never reach zero. With key_scale 997, i = 60 and j =
    // 2 the value is 299100 % 100000 + 1 = 99101.
    for (int j = 0; j < k; j++) key[size_t(j)] = (i * (j + 3) * key_scale) % 100000 + 1;
    unsigned char* probe = table.encode_key(ctx, key.data(), k);
    unsigned char* entry = probe ? table.lookup_or_insert(ctx, probe, true) : nullptr;
    if (entry) table.add_totals(ctx, entry, uint32_t(i), uint32_t(i % 5), i * byte_scale, uint32_t(i % 2));
    // Visitor numbers run from 1 to 17, so larger seeds share visitors between entries.
    if (entry && visitors) table.add_visitor(ctx, entry, i % 17 + 1);
  }
  // The purge writes the table to path, and the file is read back below as the seed image. Errors
  // from the inserts above are not looked at one by one; any still pending after the purge stops
  // the run.
  table.purge_segment(ctx, true, true);
  if (ctx->error_pending) {
    fprintf(stderr, "could not write a seed segment\n");
    exit(2);
  }
  seed.bytes = read_file(path);
  return seed;
}

void mutate(Random& random, std::vector<unsigned char>& bytes) {
  int rounds = 1 + int(random.below(4));
  for (int r = 0; r < rounds; r++) {
    // Read again in each round, since an earlier round may have shortened, emptied or lengthened
    // the bytes. The size tests below keep an empty vector from being indexed.
    size_t size = bytes.size();
    // Most damage goes to the header, where the layout comes from.
    size_t at = size ? (random.below(3) ? random.below(size < 32 ? size : 32) : random.below(size)) : 0;
    switch (random.below(8)) {
      case 0:
        if (size) bytes[at] ^= uint8_t(1u << random.below(8));
        break;
      case 1: {
        static const uint8_t interesting[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 17, 18, 19, 20, 127, 128, 255};
        if (size) bytes[at] = interesting[random.below(sizeof interesting)];
        break;
      }
      case 2:
        if (size) bytes[at] = uint8_t(random.next());
        break;
      case 3:
        // The new length is strictly below the old one, so this case shortens any file that still
        // has bytes.
        bytes.resize(size ? random.below(size) : 0);
        break;
      case 4:
        for (uint64_t n = random.below(64); n; n--) bytes.push_back(uint8_t(random.next()));
        break;
      case 5:  // an entry or slot count of the header
        // The two counts occupy offsets 5 to 8 and 9 to 12, high byte first, hence at least 13
        // bytes. A value of 299 is stored as 0, 0, 1, 43.
        if (size >= 13) {
          size_t field = random.below(2) ? 5 : 9;
          uint32_t v = random.below(2) ? uint32_t(random.next()) : uint32_t(random.below(300));
          for (int i = 0; i < 4; i++) bytes[field + size_t(i)] = uint8_t(v >> (24 - 8 * i));
        }
        break;
      case 6:  // a column width
        // Widths start at offset 13. The draw covers at most ten bytes and stays inside the file:
        // 17 bytes allow offsets 13 to 16. Values of 0 to 9 include widths the reader refuses,
        // such as 3.
        if (size > 13) bytes[13 + random.below(size - 13 < 10 ? size - 13 : 10)] = uint8_t(random.below(10));
        break;
      default:
        // Removes at least one byte and never runs past the end: with size 20 and at = 15 the
        // range ends somewhere from 16 to 20.
        if (size > 1) bytes.erase(bytes.begin() + long(at), bytes.begin() + long(at + 1 + random.below(size - at)));
        break;
    }
  }
}

// Takes one damaged file through lookups on an unloaded table, then a whole load, changes and a
// rewrite. Errors are cleared between stages so that one stage does not block the next.
void exercise(thread_struct* ctx, Random& random, const Seed& seed, const std::string& path,
              const std::string& out_path) {
  int k = seed.settings.key_fields;
  std::vector<int> key(static_cast<size_t>(k));
  XrefTableSettings settings = seed.settings;
  // Chunk boundaries fall in different places from file to file, independent of the 8 slots used
  // for the seed.
  settings.chunk_size = uint32_t(1 + random.below(40));
  {
    XrefTable unloaded(ctx, 0, 0, path.c_str(), false, false, settings);
    for (int i = 0; i < 4 && !ctx->error_pending; i++) {
      // The last key may exceed 65535, which tries values wider than a two-byte column.
      for (int& v : key) v = int(random.below(i == 3 ? 200000 : 300));
      unloaded.get_totals(ctx, key.data(), k);
    }
    reset_error_state(ctx);
  }
  XrefTable whole(ctx, 0, 0, path.c_str(), false, false, settings);
  if (!whole.read_entries(ctx)) {
    refused++;
    reset_error_state(ctx);
    return;
  }
  loaded++;
  whole.check_entry_count(ctx, false);
  for (int i = 0; i < 6 && !ctx->error_pending; i++) {
    for (int& v : key) v = int(random.below(i == 5 ? 100000 : 400));
    unsigned char* probe = whole.encode_key(ctx, key.data(), k);
    unsigned char* entry = probe ? whole.lookup_or_insert(ctx, probe, true) : nullptr;
    if (!entry) break;
    // The shift leaves a value below 2^44, which a double holds exactly and which often needs more
    // than four bytes.
    whole.add_totals(ctx, entry, uint32_t(random.below(100000)), 1, double(random.next() >> 20), 1);
    if (!ctx->error_pending && settings.visitor_lists) whole.add_visitor(ctx, entry, int(1 + random.below(50)));
  }
  reset_error_state(ctx);
  if (random.below(4) == 0) whole.expand_entries(ctx, 2, 0);
  reset_error_state(ctx);
  XrefTable copy(ctx, 0, 0, out_path.c_str(), false, false, settings);
  copy.create_empty(ctx);
  // Rewrite the loaded table under another name and read it back.
  std::vector<unsigned char> image;
  // The purge replaces the damaged input at path. Its image is copied to out_path so that a fresh
  // table must accept it; a purge that fails is merely not counted.
  if (whole.purge_segment(ctx, true, true)) {
    rewritten++;
    image = read_file(path);
    write_file(out_path, image);
    XrefTable again(ctx, 0, 0, out_path.c_str(), false, false, settings);
    if (!again.read_entries(ctx)) {
      fprintf(stderr, "a segment the table wrote could not be read back: %s\n",
              ctx->error_stream->str().c_str());
      // Ends the process before main removes its files, so the unreadable segment stays at
      // out_path.
      abort();
    }
  }
  reset_error_state(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t iterations = argc > 1 ? strtoull(argv[1], nullptr, 10) : 100000;
  uint64_t seed_value = argc > 2 ? strtoull(argv[2], nullptr, 10) : 1;
  std::string folder = argc > 3 ? argv[3] : "/tmp";
  // The process id keeps runs sharing a folder apart.
  std::string base = folder + "/xref_fuzz_" + std::to_string(getpid());
  config_struct config;
  globals_struct globals(&config);
  thread_struct context(&globals, &config);
  thread_struct* ctx = &context;

  std::vector<Seed> seeds;
  // The seeds differ in key count, visitor lists and magnitude. The third passes 32 bits with its
  // first bytes total, 5e9.
  seeds.push_back(make_seed(ctx, base + "_s0", 1, false, 40, 1, 10));
  seeds.push_back(make_seed(ctx, base + "_s1", 2, true, 120, 7, 3000));
  seeds.push_back(make_seed(ctx, base + "_s2", 3, false, 60, 997, 5e9));
  seeds.push_back(make_seed(ctx, base + "_s3", 1, true, 5, 1, 1));
  {
    // An older (version 4) segment: 16-byte header, slots from offset 17.
    Seed old;
    old.settings = make_settings(1, false, 8);
    // After the first 17 bytes come three slots of four bytes: an in-use byte, a one-byte key and
    // a two-byte total. The middle slot holds key 2 and 0x04D2, which is 1234.
    old.bytes = {16, 4, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 1, 2, 0, 2, 0, 0, 0, 0, 1, 2, 4, 0xD2, 0, 0, 0, 0};
    seeds.push_back(old);
  }
  for (size_t i = 0; i < 4; i++) unlink((base + "_s" + std::to_string(i)).c_str());

  Random random{seed_value};
  std::string path = base + "_in", out_path = base + "_out";
  for (uint64_t n = 0; n < iterations; n++) {
    const Seed& seed = seeds[random.below(seeds.size())];
    // Damage is done to a copy, so the seed stays valid for later iterations.
    std::vector<unsigned char> bytes = seed.bytes;
    mutate(random, bytes);
    write_file(path, bytes);
    exercise(ctx, random, seed, path, out_path);
    temp_string_reset(ctx);
    if ((n + 1) % 100000 == 0) fprintf(stderr, "%llu files\n", (unsigned long long)(n + 1));
  }
  unlink(path.c_str());
  unlink(out_path.c_str());
  // The zero is fixed text: a crash or an abort would end the process before this line.
  printf("%llu mutated segment files read, 0 crashes (%llu refused, %llu loaded, %llu written back)\n",
         (unsigned long long)iterations, (unsigned long long)refused, (unsigned long long)loaded,
         (unsigned long long)rewritten);
  return 0;
}
