// multiple_log_source: MultipleLogSource, several log sources read one after
// another as one combined stream, in the order of the profile's descriptions.
// Used by the reading thread only; owns its sub-sources. Listing the files
// never opens a sub-source, so no command is started twice.
#pragma once

#include <vector>

#include "sources/log_source.h"

class MultipleLogSource : public LogSource {
 public:
  // Takes ownership of sources (at least one).
  MultipleLogSource(thread_struct* ctx, std::vector<LogSource*>* sources, int check_seen_data);
  ~MultipleLogSource() override;

  void open() override;
  int read_raw(LogReadState& state, char* buf, int len) override;
  void close() override;
  // The sub-sources' lists in order, each made by its own list_files.
  void list_files() override;
  sstring reading_message() override;
  long last_modified() override;
  sstring progress_bar_label() override;
  const char* current_name() override;
  double total_size() override;
  int has_more_data() override;

  std::vector<LogSource*>* sources;
  LogSource* current = nullptr;
  int current_index = 0;
};
