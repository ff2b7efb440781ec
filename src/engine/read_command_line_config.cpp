// read_command_line_config: words of the command line or query, the
// view-state prefixes, and configuration text of the words. Only the calling unit of work's records change; no lock. Request
// values that go into internal configuration text are written as single
// tokens (config_token_text), so they can never add a command of their own.
#include "engine/engine_run.h"
#include "engine/read_command_line_config.h"
#include "import/profile_log_format.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "web/form_input.h"
#include "web/request_record.h"
#include "web/view_request.h"
#include "config/config_action.h"
#include "config/config_struct.h"
#include "config/profile_names.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "config/text_expander.h"
#include "core/debug_output.h"
#include "access/form_token.h"
#include "admin/authentication_pages.h"
#include "admin/first_run_password.h"
#include "engine/routes.h"
#include "core/globals_struct.h"
#include "config/language_module.h"
#include "admin/server_folder_setup.h"
#include "admin/wizard.h"
#include "config/locate_log_analysis_info.h"
#include "core/errors.h"
#include "database/post_config.h"
#include "config/preferences.h"
#include "config/read_config_file.h"
#include "core/smalloc.h"
#include "core/string_ops.h"
#include "core/string_ops_imp.h"
#include "core/thread_struct.h"
#include "web/response_record.h"

