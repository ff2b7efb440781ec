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
#include "config/config_types.h"
#include "config/preferences.h"
#include "config/profile_names.h"
#include "config/request_rules.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/requester_record.h"
#include "core/string_ops_imp.h"
#include "core/thread_struct.h"
#include "database/database_lock.h"
#include "engine/authentication.h"
#include "admin/database_info_page.h"
#include "engine/engine_run.h"
#include "engine/filter_editor_pages.h"
#include "core/login_sessions.h"
#include "engine/read_command_line_config.h"
#include "engine/scheduler_page.h"
#include "web/request_record.h"
#include "web/response_record.h"

namespace {

const char* word(thread_struct* ctx, int i) { return ctx->globals->command_line_words[i]; }

// The profile named by word 2, loaded into the request's configuration.
sstring open_profile(thread_struct* ctx) {
  sstring profile = request_word(ctx, 2);
  open_request_profile(ctx, profile);
  PROPAGATE(ctx, sstring());
  return profile;
}

void configuration_page(thread_struct* ctx) {
  sstring profile = open_profile(ctx);
  PROPAGATE(ctx);
  // Its database folder, which decides the menu's entries, goes by its name.
  name_profile_after_its_file(ctx);
  PROPAGATE(ctx);
  generate_configuration_page(ctx, profile);
}

// A save reads, changes and writes its file under the lock of saved
// profiles, so that a save at the same moment reads what this one wrote.
void lock_for_save(thread_struct* ctx, PILockFile& lock) {
  if (!request_record(ctx).state_change_allowed) return;
  lock.lock(ctx);
}

// The options page of the profile of word 2, on the category of word 3.
void options_page(thread_struct* ctx) {
  PILockFile lock((get_log_analysis_info_dir() + PROFILE_SAVE_LOCK).c_str());
  lock_for_save(ctx, lock);
  PROPAGATE(ctx);
  sstring profile = open_profile(ctx);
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
// category of word 2. A save reads the preferences file again once it holds
// the lock: the request read it before.
void global_options_page(thread_struct* ctx, OptionsPageKind kind) {
  PILockFile lock((get_log_analysis_info_dir() + PROFILE_SAVE_LOCK).c_str());
  lock_for_save(ctx, lock);
  PROPAGATE(ctx);
  if (request_record(ctx).state_change_allowed) {
    load_preferences(ctx);
    PROPAGATE(ctx);
  }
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
  if (requester_record(ctx).admin_authenticated) return true;
  for (const sstring& allowed : requester_record(ctx).allowed_profiles)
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

// A report view of the profile of word 2, limited to the item text of word 3
// when there is one. The run goes on to show it; the profile's own permission
// is checked once the run has loaded it (a profile may be open to anyone).
void view_page(thread_struct* ctx) {
  open_request_profile(ctx, request_word(ctx, 2));
  PROPAGATE(ctx);
  set_string_option(ctx, "configuration_mode", 0, "vs");
  PROPAGATE(ctx);
  if (ctx->globals->command_line_word_count == 4) ctx->globals->limit_item_text = word(ctx, 3);
  engine_run(ctx).views_report = true;
}

// The pages named by interview_page show the profile the request's text or
// form loaded, and the options pages the category its "ac" names.
void loaded_configuration_page(thread_struct* ctx) {
  generate_configuration_page(ctx, ctx->config->config_name);
}
void loaded_options_page(thread_struct* ctx, OptionsPageKind kind, const sstring& profile) {
  generate_options_page(ctx, kind, profile, ctx->config->active_category,
                        request_record(ctx).state_change_allowed);
}
void loaded_profile_options_page(thread_struct* ctx) {
  loaded_options_page(ctx, OptionsPageKind::Profile, ctx->config->config_name);
}
void loaded_preferences_page(thread_struct* ctx) {
  loaded_options_page(ctx, OptionsPageKind::Preferences, sstring());
}
void loaded_default_config_page(thread_struct* ctx) {
  loaded_options_page(ctx, OptionsPageKind::DefaultConfig, sstring());
}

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
constexpr PageChange READS = PageChange::None;
constexpr PageChange POSTED = PageChange::PostedForm;
constexpr PageChange LOGOUT = PageChange::Logout;

// Looked up in this order; the first row whose word and word count match wins.
const PageRow kPages[] = {
    {"ho", nullptr, 3, 3, ANYONE, PAGE_ANY_METHOD, true, false, READS, help_page},
    {"open", nullptr, 3, 3, ADMIN, PAGE_ANY_METHOD, false, false, POSTED, configuration_page},
    {"editoptions", nullptr, 3, 4, ADMIN, PAGE_ANY_METHOD, false, false, POSTED, options_page},
    {"preferences", nullptr, 2, 3, ADMIN, PAGE_ANY_METHOD, false, false, POSTED, preferences_page},
    {"defaultconfig", nullptr, 2, 3, ADMIN, PAGE_ANY_METHOD, false, false, POSTED,
     default_config_page},
    {"user", nullptr, 2, 3, VIEWER, PAGE_ANY_METHOD, false, false, READS, viewer_menu},
    {"menu", nullptr, 2, 2, VIEWER, PAGE_ANY_METHOD, false, false, READS, viewer_menu},
    {"oldmainmenu", nullptr, 2, 2, ADMIN, PAGE_ANY_METHOD, false, false, POSTED,
     administrative_menu},
    {"mainmenu", nullptr, 2, 2, ADMIN, PAGE_ANY_METHOD, false, false, POSTED, administrative_menu},
    {"admin", nullptr, 2, 2, ADMIN, PAGE_ANY_METHOD, false, false, POSTED, administrative_menu},
    {"logout", nullptr, 2, 2, ANYONE, PAGE_POST, false, false, LOGOUT, generate_logout_page},
    {"editfilters", nullptr, 6, 7, VIEWER, PAGE_GET | PAGE_POST, false, false, READS,
     filters_editor_page},
    {"editsessionfilters", nullptr, 6, 6, VIEWER, PAGE_GET | PAGE_POST, false, false, READS,
     session_filters_editor_page},
    {"browse", nullptr, 2, 2, ADMIN, PAGE_ANY_METHOD, false, false, POSTED, browse_profile_page},
    {"open", nullptr, 2, 2, ADMIN, PAGE_ANY_METHOD, false, false, POSTED, open_profile_page},
    {"view", nullptr, 3, 4, ANYONE, PAGE_ANY_METHOD, false, true, READS, view_page},
    {"", nullptr, 1, 1, VIEWER, PAGE_ANY_METHOD, false, false, READS, start_page},
    {nullptr, "configpage", 0, 0, ADMIN, PAGE_ANY_METHOD, false, false, READS,
     loaded_configuration_page},
    {nullptr, "scheduling", 0, 0, ADMIN, PAGE_ANY_METHOD, false, false, READS,
     write_scheduler_page},
    {nullptr, "databaseinfo", 0, 0, ADMIN, PAGE_ANY_METHOD, false, false, READS,
     generate_database_info_page},
    {nullptr, "editoptions", 0, 0, ADMIN, PAGE_ANY_METHOD, false, false, READS,
     loaded_profile_options_page},
    {nullptr, "preferences", 0, 0, ADMIN, PAGE_ANY_METHOD, false, false, READS,
     loaded_preferences_page},
    {nullptr, "defaultconfig", 0, 0, ADMIN, PAGE_ANY_METHOD, false, false, READS,
     loaded_default_config_page},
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
  RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN}", page_row_name(row));
}

unsigned method_bit(const sstring& method) {
  if (method.empty() || method == "GET") return PAGE_GET;
  if (method == "HEAD") return PAGE_HEAD;
  if (method == "POST") return PAGE_POST;
  return 0;
}

}  // namespace

std::span<const PageRow> page_rows() { return kPages; }

const char* page_row_name(const PageRow& row) {
  return row.first_word ? row.first_word : row.interview_page;
}

bool accept_posted_form_token(thread_struct* ctx) {
  RequestRecord& request = request_record(ctx);
  if (request.form_token.empty() ||
      !posted_form_token_matches(ctx, get_cgi_parameter(ctx, FORM_TOKEN_FIELD)))
    return false;
  request.state_change_allowed = true;
  requester_record(ctx).state_change_request = 1;
  return true;
}

const PageRow* find_page_row(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  int words = g->command_line_word_count;
  for (const PageRow& row : kPages) {
    if (!row.first_word || words < row.min_words || words > row.max_words) continue;
    if (words > 1 ? strcmp(word(ctx, 1), row.first_word) != 0 : *row.first_word != 0) continue;
    if (words <= 1 && !g->admin_password_chosen && response_record(g).posted_parameter_count != 0) continue;
    return &row;
  }
  return nullptr;
}

const PageRow* find_named_page_row(const char* word) {
  for (const PageRow& row : kPages)
    if (row.first_word && strcmp(row.first_word, word) == 0) return &row;
  return nullptr;
}

const PageRow* find_interview_page_row(thread_struct* ctx) {
  const sstring& page = ctx->config->interview_page;
  if (page.empty()) return nullptr;
  for (const PageRow& row : kPages)
    if (row.interview_page && page == row.interview_page) return &row;
  return nullptr;
}

void serve_page(thread_struct* ctx, const PageRow& row) {
  RequestRecord& request = request_record(ctx);
  if (!(method_bit(request.method) & row.methods)) {
    request.error_status = "405 Method Not Allowed";
    RAISE_ERROR(ctx, "{ERROR_PAGE_METHOD_NOT_ALLOWED}", page_row_name(row), request.method);
    return;
  }
  if (row.access == PageAccess::Administrator) {
    require_authentication_page(ctx);
    PROPAGATE(ctx);
  } else if (row.access == PageAccess::Viewer) {
    require_login_page(ctx);
    PROPAGATE(ctx);
  }
  // A command line's pages (interview_page) have no login whose forms a
  // token would tie to it.
  if (row.access != PageAccess::Anyone && response_record(ctx).browser_mode) {
    request.form_token = request_form_token(ctx);
    PROPAGATE(ctx);
  }
  if (row.change == PageChange::PostedForm && method_bit(request.method) == PAGE_POST) {
    check_form_token(ctx, row);
    PROPAGATE(ctx);
  } else if (row.change == PageChange::Logout &&
             request_refusal(ctx, RequestKind::Logout, false) != RequestRefusal::None) {
    request.error_status = "403 Forbidden";
    RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN}", page_row_name(row));
    return;
  }
  row.handler(ctx);
  PROPAGATE(ctx);
}
