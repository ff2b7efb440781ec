// Units of work of their own (configuration record, globals record and context)
// for tests of language texts. While the object lives, the process record's cache
// of loaded modules starts empty and the LogAnalysisInfo folder is the one
// given; afterwards both are restored and every module loaded meanwhile is
// released with the units.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "config/language_module.h"
#include "core/pithreads.h"
#include "core/thread_struct.h"
#include "core/process_record.h"

class LanguageUnits {
 public:
  explicit LanguageUnits(const std::string& folder)
      : saved_dir(get_log_analysis_info_dir()), saved_trace_text(error_trace_intro()) {
    saved_cache.swap(process_record().language_modules);
    use_folder(folder);
  }

  ~LanguageUnits() {
    forget_cache();
    for (const Unit& unit : units) {
      // A module whose load failed belongs to its globals record.
      LanguageVariableMap* map = unit.globals->language->module_map;
      if (map && map != unit.globals->language->failed_module_map) loaded.insert(map);
      delete unit.ctx;
      delete unit.globals;
      destroy_config_struct(unit.config);
    }
    for (LanguageVariableMap* map : loaded) delete map;
    process_record().language_modules.swap(saved_cache);
    set_log_analysis_info_dir(saved_dir);
    set_error_trace_intro(saved_trace_text);
  }

  LanguageUnits(const LanguageUnits&) = delete;
  LanguageUnits& operator=(const LanguageUnits&) = delete;

  // The LogAnalysisInfo folder (ending in "/") of the units made from now on.
  void use_folder(const std::string& folder) {
    info_dir = folder;
    set_log_analysis_info_dir(folder.c_str());
  }

  // A new unit of work whose option language_module_pathname is language.
  thread_struct* new_unit(const char* language) {
    Unit unit;
    unit.config = create_config_struct();
    unit.config->language_module_pathname = language;
    unit.globals = new globals_struct(unit.config);
    unit.ctx = new thread_struct(unit.globals, unit.config);
    units.push_back(unit);
    return unit.ctx;
  }

  // Forgets the cached modules, as a new process starts without them.
  void forget_cache() {
    for (auto& cached : process_record().language_modules) loaded.insert(cached.second);
    process_record().language_modules.clear();
  }

  std::string info_dir;

 private:
  struct Unit {
    config_struct* config;
    globals_struct* globals;
    thread_struct* ctx;
  };

  std::vector<Unit> units;
  std::set<LanguageVariableMap*> loaded;
  std::map<sstring, LanguageVariableMap*> saved_cache;
  sstring saved_dir;
  sstring saved_trace_text;
};
