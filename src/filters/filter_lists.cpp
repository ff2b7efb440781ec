// filter_lists: the lf and lpf sections, list operations, field-name and
// keyword translation and filter descriptions. Works on the calling context's
// configuration record only; no lock. A filter's values are read and written
// by its row table (log_filter_columns), each with the one configuration-text
// encoder (append_config_token), so every text reads back as itself.
#include "filters/filter_lists.h"

#include "filters/rewrite_rules.h"
#include <cstring>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "config/keyword_tables.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/section_reader.h"
#include "config/section_rows.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"

namespace {

// The six texts that name log fields.
constexpr int FIELD_TEXTS[] = {TEXT_LEFT_TYPE,   TEXT_RIGHT_TYPE,  TEXT_THEN_PARAM3,
                               TEXT_THEN_PARAM4, TEXT_ELSE_PARAM3, TEXT_ELSE_PARAM4};
// The ten texts that hold values.
constexpr int VALUE_TEXTS[] = {TEXT_LEFT_VALUE,  TEXT_RIGHT_VALUE, TEXT_THEN_PARAM1,
                               TEXT_THEN_PARAM2, TEXT_THEN_PARAM3, TEXT_THEN_PARAM4,
                               TEXT_ELSE_PARAM1, TEXT_ELSE_PARAM2, TEXT_ELSE_PARAM3,
                               TEXT_ELSE_PARAM4};

// Hands back the pointer itself by reference, so that ensure_list can store a new list in the
// record through it. The pointer may be null: callers that just look at the list test for that
// instead of making one.
std::vector<TreeObject*>*& list_of(config_struct* config, bool parsing) {
  return parsing ? config->log_parsing_filters : config->log_filters;
}

// Makes the list on first use and stores it in the record, so from then on list_of gives a
// non-null pointer for that list.
std::vector<TreeObject*>& ensure_list(config_struct* config, bool parsing) {
  std::vector<TreeObject*>*& list = list_of(config, parsing);
  if (!list) list = new std::vector<TreeObject*>;
  return *list;
}

// Both section readers run this on a filter before it goes into the list, so "matches" is stored
// as "matches_using_regexp"; other operators stay as written.
void canonical_operator(sstring& text) {
  if (text == "matches") text = "matches_using_regexp";
}

// The places after the word "extended" on a line of the older numbered
// layout, and the place of the editor's open or closed word.
constexpr int OLDER_PLACES = 17, OLDER_TREE_STATE_PLACE = 16;

// A filter of the older numbered layout: "extended", then its values at their
// older places.
void read_numbered_filter(thread_struct* ctx, SectionReader& tokens, long place, bool applied,
                          bool parsing) {
  // Set before the mode is looked at, so a mere scan of a numbered line sets it too.
  ctx->config->converting_older_layout = 1;
  sstring word;
  if (!tokens.text(word)) PROPAGATE(ctx);
  if (word != "extended") {
    RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_EXTENDED_FILTER_REQUIRED}");
    return;
  }
  // Owned by this function until the list takes it at the end; each way out before that has to
  // delete it.
  auto* filter = new LogFilter;
  sstring expanded_word;
  // The place numbers count from the word after "extended". The row table has no column for the
  // open or closed word, so that one comes back in expanded_word instead of in the filter.
  bool ok = read_older_section_columns(tokens, *filter, log_filter_table().columns, OLDER_PLACES,
                                       OLDER_TREE_STATE_PLACE, expanded_word);
  // The whole line is read before applied is tested. A scan therefore reports the same reading
  // errors as a load, and leaves the list as it was.
  if (!ok || !applied) {
    delete filter;
    PROPAGATE(ctx);
    return;
  }
  canonical_operator(filter->texts[TEXT_OPERATOR]);
  // A word other than "expanded" means collapsed; it raises no error.
  filter->expanded = expanded_word == "expanded";
  filter->parsing_list = parsing;
  std::vector<TreeObject*>& list = ensure_list(ctx->config, parsing);
  // Places the text skips get filters that do nothing, never empty entries.
  while (list.size() < size_t(place)) {
    // Places count from 1. With two filters in the list and place 5, three fillers are added, and
    // the last of them, at index 4, is then replaced by the filter just read.
    auto* filler = new LogFilter;
    filler->texts[TEXT_ELSE_STATEMENT] = "goto_next_filter";
    filler->parsing_list = parsing;
    list.push_back(filler);
  }
  // The list owns its entries, so the one in the way is freed first. It is a filler or a filter
  // that was already at this place, which means that a later line for the same place wins.
  delete list[size_t(place - 1)];
  list[size_t(place - 1)] = filter;
}

