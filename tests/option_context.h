// A unit of work of its own for the tests of the option registry, the writer,
// the copy into the runtime options and the preferences: a configuration record
// with every option registered, its globals record and a thread context, plus a
// guard that runs a test inside a scratch program folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "test_context.h"
#include "core/thread_struct.h"
#include "core/process_record.h"

class OptionContext {
 public:
  OptionContext() {
    test_context();  // the process's main context stays the first one made
    config = create_config_struct();
    globals = new globals_struct(config);
    ctx = new thread_struct(globals, config);
    register_all_config_commands(ctx);
  }
  ~OptionContext() {
    delete ctx;
    delete globals;
    destroy_config_struct(config);
  }
  OptionContext(const OptionContext&) = delete;
  OptionContext& operator=(const OptionContext&) = delete;

  // The registered value index of option, of the kind the test expects.
  template <typename Kind>
  Kind* value(const char* long_name, int index = 0) {
    ConfigCommand* command = find_config_command(ctx, long_name);
    return command ? dynamic_cast<Kind*>(command->arguments.at(index)) : nullptr;
  }

  config_struct* config;
  globals_struct* globals;
  thread_struct* ctx;
};

// The list sections of the built-in defaults (log sources, views,
// cross-reference groups) belong to modules these tests do not link in; these
// stand-ins take their tokens and give back a fixed text.
inline void take_section_tokens(thread_struct*, ConfigCommand* command,
                                ConfigTokenPosition& position, const char*, ConfigTokenPosition end,
                                ConfigMode) {
  if (std::string(command->short_name) == "lsu") {
    if (position + 1 != end) ++position;
    return;
  }
  while (position + 1 != end && !(++position)->ends_with("_end")) {
  }
}
inline sstring views_section_text(thread_struct*, int short_form, int) {
  return sstring(short_form ? "vi" : "view_info") + " standard view_end";
}
inline sstring xref_section_text(thread_struct*, int short_form, int) {
  return sstring(short_form ? "crg" : "cross_reference_groups") + " xref_groups_end";
}
inline sstring empty_section_text(thread_struct*, int, int) { return sstring(); }

class SectionStandIns {
 public:
  SectionStandIns() {
    install_config_section("lsu", take_section_tokens, empty_section_text);
    install_config_section("vi", take_section_tokens, views_section_text);
    install_config_section("crg", take_section_tokens, xref_section_text);
  }
  ~SectionStandIns() {
    for (const char* name : {"lsu", "vi", "crg"}) install_config_section(name, nullptr, nullptr);
  }
};

// Runs a test in a scratch folder as the program's folder, with the process-wide
// LogAnalysisInfo state put back afterwards.
class ProgramFolder {
 public:
  ProgramFolder() {
    char here[PATH_MAX];
    old_cwd = getcwd(here, sizeof here) ? here : ".";
    old_dir = get_log_analysis_info_dir();
    old_default_config = get_default_config_pathname();
    old_located = process_record().log_analysis_info_settled;
    process_record().log_analysis_info_settled = 0;
    if (chdir(scratch.path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << scratch.path();
  }
  ~ProgramFolder() {
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd;
    set_log_analysis_info_dir(old_dir);
    set_default_config_pathname(old_default_config);
    process_record().log_analysis_info_settled = old_located;
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  std::string file(const std::string& name) const { return scratch.file(name); }

 private:
  ScratchDir scratch;
  std::string old_cwd;
  sstring old_dir, old_default_config;
  int old_located;
};
