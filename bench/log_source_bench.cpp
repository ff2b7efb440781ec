// Log-source benchmark: reading a 64 MB web log (real lines repeated) through
// the block reader in 1 MB blocks, as a plain file, gzip, bzip2 and a zip
// archive, with the record of processed data taken as an update would.
// Google Benchmark prints wall time per operation and bytes per second of log
// data delivered; reading must stay well ahead of parsing. Compressed files
// are decoded on a thread of their own, so the reading thread's CPU time is
// the copy alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config_struct.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "sources/grep_log_source.h"

namespace {

const char* const SAMPLE_LOG = BRINDLE_SOURCE_DIR "/../shared/testdata/logs/aws-elb-classic-atombrenner.log";
constexpr size_t LOG_BYTES = 64u << 20;
constexpr int BLOCK = 1 << 20;

struct BenchFiles {
  std::string dir;
  BenchFiles() {
    char pattern[] = "/tmp/brindle-bench-XXXXXX";
    dir = mkdtemp(pattern);
    std::ifstream in(SAMPLE_LOG, std::ios::binary);
    std::stringstream sample;
    sample << in.rdbuf();
    std::string lines = sample.str();
    if (lines.empty())
      lines = "127.0.0.1 - - [01/Jan/2020:00:00:00 +0000] \"GET / HTTP/1.1\" 200 1\n";
    std::ofstream out(dir + "/log.log", std::ios::binary);
    for (size_t written = 0; written < LOG_BYTES; written += lines.size()) out << lines;
    out.close();
    std::string d = "'" + dir + "'";
    if (system(("gzip -c " + d + "/log.log > " + d + "/log.gz && bzip2 -c " + d + "/log.log > " +
                d + "/log.bz2 && cd " + d + " && zip -q log.zip log.log")
                   .c_str()) != 0)
      abort();
  }
  ~BenchFiles() {
    if (system(("rm -rf '" + dir + "'").c_str()) != 0) {
    }
  }
};

BenchFiles& files() {
  static BenchFiles made;
  return made;
}

thread_struct* bench_context() {
  static config_struct* config = create_config_struct();
  static globals_struct* globals = new globals_struct(config);
  static thread_struct* ctx = new thread_struct(globals, config);
  return ctx;
}

void read_file(benchmark::State& state, const char* name) {
  thread_struct* ctx = bench_context();
  std::string dir = files().dir + "/";
  std::string buffer(size_t(BLOCK) + 1, '\0');
  int64_t bytes = 0;
  for (auto _ : state) {
    GrepLogSource source(ctx, sstring(dir.c_str()), name, 0, 0, 1);
    source.open();
    while (int count = source.read_block(buffer.data(), BLOCK)) bytes += count;
    source.close();
    delete ctx->config->seen_data;
    ctx->config->seen_data = nullptr;
  }
  state.SetBytesProcessed(bytes);
}

void BM_ReadPlainLog(benchmark::State& state) { read_file(state, "log.log"); }
void BM_ReadGzipLog(benchmark::State& state) { read_file(state, "log.gz"); }
void BM_ReadBzip2Log(benchmark::State& state) { read_file(state, "log.bz2"); }
void BM_ReadZipLog(benchmark::State& state) { read_file(state, "log.zip"); }

}  // namespace

BENCHMARK(BM_ReadPlainLog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadGzipLog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBzip2Log)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadZipLog)->Unit(benchmark::kMillisecond)->UseRealTime();