// The first word picks the layout. A number means one filter of the older layout, put at that
// place while the others stay; "standard" means the whole list follows and replaces what was
// there; any other word is an error.
void read_section(thread_struct* ctx, ConfigCommand* command, ConfigTokenPosition& position,
                  const char* source_description, ConfigTokenPosition end, ConfigMode mode,
                  bool parsing) {
  // In the two scan modes the text is read and checked in the same way, but the filters are thrown
  // away.
  bool applied = mode != CONFIG_MODE_LOG_FORMAT_SCAN && mode != CONFIG_MODE_PROFILE_SCAN;
  SectionReader tokens(ctx, command, source_description, position, end, "filter_end");
  sstring first;
  if (!tokens.text(first)) PROPAGATE(ctx);
  long place = leading_number(first.c_str(), MAX_NUMBERED_PLACE);
  if (place != 0) {
    // The place has to be checked before read_numbered_filter runs, because that function fills
    // the list with fillers up to this number.
    if (!tokens.check_place(place, first, "{ERROR_FILTER_PLACE_OUT_OF_RANGE}")) PROPAGATE(ctx);
    read_numbered_filter(ctx, tokens, place, applied, parsing);
    PROPAGATE(ctx);
    return;
  }
  if (first != "standard") {
    RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_INVALID_FILTER_LAYOUT}\n", first,
                   source_description);
    return;
  }
  // Cleared after the layout word has been accepted, so a section with a wrong layout word leaves
  // the old list whole. An error further on leaves the filters read up to then.
  if (applied) clear_filter_list(ctx->config, parsing);
  while (!tokens.at_end_word()) {
    auto* filter = new LogFilter;
    sstring expanded_word;
    // The open or closed word comes after the columns of the row table, the same order in which
    // describe_log_filter writes a line. Both sides must change together.
    if (!read_section_columns(tokens, *filter, log_filter_table().columns) ||
        !tokens.text(expanded_word)) {
      // The filter is not in a list yet, so nothing else would free it.
      delete filter;
      PROPAGATE(ctx);
    }
    canonical_operator(filter->texts[TEXT_OPERATOR]);
    filter->expanded = expanded_word == "expanded";
    // From here the list owns the filter. In a scan it was made just to take its values from the
    // text.
    if (applied) append_to_filter_list(ctx->config, filter, parsing);
    else delete filter;
  }
}

// The section table calls readers and writers without a parsing argument, so each of the two lists
// has small functions of its own that fix it.
void read_log_filters(thread_struct* ctx, ConfigCommand* command, ConfigTokenPosition& position,
                      const char* source_description, ConfigTokenPosition end, ConfigMode mode) {
  read_filter_list(ctx, command, position, source_description, end, mode, false);
}

void read_log_parsing_filters(thread_struct* ctx, ConfigCommand* command,
                              ConfigTokenPosition& position, const char* source_description,
                              ConfigTokenPosition end, ConfigMode mode) {
  read_filter_list(ctx, command, position, source_description, end, mode, true);
}

sstring write_log_filters(thread_struct* ctx, int short_form, int) {
  return write_filter_list(ctx, short_form, false);
}

sstring write_log_parsing_filters(thread_struct* ctx, int short_form, int) {
  return write_filter_list(ctx, short_form, true);
}

