// posted_options: see posted_options.h.
#include "admin/posted_options.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "admin/wizard.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/errors.h"
#include "core/request_values.h"
#include "core/requester_record.h"
#include "web/request_record.h"

namespace {

// The value of one field collecting from its numbered parts.
struct PartsBeingJoined {
  std::string field;  // "" when none is open
  std::string values; // " token token ..."
  long last_part = 0;
};

// field, part and count of a name of the form field_<part>_of_<count>;
// false for a name without "_" before a digit.
bool split_field_name(std::string_view name, std::string_view& field, long& part, long& count) {
  for (size_t i = 0; i + 1 < name.size(); i++) {
    if (name[i] != '_' || name[i + 1] < '0' || name[i + 1] > '9') continue;
    field = name.substr(0, i);
    part = atol(name.data() + i + 1);
    count = atol(name.data() + name.rfind('_') + 1);
    return true;
  }
  return false;
}

// "option" for the field "option", "option entry" for "option-entry".
std::string option_words(std::string_view field) {
  size_t dash = field.find('-');
  if (dash == std::string_view::npos) return std::string(field);
  std::string words(field.substr(0, dash));
  words += ' ';
  words += config_token_text(field.substr(dash + 1)).c_str();
  return words;
}

bool offers(const OfferedFields& offered, std::string_view field) {
  return std::find(offered.begin(), offered.end(), field) != offered.end();
}

// A secret option posted empty: kept as it is unless its clear box came.
bool keeps_secret(thread_struct* ctx, std::string_view field, const sstring& value) {
  if (!value.empty() || field.find('-') != std::string_view::npos) return false;
  std::string name(field);
  ConfigCommand* command = find_config_command_by_short_name(ctx, name.c_str());
  if (!command) return false;
  if (!is_secret_option(command)) return false;
  return get_cgi_parameter(ctx, (CLEAR_SECRET_FIELD_PREFIX + name).c_str()) != "t";
}

// Adds "option value " for one posted option field to text, or collects a
// part of a value sent in numbered fields until its last part.
void cgi_value_to_config_text(thread_struct* ctx, sstring& text, PartsBeingJoined& parts,
                              std::string_view name, const sstring& value) {
  std::string token = config_token_text(value).c_str();
  std::string_view field;
  long part = 0, count = 0;
  if (!split_field_name(name, field, part, count)) {
    text += (option_words(name) + " " + token + " ").c_str();
    return;
  }
  if (!parts.field.empty() && parts.field != field) {
    RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_VALUE_CGI}", parts.field.c_str(), std::string(field).c_str());
    return;
  }
  long expected = parts.field.empty() ? 1 : parts.last_part + 1;
  if (part != expected) {
    RAISE_ERROR(ctx, "{ERROR_OUT_OF_SEQUENCE}", std::string(name).c_str());
    return;
  }
  parts.field = field;
  parts.last_part = part;
  parts.values += " " + token;
  if (part < count) return;
  text += (option_words(field) + parts.values + " ").c_str();
  parts = PartsBeingJoined();
}

}  // namespace

FormVariables classify_posted_form(thread_struct* ctx, const OfferedFields& offered) {
  FormVariables form;
  PartsBeingJoined parts;
  for (const auto& [name, value] : request_record(ctx).form_values) {
    if (classify_form_variable(form, name, value) != FormVariableKind::OptionValue) continue;
    std::string_view text(name.c_str());
    std::string_view field = text;
    long part = 0, count = 0;
    split_field_name(text, field, part, count);
    if (!offers(offered, field)) continue;
    bool keep = keeps_secret(ctx, field, value);
    PROPAGATE(ctx, form);
    if (keep) continue;
    cgi_value_to_config_text(ctx, form.form_option_text, parts, text, value);
    PROPAGATE(ctx, form);
  }
  return form;
}

void run_form_option_text(thread_struct* ctx, const sstring& text) {
  if (text.empty()) return;
  RequestRecord& request = request_record(ctx);
  bool with_token = request.state_change_allowed ||
                    (request.method == "POST" && wizard_form_token_posted(ctx));
  if (!requester_record(ctx).admin_authenticated || !with_token) {
    request.error_status = "403 Forbidden";
    RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN}", "options");
    return;
  }
  // The token was checked: the form's options are the administrator's own.
  requester_record(ctx).state_change_request = 1;
  RequestTextScope scope(ctx, true);
  run_config_text(ctx, text, "(internal CGI form config)", CONFIG_MODE_POSTED_FORM);
}

void apply_posted_options(thread_struct* ctx, const OfferedFields& offered) {
  FormVariables form = classify_posted_form(ctx, offered);
  PROPAGATE(ctx);
  run_form_option_text(ctx, form.form_option_text);
}
