// A database the real program built from a generated combined log (with the
// generator's own counts), loaded into a profile of the test's own for the
// report writers; and an independent count of the same log's lines. The
// element being written is the record's current element.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brindle_run.h"
#include "config/config_defaults.h"
#include "config/read_config_file.h"
#include "core/thread_struct.h"
#include "core/page_buffer.h"
#include "core/process_record.h"
#include "database/database_lock.h"
#include "database/database_seams.h"
#include "database/page_descriptor.h"
#include "database/post_config.h"
#include "database/post_config_setup.h"
#include "database/profile_database.h"
#include "database/database_connection.h"
#include "filters/filter_lists.h"
#include "sources/log_source_info.h"
#include "profile_context.h"
#include "reports/report_element.h"
#include "reports/report_page_state.h"
#include "reports/report_seams.h"
#include "reports/table_sink.h"
#include "reports/view.h"
#include "web/request_record.h"
#include "web/response_record.h"

// One line of a combined log, as an analyser reads it.
struct LogLine {
  std::string host, date, request, page, status, referrer;
  double bytes = 0;
};

inline std::vector<LogLine> read_combined_log(const std::string& path) {
  std::vector<LogLine> lines;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) {
    LogLine line;
    line.host = text.substr(0, text.find(' '));
    size_t open = text.find('[');
    line.date = text.substr(open + 1, text.find(']') - open - 1);
    size_t q1 = text.find('"');
    size_t q2 = text.find('"', q1 + 1);
    line.request = text.substr(q1 + 1, q2 - q1 - 1);
    size_t sp1 = line.request.find(' ');
    line.page = line.request.substr(sp1 + 1, line.request.rfind(' ') - sp1 - 1);
    std::istringstream rest(text.substr(q2 + 1));
    std::string size;
    rest >> line.status >> size;
    line.bytes = size == "-" ? 0 : std::stod(size);
    size_t q3 = text.find('"', q2 + 1);
    size_t q4 = text.find('"', q3 + 1);
    line.referrer = text.substr(q3 + 1, q4 - q3 - 1);
    lines.push_back(line);
  }
  return lines;
}

// The generator's counts (--truth): hits, page_views, bytes.
inline std::map<std::string, double> read_truth(const std::string& path) {
  std::map<std::string, double> truth;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) {
    size_t q1 = text.find('"');
    if (q1 == std::string::npos) continue;
    size_t q2 = text.find('"', q1 + 1);
    size_t colon = text.find(':', q2);
    truth[text.substr(q1 + 1, q2 - q1 - 1)] = std::stod(text.substr(colon + 1));
  }
  return truth;
}

class BuiltReportDatabase : public ProfileContext {
 public:
  // A combined log of lines lines over days days, built with the example
  // profile "combined".
  BuiltReportDatabase(int lines, int days) {
    prepare_folder();
    std::string command = "python3 " BRINDLE_SOURCE_DIR "/scripts/make_sample_log.py --lines " +
                          std::to_string(lines) + " --days " + std::to_string(days) + " -o '" +
                          log_path + "' --truth '" + folder + "/truth.json'";
    built = system(command.c_str()) == 0;
    build_and_open();
  }
  // The same from a combined log of the given text (no generator's counts).
  explicit BuiltReportDatabase(const std::string& log_text) {
    prepare_folder();
    write_whole_file(log_path, log_text);
    built = true;
    build_and_open();
  }
  void prepare_folder() {
    folder = path("run");
    std::filesystem::create_directories(folder);
    prepare_run_folder(folder, "combined");
    log_path = folder + "/access.log";
  }
  void build_and_open() {
    BrindleRun run = run_brindle(folder, {"-rfcf", "combined", "-lsu", log_path, "-cm", "cd"});
    build_output = run.output;
    built = built && run.status == 0;
    truth = read_truth(folder + "/truth.json");
    log = read_combined_log(log_path);

    install_report_seams();
    install_log_source_handlers();
    install_filter_sections();
    install_database_seams();
    config_interpreter_hooks.init_profile_database = init_profile_database_once;
    set_log_analysis_info_dir(sstring((folder + "/LogAnalysisInfo/").c_str()));
    load_default_config(ctx());
    load_config_file(ctx(), sstring((folder + "/LogAnalysisInfo/Configs/combined").c_str()),
                     CONFIG_MODE_PROFILE);
    // Known by its file's name, as the engine names a profile it reads.
    set_string_option(ctx(), "config_name", 0, "combined");
    config.config_name = "combined";
    map_standard_database_fields(ctx());
    setup_pie_chart_colors(ctx());
    config.action = ConfigAction::ViewStatistics;
    // A failure stays pending: each test checks it before it starts.
    (void)connect_profile_database(ctx(), false, WizardPosition());
  }
  ~BuiltReportDatabase() {
    unlock_database(ctx());
    report_page_state(ctx()) = ReportPageState();
    response_record(&globals).capture_buffer = nullptr;
  }

  int field(const char* name) { return find_database_field_index(ctx(), name); }

  // Makes element the current one, with its defaults and these changes.
  ReportElement& use_element(const char* type, const char* sort_by,
                             std::initializer_list<const char*> shown = {},
                             std::initializer_list<const char*> hidden = {}) {
    element = std::make_unique<ReportElement>(ctx(), type);
    init_available_elements(element.get(), true, false);
    element->sort_by = sort_by;
    for (const char* name : shown) set_element_shown(element.get(), name, true);
    for (const char* name : hidden) set_element_shown(element.get(), name, false);
    report_page_state(ctx()).current_element = element.get();
    return *element;
  }

  // The page the body of the current element writes (HTML), with the page
  // unlimited.
  std::string page_of(void (*body)(thread_struct*, PageDescriptor*, int), int table_field) {
    PageBuffer buffer(ctx(), 1000);
    response_record(&globals).capture_buffer = &buffer;
    PageDescriptor page(ctx());
    body(ctx(), &page, table_field);
    response_record(&globals).capture_buffer = nullptr;
    return std::string(buffer.text(), size_t(buffer.size()));
  }
  // The same as exported text: scratch is "exportall" or "exportvisible".
  std::string export_of(void (*body)(thread_struct*, PageDescriptor*, int), int table_field,
                        const char* scratch) {
    config.internal_scratch_option = scratch;
    request_plan(ctx()).table_export = table_export_named(scratch);
    CsvTableSink table_export(ctx());
    report_page_state(ctx()).table_export = &table_export;
    page_of(body, table_field);
    std::string text(table_export.rows()->text(), size_t(table_export.rows()->size()));
    report_page_state(ctx()).table_export = nullptr;
    config.internal_scratch_option = "";
    request_plan(ctx()).table_export = TableExport::None;
    return text;
  }

  std::string folder, log_path, build_output;
  bool built = false;
  std::map<std::string, double> truth;
  std::vector<LogLine> log;
  std::unique_ptr<ReportElement> element;
};

// A suite whose tests share one database of lines lines over days days, built
// once; each test starts only when it was built and no error is pending.
template <int Lines, int Days>
class SharedReportDatabase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db = new BuiltReportDatabase(Lines, Days); }
  static void TearDownTestSuite() {
    delete db;
    db = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(db->built) << db->build_output;
    ASSERT_FALSE(db->ctx()->error_pending) << db->ctx()->error_trace;
  }
  static inline BuiltReportDatabase* db = nullptr;
};