bool filters_use_field(thread_struct* ctx, const sstring& field, bool parsing) {
  return filter_list_uses_field(ctx, field, parsing);
}

}  // namespace

void read_filter_list(thread_struct* ctx, ConfigCommand* command, ConfigTokenPosition& position,
                      const char* source_description, ConfigTokenPosition end, ConfigMode mode,
                      bool parsing) {
  // Done in the scan modes as well, so after a section was read the list exists, even if it is
  // empty.
  ensure_list(ctx->config, parsing);
  read_section(ctx, command, position, source_description, end, mode, parsing);
}

// A missing list and an empty one give the same text: the option name, "  standard" and "
// filter_end". Reading that back empties the list.
sstring write_filter_list(thread_struct* ctx, int short_names, bool parsing) {
  std::string out = short_names ? (parsing ? "lpf" : "lf")
                                : (parsing ? "log_parsing_filters" : "log_filters");
  out += "\n  standard\n";
  std::vector<TreeObject*>* list = list_of(ctx->config, parsing);
  if (list) {
    for (TreeObject* item : *list) {
      if (!item) continue;
      auto* filter = static_cast<LogFilter*>(item);
      // The reader would end the list at this first value.
      if (filter->texts[TEXT_TYPE] == "filter_end") {
        // Checked while writing, so that the user learns of it before a text is stored that would
        // read back as a shorter list. The part already built is dropped.
        RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_FILTER_TYPE_FILTER_END}");
        return sstring();
      }
      // The line form comes from the row table alone: no template is expanded and no language
      // variable changes.
      sstring line = describe_log_filter(filter, ctx, true);
      PROPAGATE(ctx, sstring());
      out += "  ";
      out += line.c_str();
      out += '\n';
    }
  }
  out += "  filter_end";
  return sstring(out.c_str(), int(out.size()));
}

void install_filter_sections() {
  install_config_section("lf", read_log_filters, write_log_filters);
  install_config_section("lpf", read_log_parsing_filters, write_log_parsing_filters);
  // The current handlers are fetched, one is changed and the set is put back, so the other
  // handlers keep their values.
  FieldUseHandlers handlers = field_use_handlers();
  handlers.log_filter_uses_field = filters_use_field;
  install_field_use_handlers(handlers);
  install_rewrite_rule_reader();
}

// The list keeps the ownership; the pointer is good until clear_filter_list runs or the entry is
// replaced. Position 3 of a list of three gives null, as does a negative position.
LogFilter* filter_list_item(config_struct* config, int position, bool parsing) {
  std::vector<TreeObject*>* list = list_of(config, parsing);
  if (!list || position < 0 || size_t(position) >= list->size()) return nullptr;
  return static_cast<LogFilter*>((*list)[size_t(position)]);
}

// The list takes the filter over and deletes it later, so it must come from new and be in no other
// list. The parsing mark is set here to agree with the list it joins.
void append_to_filter_list(config_struct* config, LogFilter* filter, bool parsing) {
  filter->parsing_list = parsing;
  ensure_list(config, parsing).push_back(filter);
}

// Deletes the filters but keeps the vector, so the pointer in the configuration record stays
// valid. Pointers taken from filter_list_item before the call must not be used after it.
void clear_filter_list(config_struct* config, bool parsing) {
  std::vector<TreeObject*>* list = list_of(config, parsing);
  if (!list) return;
  for (TreeObject* item : *list) delete item;
  list->clear();
}

// Works on the value texts, which include parameters 3 and 4 of both statements; these may hold
// field names, so a field name there is replaced too. An empty from changes nothing. An error
// stops the walk, and filters handled before it keep their new texts.
void replace_text_in_filters(thread_struct* ctx, const char* from, const char* to, bool parsing) {
  std::vector<TreeObject*>* list = list_of(ctx->config, parsing);
  if (!list || !*from) return;
  for (TreeObject* item : *list) {
    if (!item) continue;
    auto* filter = static_cast<LogFilter*>(item);
    for (int text : VALUE_TEXTS) {
      filter->texts[text].replace_all(ctx, from, to);
      PROPAGATE(ctx);
    }
    // The compiled state was made from the old texts; if it stayed, the next run would go on using
    // them.
    reset_compiled_filter(filter);
  }
}

