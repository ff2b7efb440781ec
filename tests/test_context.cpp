#include "core/globals_struct.h"
#include "test_context.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/engine_run.h"
#include "engine/error_reporting.h"
#include "engine/run_output.h"
#include "config/database_settings.h"
#include "config/file_permissions.h"
#include "config/language_module.h"
#include "database/field_model.h"
#include "import/log_format_state.h"
#include "import/search_engine_lists.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "reports/report_page_state.h"
#include "web/request_record.h"
#include "web/progress_state.h"

// The records and readers the engine installs at start-up before its first
// globals record (engine_main), so that every test's records have them too.
static globals_struct* make_first_globals() {
  install_language_state();
  install_database_settings();
  install_field_model();
  install_search_engine_lists();
  install_log_format_state();
  install_request_record();
  install_progress_state();
  install_engine_run();
  install_report_page_state();
  install_default_file_permissions(configured_file_permissions);
  return new globals_struct(nullptr);
}

thread_struct* test_context() {
  // The handlers the engine's entry point installs, before any context exists.
  static bool installed = [] {
    install_error_handlers(engine_error_handlers);
    install_debug_output_handlers(engine_debug_output_handlers);
    return true;
  }();
  (void)installed;
  static globals_struct* globals = make_first_globals();
  static thread_struct* ctx = new thread_struct(globals, nullptr);
  return ctx;
}

// Under $TMPDIR when it is set (scripts/test points it at a memory file
// system): a database build syncs its folder, and on a disk that other
// programs keep writing to, each sync waits for their data too.
ScratchDir::ScratchDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/brindle-test-XXXXXX";
  const char* made = mkdtemp(pattern.data());
  dir = made ? made : "";
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_whole_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string command_output(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, pipe)) > 0) output.append(block, n);
    pclose(pipe);
  }
  return output;
}

std::string take_message(thread_struct* ctx) {
  if (!ctx->error_pending) return "";
  take_error_message(ctx);
  std::string message = ctx->error_message.c_str();
  reset_error_state(ctx);
  return message;
}

std::string error_param(thread_struct* ctx, size_t number) {
  if (number == 0 || number > ctx->error_params.size()) return "";
  return ctx->error_params[number - 1].c_str();
}
