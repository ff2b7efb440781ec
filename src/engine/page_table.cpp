// page_table: see page_table.h.
#include "engine/page_table.h"

#include <cstring>
#include <string>

#include "admin/help_pages.h"
#include "config/config_struct.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/string_ops_imp.h"
#include "core/thread_struct.h"
#include "engine/authentication.h"
#include "engine/do_commands.h"
#include "engine/read_command_line_config.h"
#include "web/request_record.h"

namespace {

const char* word(thread_struct* ctx, int i) { return ctx->globals->command_line_words[i]; }

void configuration_page(thread_struct* ctx) {
  open_profile_of_word(ctx, "", "opening configuration");
  PROPAGATE(ctx);
  raise_service_missing(ctx, "the configuration page (generate_configuration_page)");
}

void viewer_menu(thread_struct* ctx) {
  raise_service_missing(ctx, "the viewer's menu (generate_main_menu_page)");
}

void administrative_menu(thread_struct* ctx) {
  raise_service_missing(ctx, "the administrative menu (generate_main_menu_page)");
}

void open_profile_page(thread_struct* ctx) {
  raise_service_missing(ctx, "the page that opens a profile (generate_open_config_page)");
}

// The help name arrives as the request sent it: decoded here once, never again.
void help_page(thread_struct* ctx) {
  std::string name(word(ctx, 2));
  url_decode_in_place(name.data());
  ctx->config->help_on = name.c_str();
  serve_help_request(ctx, ctx->config->help_on);
}

// The start page: the administrative menu, which only the administrator may
// see, when browsers may modify profiles; else the viewer's menu.
void start_page(thread_struct* ctx) {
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
    {"user", 2, 3, VIEWER, PAGE_ANY_METHOD, false, viewer_menu},
    {"menu", 2, 2, VIEWER, PAGE_ANY_METHOD, false, viewer_menu},
    {"oldmainmenu", 2, 2, ADMIN, PAGE_ANY_METHOD, false, administrative_menu},
    {"mainmenu", 2, 2, ADMIN, PAGE_ANY_METHOD, false, administrative_menu},
    {"admin", 2, 2, ADMIN, PAGE_ANY_METHOD, false, administrative_menu},
    {"logout", 2, 2, ANYONE, PAGE_ANY_METHOD, false, generate_logout_page},
    {"browse", 2, 2, ADMIN, PAGE_ANY_METHOD, false, open_profile_page},
    {"open", 2, 2, ADMIN, PAGE_ANY_METHOD, false, open_profile_page},
    {"", 1, 1, VIEWER, PAGE_ANY_METHOD, false, start_page},
};

unsigned method_bit(const sstring& method) {
  if (method.empty() || method == "GET") return PAGE_GET;
  if (method == "HEAD") return PAGE_HEAD;
  if (method == "POST") return PAGE_POST;
  return 0;
}

}  // namespace

std::span<const PageRow> page_rows() { return kPages; }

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
  row.handler(ctx);
  PROPAGATE(ctx);
}