// Compares with the stored names, so a text that still holds a shown label is not found until
// delocalize_filter_keywords has turned it back. The six texts are compared whatever the filter's
// type or statements are.
bool filter_list_uses_field(thread_struct* ctx, const sstring& field, bool parsing) {
  std::vector<TreeObject*>* list = list_of(ctx->config, parsing);
  if (!list) return false;
  for (TreeObject* item : *list) {
    if (!item) continue;
    for (int text : FIELD_TEXTS)
      if (static_cast<LogFilter*>(item)->texts[text] == field) return true;
  }
  return false;
}

bool filter_list_reaches_outside(thread_struct* ctx, bool parsing) {
  std::vector<TreeObject*>* list = list_of(ctx->config, parsing);
  if (!list) return false;
  for (TreeObject* item : *list) {
    if (!item) continue;
    auto* filter = static_cast<LogFilter*>(item);
    for (int text : {TEXT_THEN_STATEMENT, TEXT_ELSE_STATEMENT}) {
      // Both statements count, whether or not the filter's condition would ever choose them.
      int code = filter_statement_code(filter->texts[text].c_str());
      if (code == STATEMENT_SET_FIELD_FROM_COMMAND || code == STATEMENT_SET_FIELDS_FROM_TCPIP_SERVER)
        return true;
    }
  }
  return false;
}

namespace {

// The labels of the codes first to last of table, shown as "{" + prefix +
// keyword + "}" expands. Stops with the error pending when one cannot be read.
void read_labels(thread_struct* ctx, std::vector<FilterKeywordLabels::Label>& labels,
                 const KeywordTable& table, int first, int last, const char* prefix) {
  // Both ends belong to the range. A code without a keyword is passed over, so gaps in a table do
  // no harm.
  for (int code = first; code <= last; code++) {
    const char* keyword = keyword_of_code(table, code);
    if (!keyword) continue;
    // For the prefix "FILTER_TYPE_" and the keyword "if_a_then_b_else_c" this expands
    // "{FILTER_TYPE_if_a_then_b_else_c}".
    const char* text = expand_text(ctx, sstring("{") + prefix + keyword + "}");
    PROPAGATE(ctx);
    labels.push_back({keyword, text});
  }
}

// text becomes the label's keyword when it is the label's text.
bool delocalize(sstring& text, const FilterKeywordLabels::Label& label) {
  // A text that is already the keyword is no change, even when label and keyword are spelled
  // alike; otherwise the caller would drop the compiled state for nothing. An empty text is left
  // alone, so an empty label cannot give it a keyword.
  if (text.empty() || text == label.keyword || text != label.text) return false;
  text = label.keyword;
  return true;
}

// This thread's labels while a FilterKeywordLabelsScope lives.
thread_local const FilterKeywordLabels* labels_in_scope = nullptr;
// Labels depend on the language module and the profile of the context they were read with, so the
// context is kept beside them and compared before they are used.
thread_local const thread_struct* labels_scope_context = nullptr;

}  // namespace

FilterKeywordLabels read_filter_keyword_labels(thread_struct* ctx) {
  FilterKeywordLabels labels;
  read_labels(ctx, labels.types, filter_type_keywords, 1, 3, "FILTER_TYPE_");
  PROPAGATE(ctx, labels);
  read_labels(ctx, labels.operators, filter_operator_keywords, 2, 15, "FILTER_OP_");
  PROPAGATE(ctx, labels);
  read_labels(ctx, labels.expression_types, filter_expression_type_keywords, 101, 108,
              "FILTER_EXPRESSION_TYPE_");
  PROPAGATE(ctx, labels);
  // Field labels come from the profile's own log fields, so they differ from profile to profile;
  // without a field list there are none.
  if (ctx->config->log_fields) {
    for (LogFieldInfo* field : *ctx->config->log_fields) {
      if (!field) continue;
      const char* text = expand_text(ctx, sstring("{FIELD_NAME_") + field->name + "}");
      PROPAGATE(ctx, labels);
      labels.fields.push_back({field->name, text});
    }
  }
  // The last group needs no check after it: complete or cut short by an error, the labels go back
  // to the caller, who looks at the pending error.
  read_labels(ctx, labels.statements, filter_statement_keywords, 1, STATEMENT_LAST,
              "FILTER_STATEMENT_");
  return labels;
}

