// Lookup in the table of built-in files.
#include "core/builtin_data.h"

#include <cstring>

const BuiltinFile* find_builtin_file(const char* name) {
  for (int i = 0; i < builtin_file_count; i++)
    if (strcmp(builtin_files[i].name, name) == 0) return &builtin_files[i];
  return nullptr;
}
