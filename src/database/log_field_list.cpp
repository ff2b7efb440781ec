// log_field_list: the lfi section. No lock: the log-field list belongs to the
// unit of work that loads the configuration. Texts are written with the shared
// configuration-text encoder (append_section_text), so every name, type and
// divider text reads back as itself.
#include "database/log_field_list.h"

#include <string>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/read_config_file.h"
#include "config/section_reader.h"
#include "config/section_rows.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/database_field_info.h"
#include "database/post_config_setup.h"

sstring write_log_field_list(thread_struct* ctx, int short_form) {
  sstring visitor_label = get_language_text(ctx, "LOG_FIELD_TYPE_visitorid");
  PROPAGATE(ctx, sstring());
  std::string out = short_form ? "lfi\n" : "log_field_info\n";
  out += "  standard\n";
  for (LogFieldInfo* field : *ctx->config->log_fields) {
    if (!field || field->derivedFrom != -1) continue;
    if (is_visitor_id_log_field(field) || field->type == visitor_label) continue;
    if (refuse_end_word_name(ctx, field->name, "log field")) return sstring();
    out += "  ";
    append_section_columns(out, *field, log_field_table().columns, short_form);
    out += field->expanded ? "expanded" : "collapsed";
    out += " \n";
  }
  out += "  field_end";
  return sstring(out.c_str(), int(out.size()));
}

// ---------------------------------------------------------------------------
// Section reading.

namespace {

// The places on a line of the older numbered form after its place, and the
// place of the editor's open or closed word.
constexpr int OLDER_PLACES = 12, OLDER_TREE_STATE_PLACE = 11;

// One field of the older numbered form.
void read_numbered_log_field(thread_struct* ctx, SectionReader& reader, long place,
                             bool applied) {
  ctx->config->converting_older_layout = 1;
  auto* field = new LogFieldInfo(ctx->globals, ctx->config);
  sstring expanded_word;
  bool ok = read_older_section_columns(reader, *field, log_field_table().columns, OLDER_PLACES,
                                       OLDER_TREE_STATE_PLACE, expanded_word);
  if (!ok) {
    delete field;
    PROPAGATE(ctx);
  }
  if (field->subindex == 1 && field->name != "date/time" && field->name != "operation")
    field->subindex = 0;
  field->caseSensitive = 1;
  field->expanded = expanded_word == "expanded";
  if (!applied) {
    delete field;
    return;
  }
  std::vector<LogFieldInfo*>& fields = *ctx->config->log_fields;
  // Places skipped by the text get default fields, never empty entries.
  while (fields.size() < size_t(place))
    fields.push_back(new LogFieldInfo(ctx->globals, ctx->config));
  delete fields[place - 1];
  fields[place - 1] = field;
}

}  // namespace

void read_log_field_list(thread_struct* ctx, ConfigCommand* command,
                         ConfigTokenPosition& position, const char* source_description,
                         ConfigTokenPosition end, ConfigMode mode) {
  load_language_module_if_needed(ctx);
  if (ctx->error_pending) return;
  bool applied = mode != CONFIG_MODE_LOG_FORMAT_SCAN && mode != CONFIG_MODE_PROFILE_SCAN &&
                 mode != CONFIG_MODE_DEFAULTS;
  config_struct* config = ctx->config;
  if (!config->log_fields) config->log_fields = new std::vector<LogFieldInfo*>;
  SectionReader reader(ctx, command, source_description, position, end, "field_end");
  sstring first;
  if (!reader.text(first)) PROPAGATE(ctx);
  long place = leading_number(first.c_str(), MAX_NUMBERED_PLACE);
  if (place != 0) {
    if (!reader.check_place(place, first, "{ERROR_FIELD_PLACE_OUT_OF_RANGE}")) PROPAGATE(ctx);
    read_numbered_log_field(ctx, reader, place, applied);
    PROPAGATE(ctx);
    return;
  }
  if (first != "standard") {
    RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_INVALID_LFI_LAYOUT}\n", source_description);
    return;
  }
  if (applied) clear_log_fields(ctx);
  while (!reader.at_end_word()) {
    auto* field = new LogFieldInfo(ctx->globals, ctx->config);
    sstring expanded_word;
    bool ok = read_section_columns(reader, *field, log_field_table().columns) &&
              reader.text(expanded_word);
    if (!ok) {
      delete field;
      PROPAGATE(ctx);
    }
    field->expanded = expanded_word == "expanded";
    if (applied) add_log_field(ctx, field);
    else delete field;
  }
  if (!applied) return;
  // Database fields find their log fields again by name.
  invalidate_database_field_indices(ctx);
  create_derived_log_fields(ctx);
  PROPAGATE(ctx);
  if (config_interpreter_hooks.build_log_field_index_map) {
    config_interpreter_hooks.build_log_field_index_map(ctx);
    PROPAGATE(ctx);
  }
}
