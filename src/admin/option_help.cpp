// option_help: see option_help.h. Language texts are HTML of this program and
// are expanded; names, defaults and syntax descriptions go through the HTML
// writer.
#include "admin/option_help.h"

#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "admin/help_pages.h"
#include "config/config_defaults.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/keyword_tables.h"
#include "config/language_module.h"
#include "config/request_rules.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "web/html_writer.h"

namespace {

// Falls back to "" when the keyword table has no name for the code, so callers can compare the
// result or join it into a string without a test for null.
const char* category_name(int category) {
  const char* name = keyword_of_code(option_category_keywords, category);
  return name ? name : "";
}

// <a href="PROGRAM?ho+key"> for a help name of this program.
void append_help_link_start(thread_struct* ctx, std::string& out, const char* key) {
  // Only the opening tag is written; the caller adds the link text and the closing tag. The
  // program name is escaped as an attribute value and the key as a part of a URL, since they stand
  // in different places of the same href.
  append_html(out, html::raw("<a href=\""), html::attribute_value(ctx->globals->program_name),
              html::raw("?ho+"), html::url_part(std::string_view(key)), html::raw("\">"));
}

// The option's values as the command line gives them: " " + each value's syntax.
void append_usage(std::string& out, const ConfigCommand* option) {
  // Each value brings its own leading blank, so the result can follow "-" and the short name
  // directly, and an option without values adds nothing.
  for (const ConfigVar* value : option->arguments)
    append_html(out, html::raw(" "), html::text(value->syntax_description()));
}

// The tab label of an option's page, by its category.
const char* tab_label(int category) {
  // The three exact categories are tested before the range below, so each keeps its own label even
  // if its number is lower than CATEGORY_LOGSOURCE.
  if (category == CATEGORY_INTERNAL) return "{INTERNAL_OPTION_TAB_LABEL}";
  if (category == CATEGORY_COMMANDLINE) return "{COMMAND_LINE_OPTION_TAB_LABEL}";
  if (category == CATEGORY_LOGFORMAT) return "{LOG_FORMAT_OPTION_TAB_LABEL}";
  if (category < CATEGORY_LOGSOURCE) return "{PREFS_OPTION_TAB_LABEL}";
  return "{OPTION_TAB_LABEL}";
}

// Who may change option from a browser, as the server's request rules
// decide; a server-wide option only the preferences pages apply.
const char* changed_by_label(const ConfigCommand* option) {
  RequestKind kind = option_request_kind(option);
  Requester who = request_rule(kind).who;
  // An option with a table row is judged by the row's flags; one without a row has only its
  // category to go by, and counts as server-wide up to LAST_GLOBAL_CATEGORY.
  bool server_wide = option->row ? (option_flags(option->row) & OPTION_SERVER_WIDE) != 0
                                 : option->category <= LAST_GLOBAL_CATEGORY;
  // The request rule alone would name a wider circle for a server-wide option of the visitor kind.
  // Other kinds keep the answer of their rule.
  if (kind == RequestKind::VisitorOption && server_wide) who = Requester::Administrator;
  switch (who) {
    case Requester::Anyone: return "{HELP_CHANGED_BY_ANYONE}";
    case Requester::Viewer: return "{HELP_CHANGED_BY_VIEWER}";
    // Leaves the switch for the return below it, which thus also serves as the answer for a value
    // that no case names.
    case Requester::Administrator: break;
  }
  return "{HELP_CHANGED_BY_ADMINISTRATOR}";
}

// Writes the opening table tag and the rows but not the closing tag, which append_option_help adds
// after a true result. A false result can leave part of the rows in out, so the caller must drop
// the text and not show it.
bool append_details_table(thread_struct* ctx, const ConfigCommand* option,
                          const OptionDefaults& defaults, std::string& out) {
  constexpr html::Raw head = html::raw("<tr><td bgcolor=\"#e0e0e0\" align=\"right\"><b>");
  append_html(out, html::raw("<table border=\"1\">\n"));
  append_html(out, head);
  if (!append_expanded_html(ctx, out, "{HELP_COMMAND_LINE_NAME}")) return false;
  append_html(out, html::raw(":</b></td><td>"), html::text(option->long_name),
              html::raw("</td></tr>\n"));
  append_html(out, head);
  if (!append_expanded_html(ctx, out, "{HELP_COMMAND_LINE_SHORTCUT}")) return false;
  append_html(out, html::raw(":</b></td><td>"), html::text(option->short_name),
              html::raw("</td></tr>\n"));
  append_html(out, head);
  if (!append_expanded_html(ctx, out, "{HELP_COMMAND_CATEGORY}")) return false;
  append_html(out, html::raw(":</b></td><td>"));
  if (!category_label_html(ctx, option->category, out)) return false;
  append_html(out, html::raw("</td></tr>\n"));
  append_html(out, head);
  if (!append_expanded_html(ctx, out, "{HELP_COMMAND_LINE_FORMAT}")) return false;
  append_html(out, html::raw(":</b></td><td>-"), html::text(option->short_name));
  append_usage(out, option);
  append_html(out, html::raw("</td></tr>\n"));
  append_html(out, head);
  if (!append_expanded_html(ctx, out, "{HELP_COMMAND_CHANGED_BY}")) return false;
  append_html(out, html::raw(":</b></td><td>"));
  if (!append_expanded_html(ctx, out, changed_by_label(option))) return false;
  append_html(out, html::raw("</td></tr>\n"));
  // The key is the long name, as load_option_defaults stores it. Options that are not saved have
  // no entry there, so their table ends without a default row, and that is a normal result.
  auto found = defaults.texts.find(option->long_name);
  if (found == defaults.texts.end()) return true;
  append_html(out, head);
  if (!append_expanded_html(ctx, out, "{HELP_COMMAND_DEFAULT}")) return false;
  append_html(out, html::raw(":</b></td><td>"));
  // A secret option's value never reaches a page, not even its built-in default.
  if (is_secret_option(option)) {
    if (!append_expanded_html(ctx, out, "{HELP_SECRET_VALUE}")) return false;
  } else {
    // One long name can have several defaults, because every saved command registered under it
    // adds its own text; each gets a line.
    for (const std::string& text : found->second)
      append_html(out, html::raw("<tt>"), html::text(text), html::raw("</tt><br>\n"));
  }
  append_html(out, html::raw("</td></tr>\n"));
  return true;
}

// Ends the run with the page built in body, framed and labelled.
void write_framed_page(thread_struct* ctx, const std::string& label_html, const std::string& body) {
  // Callers build label and body completely before this call, so an error while building them
  // leaves no half-written page behind.
  begin_help_page(ctx, label_html, DocsTab::None);
  PROPAGATE(ctx);
  write_help_html(ctx, body);
  end_help_page(ctx);
}

}  // namespace

