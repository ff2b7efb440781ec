// The texts built into the engine from src/data (default configuration, log
// formats, language module, lists, icons), embedded at build time.
#pragma once

#include <cstddef>

struct BuiltinFile {
  const char* name;  // path below src/data, e.g. "lang/English-Messages"
  const char* data;  // the bytes, followed by one NUL
  size_t size;
};

extern const BuiltinFile builtin_files[];
extern const int builtin_file_count;

// The built-in file of that name, or null.
const BuiltinFile* find_builtin_file(const char* name);
