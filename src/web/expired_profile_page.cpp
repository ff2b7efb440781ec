// The page for an expired session's temporary profile. Everything on it that
// comes from the request (the profile name) goes through the HTML writer; the page ends the
// response and the run with NO_ERROR_EXIT. No shared state, no lock.
#include "web/expired_profile_page.h"

#include "core/errors.h"
#include "core/request_values.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

void write_expired_temp_config_page(thread_struct* ctx, const sstring& path) {
  begin_html_page(ctx, "{TEMP_CONFIG_EXPIRED_TITLE}", TitleBar::Admin);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<center>\n<br><br>\n"));
  write_expanded_between(ctx, html::raw(""), "{TEMP_CONFIG_EXPIRED_TEXT}", html::raw("<p>\n"));
  PROPAGATE(ctx);
  sstring profile;
  if (path.ends_with("interview")) {
    write_expanded_between(ctx, html::raw(""), "{TEMP_CONFIG_EXPIRED_ADMIN}", html::raw("<p>\n"));
    PROPAGATE(ctx);
  } else if (path.contains('/')) {
    write_expanded_between(ctx, html::raw(""), "{TEMP_CONFIG_EXPIRED_CONFIG}", html::raw("<p>\n"));
    PROPAGATE(ctx);
    profile = path.substr(path.rfind('/') + 1);
  }
  write_html(ctx, html::raw("<br><br>\n<form"), html::attribute("action", script_name(ctx)),
             html::raw(" method=POST>\n"));
  if (!profile.empty()) {
    // The name comes from the request.
    write_html(ctx, html::raw("<input name=rfcf type=\"hidden\""),
               html::attribute("value", profile), html::raw(">\n"));
    write_expanded_between(ctx, html::raw("<input type=submit name=cgionly_viewstats value=\""),
                           "{VIEW_STATISTICS_FOR_BUTTON}", html::raw("\"><p>\n"));
    PROPAGATE(ctx);
  }
  write_expanded_between(ctx, html::raw("<input type=submit name=cgionly_adminmenu value=\""),
                         "{BACK_TO_ADMIN_MENU_BUTTON}", html::raw("\"><p>\n"));
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</center>\n</form>\n"));
  end_html_page(ctx);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}