// Lists one command per long name, in registration order. Where several commands share a long
// name, the first one registered outside the skipped categories stands for all of them. Without
// registered commands the list is empty.
std::vector<const ConfigCommand*> documented_options(thread_struct* ctx) {
  std::vector<const ConfigCommand*> options;
  std::set<std::string> seen;
  if (!ctx->config->config_commands) return options;
  for (const ConfigCommand* option : *ctx->config->config_commands) {
    if (option->category == CATEGORY_OBSOLETE || option->category < 1) continue;
    // The insert both tests and records the name. It comes after the category test, so a skipped
    // command does not use up a name that a later one may carry.
    if (!seen.insert(option->long_name).second) continue;
    options.push_back(option);
  }
  return options;
}

// Builds a separate configuration, registers the commands in it, loads the default configuration
// and reads each saved option back as text. Nothing is taken from the caller's ctx, which only
// receives the error. After a false result defaults may be partly filled.
bool load_option_defaults(thread_struct* ctx, OptionDefaults& defaults) {
  // A unit of its own: the caller's configuration may hold a profile and the
  // preferences, whose values are not defaults and may be secret.
  config_struct* config = create_config_struct();
  globals_struct* globals = new globals_struct(config);
  thread_struct* scratch = new thread_struct(globals, config);
  // Each step runs only if the one before left no error. The commands must be registered before
  // the defaults are loaded into them, and the loop below relies on config_commands being there.
  if (!scratch->error_pending) register_all_config_commands(scratch);
  if (!scratch->error_pending) load_default_config(scratch);
  if (!scratch->error_pending) {
    for (ConfigCommand* option : *config->config_commands) {
      if (!option->is_saved()) continue;
      std::string text = option->list_value_as_text(scratch, 0, 0);
      if (scratch->error_pending) break;
      // The configuration text ends in a blank, which a reader does not need.
      while (!text.empty() && text.back() == ' ') text.pop_back();
      defaults.texts[option->long_name].push_back(text);
    }
  }
  // Copied out now because scratch is deleted before the result is tested.
  bool failed = scratch->error_pending;
  // This concerns the temporary strings of scratch, not those of ctx: print_option_help holds a
  // text expanded on ctx across this call.
  temp_string_reset(scratch);
  delete globals;
  destroy_config_struct(config);
  delete scratch;
  if (failed) {
    // The error raised on scratch is gone with it, so the caller gets an internal error of its own
    // in place of the original message.
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  return true;
}

// Works in two steps: the name is matched against the option table, then the long name of that row
// is looked up among the commands registered in ctx. A name that matches no row gives null without
// a second lookup.
ConfigCommand* find_help_option(thread_struct* ctx, const char* name) {
  const OptionRow* row = match_option_row(name);
  if (!row) return nullptr;
  return find_config_command_ignoring_case(ctx, row->long_name, false);
}

// Compares exactly, upper and lower case included. Categories count from 1, which leaves 0 free to
// mean that none was found.
int option_category_number(const char* name) {
  for (int category = 1; category <= OPTION_CATEGORY_COUNT; category++)
    if (strcmp(category_name(category), name) == 0) return category;
  return 0;
}

bool category_label_html(thread_struct* ctx, int category, std::string& out) {
  // The language key is put together from the category's name: a category named "abc" would give
  // "{CATEGORY_NAME_abc}". A new category therefore needs a language text under that key.
  return append_expanded_html(ctx, out, std::string("{CATEGORY_NAME_") + category_name(category) + "}");
}

bool option_label_html(thread_struct* ctx, const ConfigCommand* option, std::string& out) {
  sstring label = option_label(ctx, option);
  PROPAGATE(ctx, false);
  // Expanded into a string of its own, so that an empty label can be told from text already in
  // out, and so that a failure leaves out unchanged.
  std::string expanded;
  if (!append_expanded_html(ctx, expanded, label.c_str())) return false;
  // An option without a label text is shown as its long name with the short name in parentheses;
  // these are plain names and so are escaped.
  if (expanded.empty())
    append_html(expanded, html::text(option->long_name), html::raw(" ("),
                html::text(option->short_name), html::raw(")"));
  out += expanded;
  return true;
}

bool append_option_help(thread_struct* ctx, const ConfigCommand* option,
                        const OptionDefaults& defaults, std::string& out) {
  // Both descriptions are fetched before anything is appended, so a failed lookup leaves out as it
  // was.
  sstring short_description = option_short_description(ctx, option);
  PROPAGATE(ctx, false);
  sstring long_description = option_long_description(ctx, option);
  PROPAGATE(ctx, false);
  append_html(out, html::raw("<p><i>"));
  if (!append_expanded_html(ctx, out, tab_label(option->category))) return false;
  append_html(out, html::raw("</i></p>\n"));
  append_html(out, html::raw("<hr>\n"));
  if (!append_expanded_html(ctx, out, html::raw("<h3>"), "{HELP_COMMAND_SHORT_DESCRIPTION}",
                            html::raw("</h3><p>\n")))
    return false;
  if (!append_expanded_html(ctx, out, short_description.c_str())) return false;
  append_html(out, html::raw("\n<p><hr>\n"));
  if (!append_expanded_html(ctx, out, html::raw("<h3>"), "{FULL_DESCRIPTION}",
                            html::raw("</h3>\n")))
    return false;
  if (!append_expanded_html(ctx, out, long_description.c_str())) return false;
  append_html(out, html::raw("\n<p><hr>\n"));
  if (!append_expanded_html(ctx, out, html::raw("<h3>"), "{ADVANCED_DETAILS}",
                            html::raw("</h3>\n")))
    return false;
  if (!append_details_table(ctx, option, defaults, out)) return false;
  // Closes the table that append_details_table left open.
  append_html(out, html::raw("</table>\n<p>\n"));
  std::string category = std::string("[cat-") + category_name(option->category) + "]";
  return append_expanded_html(ctx, out, html::raw("<p><hr>"), "{SEE_CATEGORY_LABEL}",
                              html::raw(" ")) &&
         append_expanded_html(ctx, out, html::raw(""), category.c_str(), html::raw(".<p>")) &&
         append_expanded_html(ctx, out, html::raw(""), "{SEE_CATEGORY_LABEL}", html::raw(" ")) &&
         append_expanded_html(ctx, out, html::raw(""), "[cat-all]", html::raw(".<p>\n"));
}

// A category without options still gets the heading row and a closed, empty table. The registered
// commands must be present, as the loop reads them directly.
bool append_category_table(thread_struct* ctx, int category, std::string& out) {
  append_html(out, html::raw("<table border=\"1\">\n"));
  // The calls run from left to right and stop at the first failure, so the heading cells come out
  // in order.
  if (!append_expanded_html(ctx, out, html::raw("<tr><td bgcolor=\"#e0e0e0\"><b>"),
                            "{COMMAND_LABEL}", html::raw("</b><br>")) ||
      !append_expanded_html(ctx, out, html::raw(""), "{COMMAND_LINE_SHORTCUT}",
                            html::raw("</td>\n<td bgcolor=\"#e0e0e0\"><b>")) ||
      !append_expanded_html(ctx, out, html::raw(""), "{COMMAND_DESCRIPTION}",
                            html::raw("</b></td>\n<td bgcolor=\"#e0e0e0\"><b>")) ||
      !append_expanded_html(ctx, out, html::raw(""), "{COMMAND_LINE_USAGE}",
                            html::raw("</b></td></tr>\n")))
    return false;
  std::set<std::string> listed;
  for (const ConfigCommand* option : *ctx->config->config_commands) {
    // The category is tested first, so that a command of another category does not claim the short
    // name. Commands that share a short name, such as one per slice of a chart, give a single row.
    if (option->category != category || !listed.insert(option->short_name).second) continue;
    sstring short_description = option_short_description(ctx, option);
    PROPAGATE(ctx, false);
    append_html(out, html::raw("<tr><td><b>"));
    append_help_link_start(ctx, out, option->short_name);
    if (!option_label_html(ctx, option, out)) return false;
    append_html(out, html::raw("</a></b><br>"), html::text(option->long_name), html::raw(" ("),
                html::text(option->short_name), html::raw(")</td>\n<td valign=top>"));
    if (!append_expanded_html(ctx, out, short_description.c_str())) return false;
    append_html(out, html::raw("</td>\n<td valign=top>-"), html::text(option->short_name));
    append_usage(out, option);
    append_html(out, html::raw("</td>\n</tr>\n"));
  }
  append_html(out, html::raw("</table>\n"));
  return true;
}

void generate_option_help_page(thread_struct* ctx, const sstring& name) {
  ConfigCommand* option = find_help_option(ctx, name.c_str());
  // A category below 1 is answered like an unknown name, in keeping with documented_options, which
  // leaves such options out.
  if (!option || option->category < 1) {
    write_no_such_help_page(ctx, name);
    return;
  }
  OptionDefaults defaults;
  // The result is not tested because a false return always comes with an error raised on ctx,
  // which the next line passes on.
  load_option_defaults(ctx, defaults);
  PROPAGATE(ctx);
  std::string label;
  option_label_html(ctx, option, label);
  PROPAGATE(ctx);
  std::string body;
  append_option_help(ctx, option, defaults, body);
  PROPAGATE(ctx);
  write_framed_page(ctx, label, body);
}

void generate_category_page(thread_struct* ctx, const sstring& name) {
  std::string label, body;
  // Tested before the category names, so "all" is reserved and can never reach a category of that
  // name.
  if (name == "all") {
    if (!append_expanded_html(ctx, label, "{ALL_OPTIONS_LABEL}")) return;
    // Ends before CATEGORY_OBSOLETE, so that category and any numbered after it stay out of the
    // full list.
    for (int category = 1; category < CATEGORY_OBSOLETE; category++) {
      append_html(body, html::raw("<h2>"));
      if (!category_label_html(ctx, category, body)) return;
      append_html(body, html::raw("</h2>\n"));
      if (!append_category_table(ctx, category, body)) return;
    }
    if (!append_expanded_html(ctx, body, html::raw("<p><hr>"), "[docs-toc]", html::raw("<p>\n")))
      return;
    write_framed_page(ctx, label, body);
    return;
  }
  int category = option_category_number(name.c_str());
  if (category == 0) {
    write_no_such_help_page(ctx, name);
    return;
  }
  if (!category_label_html(ctx, category, label)) return;
  if (!append_category_table(ctx, category, body)) return;
  if (!append_expanded_html(ctx, body, html::raw("<p><hr>"), "[cat-all]", html::raw("<p>")) ||
      !append_expanded_html(ctx, body, html::raw(""), "[docs-toc]", html::raw("<p>\n")))
    return;
  write_framed_page(ctx, label, body);
}

// A help text for a terminal: a link of the pages ("[mlr]": letters, digits,
// "_" and "-" in brackets) becomes the name it points at.
static std::string help_link_names(std::string_view text) {
  // Spelled out as ASCII ranges, so the result depends neither on the locale nor on the sign of
  // char.
  auto name_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  };
  std::string names;
  for (size_t at = 0; at < text.size();) {
    size_t end = at + 1;
    if (text[at] == '[')
      while (end < text.size() && name_char(text[end])) end++;
    // At least one name character is required, and the bound is checked before text[end] is read.
    // For "[mlr]" at position 0, end stops at 4, the three characters from 1 are copied and the
    // scan goes on at 5. "[]", "[a b]" and an unclosed "[abc" stay as they are.
    if (text[at] == '[' && end > at + 1 && end < text.size() && text[end] == ']') {
      names.append(text.substr(at + 1, end - at - 1));
      at = end + 1;
    } else {
      // After a bracket that opens no link only that one character is copied, and the scan resumes
      // right behind it. So "[[mlr]" becomes "[mlr".
      names += text[at++];
    }
  }
  return names;
}

