// The page for an expired session's temporary profile. Everything on it that
// comes from the request (the profile name) is HTML-escaped; the page ends the
// response and the run with NO_ERROR_EXIT. No shared state, no lock.
#include "web/expired_profile_page.h"

#include "config/read_config_file.h"
#include "core/globals_struct.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "web/response_writer.h"

void write_expired_temp_config_page(thread_struct* ctx, const sstring& path) {
  write_html_response_header(ctx);
  PROPAGATE(ctx);
  append_to_response(ctx,
                     "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
                     "<html>\n<head>\n");
  write_expanded_text(ctx, "<title>{TEMP_CONFIG_EXPIRED_TITLE}</title>\n");
  PROPAGATE(ctx);
  append_to_response(ctx, "</head>\n<body bgcolor=#ffffff>\n");
  if (config_interpreter_hooks.write_admin_title_bar) {
    config_interpreter_hooks.write_admin_title_bar(ctx, "{TEMP_CONFIG_EXPIRED_TITLE}");
    PROPAGATE(ctx);
  }
  append_to_response(ctx, "<center>\n<br><br>\n");
  write_expanded_text(ctx, "{TEMP_CONFIG_EXPIRED_TEXT}<p>\n");
  PROPAGATE(ctx);
  sstring profile;
  if (path.ends_with("interview")) {
    write_expanded_text(ctx, "{TEMP_CONFIG_EXPIRED_ADMIN}<p>\n");
    PROPAGATE(ctx);
  } else if (path.contains('/')) {
    write_expanded_text(ctx, "{TEMP_CONFIG_EXPIRED_CONFIG}<p>\n");
    PROPAGATE(ctx);
    profile = path.substr(path.rfind('/') + 1);
  }
  append_to_response(ctx, "<br><br>\n<form action=", script_name(ctx), " method=POST>\n");
  if (!profile.empty()) {
    // The name comes from the request: shown only HTML-escaped.
    const char* ampersands = replace_all_into_temp_string(ctx, profile.c_str(), "&", "&amp;");
    PROPAGATE(ctx);
    const char* brackets = escape_angle_brackets(ctx, ampersands);
    PROPAGATE(ctx);
    sstring escaped;
    escape_html_quotes(escaped, ctx, brackets);
    PROPAGATE(ctx);
    append_to_response(ctx, "<input name=rfcf type=\"hidden\" value=\"", escaped.c_str(),
                       "\">\n");
    write_expanded_text(ctx,
                        "<input type=submit name=cgionly_viewstats "
                        "value=\"{VIEW_STATISTICS_FOR_BUTTON}\"><p>\n");
    PROPAGATE(ctx);
  }
  write_expanded_text(ctx,
                      "<input type=submit name=cgionly_adminmenu "
                      "value=\"{BACK_TO_ADMIN_MENU_BUTTON}\"><p>\n");
  PROPAGATE(ctx);
  append_to_response(ctx, "</center>\n</form>\n</body>\n</html>\n");
  end_response(ctx, false);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}
