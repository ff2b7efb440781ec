// server_folder_setup: see server_folder_setup.h. Posted values are stored
// through the option setters, never run as configuration text.
#include "admin/server_folder_setup.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/authentication_pages.h"
#include "admin/wizard.h"
#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/preferences.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/errors.h"
#include "core/get_hostname.h"
#include "core/process_record.h"
#include "core/request_values.h"
#include "core/requester_record.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/post_config.h"
#include "reports/gif_files.h"
#include "reports/instructions.h"
#include "web/engine_url.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

constexpr const char* FLOW = "chooseserverdir";
// The document root of Debian's web servers.
constexpr const char* DEBIAN_DOCUMENT_ROOT = "/var/www/html";

sstring posted_or(thread_struct* ctx, const char* name, const sstring& otherwise) {
  sstring value = get_cgi_parameter(ctx, name);
  return value.empty() ? otherwise : value;
}

// Why the pictures cannot go into folder (as posted), or "" when the test
// picture went into its picts/. Without a folder they would go into
// LogAnalysisInfo, which the web server does not serve.
sstring test_picture_refusal(thread_struct* ctx, const sstring& folder) {
  if (folder.empty()) return sstring(expand_text(ctx, "{SERVER_FOLDER_REQUIRED}"));
  if (write_builtin_images(ctx, sstring("title.gif"))) return sstring();
  take_error_message(ctx);
  sstring message = ctx->error_message;
  reset_error_state(ctx);
  return message;
}

// Stores the submitted folder and URL in the preferences and moves the
// wizard on to the page that shows the test picture from them. A folder that
// cannot take the test picture is not stored: the page asks again, saying why.
void apply_submitted_folder(thread_struct* ctx) {
  sstring folder = get_cgi_parameter(ctx, "ssd");
  if (!folder.empty() && !folder.ends_with('/')) folder += '/';
  sstring url = get_cgi_parameter(ctx, "ssu");
  plan_wizard_page(ctx, FLOW, "sd");
  set_string_options(ctx, {{"statistics_server_directory", folder.c_str()},
                           {"statistics_server_url", url.c_str()}});
  PROPAGATE(ctx);
  derive_server_paths(ctx);
  PROPAGATE(ctx);
  sstring refusal = test_picture_refusal(ctx, folder);
  PROPAGATE(ctx);
  if (!refusal.empty()) {
    request_record(ctx).server_folder_refusal = refusal;
    show_wizard_page(ctx, FLOW, "sd");
    return;
  }
  write_preferences(ctx, get_default_config_pathname().c_str(), wizard_position(ctx));
  PROPAGATE(ctx);
  add_trailing_slashes(ctx);
  PROPAGATE(ctx);
  run_interview(ctx);
  PROPAGATE(ctx);
}

}  // namespace

void choose_server_directory(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  config_struct* config = ctx->config;
  if (!response_record(g).browser_mode || response_record(g).web_server_mode) return;
  if (get_cgi_parameter(ctx, "cgionly_browse_for_command") == "ssd") return;
  if (!get_cgi_parameter(ctx, "browsefor_ssd").empty()) return;
  sstring flow = posted_or(ctx, "i", request_plan(ctx).wizard);
  sstring page = posted_or(ctx, "ip", request_plan(ctx).page);
  bool unset = config->statistics_server_directory.empty();
  // A wizard under way (Quick Start, a new profile) finishes first: its
  // pages carry its state, which a page of this one would drop.
  if (!get_cgi_parameter(ctx, "i").empty() && flow != FLOW) return;
  if (flow == FLOW && page == "sd") {
    // Only while the folder is unset or for the administrator; and since a
    // password exists by now, the administrator in any case.
    if (!require_administrator(ctx)) return;
    if (!unset && !requester_record(ctx).admin_authenticated) return;
    apply_submitted_folder(ctx);
    return;
  }
  // Only the administrator can choose the folder; anyone else goes on, with
  // pages that lack their images until it is chosen.
  if (!unset || !requester_record(ctx).admin_authenticated) return;
  start_wizard(ctx, FLOW);
}

// Where the fields' example folder lies: the web server's document root,
// when it names one that holds not this program (lighttpd names an aliased
// CGI folder as the root); else Debian's document root, when this machine has
// it; else nothing, and the field starts empty.
static sstring example_document_root() {
  const char* root = getenv("DOCUMENT_ROOT");
  const char* script = getenv("SCRIPT_FILENAME");
  char real_root[PATH_MAX], real_script[PATH_MAX];
  if (root && script && realpath(root, real_root) && realpath(script, real_script) &&
      strcmp(real_root, "/") != 0) {
    size_t length = strlen(real_root);
    if (strncmp(real_script, real_root, length) != 0 || real_script[length] != '/') return real_root;
  }
  struct stat info;
  if (stat(DEBIAN_DOCUMENT_ROOT, &info) == 0 && S_ISDIR(info.st_mode)) return DEBIAN_DOCUMENT_ROOT;
  return sstring();
}