void print_option_help(thread_struct* ctx, const sstring& name) {
  ConfigCommand* option = find_help_option(ctx, name.c_str());
  if (!option) {
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_COMMAND}", name);
    return;
  }
  sstring short_description = option_short_description(ctx, option);
  PROPAGATE(ctx);
  const char* purpose = expand_text(ctx, short_description);
  PROPAGATE(ctx);
  OptionDefaults defaults;
  load_option_defaults(ctx, defaults);
  PROPAGATE(ctx);
  std::string text = std::string("Command:  ") + option->long_name + "\nShortcut: " +
                     option->short_name + "\nFormat:   -" + option->short_name;
  // The same usage as append_usage gives, but without HTML escaping, since this text goes to a
  // terminal.
  for (const ConfigVar* value : option->arguments) text += " " + std::string(value->syntax_description().c_str());
  text += std::string("\nPurpose:  ") + purpose + "\n";
  sstring long_description = option_long_description(ctx, option);
  PROPAGATE(ctx);
  // Links are reduced to names before the expansion, so expand_text no longer meets the bracketed
  // links of the description itself.
  const char* details = expand_text(ctx, help_link_names(long_description.c_str()).c_str());
  PROPAGATE(ctx);
  text += std::string("Details:  ") + details + "\n";
  auto found = defaults.texts.find(option->long_name);
  if (found != defaults.texts.end()) {
    // The same rule as the page: a secret option's default is not shown.
    text += "Default:  ";
    if (is_secret_option(option)) {
      const char* hidden = expand_text(ctx, "{HELP_SECRET_VALUE}");
      PROPAGATE(ctx);
      text += hidden;
    } else {
      // The ten blanks match the width of "Default:  ", so a second default stands directly under
      // the first.
      for (size_t i = 0; i < found->second.size(); i++)
        text += (i ? "\n          " : "") + found->second[i];
    }
    text += "\n";
  }
  write_debug_line(ctx, DEBUG_ALWAYS, text.c_str());
  // A successful run also ends with a raise, so a caller sees an error pending either way; the
  // code tells this end from the unknown command above.
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}
