// page_table: see page_table.h.
#include "engine/page_table.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "admin/config_pages.h"
#include "admin/help_pages.h"
#include "admin/main_menu.h"
#include "admin/profile_list.h"
#include "admin/wizard.h"
#include "config/config_struct.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/string_ops_imp.h"
#include "core/thread_struct.h"
#include "engine/authentication.h"
#include "engine/do_commands.h"
#include "engine/filter_editor_pages.h"
#include "engine/login_sessions.h"
#include "engine/read_command_line_config.h"
#include "web/request_record.h"

namespace {

const char* word(thread_struct* ctx, int i) { return ctx->globals->command_line_words[i]; }

// The profile named by word 2, loaded into the request's configuration.
sstring open_profile(thread_struct* ctx, const char* source) {
  open_profile_of_word(ctx, "", source);
  PROPAGATE(ctx, sstring());
  sstring profile(word(ctx, 2));
  profile.strip_quotes();
  return profile;
}

void configuration_page(thread_struct* ctx) {
  sstring profile = open_profile(ctx, "opening configuration");
  PROPAGATE(ctx);
  generate_configuration_page(ctx, profile);
}

// The options page of the profile of word 2, on the category of word 3.
void options_page(thread_struct* ctx) {
  sstring profile = open_profile(ctx, "editing options");
  PROPAGATE(ctx);
  // Its database folder and the editors' addresses go by the profile's name.
  name_profile_after_its_file(ctx);
  PROPAGATE(ctx);
  sstring category = ctx->globals->command_line_word_count > 3 ? word(ctx, 3) : "";
  generate_options_page(ctx, OptionsPageKind::Profile, profile, category,
                        request_record(ctx).state_change_allowed);
}

// The preferences and the default profile options: the request's own
// configuration (the built-in defaults and the preferences file), on the
// category of word 2.
void global_options_page(thread_struct* ctx, OptionsPageKind kind) {
  sstring category = ctx->globals->command_line_word_count > 2 ? word(ctx, 2) : "";
  generate_options_page(ctx, kind, sstring(), category, request_record(ctx).state_change_allowed);
}
void preferences_page(thread_struct* ctx) { global_options_page(ctx, OptionsPageKind::Preferences); }
void default_config_page(thread_struct* ctx) {
  global_options_page(ctx, OptionsPageKind::DefaultConfig);
}

// Whether the viewer's menu offers profile: the administrator every one; a
// user of the authentication command those it granted; any other viewer
// every one (a profile's view password is asked when it is opened).
bool listed_for_requester(thread_struct* ctx, const sstring& profile) {
  if (ctx->admin_authenticated) return true;
  for (const sstring& allowed : ctx->allowed_profiles)
    if (allowed == profile) return true;
  return ctx->config->authentication_command_line.empty();
}

// The profiles the requester may view; "user <prefix>" lists only the names
// that begin with the prefix.
void viewer_menu(thread_struct* ctx) {
  std::vector<sstring> profiles = list_configuration_profiles(ctx);
  PROPAGATE(ctx);
  std::string_view prefix;
  if (ctx->globals->command_line_word_count == 3 && strcmp(word(ctx, 1), "user") == 0)
    prefix = word(ctx, 2);
  std::erase_if(profiles, [&](const sstring& profile) {
    return !std::string_view(profile.c_str()).starts_with(prefix) ||
           !listed_for_requester(ctx, profile);
  });
  generate_viewer_menu_page(ctx, profiles);
}

void administrative_menu(thread_struct* ctx) { generate_main_menu_page(ctx); }

void open_profile_page(thread_struct* ctx) { generate_open_config_page(ctx, true); }
void browse_profile_page(thread_struct* ctx) { generate_open_config_page(ctx, false); }

// The help name arrives as the request sent it: decoded here once, never again.
void help_page(thread_struct* ctx) {
  std::string name(word(ctx, 2));
  url_decode_in_place(name.data());
  ctx->config->help_on = name.c_str();
  serve_help_request(ctx, ctx->config->help_on);
}

// The start page: the administrative menu, which only the administrator may
// see, when browsers may modify profiles; else the viewer's menu. The path
// browser and the setup wizards post their forms to the program itself: those
// are answered first.
void start_page(thread_struct* ctx) {
  answer_posted_tool_form(ctx);
  PROPAGATE(ctx);
  if (ctx->config->security_mode != "browse_and_modify") {
    viewer_menu(ctx);
    return;
  }
  require_authentication_page(ctx);
  PROPAGATE(ctx);
  administrative_menu(ctx);
}

constexpr PageAccess ANYONE = PageAccess::Anyone;
constexpr PageAccess VIEWER = PageAccess::Viewer;
constexpr PageAccess ADMIN = PageAccess::Administrator;

// Looked up in this order; the first row whose word and word count match wins.
const PageRow kPages[] = {
    {"ho", 3, 3, ANYONE, PAGE_ANY_METHOD, true, help_page},
    {"open", 3, 3, ADMIN, PAGE_ANY_METHOD, false, configuration_page},
    {"editoptions", 3, 4, ADMIN, PAGE_ANY_METHOD, false, options_page},
    {"preferences", 2, 3, ADMIN, PAGE_ANY_METHOD, false, preferences_page},
    {"defaultconfig", 2, 3, ADMIN, PAGE_ANY_METHOD, false, default_config_page},
    {"user", 2, 3, VIEWER, PAGE_ANY_METHOD, false, viewer_menu},
    {"menu", 2, 2, VIEWER, PAGE_ANY_METHOD, false, viewer_menu},
    {"oldmainmenu", 2, 2, ADMIN, PAGE_ANY_METHOD, false, administrative_menu},
    {"mainmenu", 2, 2, ADMIN, PAGE_ANY_METHOD, false, administrative_menu},
    {"admin", 2, 2, ADMIN, PAGE_ANY_METHOD, false, administrative_menu},
    {"logout", 2, 2, ANYONE, PAGE_ANY_METHOD, false, generate_logout_page},
    {"editfilters", 6, 7, VIEWER, PAGE_GET | PAGE_POST, false, filters_editor_page},
    {"editsessionfilters", 6, 6, VIEWER, PAGE_GET | PAGE_POST, false, session_filters_editor_page},
    {"browse", 2, 2, ADMIN, PAGE_ANY_METHOD, false, browse_profile_page},
    {"open", 2, 2, ADMIN, PAGE_ANY_METHOD, false, open_profile_page},
    {"", 1, 1, VIEWER, PAGE_ANY_METHOD, false, start_page},
};

// A form posted to an administrative page may change something only with the
// login's anti-forgery token. The login form itself, which posts the
// credentials to the page that asked for them, has none: it shows the page
// and changes nothing. Any other POST without the token is refused before its
// page runs.
void check_form_token(thread_struct* ctx, const PageRow& row) {
  RequestRecord& request = request_record(ctx);
  if (accept_posted_form_token(ctx)) return;
  sstring posted = get_cgi_parameter(ctx, FORM_TOKEN_FIELD);
  bool login = false;
  for (const char* field : {"cgionly_authentication_password", "cgionly_authpassword", "password1"})
    login |= !get_cgi_parameter(ctx, field).empty();
  if (login && posted.empty()) return;
  request.error_status = "403 Forbidden";
  RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN}", row.first_word);
}