// Each text is compared with the labels in turn, and a text changed by one label is compared with
// those after it. On the two sides the expression types are tried before the fields, so a label
// that belongs to both is first taken as the expression type.
bool delocalize_filter_keywords(LogFilter* filter, const FilterKeywordLabels& labels) {
  sstring* t = filter->texts;
  bool changed = false;
  if (t[TEXT_TYPE] == "if_a_then_b_else_c") {
    // A filter of this type gets "value" for a side without a type. This counts as a change, so
    // the compiled state is dropped below.
    for (int side : {TEXT_LEFT_TYPE, TEXT_RIGHT_TYPE}) {
      if (!t[side].empty()) continue;
      t[side] = "value";
      changed = true;
    }
  }
  for (const FilterKeywordLabels::Label& label : labels.types) changed |= delocalize(t[TEXT_TYPE], label);
  for (const FilterKeywordLabels::Label& label : labels.operators)
    changed |= delocalize(t[TEXT_OPERATOR], label);
  for (const FilterKeywordLabels::Label& label : labels.expression_types)
    for (int side : {TEXT_LEFT_TYPE, TEXT_RIGHT_TYPE}) changed |= delocalize(t[side], label);
  for (const FilterKeywordLabels::Label& label : labels.fields)
    for (int text : FIELD_TEXTS) changed |= delocalize(t[text], label);
  // Two other spellings of field names are brought to the stored ones. This runs after the field
  // labels, so a label whose field name is "path" also ends as "page".
  for (int text : FIELD_TEXTS) {
    if (t[text] == "path") t[text] = "page", changed = true;
    else if (t[text] == "datetime") t[text] = "date/time", changed = true;
  }
  for (const FilterKeywordLabels::Label& label : labels.statements)
    for (int text : {TEXT_THEN_STATEMENT, TEXT_ELSE_STATEMENT}) changed |= delocalize(t[text], label);
  // A filter with no changed text keeps its compiled state and need not be compiled again.
  if (changed) reset_compiled_filter(filter);
  return changed;
}

bool delocalize_filter_keywords(LogFilter* filter, thread_struct* ctx) {
  // The scope's labels serve just for the context they were read with; another context on the same
  // thread reads its own.
  if (labels_in_scope && labels_scope_context == ctx)
    return delocalize_filter_keywords(filter, *labels_in_scope);
  // Without a scope, each call expands the label of every keyword and log field again, so many
  // calls in a row should run inside a FilterKeywordLabelsScope.
  FilterKeywordLabels labels = read_filter_keyword_labels(ctx);
  // On an error the filter has not been touched yet.
  PROPAGATE(ctx, false);
  return delocalize_filter_keywords(filter, labels);
}

// Remembers the labels in force before it, so scopes can nest. The thread's pointer leads into
// this object, which is why it cannot be copied.
FilterKeywordLabelsScope::FilterKeywordLabelsScope(thread_struct* ctx)
    : labels_(read_filter_keyword_labels(ctx)),
      outer_labels_(labels_in_scope),
      outer_context_(labels_scope_context) {
  // The labels may be incomplete here. installed_ stays false, so the destructor leaves the
  // thread's pointers alone.
  if (ctx->error_pending) return;
  labels_in_scope = &labels_;
  labels_scope_context = ctx;
  installed_ = true;
}

