// Import benchmarks on a generated Apache combined log of 1,000,000 lines
// (scripts/make_sample_log.py, seed 1; BRINDLE_IMPORT_BENCH_LOG names another
// file, BRINDLE_IMPORT_BENCH_LINES another length), reporting lines per second
// (items_per_second):
//   BM_ImportCreateDatabaseCommand/N: "brindle -rfcf combined -lsu LOG -cm cd"
//     with examples/profiles/combined, run as a process: what a user waits
//     for, database written; N = 1 is the single-threaded road, N > 1 the
//     multi-threaded import on N cores (thread_options);
//   BM_ImportReadLogLines: the reading loop and the entry stages in this
//     process on one thread, accepted entries only counted (no database).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "combined_log_profile.h"
#include "config/config_struct.h"
#include "config/database_settings.h"
#include "config/file_permissions.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/utilities.h"
#include "engine/error_reporting.h"
#include "engine/run_output.h"
#include "import/search_engine_lists.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "import/import_run.h"
#include "import/log_entry.h"
#include "import/log_entry_pool.h"
#include "import/read_log_lines.h"
#include "sources/command_log_source.h"

namespace fs = std::filesystem;

namespace {

struct BenchLog {
  std::string path;
  long long lines = 0;
  std::string error;
};

const BenchLog& bench_log() {
  static BenchLog* log = [] {
    auto* made = new BenchLog();
    long long lines = 1000000;
    if (const char* text = getenv("BRINDLE_IMPORT_BENCH_LINES")) lines = atoll(text);
    if (const char* given = getenv("BRINDLE_IMPORT_BENCH_LOG")) {
      made->path = given;
    } else {
      fs::path folder = fs::temp_directory_path() / "brindle-import-bench";
      fs::create_directories(folder);
      made->path = (folder / ("combined-" + std::to_string(lines) + ".log")).string();
      if (!fs::exists(made->path)) {
        std::string command = std::string("python3 ") + BRINDLE_SOURCE_DIR +
                              "/scripts/make_sample_log.py --seed 1 --lines " +
                              std::to_string(lines) + " -o '" + made->path + ".part' && mv '" +
                              made->path + ".part' '" + made->path + "'";
        if (system(command.c_str()) != 0) made->error = "cannot generate the log: " + command;
      }
    }
    std::ifstream in(made->path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) made->lines++;
    return made;
  }();
  return *log;
}

std::string program_folder() {
  return fs::read_symlink("/proc/self/exe").parent_path().string();
}

// Runs the engine in folder with args; its exit status, output in output.
int run_engine(const std::string& folder, const std::vector<std::string>& args,
               std::string& output) {
  std::string output_path = folder + "/output.txt";
  pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    FILE* out = freopen(output_path.c_str(), "w", stdout);
    if (!out || dup2(fileno(stdout), 2) < 0) _exit(126);
    std::vector<char*> argv;
    std::string program = folder + "/brindle";
    argv.push_back(program.data());
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::ifstream in(output_path);
  std::stringstream text;
  text << in.rdbuf();
  output = text.str();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The options of an import on cores cores. The combined profile filters in
// any order, so one crew of P + F + D workers runs every stage: one worker
// per core but one, which the reading thread and the read-ahead decoder share
// (at least the three the options need). The split among the three counts
// only matters for a crew per stage. Two writers merge now and then (more
// only on larger machines: each holds a whole segment in memory).
std::vector<std::string> thread_options(int cores) {
  if (cores <= 1) return {"-mlr", "false"};
  int crew = std::max(3, cores - 1);
  int filter = std::max(1, (crew - 1) / 3);
  int feed = crew - 1 - filter;
  auto text = [](int n) { return std::to_string(n); };
  return {"-mlr", "true", "-lpt", "1", "-lft", text(filter), "-dft", text(feed),
          "-dct", text(std::max(2, cores / 4)), "-leps", text(500 * crew)};
}

void BM_ImportCreateDatabaseCommand(benchmark::State& state) {
  const BenchLog& log = bench_log();
  if (!log.error.empty()) {
    state.SkipWithError(log.error.c_str());
    return;
  }
  fs::path folder = fs::temp_directory_path() / ("brindle-import-run-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "LogAnalysisInfo/Configs");
  fs::create_symlink(program_folder() + "/brindle", folder / "brindle");
  fs::copy_file(std::string(BRINDLE_SOURCE_DIR) + "/examples/profiles/combined",
                folder / "LogAnalysisInfo/Configs/combined");
  for (auto _ : state) {
    std::string output;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> args = {"-rfcf", "combined", "-lsu", log.path, "-cm", "cd"};
    for (const std::string& option : thread_options(int(state.range(0)))) args.push_back(option);
    int status = run_engine(folder.string(), args, output);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(seconds.count());
    if (status != 0) {
      state.SkipWithError(("the engine failed: " + output.substr(0, 300)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * log.lines);
  state.counters["lines"] = double(log.lines);
  fs::remove_all(folder);
}
BENCHMARK(BM_ImportCreateDatabaseCommand)
    ->ArgName("cores")->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

// The combined-log fields of examples/profiles/combined, without a database.
struct RoadProfile {
  bool installed = install_bench_engine_records();
  config_struct config;
  globals_struct globals{&config};
  thread_struct context{&globals, &config};

  RoadProfile() {
    add_bench_log_fields(&context, {
        {"hostname", "host", 1, 0},       {"logname", "flat", 2, 0},      {"user", "flat", 3, 0},
        {"date/time", "date/time", 4, 0}, {"operation", "flat", 5, 1},    {"page", "page", 5, 2},
        {"protocol", "flat", 5, 3},       {"response", "response", 6, 0}, {"size", "size", 7, 0},
        {"referrer", "url", 8, 0},        {"agent", "agent", 9, 0}});
    use_combined_log_parsing(&context);
    config.count_page_views = config.count_hits = config.count_bandwidth = 1;
    config.log_block_size = 65536;
    config.progress_page_interval = 3600;  // one console line, not one per block
    build_log_field_index_map(&context);
  }
};

void BM_ImportReadLogLines(benchmark::State& state) {
  const BenchLog& log = bench_log();
  if (!log.error.empty()) {
    state.SkipWithError(log.error.c_str());
    return;
  }
  static RoadProfile* profile = new RoadProfile();
  thread_struct* ctx = &profile->context;
  LogEntryPool* pool = create_log_entry_pool(ctx, 1000, false, false);
  for (auto _ : state) {
    ImportRun run;
    run.globals = &profile->globals;
    run.pool = pool;
    StdinLogSource source(ctx, 0);
    source.input = fopen(log.path.c_str(), "r");
    read_log_lines(ctx, &run, &source);
    fclose(source.input);
    if (ctx->error_pending) {
      state.SkipWithError("the reading loop failed");
      break;
    }
    benchmark::DoNotOptimize(profile->globals.log_entries_accepted.load());
  }
  destroy_log_entry_pool(pool);
  state.SetItemsProcessed(int64_t(state.iterations()) * log.lines);
}
BENCHMARK(BM_ImportReadLogLines)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