unsigned method_bit(const sstring& method) {
  if (method.empty() || method == "GET") return PAGE_GET;
  if (method == "HEAD") return PAGE_HEAD;
  if (method == "POST") return PAGE_POST;
  return 0;
}

}  // namespace

std::span<const PageRow> page_rows() { return kPages; }

bool accept_posted_form_token(thread_struct* ctx) {
  RequestRecord& request = request_record(ctx);
  sstring posted = get_cgi_parameter(ctx, FORM_TOKEN_FIELD);
  if (request.method != "POST" || posted.empty() || request.form_token.empty() ||
      !constant_time_equal(posted.c_str(), request.form_token.c_str()))
    return false;
  request.state_change_allowed = true;
  return true;
}

const PageRow* find_page_row(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  int words = g->command_line_word_count;
  for (const PageRow& row : kPages) {
    if (words < row.min_words || words > row.max_words) continue;
    if (words > 1 ? strcmp(word(ctx, 1), row.first_word) != 0 : *row.first_word != 0) continue;
    if (words <= 1 && !g->admin_password_chosen && g->posted_parameter_count != 0) continue;
    return &row;
  }
  return nullptr;
}

void serve_page(thread_struct* ctx, const PageRow& row) {
  RequestRecord& request = request_record(ctx);
  if (!(method_bit(request.method) & row.methods)) {
    request.error_status = "405 Method Not Allowed";
    RAISE_ERROR(ctx, "{ERROR_PAGE_METHOD_NOT_ALLOWED}", row.first_word, request.method);
    return;
  }
  if (row.access == PageAccess::Administrator) {
    require_authentication_page(ctx);
    PROPAGATE(ctx);
  } else if (row.access == PageAccess::Viewer) {
    require_login_page(ctx);
    PROPAGATE(ctx);
  }
  if (row.access != PageAccess::Anyone) {
    request.form_token = anti_forgery_token(ctx, ctx->session_token.c_str());
    PROPAGATE(ctx);
  }
  if (row.access == PageAccess::Administrator && method_bit(request.method) == PAGE_POST) {
    check_form_token(ctx, row);
    PROPAGATE(ctx);
  }
  row.handler(ctx);
  PROPAGATE(ctx);
}