// Puts the outer scope back. Scopes must therefore end in the reverse order of their making and on
// the thread that made them, since the pointers belong to the thread.
FilterKeywordLabelsScope::~FilterKeywordLabelsScope() {
  if (!installed_) return;
  labels_in_scope = outer_labels_;
  labels_scope_context = outer_context_;
}

namespace {

// Filter texts are data: their braces, brackets and percent signs show as they
// are and never act in the templates that use them.
void set_literal_variable(thread_struct* ctx, const char* name, const char* text) {
  char* literal = protect_from_expansion(ctx, text);
  PROPAGATE(ctx);
  set_language_variable(ctx, name, literal);
}

}  // namespace

void set_filter_description_variables(LogFilter* filter, thread_struct* ctx, int position) {
  // The position counts from 0 and the shown number from 1: position 0 is shown as "1".
  set_language_variable(ctx, "THIS_FILTER_NUMBER", std::to_string(position + 1).c_str());
  PROPAGATE(ctx);
  // Indexed by the TEXT_ constants, so the names must stand in the order of those constants. The
  // order in which the variables are set comes from ORDER below.
  static const char* const NAMES[FILTER_TEXT_COUNT] = {
      "THIS_FILTER_TYPE",
      "THIS_FILTER_LEFT_EXPRESSION_TYPE",
      "THIS_FILTER_LEFT_EXPRESSION_VALUE",
      "THIS_FILTER_EXPRESSION_OPERATOR",
      "THIS_FILTER_RIGHT_EXPRESSION_TYPE",
      "THIS_FILTER_RIGHT_EXPRESSION_VALUE",
      "THIS_FILTER_THEN_STATEMENT_TYPE",
      "THIS_FILTER_THEN_STATEMENT_PARAM1",
      "THIS_FILTER_THEN_STATEMENT_PARAM2",
      "THIS_FILTER_THEN_STATEMENT_PARAM3",
      "THIS_FILTER_THEN_STATEMENT_PARAM4",
      "THIS_FILTER_ELSE_STATEMENT_TYPE",
      "THIS_FILTER_ELSE_STATEMENT_PARAM1",
      "THIS_FILTER_ELSE_STATEMENT_PARAM2",
      "THIS_FILTER_ELSE_STATEMENT_PARAM3",
      "THIS_FILTER_ELSE_STATEMENT_PARAM4"};
  // The order of the variables: left side, right side, then the operator.
  static constexpr int ORDER[] = {TEXT_TYPE,          TEXT_LEFT_TYPE,      TEXT_LEFT_VALUE,
                                  TEXT_RIGHT_TYPE,    TEXT_RIGHT_VALUE,    TEXT_OPERATOR,
                                  TEXT_THEN_STATEMENT, TEXT_THEN_PARAM1,   TEXT_THEN_PARAM2,
                                  TEXT_THEN_PARAM3,   TEXT_THEN_PARAM4,    TEXT_ELSE_STATEMENT,
                                  TEXT_ELSE_PARAM1,   TEXT_ELSE_PARAM2,    TEXT_ELSE_PARAM3,
                                  TEXT_ELSE_PARAM4};
  for (int text : ORDER) {
    set_literal_variable(ctx, NAMES[text], filter->texts[text].c_str());
    PROPAGATE(ctx);
  }
}

