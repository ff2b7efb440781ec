// Language variables set for one test and removed again at its end.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "config/language_module.h"
#include "core/sstring.h"
#include "core/thread_struct.h"

// Sets language variables for one test and removes them again.
class ScopedLanguageVariables {
 public:
  ScopedLanguageVariables(thread_struct* ctx, std::initializer_list<std::pair<const char*, const char*>> values)
      : ctx(ctx) {
    for (const auto& [name, value] : values) {
      set_language_variable(ctx, name, value);
      names.push_back(sstring(name).to_upper());
    }
  }
  ~ScopedLanguageVariables() {
    for (const sstring& name : names) language_state_of(ctx)->local_variables.erase(name);
  }

 private:
  thread_struct* ctx;
  std::vector<sstring> names;
};
