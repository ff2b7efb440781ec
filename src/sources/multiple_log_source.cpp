// multiple_log_source: the sub-sources read in turn. Used by the reading
// thread only. A skip goes through the combined stream (the base skip), so
// a byte held back at the end of a block is counted like any other.
#include "sources/multiple_log_source.h"

#include "core/debug_output.h"
#include "core/errors.h"

MultipleLogSource::MultipleLogSource(thread_struct* context, std::vector<LogSource*>* list,
                                     int check_seen_data)
    : LogSource(context), sources(list) {
  state.check_seen_data = check_seen_data;
  current = sources->empty() ? nullptr : (*sources)[0];
}

MultipleLogSource::~MultipleLogSource() {
  for (LogSource* source : *sources) delete source;
  delete sources;
}

void MultipleLogSource::open() {
  closed = 0;
  current_index = 0;
  current = sources->empty() ? nullptr : (*sources)[0];
  file_names.clear();
  list_files();
  PROPAGATE(ctx);
  if (!current) return;
  current->open();
  PROPAGATE(ctx);
}

int MultipleLogSource::read_raw(LogReadState& read_state, char* buf, int len) {
  for (;;) {
    if (current_index >= int(sources->size())) {
      finished = 1;
      return 0;
    }
    // The sub-source announces its new files in the combined read state.
    current->skipping = skipping;
    int n = current->read_raw(read_state, buf, len);
    current->skipping = 0;
    PROPAGATE(ctx, 0);
    if (n > 0) return n;
    if (skipping) return 0;  // a skip ends with the sub-source's data
    current->close();
    PROPAGATE(ctx, 0);
    current_index++;
    if (current_index >= int(sources->size())) {
      finished = 1;
      return 0;
    }
    current = (*sources)[size_t(current_index)];
    current->open();
    PROPAGATE(ctx, 0);
  }
}

void MultipleLogSource::close() {
  if (current) current->close();
}

void MultipleLogSource::list_files() {
  for (LogSource* source : *sources) {
    source->file_names.clear();
    source->list_files();
    PROPAGATE(ctx);
    file_names.insert(file_names.end(), source->file_names.begin(), source->file_names.end());
  }
}

sstring MultipleLogSource::reading_message() {
  sstring text;
  for (size_t i = 0; i < sources->size(); i++) {
    sstring message = (*sources)[i]->reading_message();
    PROPAGATE(ctx, sstring());
    if (i > 0) text += "; ";
    text += message;
  }
  return text;
}

long MultipleLogSource::last_modified() {
  long newest = 0;
  for (LogSource* source : *sources) {
    long modified = source->last_modified();
    PROPAGATE(ctx, 0);
    // A part whose time is unknown (a command, a download) makes the whole
    // unknown: its data may be newer than every file's.
    if (modified == 0) return 0;
    if (modified > newest) newest = modified;
  }
  return newest;
}

sstring MultipleLogSource::progress_bar_label() {
  return current ? current->progress_bar_label() : sstring();
}

const char* MultipleLogSource::current_name() { return current ? current->current_name() : ""; }

double MultipleLogSource::total_size() {
  double total = 0;
  for (LogSource* source : *sources) {
    double size = source->total_size();
    PROPAGATE(ctx, -1);
    if (size < 0) return -1;
    total += size;
  }
  return total;
}

int MultipleLogSource::has_more_data() {
  if (current && current->has_more_data()) return 1;
  for (size_t i = size_t(current_index) + 1; i < sources->size(); i++)
    if ((*sources)[i]->has_more_data()) return 1;
  return 0;
}
