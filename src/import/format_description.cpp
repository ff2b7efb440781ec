// format_description: the two description-string dialects. A description is
// first turned into a plan (fields, expression, formats) without touching the
// profile; only a complete plan is applied. Options are set directly, never by
// pasting the description into configuration text. No lock (one thread).
#include "import/format_description.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/log_field_info.h"
#include "config/read_config_file.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/database_field_info.h"
#include "database/field_model.h"
#include "database/post_config.h"
#include "database/post_config_setup.h"
#include "database/xref_group.h"
#include "import/format_header_lines.h"
#include "import/log_format_state.h"

namespace {

// The name is an owned string because an Apache header name is cut out of the description; type
// and dividers only point at string literals, so they stay valid for as long as the plan is used.
// The tables below fill the members by position, so their order matters.
struct PlannedField {
  std::string name;
  const char* type;
  const char* dividers;
  bool left_to_right;
  bool leading_divider;
};

// The n-th parenthesised group of expression fills fields[n], and add_group keeps the two in step.
// An empty date_format means that no code named a date, which can happen in the Apache dialect.
struct Plan {
  std::vector<PlannedField> fields;
  std::string expression;
  std::string date_format;
  std::string time_format;
};

// The part of an expression a code adds: text before, the group's pattern,
// text after (before and after are expression text already).
struct Piece {
  const char* before;
  const char* group;
  const char* after;
};

// Matches an empty word too, so two spaces in a row leave the field between them empty rather than
// failing the match.
constexpr const char* ANY_WORD = "[^ ]*";
// Matches text such as "10/Oct/2000:13:55:36": an upper-case letter and two lower-case ones for
// the month, and a colon, not a space, before the hours.
constexpr const char* BRACKETED_DATE_TIME =
    "[0-9][0-9]/[A-Z][a-z][a-z]/[0-9][0-9][0-9][0-9]:[0-9][0-9]:[0-9][0-9]:[0-9][0-9]";
// Added after the group is closed, so an offset such as " +0200]" must be in the line but does not
// become part of the date/time value.
constexpr const char* ZONE_AND_BRACKET = " [+-][0-9][0-9][0-9][0-9]\\]";

// Appends one group. A name the plan has already gets no group of its own
// (its pattern is added without parentheses): the n-th group must fill the
// n-th field, and a second field of the same name would be the first one.
void add_group(Plan& plan, const char* pattern, const PlannedField& field) {
  for (const PlannedField& other : plan.fields)
    if (other.name == field.name) {
      // For "%x %x" the expression becomes "([^ ]*) [^ ]*": the second word must still be there
      // for the line to match, but its text is dropped.
      plan.expression += pattern;
      return;
    }
  // The pattern must not bring capturing parentheses of its own, or the groups after it would fill
  // the wrong fields.
  plan.expression += '(';
  plan.expression += pattern;
  plan.expression += ')';
  plan.fields.push_back(field);
}

// A literal character of the description matches only itself.
void add_literal(Plan& plan, char c) {
  // strchr would also find the terminating zero, so c must not be 0; both planners stop at the end
  // of the description before calling this. A "[" becomes "\[", while a quote or a space is added
  // as it is.
  if (strchr(".[]()*+?{}|^$\\", c)) plan.expression += '\\';
  plan.expression += c;
}

// "[^c]*": any text up to the character c, written so that every c (also
// "]", "\" and "^") stays a plain member of the bracket expression.
std::string up_to(char c) {
  if (c == ']') return "[^]]*";
  if (c == '\\') return "[^\\\\]*";
  // For "^" this gives "[^^]*", where the first one negates and the second is the character
  // itself.
  return std::string("[^") + c + "]*";
}

// Leaves the error pending, and the planner then returns false. A "%" that ends the description
// arrives here as code 0, which makes the error's text empty.
void unrecognized(thread_struct* ctx, char code) {
  char text[2] = {code, 0};
  RAISE_ERROR(ctx, "{ERROR_UNRECOGNIZED_FORMAT_CODE}", text);
}

// Upper and lower case are different codes: 'B' is "cs-bytes" while 'b' is "sc-bytes".
struct CodeRow {
  char code;
  PlannedField field;
};

// Codes of log_format_description_string that read one word.
const CodeRow word_codes[] = {
    {'A', {"agent", "agent", "", false, false}},
    {'B', {"cs-bytes", "flat", "", false, false}},
    {'C', {"cookie", "flat", "", false, false}},
    {'D', {"supplier IP", "flat", "", false, false}},
    {'E', {"policy message", "flat", "", false, false}},
    {'H', {"hierarchy", "flat", "", false, false}},
    {'I', {"server IP", "flat", "", false, false}},
    {'N', {"server name", "flat", "", false, false}},
    {'P', {"server port", "flat", "", false, false}},
    {'Q', {"query", "flat", "", false, false}},
    {'R', {"referrer", "URL", "/", true, false}},
    {'S', {"site name", "flat", "", false, false}},
    {'T', {"duration", "flat", "", false, false}},
    {'U', {"URI stem", "flat", "", false, false}},
    {'V', {"protocol", "flat", "", false, false}},
    {'W', {"filter result", "flat", "", false, false}},
    {'X', {"forwarded for", "flat", "", false, false}},
    {'a', {"source IP", "flat", ".", false, false}},
    {'b', {"sc-bytes", "size", "", false, false}},
    {'c', {"content type", "flat", "", false, false}},
    {'d', {"supplier name", "flat", "", false, false}},
    {'e', {"time taken", "flat", "", false, false}},
    {'f', {"filter category", "flat", "", false, false}},
    {'h', {"source IP", "host", ".", false, false}},
    {'i', {"URL", "page", "/?", true, true}},
    {'k', {"akamaization", "flat", "", false, false}},
    {'l', {"client id", "flat", "", false, false}},
    {'m', {"operation", "flat", "", false, false}},
    {'p', {"origin server port", "flat", "", false, false}},
    {'s', {"server response", "integer", "", false, false}},
    {'u', {"authenticated user", "flat", "", false, false}},
    {'v', {"hostname", "host", ".", false, false}},
    {'w', {"action", "flat", "", false, false}},
    {'x', {"date", "date", "", false, false}},
    {'y', {"time", "time", "", false, false}},
};

// Codes of apache_log_format_description_string that read up to the next
// character of the description.
const CodeRow apache_codes[] = {
    {'a', {"source IP", "flat", ".", false, false}},
    {'f', {"filename", "flat", "", false, false}},
    {'h', {"hostname", "host", ".", false, false}},
    {'l', {"client id", "flat", "", false, false}},
    {'m', {"operation", "flat", "", false, false}},
    {'p', {"server port", "flat", "", false, false}},
    {'q', {"query", "flat", "", false, false}},
    {'s', {"server response", "integer", "", false, false}},
    {'u', {"authenticated user", "flat", "", false, false}},
    {'v', {"server hostname", "flat", "", false, false}},
    {'A', {"local IP", "flat", "", false, false}},
    {'B', {"bytes sent", "size", "", false, false}},
    {'b', {"bytes sent", "size", "", false, false}},
    {'C', {"cookie", "flat", "", false, false}},
    {'D', {"time taken", "flat", "", false, false}},
    {'H', {"protocol", "flat", "", false, false}},
    {'P', {"process ID", "flat", "", false, false}},
    {'T', {"duration", "flat", "", false, false}},
    {'U', {"URI stem", "flat", "", false, false}},
    {'V', {"server name", "flat", "", false, false}},
    {'X', {"connection status", "flat", "", false, false}},
};

// Returns a pointer into the static table, so it stays valid, or null for a letter the table
// lacks, which the planners turn into an error.
const PlannedField* find_code(const CodeRow* rows, size_t count, char code) {
  for (size_t i = 0; i < count; i++)
    if (rows[i].code == code) return &rows[i].field;
  return nullptr;
}

// The Apache "%r" code picks these by index, so the order must stay operation, page, protocol.
const PlannedField request_fields[] = {{"operation", "flat", "", false, false},
                                       {"page", "page", "/?", true, true},
                                       {"protocol", "flat", "", false, false}};

// Turns each "%" code into a group and copies other characters as literals. Both formats start
// with a value and are never emptied, so apply_plan can always store them. On false an error is
// pending and the plan is incomplete.
bool plan_description(thread_struct* ctx, const sstring& description, Plan& plan) {
  plan.date_format = "dd/mm/yyyy";
  plan.time_format = "hh:mm:ss";
  const char* p = description.c_str();
  while (*p) {
    char c = *p++;
    if (c != '%') {
      add_literal(plan, c);
      continue;
    }
    char code = *p;
    // At the end of the text p stays on the terminator; code 0 then matches no case and no table
    // row, and ends as an unrecognized code.
    if (code) p++;
    switch (code) {
      case 'L':
        // The code supplies both brackets itself, so a description writes "%L" for
        // "[10/Oct/2000:13:55:36 +0200]", not "[%L]".
        plan.expression += "\\[";
        add_group(plan, BRACKETED_DATE_TIME, {"date/time", "date/time", "", false, false});
        plan.expression += ZONE_AND_BRACKET;
        // One field holds both date and time, so both options name the same combined format. When
        // several date codes appear, the later one decides.
        plan.date_format = plan.time_format = "dd/mmm/yyyy:hh:mm:ss";
        continue;
      case 'g':
        // Needs the dot, as in "1066036250.129"; digits may be absent on either side of it.
        add_group(plan, "[0-9]*\\.[0-9]*", {"date/time", "date/time", "", false, false});
        plan.date_format = plan.time_format = "seconds_since_jan1_1970";
        continue;
      case 'r':
        // The three words must be separated by exactly one space: "GET /a.html HTTP/1.0" fills
        // operation, URL and protocol. Quotes around them have to be written in the description.
        add_group(plan, ANY_WORD, {"operation", "flat", "", false, false});
        plan.expression += ' ';
        add_group(plan, ANY_WORD, {"URL", "page", "/?", true, true});
        plan.expression += ' ';
        add_group(plan, ANY_WORD, {"protocol", "flat", "", false, false});
        continue;
      case 't':
        plan.expression += "\\[";
        add_group(plan, "[0-9][0-9]/[0-9][0-9]/[0-9][0-9][0-9][0-9]",
                  {"date", "date", "", false, false});
        plan.expression += ':';
        add_group(plan, "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]", {"time", "time", "", false, false});
        plan.expression += " GMT\\]";
        // Equal to the starting values, but needed when an earlier "%L" or "%g" has put a combined
        // format here.
        plan.date_format = "dd/mm/yyyy";
        plan.time_format = "hh:mm:ss";
        continue;
      default:
        break;
    }
    const PlannedField* field = find_code(word_codes, std::size(word_codes), code);
    if (!field) {
      unrecognized(ctx, code);
      return false;
    }
    // The pattern is the same whatever follows the code, unlike the Apache dialect, where the next
    // character ends the field.
    add_group(plan, ANY_WORD, *field);
    if (code == 'x') plan.date_format = "dd/mm/yyyy";
    if (code == 'y') plan.time_format = "hh:mm:ss";
  }
  return true;
}

// Leaves both formats empty unless "%t" occurs, which apply_plan takes as a request to keep the
// profile's own. On false an error is pending and the plan is incomplete.
bool plan_apache_description(thread_struct* ctx, const sstring& description, Plan& plan) {
  const char* p = description.c_str();
  while (*p) {
    char c = *p++;
    if (c != '%') {
      add_literal(plan, c);
      continue;
    }
    // "%>s" is read as "%s"; one ">" is skipped.
    if (*p == '>') p++;
    char code = *p;
    if (code) p++;
    if (code == 'r') {
      add_group(plan, ANY_WORD, request_fields[0]);
      plan.expression += ' ';
      add_group(plan, ANY_WORD, request_fields[1]);
      plan.expression += ' ';
      // Stops at a quote instead of a space, so the protocol ends before the closing quote of the
      // request and may itself contain spaces.
      add_group(plan, "[^\"]*", request_fields[2]);
      continue;
    }
    if (code == 't') {
      plan.expression += "\\[";
      add_group(plan, BRACKETED_DATE_TIME, {"date/time", "date/time", "", false, false});
      plan.expression += ZONE_AND_BRACKET;
      plan.date_format = plan.time_format = "dd/mmm/yyyy:hh:mm:ss";
      continue;
    }
    // Its type and dividers hold no value until one of the branches below assigns the whole field;
    // a new branch must do so too.
    PlannedField field;
    std::string header_name;
    if (code == '{') {
      const char* close = strchr(p, '}');
      header_name = close ? std::string(p, size_t(close - p)) : std::string(p);
      // Without a closing brace the rest of the description is the header name and p moves to the
      // end, so the pattern below becomes ".*".
      p = close ? close + 1 : p + strlen(p);
      // Skips the letter after the brace whichever it is: "%{Referer}i" and "%{Referer}o" plan the
      // same field.
      if (close && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) p++;
      // The comparison is exact, so "referer" in lower case becomes a flat field of that name
      // instead of "referrer".
      if (header_name == "Referer")
        field = {"referrer", "URL", "/", true, false};
      else if (header_name == "User-Agent")
        field = {"agent", "agent", "", false, false};
      else
        field = {header_name, "flat", "", false, false};
    } else {
      const PlannedField* row = find_code(apache_codes, std::size(apache_codes), code);
      if (!row) {
        unrecognized(ctx, code);
        return false;
      }
      field = *row;
    }
    // p must be past the whole code by now, since the character it points at ends the field: a
    // following quote gives "[^"]*", a following space "[^ ]*", and the end of the description
    // ".*".
    std::string pattern = *p ? up_to(*p) : ".*";
    if (field.name.empty())
      plan.expression += pattern;  // "%{}i": no name to give the group
    else
      add_group(plan, pattern.c_str(), field);
  }
  // Anchored so that the expression has to cover the whole text: "%h %l" ends up as "^([^ ]*)
  // (.*)$".
  plan.expression = "^" + plan.expression + "$";
  return true;
}

// True only when the model belongs to this thread's own globals and has a field list; a model
// owned elsewhere must not be changed from here.
bool owns_field_model(thread_struct* ctx) {
  FieldModel* model = field_model_of(ctx);
  return model && model->owner == ctx->globals && model->database_fields;
}

bool has_log_field(thread_struct* ctx, const sstring& name) {
  for (LogFieldInfo* field : *ctx->config->log_fields)
    if (field->name == name) return true;
  return false;
}

// Deletes the database fields whose log field is gone, keeping the
// cross-reference groups over the others.
void drop_orphaned_database_fields(thread_struct* ctx, const sstring& groups) {
  // The same test guards the writing of groups in apply_plan, so past this point groups has been
  // filled.
  if (!owns_field_model(ctx)) return;
  // The surviving fields are written out as a complete configuration section, which is then run in
  // place of deleting fields one by one.
  std::string fields = "database_field_info\n  standard\n";
  bool dropped = false;
  for (DatabaseFieldInfo* field : *field_model_of(ctx)->database_fields) {
    if (!has_log_field(ctx, field->name)) {
      dropped = true;
      continue;
    }
    fields += "  ";
    append_section_text(fields, field->name.c_str());
    // After the name come the two suppress counts, the includeBottom flag and an empty text, for
    // example: 0 2 true "".
    fields += ' ' + std::to_string(field->suppressTop) + ' ' + std::to_string(field->suppressBottom);
    fields += field->includeBottom ? " true \"\"\n" : " false \"\"\n";
  }
  // When each database field still has its log field, the text built so far is thrown away and
  // nothing is reloaded.
  if (!dropped) return;
  fields += "  field_end\n";
  run_config_chars(ctx, fields.c_str(), "(internal config removing database fields)",
                   CONFIG_MODE_INTERNAL);
  PROPAGATE(ctx);
  // Must follow the field list: the groups were saved before the change and are put back over the
  // fields that remain.
  run_config_text(ctx, groups, "(internal config restoring xrefs)", CONFIG_MODE_INTERNAL);
  PROPAGATE(ctx);
}

// The order of the steps matters, and a failing step ends the work without undoing the ones before
// it. With keep_empty_formats an empty date format leaves the profile's formats and their codes as
// they are.
void apply_plan(thread_struct* ctx, const Plan& plan, bool keep_empty_formats) {
  log_format_state(ctx->globals)->last_header_line.clear();
  sstring groups;
  if (owns_field_model(ctx)) {
    // Saved before the log fields are cleared, so the text still describes the old state;
    // drop_orphaned_database_fields replays it if it removes something.
    groups = write_xref_group_list(ctx, 0, 0);
    PROPAGATE(ctx);
  }
  clear_log_fields(ctx);
  // Defined in plan order, because a field's position must equal the number of its group in the
  // expression.
  for (const PlannedField& field : plan.fields) {
    define_log_field(ctx, field.name.c_str(), field.type, 0, 0, field.dividers,
                     field.left_to_right, field.leading_divider, false);
    PROPAGATE(ctx);
  }
  config_struct* config = ctx->config;
  // Testing the date alone is enough: the Apache planner sets both formats together or neither.
  if (!keep_empty_formats || !plan.date_format.empty()) {
    set_string_option(ctx, "log_date_format", 0, plan.date_format.c_str());
    PROPAGATE(ctx);
    set_string_option(ctx, "log_time_format", 0, plan.time_format.c_str());
    PROPAGATE(ctx);
    // The codes are derived from the format texts and have to change along with them.
    config->log_date_format_code = log_date_format_code_of(plan.date_format.c_str());
    config->log_time_format_code = log_time_format_code_of(plan.time_format.c_str());
  }
  set_string_option(ctx, "log_file_format_regular_expression", 0, plan.expression.c_str());
  PROPAGATE(ctx);
  // Must come before the orphans are dropped: a log field added here counts as present in
  // has_log_field, so its database field is kept.
  create_derived_log_fields(ctx);
  PROPAGATE(ctx);
  drop_orphaned_database_fields(ctx, groups);
  PROPAGATE(ctx);
  fix_up_log_fields(ctx);
  PROPAGATE(ctx);
}

}  // namespace

