// log_filter_editor: a log filter's part of its row in the tree editor of the
// filter lists: the description while collapsed, else the form of its type,
// condition and statements. Selects carry no values: the browser posts the
// chosen label, which set_property turns back into its keyword. Writes to the
// request's page only; no shared state.
#include "admin/log_filter_editor.h"

#include <strings.h>

#include <string>
#include <string_view>

#include "config/config_struct.h"
#include "config/keyword_tables.h"
#include "config/log_field_info.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "filters/filter_lists.h"
#include "filters/log_filter.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

// The form field of property on filter item of the list.
std::string filter_field_name(std::string_view list_type, const char* property, int item) {
  return "treevar_" + std::string(list_type) + "_" + property + "_" + std::to_string(item);
}

void write_select_start(thread_struct* ctx, const std::string& name) {
  write_html(ctx, html::raw("<select"), html::attribute("name", name), html::raw(">\n"));
}

// An option showing the label of keyword (the expansion of {prefix keyword}),
// selected when current names keyword whatever its case. Labels are this
// program's texts; they are escaped all the same, and the browser posts them
// unescaped.
void write_keyword_option(thread_struct* ctx, const char* prefix, const char* keyword,
                          const sstring& current) {
  if (!keyword) return;
  char* label = expand_text(ctx, sstring("{") + prefix + keyword + "}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("  <option"));
  if (strcasecmp(current.c_str(), keyword) == 0) write_html(ctx, html::raw(" selected"));
  write_html(ctx, html::raw("> "), html::text(label), html::raw("\n"));
}

void write_empty_option(thread_struct* ctx, const sstring& current) {
  write_html(ctx, html::raw("  <option"));
  if (current.empty()) write_html(ctx, html::raw(" selected"));
  write_html(ctx, html::raw(">\n"));
}

// One option per log field, selected when current names it ignoring case.
void write_field_options(thread_struct* ctx, const sstring& current) {
  if (!ctx->config->log_fields) return;
  for (const LogFieldInfo* field : *ctx->config->log_fields) {
    if (!field) continue;
    write_html(ctx, html::raw("  <option"));
    if (strcasecmp(current.c_str(), field->name.c_str()) == 0) write_html(ctx, html::raw(" selected"));
    write_html(ctx, html::raw("> "), html::text(field->name), html::raw("\n"));
  }
}

// A text box; start is its fixed markup up to the name.
void write_value_box(thread_struct* ctx, html::Raw start, const std::string& name,
                     const sstring& value) {
  write_html(ctx, start, html::attribute("name", name), html::attribute("value", value),
             html::raw(">\n"));
}

// The select and value box of one side ("left" or "right") of condition A.
void write_filter_expression_editor(thread_struct* ctx, std::string_view list_type, int item,
                                    const char* side, const sstring& type, const sstring& value) {
  std::string base(side);
  write_select_start(ctx, filter_field_name(list_type, (base + "ExpressionType").c_str(), item));
  write_empty_option(ctx, type);
  for (int code = 101; code <= 108; code++) {
    write_keyword_option(ctx, "FILTER_EXPRESSION_TYPE_",
                         keyword_of_code(filter_expression_type_keywords, code), type);
    PROPAGATE(ctx);
  }
  write_field_options(ctx, type);
  write_html(ctx, html::raw("</select>"));
  write_value_box(ctx, html::raw("<input type=\"text\" size=\"40\""), filter_field_name(list_type, (base + "ExpressionValue").c_str(), item), value);
}

const char* const VALUE_LABELS[] = {"{FILTER_VALUE1}", "{FILTER_VALUE2}"};

// The start of a row labelled with a value's label (a template).
void write_value_label(thread_struct* ctx, const char* label) {
  write_html(ctx, html::raw("<tr><td align=right>"));
  write_expanded_text(ctx, label);
  PROPAGATE(ctx);
  write_html(ctx, html::raw(":</td><td>\n"));
}

// The controls of one statement ("then" or "else"): its action, two values
// and two field selects. texts points at the statement's text and its four
// parameters.
void write_filter_statement_editor(thread_struct* ctx, std::string_view list_type, int item,
                                   const char* side, const sstring* texts) {
  std::string base(side);
  write_html(ctx, html::raw("<table border=0 cellspacing=0 cellpadding=0>\n"
                            "<tr><td align=right><b>Action:</b></td><td>\n"));
  write_select_start(ctx, filter_field_name(list_type, (base + "StatementType").c_str(), item));
  // An empty statement (the else of a do_b filter) must come back empty: a
  // select without that option would post the first statement instead.
  write_empty_option(ctx, texts[0]);
  for (int code = 1; code <= STATEMENT_LAST; code++) {
    write_keyword_option(ctx, "FILTER_STATEMENT_", keyword_of_code(filter_statement_keywords, code),
                         texts[0]);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</select></td></tr>\n"));
  for (int k = 0; k < 2; k++) {
    write_value_label(ctx, VALUE_LABELS[k]);
    PROPAGATE(ctx);
    std::string property = base + "StatementParam" + std::to_string(k + 1);
    write_value_box(ctx, html::raw("<input type=\"text\" size=\"60\""), filter_field_name(list_type, property.c_str(), item), texts[1 + k]);
    write_html(ctx, html::raw("</td></tr>\n"));
  }
  for (int k = 2; k < 4; k++) {
    write_html(ctx, k == 2 ? html::raw("<tr><td align=right>field1:</td><td>\n")
                           : html::raw("<tr><td align=right>field2:</td><td>\n"));
    std::string property = base + "StatementParam" + std::to_string(k + 1);
    write_select_start(ctx, filter_field_name(list_type, property.c_str(), item));
    write_empty_option(ctx, texts[1 + k]);
    write_field_options(ctx, texts[1 + k]);
    write_html(ctx, html::raw("</select></td></tr>\n"));
  }
  write_html(ctx, html::raw("</table>\n"));
}

}  // namespace

void write_log_filter_editor(thread_struct* ctx, LogFilter& filter, std::string_view list_type,
                             int item, void (*write_help)(thread_struct* ctx)) {
  const sstring* texts = filter.texts;
  if (!filter.expanded) {
    sstring description = describe_log_filter(&filter, ctx, false);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td><td>"), html::text(description), html::raw("\n"));
    return;
  }
  write_html(ctx, html::raw("</td><td bgcolor=#f0f0f0>\n"
                            "<table border=0 cellspacing=0 cellpadding=0>\n"));
  write_select_start(ctx, filter_field_name(list_type, "type", item));
  for (int code = 1; code <= 3; code++) {
    write_keyword_option(ctx, "FILTER_TYPE_", keyword_of_code(filter_type_keywords, code),
                         texts[TEXT_TYPE]);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</select><br>\n<table border=1><tr>\n<td>\n"
                            "<font size=+2><b>A:</b></font><br>\n"));
  write_help(ctx);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td><td>\n<table border=0 cellpadding=0 cellspacing=0>\n"
                            "<tr><td align=right><b>Operation:</b></td><td>\n"));
  write_select_start(ctx, filter_field_name(list_type, "expressionOperator", item));
  write_empty_option(ctx, texts[TEXT_OPERATOR]);
  for (int code = 2; code <= 15; code++) {
    write_keyword_option(ctx, "FILTER_OP_", keyword_of_code(filter_operator_keywords, code),
                         texts[TEXT_OPERATOR]);
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("</select>\n</td></tr>\n"));
  const struct {
    const char* label;
    const char* side;
    int type, value;
  } sides[] = {{VALUE_LABELS[0], "left", TEXT_LEFT_TYPE, TEXT_LEFT_VALUE},
               {VALUE_LABELS[1], "right", TEXT_RIGHT_TYPE, TEXT_RIGHT_VALUE}};
  for (const auto& side : sides) {
    write_value_label(ctx, side.label);
    PROPAGATE(ctx);
    write_filter_expression_editor(ctx, list_type, item, side.side, texts[side.type], texts[side.value]);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td></tr>\n"));
  }
  write_html(ctx, html::raw("</table>\n</td></tr>\n"));
  const struct {
    html::Raw heading;
    const char* side;
    int first_text;
  } statements[] = {{html::raw("<tr><td><font size=+2><b>B:</b></font><br>\n"), "then",
                     TEXT_THEN_STATEMENT},
                    {html::raw("<tr><td><font size=+2><b>C:</b></font><br>\n"), "else",
                     TEXT_ELSE_STATEMENT}};
  for (const auto& statement : statements) {
    write_html(ctx, statement.heading);
    write_help(ctx);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td>\n<td>\n"));
    write_filter_statement_editor(ctx, list_type, item, statement.side,
                                  &texts[statement.first_text]);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td></tr>\n"));
  }
  write_html(ctx, html::raw("</table>\n"));
}
