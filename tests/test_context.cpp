#include "test_context.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/error_reporting.h"
#include "engine/run_output.h"

thread_struct* test_context() {
  // The handlers the engine's entry point installs, before any context exists.
  static bool installed = [] {
    install_error_handlers(engine_error_handlers);
    install_debug_output_handlers(engine_debug_output_handlers);
    return true;
  }();
  (void)installed;
  static globals_struct* globals = new globals_struct(nullptr);
  static thread_struct* ctx = new thread_struct(globals, nullptr);
  return ctx;
}

ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/brindle-test-XXXXXX";
  dir = mkdtemp(pattern);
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
