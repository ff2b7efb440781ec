// A profile with the filter sections installed and an entry stand-in that the
// filters see through the same table of operations the import pipeline fills.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "config/read_config_file.h"
#include "core/thread_struct.h"
#include "filters/filter_execution.h"
#include "filters/filter_lists.h"
#include "filters/log_filter.h"
#include "profile_context.h"

// One log line with a value per log field slot. A value's text stays where it
// is while other slots are set, as a LogEntry's does: the values never move
// (room for every slot a test names is made at once).
struct FakeEntry {
  FakeEntry() { values.reserve(64); }

  std::string line;
  std::vector<std::string> values;
  int line_resets = 0;

  static const char* value(thread_struct*, void* entry, int slot) {
    auto* e = static_cast<FakeEntry*>(entry);
    if (slot < 0 || size_t(slot) >= e->values.size()) return "(empty)";
    return e->values[size_t(slot)].c_str();
  }
  static void set(thread_struct*, void* entry, int slot, std::string_view text) {
    auto* e = static_cast<FakeEntry*>(entry);
    if (size_t(slot) >= e->values.size()) e->values.resize(size_t(slot) + 1);
    e->values[size_t(slot)].assign(text);
  }
  static const char* whole_line(void* entry) { return static_cast<FakeEntry*>(entry)->line.c_str(); }
  static void reset(thread_struct*, void* entry, std::string_view text) {
    auto* e = static_cast<FakeEntry*>(entry);
    e->line.assign(text);
    e->values.clear();
    e->line_resets++;
  }
  FilterEntry view() {
    static const FilterEntryOps ops = {value, set, whole_line, reset, nullptr};
    return FilterEntry{this, &ops};
  }
};

class FilterProfile : public ProfileContext {
 public:
  FilterProfile() { install_filter_sections(); }
  ~FilterProfile() {
    install_config_section("lf", nullptr, nullptr);
    install_config_section("lpf", nullptr, nullptr);
    install_field_use_handlers(FieldUseHandlers());
  }

  // A filter with these texts in their stored order (the rest keep the
  // defaults), appended to the log filters (or the parsing filters).
  LogFilter* add_filter(std::initializer_list<const char*> texts, bool parsing = false) {
    auto* filter = new LogFilter;
    int i = 0;
    for (const char* text : texts) filter->texts[i++] = text;
    append_to_filter_list(&config, filter, parsing);
    return filter;
  }
  // Runs configuration text as a profile is read; the raised text, "" when none.
  std::string read(const std::string& text, ConfigMode mode = CONFIG_MODE_PROFILE) {
    run_config_text(ctx(), sstring(text.c_str()), "test profile", mode);
    return raised();
  }
  std::string written(bool parsing = false, int short_names = 1) {
    sstring text = write_filter_list(ctx(), short_names, parsing);
    return text.c_str();
  }
  // The raised text and its parameters, joined by "|" ("" when no error is
  // pending); clears the error.
  std::string raised() {
    std::string text;
    if (ctx()->error_pending) {
      text = ctx()->error_stream->str();
      for (const sstring& param : ctx()->error_params) text += std::string("|") + param.c_str();
    }
    reset_error_state(ctx());
    return text;
  }
  FilterResult walk(FakeEntry& entry, bool parsing = false) {
    return walk_filter_list(ctx(), entry.view(), parsing);
  }
  int field(const char* name) { return find_log_field_index(ctx(), sstring(name)); }
};
