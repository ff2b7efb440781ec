// Report table benchmarks on the database of a generated Apache combined log
// (scripts/make_sample_log.py, seed 1, 14 days; 1,000,000 lines, or
// BRINDLE_REPORT_BENCH_LINES), built once by the real program with
// examples/profiles/combined and kept in the temporary folder:
//   BM_DefaultViewTables/N: the table bodies of default view N (as
//     create_default_views makes them) written in this process, with this
//     thread's query caches dropped before each page, as a fresh engine
//     process meets them; the label names the view. Views without tables
//     (overview, calendar, graphs) are skipped.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_profile.h"
#include "config/config_defaults.h"
#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "core/temp_string.h"
#include "core/utilities.h"
#include "database/hit_queries.h"
#include "database/page_descriptor.h"
#include "database/post_config.h"
#include "database/post_config_setup.h"
#include "database/database_connection.h"
#include "engine/seam_registry.h"
#include "reports/default_views.h"
#include "reports/element_body.h"
#include "reports/report_element.h"
#include "reports/report_page_state.h"
#include "reports/view.h"
#include "web/response_record.h"

namespace fs = std::filesystem;

namespace {

struct ReportBench {
  BenchProfile* profile = nullptr;
  std::string error;
};

std::string program_folder() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// Builds (once per length) the database in the temporary folder.
std::string built_folder(std::string& error) {
  long long lines = 1000000;
  if (const char* text = getenv("BRINDLE_REPORT_BENCH_LINES")) lines = atoll(text);
  fs::path folder = fs::temp_directory_path() / ("brindle-report-bench-" + std::to_string(lines));
  if (fs::exists(folder / "built")) return folder.string();
  fs::remove_all(folder);
  fs::create_directories(folder / "LogAnalysisInfo/Configs");
  fs::create_symlink(program_folder() + "/brindle", folder / "brindle");
  fs::copy_file(std::string(BRINDLE_SOURCE_DIR) + "/examples/profiles/combined",
                folder / "LogAnalysisInfo/Configs/combined");
  std::string log = (folder / "access.log").string();
  std::string command = std::string("python3 ") + BRINDLE_SOURCE_DIR +
                        "/scripts/make_sample_log.py --seed 1 --days 14 --lines " +
                        std::to_string(lines) + " -o '" + log + "' && cd '" + folder.string() +
                        "' && ./brindle -rfcf combined -lsu access.log -cm cd -v 0 > build.txt 2>&1";
  if (system(command.c_str()) != 0) {
    error = "cannot build the database: " + command;
    return "";
  }
  std::ofstream(folder / "built") << "1\n";
  fs::remove(log);
  return folder.string();
}

ReportBench& report_bench() {
  static ReportBench* bench = [] {
    auto* made = new ReportBench;
    std::string folder = built_folder(made->error);
    if (folder.empty()) return made;
    made->profile = make_bench_profile();
    thread_struct* ctx = made->profile->ctx;
    // As the engine starts: every layer's seams, every option.
    install_seams();
    register_all_config_commands(ctx);
    set_log_analysis_info_dir(sstring((folder + "/LogAnalysisInfo/").c_str()));
    load_default_config(ctx);
    load_config_file(ctx, sstring((folder + "/LogAnalysisInfo/Configs/combined").c_str()),
                     CONFIG_MODE_PROFILE);
    set_string_option(ctx, "config_name", 0, "combined");
    ctx->config->config_name = "combined";
    map_standard_database_fields(ctx);
    setup_pie_chart_colors(ctx);
    ctx->config->action = ConfigAction::ViewStatistics;
    // A failure stays pending, and is reported below.
    (void)connect_profile_database(ctx, false, WizardPosition());
    create_default_views(ctx);
    // Pages made in a row, as the static export makes them: no progress
    // display on the console between them.
    ctx->config->action = ConfigAction::GenerateHtmlFiles;
    if (ctx->error_pending) {
      take_error_message(ctx);
      made->error = ctx->error_message.c_str();
    }
    return made;
  }();
  return *bench;
}

bool has_table_body(const ReportElement* element) {
  return element->has_table && !element->is(TYPE_DATE_GRAPH) && !element->is(TYPE_OVERVIEW) &&
         !element->is(TYPE_CALENDAR) && !element->is(TYPE_SESSIONS_SUMMARY) &&
         !element->is(TYPE_SESSION_PATHS);
}

void BM_DefaultViewTables(benchmark::State& state) {
  ReportBench& bench = report_bench();
  if (!bench.error.empty()) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  thread_struct* ctx = bench.profile->ctx;
  View* view = view_list_item(ctx->config, int(state.range(0)));
  if (!view) {
    state.SkipWithError("no such default view");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    free_hit_query_state(ctx);
    PageBuffer buffer(ctx, 1 << 16);
    response_record(ctx).capture_buffer = &buffer;
    ReportPageState& page_state = report_page_state(ctx);
    page_state.current_view = view;
    PageDescriptor page(ctx);
    for (ReportElement* element : view->elements) {
      if (!has_table_body(element)) continue;
      page_state.current_element = element;
      write_element_body(ctx, &page, report_element_field(element));
    }
    response_record(ctx).capture_buffer = nullptr;
    bytes = size_t(buffer.size());
    temp_string_reset(ctx);
    if (ctx->error_pending) {
      take_error_message(ctx);
      state.SkipWithError(ctx->error_message.c_str());
      reset_error_state(ctx);
      return;
    }
  }
  state.SetLabel(std::string(view->name.c_str()) + " (" + std::to_string(bytes) + " bytes)");
}
BENCHMARK(BM_DefaultViewTables)->DenseRange(0, 21)->Unit(benchmark::kMillisecond);

}  // namespace
