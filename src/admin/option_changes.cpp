// option_changes: see option_changes.h.
#include "admin/option_changes.h"

#include <map>
#include <string>

#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/errors.h"
#include "core/md5.h"
#include "core/thread_struct.h"
#include "web/html_writer.h"
#include "web/request_record.h"

namespace {

// Digits of the MD5 kept per option: enough to tell values apart, short
// enough for a page of many options.
constexpr int DIGEST_DIGITS = 16;

// An option's name in the field: its short name, and where the list holds
// several commands of that name (one per pie slice) its first value as well.
std::string option_key(thread_struct* ctx, const std::vector<ConfigCommand*>& commands,
                       ConfigCommand* command) {
  std::string key = command->short_name;
  int same = 0;
  for (ConfigCommand* other : commands) same += key == other->short_name;
  if (same > 1 && !command->arguments.empty()) {
    key += '-';
    key += command->arguments[0]->value_as_text(ctx, 1);
  }
  return key;
}

// The command's whole value as configuration text; empty with the error
// pending on failure.
std::string value_text(thread_struct* ctx, ConfigCommand* command) {
  const char* text = command->list_value_as_text(ctx, 1, 0);
  PROPAGATE(ctx, std::string());
  return text;
}

std::string digest_of(const std::string& text) {
  return md5_hex_of_buffer(text.data(), text.size()).substr(0, DIGEST_DIGITS).c_str();
}

// key -> digest of the posted field; false when the request has none.
bool shown_digests(thread_struct* ctx, std::map<std::string, std::string>& shown) {
  const RequestRecord& request = request_record(ctx);
  auto found = request.form_values.find(sstring(SHOWN_VALUES_FIELD));
  if (found == request.form_values.end()) return false;
  std::string field = found->second.c_str();
  size_t start = 0;
  while (start < field.size()) {
    size_t end = field.find(' ', start);
    if (end == std::string::npos) end = field.size();
    std::string pair = field.substr(start, end - start);
    if (size_t equals = pair.find('='); equals != std::string::npos)
      shown[pair.substr(0, equals)] = pair.substr(equals + 1);
    start = end + 1;
  }
  return true;
}

}  // namespace

void write_shown_values_field(thread_struct* ctx, const std::vector<ConfigCommand*>& commands) {
  std::string value;
  for (ConfigCommand* command : commands) {
    std::string text = value_text(ctx, command);
    PROPAGATE(ctx);
    value += option_key(ctx, commands, command) + "=" + digest_of(text) + " ";
  }
  write_html(ctx, html::raw("<input type=\"hidden\""), html::attribute("name", SHOWN_VALUES_FIELD),
             html::attribute("value", value), html::raw(">\n"));
}

void apply_changed_options(thread_struct* ctx, const CommandList& list_commands,
                           const std::function<void()>& apply) {
  std::map<std::string, std::string> shown;
  if (!shown_digests(ctx, shown)) {
    apply();
    return;
  }
  // What the profile holds now, before the posted values.
  std::map<std::string, std::string> before;
  std::vector<ConfigCommand*> commands = list_commands();
  for (ConfigCommand* command : commands) {
    before[option_key(ctx, commands, command)] = value_text(ctx, command);
    PROPAGATE(ctx);
  }
  apply();
  PROPAGATE(ctx);
  // Storing a value replaces its command: the list is taken again.
  commands = list_commands();
  std::string put_back, changed_meanwhile;
  for (ConfigCommand* command : commands) {
    std::string key = option_key(ctx, commands, command);
    std::string after = value_text(ctx, command);
    PROPAGATE(ctx);
    auto old = before.find(key);
    if (old == before.end()) continue;
    auto seen = shown.find(key);
    // An option the form did not show or did not change keeps what it has.
    if (seen == shown.end() || digest_of(after) == seen->second) {
      if (after != old->second) put_back += old->second;
      continue;
    }
    if (digest_of(old->second) != seen->second && after != old->second) {
      if (changed_meanwhile.empty()) changed_meanwhile = command->short_name;
      put_back += old->second;
    }
  }
  run_config_text(ctx, sstring(put_back.c_str()), "(internal options the form kept)",
                  CONFIG_MODE_INTERNAL);
  PROPAGATE(ctx);
  if (!changed_meanwhile.empty()) {
    request_record(ctx).error_status = "409 Conflict";
    RAISE_ERROR(ctx, "{ERROR_OPTION_CHANGED_MEANWHILE}", changed_meanwhile);
  }
}