namespace {

// Stores one word in the next slot of the globals record.
void add_word(thread_struct* ctx, const char* text, size_t length) {
  globals_struct* g = ctx->globals;
  if (g->command_line_word_count >= MAX_COMMAND_WORDS) {
    RAISE_ERROR(ctx, "{ERROR_TOO_MANY_COMMAND_WORDS}", std::to_string(MAX_COMMAND_WORDS));
    return;
  }
  char* word = static_cast<char*>(
      SMALLOC(ctx, int(length) + 1, "processing command line arguments"));
  PROPAGATE(ctx);
  memcpy(word, text, length);
  word[length] = 0;
  g->command_line_words[g->command_line_word_count++] = word;
}

bool query_piece_starts_quoted(std::string_view piece) {
  return piece.starts_with("\"") || piece.starts_with("%22");
}
bool query_piece_ends_quoted(std::string_view piece) {
  return piece.ends_with("\"") || piece.ends_with("%22");
}
// A query piece that opens a quoted value without closing it.
bool query_piece_opens_quote(const char* piece, size_t length) {
  std::string_view text(piece, length);
  if (!query_piece_starts_quoted(text)) return false;
  text.remove_prefix(text[0] == '"' ? 1 : 3);
  return !query_piece_ends_quoted(text);
}
bool query_piece_closes_quote(const char* piece, size_t length) {
  return query_piece_ends_quoted(std::string_view(piece, length));
}

// Adds the words of one argument (or the query), after turning "\*" into "*",
// each backslash-quote pair into a quote and each CR LF pair into a line feed.
// A query splits into words at every "+", empty pieces included; an argument
// of the command line is one word as it stands, so that a value such as a
// regular expression keeps its "+". The words keep every other byte as it is;
// they become configuration text only through config_token_text.
void add_words_of(thread_struct* ctx, const char* source, bool split_at_plus) {
  sstring text(source);
  text.replace_all(ctx, "\\*", "*");
  PROPAGATE(ctx);
  text.replace_all(ctx, "\\\"", "\"");
  PROPAGATE(ctx);
  text.replace_all(ctx, "\r\n", "\n");
  PROPAGATE(ctx);
  const char* piece = text.c_str();
  for (;;) {
    const char* plus = split_at_plus ? strchr(piece, '+') : nullptr;
    // A quoted value ("%22top+hostnames%22") is one word: its "+" are the
    // blanks of the value, up to the piece that closes the quote.
    if (plus && query_piece_opens_quote(piece, size_t(plus - piece))) {
      std::string quoted(piece, size_t(plus - piece));
      const char* rest = plus + 1;
      for (;;) {
        const char* next = strchr(rest, '+');
        size_t length = next ? size_t(next - rest) : strlen(rest);
        quoted += "%20";
        quoted.append(rest, length);
        if (query_piece_closes_quote(rest, length) || !next) {
          plus = next;
          break;
        }
        rest = next + 1;
      }
      add_word(ctx, quoted.c_str(), quoted.size());
      PROPAGATE(ctx);
      if (!plus) return;
      piece = plus + 1;
      continue;
    }
    size_t length = plus ? size_t(plus - piece) : strlen(piece);
    add_word(ctx, piece, length);
    PROPAGATE(ctx);
    if (!plus) return;
    piece = plus + 1;
  }
}

// Step 1: word 0 is the program's path; a run without arguments takes its
// words from QUERY_STRING. The arguments of a browser's request (a query the
// web server passes on) split at "+" as the query does.
void read_words(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  for (int i = 0; i < g->command_line_word_count; i++) {
    SFREE(g->command_line_words[i]);
    g->command_line_words[i] = nullptr;
  }
  g->command_line_word_count = 0;
  for (int i = 0; i <= g->argument_count; i++) {
    const char* source;
    if (i < g->argument_count)
      source = g->argument_vector[i];
    else if (i < 2 && !request_record(ctx).query.empty())
      source = request_record(ctx).query.c_str();
    else
      break;
    bool query = i == g->argument_count || (response_record(g).browser_mode && i > 0);
    add_words_of(ctx, source, query);
    PROPAGATE(ctx);
  }
}

const char* word(thread_struct* ctx, int i) { return ctx->globals->command_line_words[i]; }

// Replaces word i by text.
void set_word(thread_struct* ctx, int i, const sstring& text) {
  char* copy = static_cast<char*>(
      SMALLOC(ctx, text.size() + 1, "processing command line arguments"));
  PROPAGATE(ctx);
  memcpy(copy, text.c_str(), size_t(text.size()) + 1);
  SFREE(ctx->globals->command_line_words[i]);
  ctx->globals->command_line_words[i] = copy;
}

// Words that set view state instead of going into the configuration text.
enum class PrefixKind { ADD_SESSION_PATH, REMOVE_SESSION_PATH, MAX_ROWS, ELEMENT, TEXT };

struct PrefixRule {
  const char* prefix;
  PrefixKind kind;
  sstring RequestRecord::*member;  // receives the rest of the word (TEXT, session paths)
};

// Checked in this order; the first prefix that matches takes the word.
const PrefixRule PREFIX_RULES[] = {
    {"addtoesp:", PrefixKind::ADD_SESSION_PATH, &RequestRecord::toggled_session_path},
    {"maxrows:", PrefixKind::MAX_ROWS, nullptr},
    {"element:", PrefixKind::ELEMENT, nullptr},
    {"cgionly_changesort_", PrefixKind::TEXT, &RequestRecord::change_sort},
    {"cgionly_showviewelement_", PrefixKind::TEXT, &RequestRecord::show_view_element},
    {"cgionly_hideviewelement_", PrefixKind::TEXT, &RequestRecord::hide_view_element},
    {"cgionly_viewelementstates_", PrefixKind::TEXT, &RequestRecord::view_element_states},
    {"removefromesp:", PrefixKind::REMOVE_SESSION_PATH, &RequestRecord::toggled_session_path},
};

struct SessionPathChange {
  sstring add_path, remove_path;
  bool add = false, remove = false;
};

// Applies the word when a prefix rule takes it; false when it belongs to the
// configuration text.
bool take_prefixed_word(thread_struct* ctx, const char* w, SessionPathChange& paths) {
  RequestRecord& request = request_record(ctx);
  for (const PrefixRule& rule : PREFIX_RULES) {
    size_t n = strlen(rule.prefix);
    if (strncmp(w, rule.prefix, n) != 0) continue;
    const char* rest = w + n;
    switch (rule.kind) {
      case PrefixKind::ADD_SESSION_PATH:
        paths.add_path = rest;
        paths.add = true;
        break;
      case PrefixKind::REMOVE_SESSION_PATH:
        paths.remove_path = rest;
        paths.remove = true;
        break;
      case PrefixKind::MAX_ROWS: {
        long rows = strtol(rest, nullptr, 10);
        request.maxrows = int(rows > INT_MAX ? INT_MAX : rows < INT_MIN ? INT_MIN : rows);
        break;
      }
      case PrefixKind::ELEMENT: {
        long element = strtol(rest, nullptr, 10);
        request.element = int(element > INT_MAX || element < 0 ? 0 : element);
        break;
      }
      case PrefixKind::TEXT:
        break;
    }
    if (rule.member) request.*rule.member = rest;
    return true;
  }
  return false;
}

// Step 5: the session path added or removed by the request, as the option
// expanded_session_paths.
void apply_session_paths(thread_struct* ctx, const SessionPathChange& paths) {
  if (paths.add) {
    sstring value = ctx->config->expanded_session_paths + paths.add_path;
    set_string_option(ctx, "expanded_session_paths", 0, value.c_str());
    PROPAGATE(ctx);
  }
  if (paths.remove && !paths.remove_path.empty()) {
    sstring& current = ctx->config->expanded_session_paths;
    int at = current.find(paths.remove_path);
    if (at < 0) return;
    sstring rest = current.substr(0, at) + current.substr(at + paths.remove_path.size()).c_str();
    set_string_option(ctx, "expanded_session_paths", 0, rest.c_str());
    PROPAGATE(ctx);
  }
}

// A word of the command line or a decoded word of a request as one token: a
// word in double quotes is the text between them, any other word its own text,
// byte for byte.
sstring word_text(const sstring& w) {
  if (w.size() >= 2 && w.starts_with('"') && w.ends_with('"')) return w.substr(1, w.size() - 2);
  return w;
}
sstring word_token(const sstring& w) { return config_token_text(word_text(w)); }

// A run whose words fail is reported under the profile and the action they
// ask for (the profile's file name, the action's own name), also when the
// failing word comes before the action's. Only calls that cannot fail: an
// error is pending.
void name_failed_run_after_its_words(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (config->config_name.empty() && !config->read_from_config_file.empty()) {
    std::string_view path = config->read_from_config_file.c_str();
    size_t slash = path.rfind('/');
    config->config_name = std::string(path.substr(slash == path.npos ? 0 : slash + 1)).c_str();
  }
  ConfigAction action = find_config_action(config->configuration_mode.c_str());
  for (int i = 1; config->configuration_mode.empty() && action == ConfigAction::None &&
                  i + 1 < ctx->globals->command_line_word_count;
       i++) {
    const char* name = word(ctx, i);
    if (*name == '-') name++;
    if (strcmp(name, "cm") == 0 || strcmp(name, "configuration_mode") == 0)
      action = find_config_action(word_text(word(ctx, i + 1)).c_str());
  }
  if (const char* canonical = config_action_name(action); *canonical)
    config->configuration_mode = canonical;
}

// Whether a command-line word names the option log_file_format.
bool names_log_format(const char* text) {
  if (*text == '-') text++;
  return strcmp(text, "lff") == 0 || strcmp(text, "log_file_format") == 0;
}

// Step 3: the command line runs before and after the preferences, so that it
// overrides them. Each word is one token; an empty argument is an empty value,
// not no word at all.
void run_command_line_words(thread_struct* ctx) {
  // The words people try first for help or the version get an answer, not an error.
  if (ctx->globals->command_line_word_count == 2 &&
      (strcmp(word(ctx, 1), "--help") == 0 || strcmp(word(ctx, 1), "-h") == 0)) {
    const char* usage = expand_text(ctx, "{COMMAND_LINE_USAGE}");
    PROPAGATE(ctx);
    write_debug_line(ctx, DEBUG_ALWAYS, usage);
    RAISE_ERROR(ctx, NO_ERROR_EXIT);
    return;
  }
  if (ctx->globals->command_line_word_count == 2 && strcmp(word(ctx, 1), "--version") == 0) {
    const char* version = expand_text(ctx, "{PRODUCT_NAME} {VERSION}\n");
    PROPAGATE(ctx);
    write_debug_line(ctx, DEBUG_ALWAYS, version);
    RAISE_ERROR(ctx, NO_ERROR_EXIT);
    return;
  }
  // The words that name the log format run after the others, so that the
  // format the profile was made for is known when they change it.
  sstring text, format_text, format;
  bool names_format = false;
  for (int i = 1; i < ctx->globals->command_line_word_count; i++) {
    bool format_word = names_log_format(word(ctx, i)) && i + 1 < ctx->globals->command_line_word_count;
    sstring& words = format_word ? format_text : text;
    words += word_token(word(ctx, i)) + " ";
    if (!format_word) continue;
    names_format = true;
    format = word_text(word(ctx, ++i));
    words += config_token_text(format) + " ";
  }
  run_config_text(ctx, text + format_text, "command line", CONFIG_MODE_COMMAND_LINE);
  if (ctx->error_pending) name_failed_run_after_its_words(ctx);
  PROPAGATE(ctx);
  load_preferences(ctx);
  PROPAGATE(ctx);
  run_config_text(ctx, text, "command line (2)", CONFIG_MODE_COMMAND_LINE);
  if (ctx->error_pending) name_failed_run_after_its_words(ctx);
  PROPAGATE(ctx);
  if (!names_format) return;
  // The format's words already ran once (above): only their value is set again.
  sstring profile_format = ctx->config->log_file_format;
  set_string_option(ctx, "log_file_format", 0, format.c_str());
  PROPAGATE(ctx);
  // Another format than the profile's: the run reads with that format's log
  // fields, database fields and groups, as a profile given it on its options
  // page would. The profile's file stays as it is.
  if (ctx->config->read_from_config_file.empty() || ctx->config->log_file_format == profile_format)
    return;
  apply_profile_log_format(ctx);
  PROPAGATE(ctx);
}

void set_browser_flags(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  const sstring& agent = request_record(ctx).user_agent;
  response_record(g).msie_browser = agent.contains("MSIE");
  response_record(g).server_push = agent.contains("Mozilla") && !response_record(g).msie_browser && !agent.contains("Mozilla/5.0");
}

// The report view of a link: its profile, as a report view, with the link's
// filters and view.
void open_view_request(thread_struct* ctx, const ViewRequest& view) {
  load_requested_profile(ctx, view.profile);
  PROPAGATE(ctx);
  if (!plan_action(ctx, ConfigAction::ViewStatistics, ActionSpelling::Short)) return;
  if (!view.limited) return;
  set_string_options(ctx, {{"filters", view.filters.c_str()},
                           {"active_statistics_view", view.view.c_str()}});
  PROPAGATE(ctx);
}

// The view-state words of the request (maxrows:, sort changes, ...) cleared
// before its own are read.
void clear_view_state(RequestRecord& request) {
  request.maxrows = request.element = 0;
  request.change_sort = request.show_view_element = request.hide_view_element = "";
  request.view_element_states = "";
  request.state_in_address = false;
}

// What the phases of the words hand on to the later ones.
struct WordsRoad {
  SessionPathChange paths;
  sstring text;                      // the decoded words as configuration text, one token each
  std::vector<sstring> query_words;  // the same words, each as its token reads
  bool view_state_words = false;     // a prefixed word changed the view's state
  bool answered = false;             // a page of the words answered the request
  bool view_page = false;            // the view row opened its report view
};

bool name_the_program(thread_struct* ctx, WordsRoad&) {
  if (ctx->globals->program_name.empty()) ctx->globals->program_name = "brindle";
  return true;
}
bool read_run_words(thread_struct* ctx, WordsRoad&) {
  read_words(ctx);
  return !ctx->error_pending;
}
// The plan is filled from what the words set, before anything reads it.
bool run_command_line_text(thread_struct* ctx, WordsRoad&) {
  run_command_line_words(ctx);
  PROPAGATE(ctx, false);
  plan_from_options(ctx);
  return true;
}

bool read_posted_form(thread_struct* ctx, WordsRoad&) {
  set_browser_flags(ctx);
  if (!response_record(ctx).web_server_mode) {
    read_cgi_post_query(ctx);
    PROPAGATE(ctx, false);
  }
  // Before any button is read: the first-run page reads its own at once.
  take_enter_key_button(ctx);
  return true;
}

// The QueryWord row of the request's words, served (before_setup: only a
// row answered before the LogAnalysisInfo folder is located).
[[nodiscard]] bool serve_query_word_row(thread_struct* ctx, WordsRoad& road, bool before_setup) {
  RouteRequest request = query_route_request(ctx);
  const Route* row = find_route(ctx, RouteKind::QueryWord, request);
  if (!row || (before_setup && !row->match.before_setup)) return true;
  bool answered = serve_route(ctx, *row, request);
  // A page answered before setup ends the words whatever it returned.
  road.answered = answered || before_setup;
  if (road.answered) return !ctx->error_pending;
  PROPAGATE(ctx, false);
  road.view_page = true;
  return true;
}

// Help answers even before the LogAnalysisInfo folder is known.
bool serve_help_before_setup(thread_struct* ctx, WordsRoad& road) {
  return serve_query_word_row(ctx, road, true);
}

// The words decoded once the LogAnalysisInfo folder is located; the view-state
// prefixes taken into the request record, the rest kept as configuration text.
// The plan is filled from the options the profile and the preferences gave:
// the first-run page and the pages of the words read it.
bool decode_request_words(thread_struct* ctx, WordsRoad& road) {
  globals_struct* g = ctx->globals;
  locate_log_analysis_info(ctx, true);
  PROPAGATE(ctx, false);
  // Every page of a request has its statistics and pictures folders from
  // here on, also the pages that load no profile (the menus show icons);
  // a profile loaded later derives them again from its own options.
  derive_server_paths(ctx);
  PROPAGATE(ctx, false);
  clear_view_state(request_record(ctx));
  for (int i = 1; i < g->command_line_word_count; i++) {
    if (refuse_encoded_nul(ctx, g->command_line_words[i])) return false;
    url_decode_in_place(g->command_line_words[i]);
    sstring w(word(ctx, i));
    if (w.contains(' ') && !w.starts_with('"')) w = sstring("\"") + w + "\"";
    if (w.contains('\'') && !w.starts_with('"')) w = sstring("\"") + w + "\"";
    set_word(ctx, i, w);
    PROPAGATE(ctx, false);
    if (take_prefixed_word(ctx, w.c_str(), road.paths)) {
      road.view_state_words = true;
      continue;
    }
    road.text += word_token(w) + " ";
    road.query_words.push_back(word_text(w));
  }
  engine_run(ctx).command_text = road.text;
  plan_from_options(ctx);
  return true;
}

// The first-run page of the administrator password; then the requester is
// decided before any text of the request runs, so that what the text may set
// follows from who sent it. A missing preferences file was already written by
// load_preferences. Whether this request may change anything is decided once,
// before its text runs: a POST from the own origin with the requester's token.
bool authenticate_requester(thread_struct* ctx, WordsRoad&) {
  choose_password_page(ctx);
  PROPAGATE(ctx, false);
  authenticate_request(ctx);
  PROPAGATE(ctx, false);
  request_record(ctx).form_token = request_form_token(ctx);
  PROPAGATE(ctx, false);
  accept_posted_form_token(ctx);
  return true;
}

// A page named by the decoded words (or the start page of a request without
// any) ends the run; a report view goes on to its action.
bool serve_query_word_page(thread_struct* ctx, WordsRoad& road) {
  return serve_query_word_row(ctx, road, false);
}

// A report link opens its view directly; the words of its own, and any other
// query, are data: they run as configuration text (each option under its
// request rule) and are never expanded as a template, so "{NAME}" in them
// stays literal.
bool run_request_text(thread_struct* ctx, WordsRoad& road) {
  ViewRequest view;
  sstring text = road.text;
  if (read_view_request(road.query_words, view)) {
    open_view_request(ctx, view);
    PROPAGATE(ctx, false);
    text = sstring();
    for (size_t i = view.words_used; i < road.query_words.size(); i++)
      text += config_token_text(road.query_words[i]) + " ";
    // A link of nothing but profile, filters and view is the page's whole
    // state: its page's links carry the same words, so nothing is kept aside.
    request_record(ctx).state_in_address =
        text.empty() && !road.view_state_words && request_record(ctx).form_values.empty();
  }
  if (!text.empty()) {
    run_config_text(ctx, text, "CGI command line", CONFIG_MODE_CGI_QUERY);
    PROPAGATE(ctx, false);
  }
  // A CGI installation needs a folder for its images: the administrator is
  // asked for it before anything else (the reports of "view" links wait for
  // no wizard). Its wizard reads the plan, filled again from what the text set.
  plan_from_options(ctx);
  choose_server_directory(ctx);
  PROPAGATE(ctx, false);
  return true;
}

bool add_folders_trailing_slashes(thread_struct* ctx, WordsRoad&) {
  add_trailing_slashes(ctx);
  return !ctx->error_pending;
}
bool toggle_session_path(thread_struct* ctx, WordsRoad& road) {
  apply_session_paths(ctx, road.paths);
  return !ctx->error_pending;
}
bool make_preferences_file(thread_struct* ctx, WordsRoad&) {
  ensure_preferences_file(ctx);
  return !ctx->error_pending;
}

bool in_a_request(thread_struct* ctx, const WordsRoad&) { return response_record(ctx).browser_mode; }
bool from_command_line(thread_struct* ctx, const WordsRoad& road) { return !in_a_request(ctx, road); }
bool words_unanswered(thread_struct* ctx, const WordsRoad& road) {
  return in_a_request(ctx, road) && !road.answered;
}
bool text_unread(thread_struct* ctx, const WordsRoad& road) {
  return words_unanswered(ctx, road) && !road.view_page;
}
// A server-side include's request ends with its words: it only logs itself.
bool not_an_include(thread_struct* ctx, const WordsRoad&) {
  return !ctx->config->server_side_include_mode;
}
bool request_not_an_include(thread_struct* ctx, const WordsRoad& road) {
  return in_a_request(ctx, road) && not_an_include(ctx, road);
}
bool run_not_an_include(thread_struct* ctx, const WordsRoad& road) {
  return from_command_line(ctx, road) || not_an_include(ctx, road);
}

// One phase of the words, run when its condition holds; false with the error
// pending ends the run.
struct WordsPhase {
  bool (*run)(thread_struct* ctx, WordsRoad& road);
  bool (*when)(thread_struct* ctx, const WordsRoad& road);
};

bool always(thread_struct*, const WordsRoad&) { return true; }

// The words' part of the road, in order: parse → authenticate → query words.
constexpr WordsPhase kWordsPhases[] = {
    {read_run_words, always},                         // parse: the run's words
    {name_the_program, always},
    {run_command_line_text, from_command_line},       // a command line's words as its text
    {read_posted_form, in_a_request},                 // a browser's posted form
    {serve_help_before_setup, in_a_request},          // QueryWord row answered before setup
    {decode_request_words, words_unanswered},         // LogAnalysisInfo located; words decoded
    {authenticate_requester, words_unanswered},       // requester; state-change request
    {serve_query_word_page, words_unanswered},        // QueryWord row: the page the words name
    {run_request_text, text_unread},                  // a report link, or the query's text
    {add_folders_trailing_slashes, request_not_an_include},
    {toggle_session_path, run_not_an_include},
    {make_preferences_file, run_not_an_include},
};

}  // namespace

sstring request_word(thread_struct* ctx, int i) {
  sstring text(word(ctx, i));
  text.strip_quotes();
  return text;
}

void load_requested_profile(thread_struct* ctx, const sstring& asked) {
  // A page's copy that is gone: the view opens afresh from its profile.
  const sstring profile = request_profile_name(ctx, asked);
  load_request_config_file(ctx, profile, CONFIG_MODE_PROFILE);
  PROPAGATE(ctx);
  // A profile loaded by a button (rfcf posted) decides anew what the run does.
  plan_from_options(ctx);
  request_plan(ctx).profile = profile;
}

void open_request_profile(thread_struct* ctx, const sstring& profile) {
  check_cgi_config_path(ctx, profile);
  PROPAGATE(ctx);
  if (!check_profile_name(ctx, profile.c_str())) return;
  load_requested_profile(ctx, profile);
  PROPAGATE(ctx);
}

void run_command_line_config(thread_struct* ctx) {
  WordsRoad road;
  for (const WordsPhase& phase : kWordsPhases) {
    if (!phase.when(ctx, road) || phase.run(ctx, road)) continue;
    PROPAGATE(ctx);
    return;
  }
}
