// filter_lists: the two filter lists of a profile as configuration text (the
// lf / log_filters and lpf / log_parsing_filters sections: writer, reader, and
// the older numbered layout read only), the small list operations, the
// translation of field names and keywords between their stored and shown
// forms, and the readable description of a filter. The lists belong to the
// configuration record of the calling thread's unit of work (no lock); the
// description routines set language variables of ctx's globals record.
// The layout on disk: docs/configuration_files.md ("Filter lists").
#pragma once

#include <vector>

#include "config/config_types.h"
#include "core/sstring.h"
#include "filters/log_filter.h"

struct thread_struct;
struct config_struct;

// The section text: the option name ("lf"/"lpf" or the long name), "standard",
// one line per filter (its seventeen values) and "filter_end" without a line
// end. Empty with {ERROR_FILTER_TYPE_FILTER_END} pending when a filter's type
// is that word (the reader would end the list at it).
sstring write_filter_list(thread_struct* ctx, int short_names, bool parsing);
// Reads one lf (parsing false) or lpf section starting at position (on the
// option's name). In the check-only modes (log-format scan, profile scan) the
// list is left as it is. Errors: {ERROR_INVALID_FILTER_LAYOUT} (PARAM1 the
// word, PARAM2 the source), {ERROR_EXTENDED_FILTER_REQUIRED},
// {ERROR_FILTER_PLACE_OUT_OF_RANGE}, the token readers' errors; the filters
// read before the error stay in the list.
void read_filter_list(thread_struct* ctx, ConfigCommand* command, ConfigTokenPosition& position,
                      const char* source_description, ConfigTokenPosition end, ConfigMode mode,
                      bool parsing);

// Installs the section readers and writers of lf and lpf and the log filters'
// answer to "does a filter use this field" (start-up, before threads run).
void install_filter_sections();

// The filter at a 0-based position; null outside the list.
LogFilter* filter_list_item(config_struct* config, int position, bool parsing);
// Appends an owned filter (marked as a parsing filter for the parsing list).
void append_to_filter_list(config_struct* config, LogFilter* filter, bool parsing);
void clear_filter_list(config_struct* config, bool parsing);
// Replaces each occurrence of from (non-empty) by to in the value texts and the
// four parameters of both statements of every filter of the list.
void replace_text_in_filters(thread_struct* ctx, const char* from, const char* to, bool parsing);
// Whether a filter of the list names the log field in one of its six
// field-name texts.
bool filter_list_uses_field(thread_struct* ctx, const sstring& field, bool parsing);
// Whether a filter of the list runs a command or asks a field server.
bool filter_list_reaches_outside(thread_struct* ctx, bool parsing);

// The labels the filter keywords (types, operators, expression types,
// statements) and the log fields' names are shown with, in the order they are
// tried.
struct FilterKeywordLabels {
  struct Label {
    sstring keyword;
    sstring text;
  };
  std::vector<Label> types, operators, expression_types, fields, statements;
};
// Reads the labels of ctx's language module and profile; what was read before
// an error, with the error pending.
FilterKeywordLabels read_filter_keyword_labels(thread_struct* ctx);

// Turns shown labels back into keywords and field names; true when a text
// changed. The labels are read for the call, unless a FilterKeywordLabelsScope
// of ctx lives on this thread: then its labels serve.
bool delocalize_filter_keywords(LogFilter* filter, thread_struct* ctx);
bool delocalize_filter_keywords(LogFilter* filter, const FilterKeywordLabels& labels);

// While it lives, delocalize_filter_keywords(filter, ctx) on this thread takes
// the labels read when it was made: a save of the filters page sets hundreds
// of texts (each through LogFilter::set_property), and reads the labels once.
// When they cannot be read the error is pending and no scope is set up.
class FilterKeywordLabelsScope {
 public:
  explicit FilterKeywordLabelsScope(thread_struct* ctx);
  ~FilterKeywordLabelsScope();
  FilterKeywordLabelsScope(const FilterKeywordLabelsScope&) = delete;
  FilterKeywordLabelsScope& operator=(const FilterKeywordLabelsScope&) = delete;

 private:
  FilterKeywordLabels labels_;
  const FilterKeywordLabels* outer_labels_;
  const thread_struct* outer_context_;
  bool installed_ = false;
};

// Sets THIS_FILTER_NUMBER (position + 1) and the THIS_FILTER_* variables of the
// sixteen texts.
void set_filter_description_variables(LogFilter* filter, thread_struct* ctx, int position);
// line_form: the filter's seventeen values as one section line; else the
// sentence of the language templates. Empty with the error pending on failure.
sstring describe_log_filter(LogFilter* filter, thread_struct* ctx, bool line_form);
// "accept_as_page_view", "accept_as_hit", "reject", "goto_next_filter", or
// "goto N" for a continuation at 0-based position N.
sstring filter_result_keyword(FilterResult result);