// The fields start with examples of what they take: the URL of a folder
// named for the program on the host the request came to (this machine's name
// when it names none), by the request's scheme, and a folder of that name
// below a web site's root. A folder just picked in the path browser, or one
// posted and refused, is shown instead of its example.
void set_example_folder_and_url(thread_struct* ctx) {
  config_struct* config = ctx->config;
  sstring name = get_language_text(ctx, "PRODUCT_EXECUTABLE_DOCS");
  PROPAGATE(ctx);
  if (!request_record(ctx).server_folder_refusal.empty()) return;
  sstring host = request_record(ctx).host;
  if (host.empty()) {
    host_name_or_ip(host, ctx, fully_qualify_hostname(ctx, local_host_name(ctx)));
    PROPAGATE(ctx);
  }
  config->statistics_server_url =
      sstring(request_over_https(ctx) ? "https://" : "http://") + host + "/" + name + "/";
  sstring pick = get_cgi_parameter(ctx, "cgionly_browse_fileselected");
  bool picked = get_cgi_parameter(ctx, "cgionly_browse_for_command") == "ssd" &&
                !pick.empty() && pick != "none" && !config->statistics_server_directory.empty();
  if (!picked) {
    sstring root = example_document_root();
    config->statistics_server_directory = root.empty() ? root : root + "/" + name;
  }
  // Set as the options would be: what is derived from them is derived again.
  note_option_change(config);
}

void write_server_folder_page(thread_struct* ctx) {
  config_struct* config = ctx->config;
  const sstring& refusal = request_record(ctx).server_folder_refusal;
  if (!refusal.empty()) {
    write_html(ctx, html::raw("<p><font color=\"#ff0000\"><b>"), html::text(refusal),
               html::raw("</b></font></p>\n"));
    write_expanded_between(ctx, html::raw("<p>"), "{SERVER_FOLDER_REFUSED_TEXT}",
                           html::raw("</p>\n"));
    PROPAGATE(ctx);
  }
  write_expanded_between(ctx, html::raw(""), "{INTERVIEW_PAGE_CONTENTS_sd}", html::raw("<p>\n"));
  PROPAGATE(ctx);
  set_example_folder_and_url(ctx);
  PROPAGATE(ctx);
  const char* folder_label = expand_text(ctx, "{OPTION_LABEL_ssd}");
  PROPAGATE(ctx);
  std::string folder_text = folder_label;
  const char* url_label = expand_text(ctx, "{OPTION_LABEL_ssu}");
  PROPAGATE(ctx);
  std::string url_text = url_label;
  const char* browse = expand_text(ctx, "{BROWSE_BUTTON}");
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<center><table border=\"0\">\n<tr><td>"), html::text(folder_text),
             html::raw("</td><td><input type=\"text\" name=\"ssd\" size=\"60\""),
             html::attribute("value", config->statistics_server_directory),
             html::raw("> <input type=\"submit\" name=\"browsefor_ssd\""),
             html::attribute("value", browse), html::raw("></td></tr>\n<tr><td>"),
             html::text(url_text),
             html::raw("</td><td><input type=\"text\" name=\"ssu\" size=\"60\""),
             html::attribute("value", config->statistics_server_url),
             html::raw("></td></tr>\n</table></center>\n"));
  write_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_sd_bottom}\n");
  PROPAGATE(ctx);
}

void write_server_folder_check_page(thread_struct* ctx) {
  config_struct* config = ctx->config;
  sstring color;
  format_shaded_color(color, config->administrative_bar_color, 0.5);  // unshaded
  write_html(ctx, html::raw("<center><table border=\"1\"><tr><td width=\"110\" height=\"50\" "
                            "align=\"center\""),
             html::attribute("bgcolor", color), html::raw(">"));
  // The test picture goes into the chosen folder and is shown from the chosen
  // URL: the browser proves both. A folder that cannot take it is what this
  // page is for, so the page says why instead of failing. The picture is
  // written first: a report page's tag goes on without a picture it cannot
  // write, this page must say so.
  if (write_builtin_images(ctx, sstring("title.gif")))
    write_image_tag(ctx, "title.gif", 90, 30, true);
  if (ctx->error_pending) {
    take_error_message(ctx);
    sstring message = ctx->error_message;
    reset_error_state(ctx);
    write_html(ctx, html::raw("<font color=\"#ff0000\">"), html::text(message),
               html::raw("</font>"));
  }
  write_html(ctx, html::raw("</td></tr></table></center><p>\n"));
  write_expanded_between(ctx, html::raw(""), "{INTERVIEW_PAGE_CONTENTS_checksd}",
                         html::raw("<p>\n"));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<center><table border=\"0\">\n<tr><td><code>"),
             html::text(config->statistics_server_directory),
             html::raw("</code></td></tr>\n<tr><td><code>"),
             html::text(config->statistics_server_url),
             html::raw("</code></td></tr>\n</table></center>\n"));
}
