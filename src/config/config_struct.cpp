// config_struct: construction and destruction of the configuration record, the
// lookups on its log-field list, and free_run_buffers. No lock: a record belongs
// to one unit of work, whose thread loads it. Nothing here raises an error; a
// missing field shows as -1. The record never frees pie_chart_slice_colors (the
// run clean-up does).
#include "config/config_struct.h"

#include <atomic>

#include "config/config_types.h"
#include "config/log_field_info.h"
#include "core/errors.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"

namespace {

// Deletes every element from the last to the first, then the vector.
template <typename Element>
void delete_list(std::vector<Element*>*& list) {
  if (!list) return;
  for (auto i = list->rbegin(); i != list->rend(); ++i) delete *i;
  delete list;
  list = nullptr;
}

// The last options_version given to any record of the process.
std::atomic<uint64_t> last_options_version{0};

}  // namespace

uint64_t new_options_version() { return ++last_options_version; }

void note_option_change(config_struct* config) { config->options_version = new_options_version(); }

config_struct::config_struct()
    : log_fields(new std::vector<LogFieldInfo*>),
      log_filters(new std::vector<TreeObject*>),
      log_parsing_filters(new std::vector<TreeObject*>),
      log_sources(new std::vector<TreeObject*>),
      views(new std::vector<TreeObject*>) {}

config_struct::~config_struct() {
  filters_page_descriptor.reset();
  apparent_root_page_descriptor.reset();
  delete_list(log_filters);
  delete_list(log_parsing_filters);
  delete_list(log_fields);
  delete_list(log_sources);
  delete_list(views);
  delete seen_data;
  delete_list(config_commands);
}

config_struct* create_config_struct() { return new config_struct; }

void destroy_config_struct(config_struct* config) { delete config; }

sstring log_field_name(thread_struct* ctx, int index) {
  return (*ctx->config->log_fields)[index]->name;
}

int find_log_field_index(thread_struct* ctx, const sstring& name) {
  const std::vector<LogFieldInfo*>& fields = *ctx->config->log_fields;
  for (size_t i = 0; i < fields.size(); i++)
    if (fields[i]->name == name) return int(i);
  // Older names of two standard fields.
  if (name == "path") return find_or_create_log_field_index(ctx, sstring("page"));
  if (name == "agent") return find_or_create_log_field_index(ctx, sstring("browser"));
  return -1;
}

int find_or_create_log_field_index(thread_struct* ctx, const sstring& name) {
  int index = find_log_field_index(ctx, name);
  if (index != -1) return index;
  auto* field = new LogFieldInfo(ctx->globals, ctx->config);
  field->name = name;
  index = int(ctx->config->log_fields->size());
  add_log_field(ctx, field);
  return index;
}

LogFieldInfo* find_or_create_log_field(thread_struct* ctx, const sstring& name) {
  return (*ctx->config->log_fields)[find_or_create_log_field_index(ctx, name)];
}

int find_log_field_index_by_type(thread_struct* ctx, const sstring& type) {
  const std::vector<LogFieldInfo*>& fields = *ctx->config->log_fields;
  for (size_t i = 0; i < fields.size(); i++)
    if (fields[i]->type == type) return int(i);
  return -1;
}

int find_database_field_index(thread_struct* ctx, const sstring& name) {
  int count = known_database_field_count(ctx->globals);
  for (int i = 0; i < count; i++) {
    sstring field_name = database_field_name(ctx, i);
    PROPAGATE(ctx, -1);
    if (field_name == name) return i;
  }
  if (name == "path") return find_database_field_index(ctx, sstring("page"));
  return -1;
}

int log_field_index_of_database_field(thread_struct* ctx, int index) {
  auto log_field_index = database_item_handlers().log_field_index;
  return log_field_index ? log_field_index(ctx, index) : -1;
}

LogFieldInfo* log_field_of_database_field(thread_struct* ctx, int index) {
  int log_index = log_field_index_of_database_field(ctx, index);
  return log_index < 0 ? nullptr : (*ctx->config->log_fields)[log_index];
}