void apply_log_format_description(thread_struct* ctx, const sstring& description) {
  Plan plan;
  // A failed plan has an error pending, so PROPAGATE leaves here and apply_plan does not see a
  // partial plan.
  if (!plan_description(ctx, description, plan)) PROPAGATE(ctx);
  apply_plan(ctx, plan, false);
  PROPAGATE(ctx);
}

void apply_apache_log_format_description(thread_struct* ctx, const sstring& description) {
  Plan plan;
  if (!plan_apache_description(ctx, description, plan)) PROPAGATE(ctx);
  // Without "%t" the description names no date format; the profile keeps its
  // own (an empty format would make every later load of the profile fail).
  apply_plan(ctx, plan, true);
  PROPAGATE(ctx);
}

// When both strings are set, the Apache one is applied last and replaces the log fields and
// expression of the first; without "%t" it keeps the date and time formats the first one stored.
void apply_log_format_descriptions(thread_struct* ctx) {
  sstring letters = ctx->config->log_format_description_string;
  if (!letters.empty()) {
    apply_log_format_description(ctx, letters);
    PROPAGATE(ctx);
  }
  sstring apache = ctx->config->apache_log_format_description_string;
  if (!apache.empty()) {
    apply_apache_log_format_description(ctx, apache);
    PROPAGATE(ctx);
  }
}
