// page_frame: see page_frame.h. The page frame is kept in the unit of work's
// ReportPageState; the command runs in a child process of its own, read to
// the end of its output.
#include "reports/page_frame.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_struct.h"
#include "core/errors.h"
#include "core/request_values.h"
#include "core/requester_record.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/post_config.h"
#include "reports/element_body.h"
#include "reports/mail_images.h"
#include "reports/statistics_fonts.h"
#include "reports/report_element.h"
#include "reports/report_links.h"
#include "reports/report_page.h"
#include "reports/report_page_state.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

// Writes what surrounds a report's body: the page's opening with its scripts and site header, then
// the information bar, the site footer and the page's end. When a frame command is configured,
// write_page_header runs it, cuts its output in three and keeps the pieces in ReportPageState.
// write_info_bar later writes the last piece, so the header has to be written first. Without a
// frame, the same two functions write the document's own opening and closing tags. Errors stay
// pending in the context, and PROPAGATE leaves a function early on them.
extern char** environ;

namespace {

// A site text: written as it stands, or expanded as a template when the
// administrator asked for it (preprocess_headers_and_footers).
void write_site_text(thread_struct* ctx, const sstring& text) {
  if (ctx->config->preprocess_headers_and_footers)
    write_expanded_sstring(ctx, text);
  else
    append_to_response(ctx, text);
}

// The contents of a site file; nothing when none is named.
void write_site_file(thread_struct* ctx, const sstring& path) {
  if (path.empty()) return;
  sstring contents;
  read_file_into_string(ctx, contents, path);
  // Leaves before the write, so a file that could not be read adds nothing to the page.
  PROPAGATE(ctx);
  write_site_text(ctx, contents);
}

// The words of a command: split at blanks, double quotes group blanks.
std::vector<std::string> command_words(const char* command) {
  std::vector<std::string> words;
  std::string word;
  // in_word is kept apart from the word's text so that an empty pair of quotes still counts as a
  // word. For example, run "a b"c "" gives three words: run, then a bc, then an empty one. Quotes
  // are dropped and may open in the middle of a word; a quote left open takes in the rest of the
  // command.
  bool in_word = false, quoted = false;
  for (const char* c = command; *c; c++) {
    if (*c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((*c == ' ' || *c == '\t') && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += *c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// Where a frame's output is cut: the statistics marker, and the head tag as a
// frame command may write it.
constexpr const char* FRAME_MARKERS[] = {"[[[STATISTICS]]]", "[[[BRINDLE-STATISTICS]]]"};
constexpr const char* FRAME_HEAD_TAGS[] = {"<head>", "<HEAD>", "<Head>"};

template <size_t N>
const char* find_first(const sstring& text, const char* const (&candidates)[N], size_t& length) {
  // Array order decides, not position in the text: an earlier candidate wins even if a later one
  // stands nearer the start. length is set only on a match, so callers read it after checking the
  // result for null.
  for (const char* candidate : candidates) {
    const char* at = strstr(text.c_str(), candidate);
    if (at) {
      length = strlen(candidate);
      return at;
    }
  }
  return nullptr;
}

void make_page_frame(thread_struct* ctx) {
  ReportPageState& state = report_page_state(ctx);
  sstring output;
  run_page_frame_command(ctx, output);
  PROPAGATE(ctx);
  PageFrame frame;
  split_page_frame(ctx, output, frame);
  PROPAGATE(ctx);
  state.frame_header = frame.header;
  state.frame_middle = frame.middle;
  state.frame_footer = frame.footer;
  // Set last, after both the command and the split have succeeded: the flag tells
  // write_page_header and write_info_bar that all three pieces are there to be written.
  state.frame_made = true;
}

// Opens a cell and its font tags, which close_cell ends in reverse order; each call needs its
// close_cell. quoted changes only how the attributes are spelled, not their values.
void open_cell(thread_struct* ctx, bool quoted) {
  if (quoted)
    write_html(ctx, html::raw("<td bgcolor=\"#f0f0f0\" align=\"center\">\n"));
  else
    write_html(ctx, html::raw("<td bgcolor=#f0f0f0 align=center>\n"));
  open_font_tags(ctx, TEXT_INFOBAR);
}

void close_cell(thread_struct* ctx) {
  close_font_tags(ctx, TEXT_INFOBAR);
  write_html(ctx, html::raw("</td>\n"));
}

// A cell linking to a page of this program: query ends the link's opening
// tag, label_template is its text.
template <size_t N>
void write_command_cell(thread_struct* ctx, const char (&query)[N], const char* label_template) {
  open_cell(ctx, true);
  write_html(ctx, html::raw("<a href=\""), html::attribute_value(std::string_view(script_name(ctx))),
             html::raw(query));
  write_expanded_between(ctx, html::raw(""), label_template, html::raw("</a>"));
  PROPAGATE(ctx);
  close_cell(ctx);
}

void write_bar_cells(thread_struct* ctx, PageDescriptor* page) {
  config_struct* config = ctx->config;
  bool online = page_is_online(ctx);
  bool administrator = requester_record(ctx).admin_authenticated != 0;
  if (config->show_statistics_credit_in_information_banner) {
    open_cell(ctx, true);
    write_expanded_text(ctx, "{CREDIT_LINE}");
    PROPAGATE(ctx);
    close_cell(ctx);
  }
  if (online) {
    open_cell(ctx, false);
    write_page_button(ctx, *page, report_page_state(ctx).current_view_number, "gb+t",
                      "{BOOKMARK_LABEL}");
    PROPAGATE(ctx);
    close_cell(ctx);
  }
  open_cell(ctx, true);
  write_expanded_text(ctx, "{CONFIGURATION}: ");
  PROPAGATE(ctx);
  // Decided once and tested twice below, so the link's closing tag is written exactly when its
  // opening tag was. Other readers get the profile's name as plain text.
  bool profile_link = has_live_links(ctx) && administrator;
  if (profile_link)
    write_html(ctx, html::raw("<a href=\""), html::attribute_value(std::string_view(script_name(ctx))),
               html::raw("?open+"), html::url_part(config->config_name), html::raw("\">"));
  write_html(ctx, html::text(config->config_name));
  if (profile_link) write_html(ctx, html::raw("</a>"));
  close_cell(ctx);
  if (online && administrator) {
    write_command_cell(ctx, "?admin\">", "{GO_TO_MAIN_MENU}");
    PROPAGATE(ctx);
  }
  // Only a login can be logged out of: a reader without one has none.
  if (online && !administrator && !requester_record(ctx).session_token.empty()) {
    open_cell(ctx, true);
    write_post_button(ctx, std::string(script_name(ctx)) + "?logout", "{LOGOUT_BUTTON}");
    PROPAGATE(ctx);
    close_cell(ctx);
  }
}

}  // namespace

// Starts the program directly, without a shell: pipes, redirections and variables in the command
// reach it as ordinary words. posix_spawnp looks the program up in PATH when its name has no
// slash.
bool run_page_frame_command(thread_struct* ctx, sstring& output) {
  const sstring& command = ctx->config->page_frame_command;
  std::vector<std::string> words = command_words(command.c_str());
  int pipe_ends[2];
  // The empty command is tested first, so that failure leaves no descriptors to close. O_CLOEXEC
  // keeps the pipe's own descriptors out of the started program; the copy made on descriptor 1
  // does not inherit the flag and stays open there.
  if (words.empty() || pipe2(pipe_ends, O_CLOEXEC) != 0) {
    RAISE_ERROR(ctx, "{ERROR_EXECUTE_COMMAND}", command);
    return false;
  }
  std::vector<char*> argv;
  // argv points into the strings of words, so words must stay unchanged until the spawn call
  // returns. The null pointer added below ends the list, as the exec family requires.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  // A command that reads its input sees end of file at once instead of sharing this process's
  // standard input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t child;
  int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed before the read loop. While it is open, read never
  // reports end of file and the loop would wait forever after the child exits.
  close(pipe_ends[1]);
  if (started != 0) {
    close(pipe_ends[0]);
    RAISE_ERROR(ctx, "{ERROR_EXECUTE_COMMAND}", command);
    return false;
  }
  std::string text;
  char block[4096];
  for (;;) {
    ssize_t n = read(pipe_ends[0], block, sizeof block);
    // A signal that interrupts the read is no end of output, so the read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(block, size_t(n));
  }
  close(pipe_ends[0]);
  // Waits only after the output is drained: a child with more output than the pipe holds would
  // block on its write while the parent blocked here. The wait also reaps the child, so no zombie
  // is left.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  output = text.c_str();
  return true;
}

// Cuts around the head tag and the marker. With the tag at offset 20 and the 16-character marker
// at offset 100, header is bytes 0 to 19, middle is bytes 20 to 99 and begins with the tag itself,
// and footer starts at 116. The marker is dropped. frame is filled only when all checks pass.
bool split_page_frame(thread_struct* ctx, const sstring& output, PageFrame& frame) {
  size_t marker_length = 0, head_length = 0;
  const char* marker = find_first(output, FRAME_MARKERS, marker_length);
  if (!marker) {
    RAISE_ERROR(ctx, "{ERROR_NO_PAGE_FRAME_TOKEN}");
    return false;
  }
  const char* head = find_first(output, FRAME_HEAD_TAGS, head_length);
  if (!head) {
    RAISE_ERROR(ctx, "{ERROR_NO_PAGE_FRAME_HEAD_TAG}");
    return false;
  }
  // Both pointers lie in output, so they can be compared. A marker ahead of the tag would make the
  // length of middle below negative.
  if (marker < head) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  const char* start = output.c_str();
  frame.header = sstring(start, int(head - start));
  frame.middle = sstring(head, int(marker - head));
  frame.footer = sstring(marker + marker_length);
  return true;
}

void write_page_scripts(thread_struct* ctx) {
  // A mail runs no script, and its page has no form to submit.
  if (mailing_view(ctx)) return;
  // Pairs of a script function's name and the form field it sets. The page's pageForm needs a
  // field of each second name, and cgionly_scriptsubmit as well, because the functions assign to
  // them before submitting.
  static const char* const SUBMITTERS[][2] = {
      {"editFilters", "cgionly_editFilters"},
      {"clearAllFilters", "cgionly_clearAllFilters"},
      {"editSessionFilters", "cgionly_editSessionFilters"},
      {"clearAllSessionFilters", "cgionly_clearAllSessionFilters"},
  };
  write_html(ctx, html::raw("<script type=\"text/javascript\">\n"
                            "<!--\n"));
  for (const auto& submitter : SUBMITTERS)
    append_to_response(ctx, "function ", submitter[0], "() {\n", "  document.pageForm.",
                       submitter[1], ".value = true;\n",
                       "  document.pageForm.cgionly_scriptsubmit.value = true;\n",
                       "  document.pageForm.submit();\n", "}\n");
  // The fixed window name makes later help links reuse the window already open, and focus brings
  // it forward.
  write_html(ctx, html::raw("function docsLink(url) {\n"
                            "  w = window.open(url, 'brindle_docs');\n"
                            "  w.focus();\n"
                            "}\n"
                            "//-->\n"
                            "</script>\n"));
}

void write_page_header(thread_struct* ctx) {
  config_struct* config = ctx->config;
  ReportPageState& state = report_page_state(ctx);
  // The flag makes the command run once for a unit of work; another header written from the same
  // state reuses the stored pieces.
  if (!state.frame_made && !config->page_frame_command.empty()) {
    make_page_frame(ctx);
    PROPAGATE(ctx);
  }
  if (state.frame_made) {
    write_site_text(ctx, state.frame_header);
    PROPAGATE(ctx);
    write_page_scripts(ctx);
    write_site_text(ctx, state.frame_middle);
    PROPAGATE(ctx);
  } else {
    write_html(ctx, html::raw(HTML_DOCTYPE), html::raw("<html>\n<head>\n<title>"));
    write_expanded_between(ctx, html::raw(""), "{STATISTICS_TITLE}", html::raw("</title>\n"));
    PROPAGATE(ctx);
    write_page_scripts(ctx);
    sstring color;
    format_shaded_color(color, config->statistics_page_background_color, 0.5);
    write_html(ctx, html::raw("</head>\n<body"), html::attribute("bgcolor", color),
               html::raw(">\n"));
  }
  write_site_text(ctx, config->page_header);
  PROPAGATE(ctx);
  write_site_file(ctx, config->page_header_file);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<style type=\"text/css\">\n"
                            "<!--\n"
                            "a{text-decoration:none}\n"
                            "//-->\n"
                            "</style>\n"));
}

void write_info_bar(thread_struct* ctx, PageDescriptor* page) {
  config_struct* config = ctx->config;
  const ReportElement* element = report_page_state(ctx).current_element;
  // The element governs the bar alone: the site footer and the page's end below are written even
  // when the bar is hidden or no element is current.
  if (element && is_element_shown(element, "InfoBar")) {
    write_html(
        ctx,
        html::raw("<table width=\"100%\" border=\"1\" cellpadding=\"0\" cellspacing=\"0\"><tr>\n"));
    write_bar_cells(ctx, page);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</tr></table>\n"));
  }
  // File first, then text, the reverse of write_page_header, so the two site texts nest around the
  // page.
  write_site_file(ctx, config->page_footer_file);
  PROPAGATE(ctx);
  write_site_text(ctx, config->page_footer);
  PROPAGATE(ctx);
  ReportPageState& state = report_page_state(ctx);
  // Tests the same flag as the header: a page opened with the frame's pieces ends with the frame's
  // footer, and the built-in closing tags are skipped.
  if (state.frame_made) {
    write_site_text(ctx, state.frame_footer);
    PROPAGATE(ctx);
    return;
  }
  write_html(ctx, html::raw("</body>\n"
                            "</html>\n"));
}
