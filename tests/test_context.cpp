#include "test_context.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

thread_struct* test_context() {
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