namespace {

void describe_statement(thread_struct* ctx, const LogFilter* filter, bool then,
                        const char* variable) {
  // The four parameters are reached as first + i, which needs their constants to follow one
  // another.
  int first = then ? TEXT_THEN_PARAM1 : TEXT_ELSE_PARAM1;
  for (int i = 0; i < 4; i++) {
    // Both statements of a filter use these same four variables. The template has to be expanded
    // in this call, before the call for the other statement puts its own values in them.
    set_literal_variable(ctx, ("THIS_FILTER_STATEMENT_PARAM" + std::to_string(i + 1)).c_str(),
                         filter->texts[first + i].c_str());
    PROPAGATE(ctx);
  }
  const sstring& keyword = filter->texts[then ? TEXT_THEN_STATEMENT : TEXT_ELSE_STATEMENT];
  char* text = expand_text(ctx, sstring("{FILTER_STATEMENT_DESCRIPTION_") + keyword + "}", false);
  PROPAGATE(ctx);
  set_language_variable(ctx, variable, text);
}

void describe_side(thread_struct* ctx, const LogFilter* filter, bool left_side,
                   const char* variable) {
  const sstring& type = filter->texts[left_side ? TEXT_LEFT_TYPE : TEXT_RIGHT_TYPE];
  const sstring& value = filter->texts[left_side ? TEXT_LEFT_VALUE : TEXT_RIGHT_VALUE];
  // Described, not compiled: a field that does not exist yet is not made here.
  bool keyword = type.empty();
  // Compares the type with the keywords of codes 101 to 108 and stops at the first equal one. A
  // type that is none of them is taken as a log field's name and described with the "field"
  // template.
  for (int code = 101; code <= 108 && !keyword; code++)
    keyword = type == keyword_of_code(filter_expression_type_keywords, code);
  sstring template_name;
  if (keyword) {
    // A side without a type uses the template ending in "none", and that word is also what
    // THIS_EXPRESSION_TYPE shows.
    template_name = type.empty() ? sstring("none") : type;
    set_literal_variable(ctx, "THIS_EXPRESSION_TYPE", template_name.c_str());
    PROPAGATE(ctx);
    set_literal_variable(ctx, "THIS_EXPRESSION_VALUE", value.c_str());
  } else {
    template_name = "field";
    set_literal_variable(ctx, "THIS_EXPRESSION_FIELD_TYPE", type.c_str());
  }
  PROPAGATE(ctx);
  char* text =
      expand_text(ctx, sstring("{FILTER_EXPRESSION_DESCRIPTION_") + template_name + "}", false);
  PROPAGATE(ctx);
  set_language_variable(ctx, variable, text);
}

}  // namespace

sstring describe_log_filter(LogFilter* filter, thread_struct* ctx, bool line_form) {
  if (line_form) {
    std::string out;
    append_section_columns(out, *filter, log_filter_table().columns, 1);
    // Stands after the columns because the reader takes this word last.
    out += filter->expanded ? "expanded " : "collapsed ";
    return sstring(out.c_str(), int(out.size()));
  }
  // The caller gives no position here, so in a sentence THIS_FILTER_NUMBER is 1, wherever the
  // filter stands in its list.
  set_filter_description_variables(filter, ctx, 0);
  PROPAGATE(ctx, sstring());
  // The two statements and the two sides are described first and kept in variables, so the
  // filter's own template, expanded last, can put the four parts together.
  describe_statement(ctx, filter, true, "FILTER_THEN_STATEMENT_DESCRIPTION");
  PROPAGATE(ctx, sstring());
  describe_statement(ctx, filter, false, "FILTER_ELSE_STATEMENT_DESCRIPTION");
  PROPAGATE(ctx, sstring());
  describe_side(ctx, filter, true, "FILTER_LEFT_EXPRESSION_DESCRIPTION");
  PROPAGATE(ctx, sstring());
  describe_side(ctx, filter, false, "FILTER_RIGHT_EXPRESSION_DESCRIPTION");
  PROPAGATE(ctx, sstring());
  char* text =
      expand_text(ctx, sstring("{FILTER_DESCRIPTION_") + filter->texts[TEXT_TYPE] + "}", true);
  PROPAGATE(ctx, sstring());
  return sstring(text);
}

// The four named results are tested first; another value is taken as the position to go on from,
// so a result of 7 gives "goto 7".
sstring filter_result_keyword(FilterResult result) {
  switch (result) {
    case FILTER_ACCEPT_HIT:
      return "accept_as_hit";
    case FILTER_ACCEPT_PAGE_VIEW:
      return "accept_as_page_view";
    case FILTER_REJECT:
      return "reject";
    case FILTER_NEXT:
      return "goto_next_filter";
    default:
      return ("goto " + std::to_string(result)).c_str();
  }
}
