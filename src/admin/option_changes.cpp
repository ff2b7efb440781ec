// option_changes: see option_changes.h.
#include "admin/option_changes.h"

#include <memory>

#include "config/config_types.h"
#include "core/errors.h"
#include "core/md5.h"
#include "web/html_writer.h"
#include "web/request_record.h"

namespace {

// Digits of the MD5 kept per entry: enough to tell values apart, short
// enough for a page of many options.
constexpr int DIGEST_DIGITS = 16;

// An option's name in the field: its short name, and where the list holds
// several commands of that name (one per pie slice) its first value as well.
std::string option_key(thread_struct* ctx, const std::vector<ConfigCommand*>& commands,
                       ConfigCommand* command) {
  // The count includes the command itself, so more than one means the name is shared. Two commands
  // named "slice" with first values 1 and 2 get the keys slice-1 and slice-2, while a single one
  // stays "slice". The key thus depends on the whole list, and the form and the save must pass the
  // same set of options.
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

}  // namespace

std::string shown_digest(thread_struct* ctx, const std::string& text) {
  // The same text gives another digest under another form token, so digests compare only while the
  // requester's token is unchanged. The 16 digits kept are half of an MD5, 64 bits.
  std::string keyed = std::string(request_record(ctx).form_token.c_str()) + '\n' + text;
  return md5_hex_of_buffer(keyed.data(), keyed.size()).substr(0, DIGEST_DIGITS).c_str();
}

void write_shown_field(thread_struct* ctx, const char* name, const ShownTexts& entries) {
  std::string value;
  for (const auto& [key, text] : entries) value += key + "=" + shown_digest(ctx, text) + " ";
  write_html(ctx, html::raw("<input type=\"hidden\""), html::attribute("name", name),
             html::attribute("value", value), html::raw(">\n"));
}

// A field that is present but empty returns true with no digests, which differs from an absent
// field: apply_changed_options then treats each option as not shown and keeps its old value.
bool read_shown_field(thread_struct* ctx, const char* name, ShownDigests& shown) {
  const RequestRecord& request = request_record(ctx);
  auto found = request.form_values.find(sstring(name));
  if (found == request.form_values.end()) return false;
  std::string field = found->second.c_str();
  size_t start = 0;
  // For "a=1 b=2 " the pairs are cut at 0 to 3 and 4 to 7; start then becomes 8, the length, and
  // the loop ends. The blank after the last pair therefore adds no empty entry.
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

ShownEntryChange shown_entry_change(thread_struct* ctx, const std::string& now,
                                    const std::string& posted, const std::string* seen) {
  // Keep is tested first, so an entry the form left alone is never refused. Say the form showed 10
  // and the profile now holds 15: posting 10 keeps 15, posting 15 changes nothing, and posting 20
  // is refused below. Had the profile still held 10, posting 20 would apply.
  if (!seen || posted == now || shown_digest(ctx, posted) == *seen) return ShownEntryChange::Keep;
  if (shown_digest(ctx, now) != *seen) return ShownEntryChange::Refuse;
  return ShownEntryChange::Apply;
}

void refuse_changed_meanwhile(thread_struct* ctx, const char* error_key, const std::string& what) {
  // Set before the raise, which leaves the function.
  request_record(ctx).error_status = "409 Conflict";
  RAISE_ERROR(ctx, error_key, what);
}

void write_shown_values_field(thread_struct* ctx, const std::vector<ConfigCommand*>& commands) {
  ShownTexts entries;
  for (ConfigCommand* command : commands) {
    std::string text = value_text(ctx, command);
    PROPAGATE(ctx);
    entries.emplace_back(option_key(ctx, commands, command), text);
  }
  write_shown_field(ctx, SHOWN_VALUES_FIELD, entries);
}

void apply_changed_options(thread_struct* ctx, const CommandList& list_commands,
                           const std::function<void()>& apply) {
  ShownDigests shown;
  if (!read_shown_field(ctx, SHOWN_VALUES_FIELD, shown)) {
    apply();
    return;
  }
  // What the profile holds now, before the posted values: its text and a copy.
  struct Before {
    std::string text;
    std::unique_ptr<ConfigCommand> copy;
  };
  // Filled before apply runs, because storing replaces the commands and the old values could not
  // be read afterwards. The clones belong to this map until one is moved to kept; the others are
  // freed on return.
  std::map<std::string, Before> before;
  std::vector<ConfigCommand*> commands = list_commands();
  for (ConfigCommand* command : commands) {
    Before& entry = before[option_key(ctx, commands, command)];
    entry.text = value_text(ctx, command);
    PROPAGATE(ctx);
    entry.copy.reset(command->clone(ctx));
    PROPAGATE(ctx);
  }
  apply();
  PROPAGATE(ctx);
  // Storing a value replaces its command: the list is taken again.
  commands = list_commands();
  std::vector<std::unique_ptr<ConfigCommand>> kept;
  std::string changed_meanwhile;
  for (ConfigCommand* command : commands) {
    std::string key = option_key(ctx, commands, command);
    std::string after = value_text(ctx, command);
    PROPAGATE(ctx);
    auto old = before.find(key);
    // Skips an option that was not in the list before, and one whose text apply left unchanged.
    if (old == before.end() || after == old->second.text) continue;
    auto seen = shown.find(key);
    ShownEntryChange change = shown_entry_change(ctx, old->second.text, after,
                                                 seen == shown.end() ? nullptr : &seen->second);
    if (change == ShownEntryChange::Apply) continue;
    // Only the first refused option is named in the message, but each refused one gets its old
    // value back, just like a kept one.
    if (change == ShownEntryChange::Refuse && changed_meanwhile.empty()) {
      changed_meanwhile = option_label(ctx, command).c_str();
      PROPAGATE(ctx);
    }
    kept.push_back(std::move(old->second.copy));
  }
  // Done after the loop above because storing replaces commands, which would invalidate the
  // pointers that loop walks over. release gives up ownership to the store.
  for (std::unique_ptr<ConfigCommand>& copy : kept) {
    store_config_command(ctx, copy.release());
    PROPAGATE(ctx);
  }
  // Raised last, so that the old values are already back in the configuration when the caller sees
  // the error.
  if (!changed_meanwhile.empty())
    refuse_changed_meanwhile(ctx, "{ERROR_OPTION_CHANGED_MEANWHILE}", changed_meanwhile);
}
