// wizard: see wizard.h. The page table and the installed profile creator are set
// before threads start and only read afterwards. Every name that reaches a
// template (the page title) or the form is a step name of the constant flow
// table, never the posted text itself.
#include "admin/wizard.h"

#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "access/form_token.h"
#include "admin/authentication_pages.h"
#include "admin/first_run_password.h"
#include "admin/wizard_flows.h"
#include "admin/path_browser.h"
#include "admin/profile_creation.h"
#include "admin/posted_options.h"
#include "admin/tree_editor.h"
#include "admin/server_folder_setup.h"
#include "admin/wizard_pages.h"
#include "config/config_struct.h"
#include "config/config_text.h"
#include "config/config_types.h"
#include "config/locate_log_analysis_info.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "config/run_folders.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "core/requester_record.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/database_connection.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/request_record.h"
#include "web/response_record.h"
#include "web/response_writer.h"

namespace {

// The first-run page of a report's address ("?view+<profile>") posts back to
// that address, so that choosing the password leads on to the report. Only
// the profile's name is carried, encoded again: nothing else of the request.
void write_report_to_continue_to(thread_struct* ctx, const char* page) {
  const char* profile = report_to_continue_to(ctx);
  if (std::string_view(page) != "choosepassword" || !profile) return;
  write_html(ctx, html::raw("?view+"), html::url_part(std::string_view(profile)));
}

const WizardPageRow PAGES[] = {
    {"start", write_start_page},
    {"authenticate", write_authenticate_page},
    {"password", write_never_shown_page},
    {"passwordc", write_passwordc_page},
    {"configpasswordc", write_configpasswordc_page},
    {"passwordprefs", write_passwordprefs_page},
    {"lp", write_lp_page},
    {"lff", write_lff_page},
    {"structure", write_structure_page},
    {"configname", write_configname_page},
    {"loganalysisinfo", write_loganalysisinfo_page},
    {"sd", write_server_folder_page},
    {"checksd", write_server_folder_check_page},
    {"moveloganalysisinfo", write_moveloganalysisinfo_page},
    {"choosepassword", write_choosepassword_page},
    {"adminpage", write_adminpage_page},
    {"verifydelete", write_verifydelete_page},
    {"configdeleted", write_configdeleted_page},
    {"configcreated", write_configcreated_page},
    {"verifydbdelete", write_verifydbdelete_page},
    {"createmanyconfigs", write_createmanyconfigs_page},
    {"createdmanyconfigs", write_createdmanyconfigs_page},
    {"done", write_never_shown_page},
};

const WizardPageRow* find_page(std::string_view name) {
  for (const WizardPageRow& row : PAGES)
    if (name == row.name) return &row;
  return nullptr;
}

bool posted(thread_struct* ctx, const char* name) { return !get_cgi_parameter(ctx, name).empty(); }

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (value == name) return true;
  return false;
}

// The form field a page's script gives the keyboard focus, or null.
const char* focus_field(thread_struct* ctx, std::string_view page) {
  if (is_one_of(page, {"password", "passwordc", "verifydelete"}))
    return ctx->config->authentication_command_line.empty() ? "password"
                                                           : "cgionly_authentication_username";
  if (page == "configpasswordc") return "entered_config_password";
  if (page == "configname") return "cn";
  // The first run asks for the setup token before the password.
  if (page == "choosepassword")
    return requester_record(ctx).admin_password_digest.empty() ? "setup_token" : "password1";
  return nullptr;
}


// The working profile: the current configuration written to the temporary
// profile "interview", which the page carries back in rfcf.
void write_working_profile(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  temp_config_file_path(g->temp_config_path, ctx, sstring("interview"));
  PROPAGATE(ctx);
  request_plan(ctx).profile = g->temp_config_path;
  if (!write_config_file(ctx, g->temp_config_path, wizard_position(ctx))) PROPAGATE(ctx);
}

WizardMove posted_move(thread_struct* ctx, std::string_view page) {
  WizardMove move;
  move.back = posted(ctx, "back");
  move.next = posted(ctx, "next");
  // The log source page shows itself again after any of its own edits; only
  // Add Log Data's finishing button ends its flow there.
  move.recompute = posted(ctx, "recompute") || posted(ctx, "showmatches") ||
                   (page == "lp" && !posted(ctx, "cgionly_addlogfinish")) ||
                   request_record(ctx).tree_action_taken;
  move.jump = posted(ctx, "jump");
  move.jump_target = get_cgi_parameter(ctx, "jumpto").c_str();
  move.stay = !ctx->globals->browse_request.empty() || posted(ctx, "cgionly_showexamples") ||
              ctx->globals->argument_count > 1;
  return move;
}

// The options each page posts, applied to the working profile the request
// loaded; the log source page posts its list editor instead.
struct PagePostedOptions {
  const char* page;
  std::initializer_list<const char*> options;
};
const PagePostedOptions POSTED_OPTIONS[] = {
    {"lff", {"lff", "lfds", "alfds"}},
    {"structure", {"tsi", "cpv", "ch", "cb", "cv"}},
    // The last page repeats the counting boxes beside the name.
    {"configname", {"cn", "cpv", "ch", "cb", "cv"}},
};

void apply_posted_page_options(thread_struct* ctx, std::string_view page) {
  if (page == "lp") {
    // The working profile is this administrator's own copy, whose first row
    // the page itself makes: no one else changes its rows meanwhile.
    request_record(ctx).form_values.erase(sstring("cgionly_shown_logsource"));
    apply_tree_editor_form(ctx, "logsource");
    return;
  }
  for (const PagePostedOptions& row : POSTED_OPTIONS) {
    if (page != row.page) continue;
    apply_posted_options(ctx, OfferedFields(row.options.begin(), row.options.end()));
    return;
  }
}

// The pages that ask for the administrator password before their flow moves on.
void check_page_password(thread_struct* ctx, std::string_view page) {
  if (!is_one_of(page, {"passwordc", "verifydelete", "passwordprefs", "verifydbdelete"})) return;
  // Erasing a database is a state change: only the administrator's own form,
  // posted with its token, confirms it.
  bool erases = page == "verifydbdelete";
  if (erases && !require_wizard_form_post(ctx, "verifydbdelete")) return;
  sstring password = get_cgi_parameter(ctx, "password");
  bool matches = administrator_password_accepted(ctx, password);
  PROPAGATE(ctx);
  if (!matches) {
    RAISE_ERROR(ctx, "{ERROR_INCORRECT_PASSWORD}");
    return;
  }
  if (erases) request_record(ctx).database_erase_confirmed = true;
}

// The button of the right cell when the next step is the flow's end.
const char* finishing_button(std::string_view flow, const char*& name) {
  name = "next";
  if (is_one_of(flow, {"requirepasswordc", "chooseinfodir", "verifydbdelete", "requirepassword",
                       "requireconfigpasswordc"}))
    return "{NEXT_BUTTON}";
  name = "save";
  if (is_one_of(flow, {"saveexisting", "createconfig", "quickstart"})) return "{SAVE_BUTTON}";
  name = "cgionly_addlogfinish";
  if (flow == "addlogdata") return "{ADD_LOG_FINISH_BUTTON}";
  name = "finish";
  if (flow == "choosepassword") return "{ADMIN_MENU_BUTTON}";
  if (flow == "authenticate") return "{LOGIN_BUTTON}";
  return "{FINISH_BUTTON}";
}

// The field of the Enter key's button, whose value names the button it
// stands for; and the buttons it may stand for (every forward button of the
// bar).
constexpr char ENTER_KEY_FIELD[] = "cgionly_enter_key";
constexpr std::string_view FORWARD_BUTTONS[] = {"next", "save", "finish", "cgionly_addlogfinish"};

// The button that moves the page of flow forward (the right cell of its bar):
// Next, or at the flow's last page its finishing button (Save, Admin Menu,
// Log In, ...); none without a next step (next -1) and in the flow admin.
WizardButton forward_button(std::string_view flow, std::span<const char* const> steps, int next) {
  if (next == -1 || flow == "admin") return {};
  WizardButton button{"next", "{NEXT_BUTTON}"};
  if (size_t(next) + 1 == steps.size()) button.label = finishing_button(flow, button.name);
  return button;
}

// Writes the step's page into a buffer first, so that a failing page sends
// nothing, then answers the request with it.
void answer_with_page(thread_struct* ctx, const WizardFlow& flow, int step, int back, int next) {
  const char* page = flow.steps[size_t(step)];
  const WizardPageRow* row = find_page(page);
  if (!row || !row->write) {
    RAISE_ERROR(ctx, "{ERROR_INTERNAL_MISC}",
                std::string("the setup wizard page ") + page + ": no such page");
    return;
  }
  globals_struct* g = ctx->globals;
  PageBuffer buffer(ctx, 100);
  PROPAGATE(ctx);
  PageBuffer* saved = response_record(g).capture_buffer;
  response_record(g).capture_buffer = &buffer;
  const WizardButton forward = forward_button(flow.name, flow.steps, next);
  write_interview_header(ctx, flow.name, page, forward);
  if (!ctx->error_pending) row->write(ctx);
  if (!ctx->error_pending) write_interview_buttons(ctx, flow.name, back, forward);
  if (!ctx->error_pending) flush_response(ctx);
  response_record(g).capture_buffer = saved;
  PROPAGATE(ctx);
  write_html_response_header(ctx);
  PROPAGATE(ctx);
  append_to_response(ctx, std::string_view(buffer.text(), size_t(buffer.size())));
  end_response(ctx, false);
  PROPAGATE(ctx);
  RAISE_ERROR(ctx, NO_ERROR_EXIT);
}

// Answers with the step target of flow, between its Back and Next buttons.
void answer_with_step(thread_struct* ctx, const WizardFlow& flow, int target) {
  int last = int(flow.steps.size()) - 1;
  int back = target == 1 ? -1 : target - 1;
  int next = target == last ? -1 : target + 1;
  answer_with_page(ctx, flow, target, back, next);
}

void write_thin_row(thread_struct* ctx, const config_struct* config, double shade, int height) {
  sstring color;
  format_shaded_color(color, config->administrative_bar_color, shade);
  write_html(ctx, html::raw("<tr"), html::attribute("bgcolor", color),
             html::raw("><td colspan=\"3\"><spacer type=\"block\" height=\""),
             html::number(height), html::raw("\"></td></tr>\n"));
}

void write_button(thread_struct* ctx, const char* name, const char* label_template) {
  const char* label = expand_text(ctx, label_template);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<input type=\"submit\""), html::attribute("name", name),
             html::attribute("value", label), html::raw(">"));
}

// A browser submits a form by the Enter key with the form's first submit
// button, whatever it is (Quick Start, Back, a path browser's Browse): an
// invisible button first in the form, out of the tab order, makes Enter
// press the page's forward button.
void write_enter_key_button(thread_struct* ctx, const WizardButton& forward) {
  if (!forward.name) return;
  write_html(ctx, html::raw("<input type=\"submit\""), html::attribute("name", ENTER_KEY_FIELD),
             html::attribute("value", forward.name),
             html::raw(" tabindex=\"-1\" aria-hidden=\"true\" style=\"position:absolute;"
                       "left:-10000px;width:1px;height:1px;overflow:hidden\">\n"));
}

}  // namespace

std::span<const WizardPageRow> wizard_page_rows() { return PAGES; }

void take_enter_key_button(thread_struct* ctx) {
  std::map<sstring, sstring>& form = request_record(ctx).form_values;
  auto enter = form.find(sstring(ENTER_KEY_FIELD));
  if (enter == form.end()) return;
  sstring button = enter->second;
  form.erase(enter);
  for (std::string_view forward : FORWARD_BUTTONS)
    if (forward == button.c_str()) form[button] = button;
}

bool wizard_form_token_posted(thread_struct* ctx) {
  return posted_form_token_matches(ctx, get_cgi_parameter(ctx, FORM_TOKEN_FIELD));
}

bool require_wizard_form_post(thread_struct* ctx, const char* page) {
  if (request_record(ctx).method == "POST" && wizard_form_token_posted(ctx)) return true;
  PROPAGATE(ctx, false);
  request_record(ctx).error_status = "403 Forbidden";
  RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN}", page);
  return false;
}

void write_wizard_form_token(thread_struct* ctx) {
  if (!requester_record(ctx).admin_authenticated) return;
  sstring token = request_form_token(ctx);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<input type=\"hidden\""), html::attribute("name", FORM_TOKEN_FIELD),
             html::attribute("value", token), html::raw(">\n"));
}

void write_interview_header(thread_struct* ctx, const char* flow, const char* page,
                            const WizardButton& forward) {
  std::string title_template = std::string("{INTERVIEW_PAGE_NAME_") + page + "}";
  const char* title = expand_text(ctx, title_template.c_str());
  PROPAGATE(ctx);
  std::string title_text = title;
  // The title is a language text of this program: its markup stays markup.
  write_html(ctx, html::raw(HTML_DOCTYPE), html::raw("<html>\n<head>\n<title>"));
  append_to_response(ctx, title_text);
  write_html(ctx, html::raw("</title>\n"));
  write_html(ctx, html::raw("<script type=\"text/javascript\">\n<!--\n"
                            "function SetKeyboardFocus() {\n"));
  if (const char* field = focus_field(ctx, page)) {
    write_html(ctx, html::raw("  if (document.mainform && document.mainform."),
               html::text(field), html::raw(") document.mainform."),
               html::text(field), html::raw(".select();\n"));
  }
  write_html(ctx, html::raw("}\n"));
  if (std::string_view(page) == "lp")
    write_html(ctx, html::raw("function changeLogSourceType(type) {\n"
                              "  document.mainform.submit();\n}\n"));
  write_html(ctx, html::raw("function docsLink(url) {\n"
                            "  w = window.open(url, 'brindle_docs');\n"
                            "  w.focus();\n}\n"
                            "//-->\n</script>\n</head>\n"
                            "<body bgcolor=\"#ffffff\" OnLoad=\"SetKeyboardFocus();\">\n"));
  if (AdminTitleBarWriter bar = installed_admin_title_bar()) {
    bar(ctx, title_text.c_str());
    PROPAGATE(ctx);
  }
  write_html(ctx, html::raw("<p>\n<form action=\""),
             html::attribute_value(std::string_view(script_name(ctx))));
  write_report_to_continue_to(ctx, page);
  write_html(ctx, html::raw("\" method=\"POST\""));
  if (is_one_of(page, {"password", "passwordc", "verifydelete", "configpasswordc",
                       "choosepassword", "configname", "lp"}))
    write_html(ctx, html::raw(" name=\"mainform\""));
  write_html(ctx, html::raw(">\n"));
  const sstring& working_profile = ctx->globals->temp_config_path;
  if (std::string_view(page) != "password" && !working_profile.empty())
    write_html(ctx, html::raw("<input type=\"hidden\" name=\"rfcf\""),
               html::attribute("value", working_profile), html::raw(">\n"));
  write_wizard_form_token(ctx);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("<input type=\"hidden\" name=\"i\""), html::attribute("value", flow),
             html::raw(">\n<input type=\"hidden\" name=\"ip\""), html::attribute("value", page),
             html::raw(">\n<input type=\"hidden\" name=\"cgionly_scriptsubmit\" value=\"\">\n"));
  write_enter_key_button(ctx, forward);
}

void write_interview_buttons(thread_struct* ctx, const char* flow, int back,
                             const WizardButton& forward) {
  std::string_view name = flow;
  if (name != "admin") {
    const config_struct* config = ctx->config;
    write_html(ctx, html::raw("<p>\n<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
                              "width=\"100%\">\n"));
    write_thin_row(ctx, config, 0.8, 1);
    write_thin_row(ctx, config, 0.4, 1);
    sstring color;
    format_shaded_color(color, config->administrative_bar_color, 0.5);  // unshaded
    write_html(ctx, html::raw("<tr"), html::attribute("bgcolor", color),
               html::raw(">\n<td width=\"40%\" align=\"center\">"));
    if (back != -1 && name != "chooseserverdir") write_button(ctx, "back", "{BACK_BUTTON}");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td>\n<td width=\"20%\" align=\"center\">"));
    if (!get_cgi_parameter(ctx, "entered_password_checksum").empty())
      write_button(ctx, "cgionly_adminmenu", "{CANCEL_BUTTON}");
    else if (name == "choosepassword")
      write_button(ctx, "quickstart", "{QUICK_START_BUTTON}");
    else if (name == "requirepassword")
      write_button(ctx, "cgionly_viewdocs", "{VIEW_DOCUMENTATION_BUTTON}");
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</td>\n<td width=\"40%\" align=\"center\">"));
    if (forward.name) {
      write_button(ctx, forward.name, forward.label);
      PROPAGATE(ctx);
    }
    write_html(ctx, html::raw("</td>\n</tr>\n<tr"), html::attribute("bgcolor", color),
               html::raw("><td colspan=\"3\"><spacer type=\"block\" height=\"3\"></td></tr>\n"));
    write_thin_row(ctx, config, 0.8, 1);
    write_thin_row(ctx, config, 0.4, 1);
    write_html(ctx, html::raw("</table>\n"));
  }
  write_html(ctx, html::raw("</form>\n</body>\n</html>\n"));
}

void run_interview(thread_struct* ctx) {
  // Copies: a step's page below moves the plan on.
  const sstring flow_name = request_plan(ctx).wizard;
  const sstring page_name = request_plan(ctx).page;
  const WizardFlow* flow = find_wizard_flow(flow_name.c_str());
  int current = flow ? wizard_step_index(*flow, page_name.c_str()) : -1;
  if (current < 0) {
    RAISE_ERROR(ctx, "{ERROR_WIZARD_STEP_REFUSED}", flow_name, page_name);
    return;
  }
  // The first run's choice of the password is over once there is one: its
  // page would take a password that nothing stores any more. The
  // administrator goes on as from its last page; anyone else is told.
  if (std::string_view(flow->name) == "choosepassword" && !first_run_password_pending(ctx)) {
    if (!requester_record(ctx).admin_authenticated)
      RAISE_ERROR(ctx, "{ERROR_PASSWORD_CHOSEN_ALREADY}");
    return;
  }
  if (!wizard_flow_needs_no_login(flow->name)) {
    require_authentication_page(ctx);
    PROPAGATE(ctx);
  }
  set_string_options(ctx, {{"help_on", ""}, {"internal_scratch_option", ""}});
  PROPAGATE(ctx);
  request_plan(ctx).table_export = TableExport::None;
  std::string_view page = flow->steps[size_t(current)];
  // The flows that run before a login choose no profile options: a visitor
  // who is nobody yet makes the engine write no profile.
  bool keeps_working_profile =
      !wizard_flow_needs_no_login(flow->name) && page != "done" && page != "password";
  if (keeps_working_profile) {
    write_working_profile(ctx);
    PROPAGATE(ctx);
  }

  WizardMove move = posted_move(ctx, page);
  // The log format is detected from the log source on the way to the format
  // page, in both directions; a single match skips that page.
  if ((page == "lp" && move.next) || (page == "structure" && move.back)) {
    bool taken = detect_wizard_log_format(ctx);
    PROPAGATE(ctx);
    if (taken) {
      int format_step = wizard_step_index(*flow, "lff");
      if (format_step >= 0) {
        current = format_step;
        page = "lff";
      }
    }
  }
  WizardDecision decision = choose_wizard_target(*flow, current, move);
  if (decision.kind == WizardTarget::Refused) {
    RAISE_ERROR(ctx, "{ERROR_WIZARD_STEP_REFUSED}", flow_name,
                get_cgi_parameter(ctx, "jumpto"));
    return;
  }
  if (decision.kind == WizardTarget::Finish) {
    if (is_one_of(flow->name, {"createconfig", "quickstart"})) {
      if (!wizard_form_token_posted(ctx)) {
        RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN}", flow->name);
        return;
      }
      // Created once: Save and the Enter key on the name's page both end here.
      request_record(ctx).profile_created = true;
      create_configuration_from_form(ctx);
      PROPAGATE(ctx);
    }
    return;
  }
  int target = decision.step;
  if (target > current) {
    check_page_password(ctx, page);
    PROPAGATE(ctx);
  }
  if (page == "structure" && !move.back) {
    settle_wizard_database_layout(ctx);
    PROPAGATE(ctx);
  }
  const char* target_page = flow->steps[size_t(target)];
  plan_wizard_page(ctx, flow->name, target_page);
  if (keeps_working_profile) {
    if (!write_config_file(ctx, ctx->globals->temp_config_path, wizard_position(ctx)))
      PROPAGATE(ctx);
  }
  if (std::string_view(target_page) == "done") return;
  answer_with_step(ctx, *flow, target);
}

void show_wizard_page(thread_struct* ctx, const char* flow_name, const char* page) {
  const WizardFlow* flow = find_wizard_flow(flow_name);
  int step = flow ? wizard_step_index(*flow, page) : -1;
  if (step < 0) {
    RAISE_ERROR(ctx, "{ERROR_WIZARD_STEP_REFUSED}", flow_name, page);
    return;
  }
  plan_wizard_page(ctx, flow->name, page);
  answer_with_step(ctx, *flow, step);
}

void start_wizard(thread_struct* ctx, const char* flow) {
  plan_wizard_page(ctx, flow, "start");
  run_interview(ctx);
}

bool connect_requested_database(thread_struct* ctx) {
  DatabaseConnection connection =
      connect_profile_database(ctx, must_confirm_database_erase(ctx), wizard_position(ctx));
  PROPAGATE(ctx, false);
  if (connection != DatabaseConnection::NeedsEraseConfirmation) return true;
  start_wizard(ctx, "verifydbdelete");
  return false;
}

void install_wizard_seams() {
  install_info_folder_wizard([](thread_struct* ctx) { start_wizard(ctx, "chooseinfodir"); });
}

void answer_posted_tool_form(thread_struct* ctx) {
  take_browse_request(ctx);
  // (The first-run password page has been answered once its password is chosen.)
  if (request_posts_wizard_page(ctx) && !ctx->globals->admin_password_chosen) {
    continue_posted_wizard(ctx);
    PROPAGATE(ctx);
  } else if (!ctx->globals->browse_request.empty()) {
    generate_browse_page(ctx, nullptr);
    PROPAGATE(ctx);
  }
}

bool request_posts_wizard_page(thread_struct* ctx) { return posted(ctx, "i"); }

void continue_posted_wizard(thread_struct* ctx) {
  // The working profile and the options a page posted are the
  // administrator's: the flows that need no login carry neither.
  const WizardFlow* flow = find_wizard_flow(get_cgi_parameter(ctx, "i").c_str());
  sstring working_profile;
  if (flow && !wizard_flow_needs_no_login(flow->name)) {
    require_authentication_page(ctx);
    PROPAGATE(ctx);
    working_profile = get_cgi_parameter(ctx, "rfcf");
    if (!working_profile.empty()) {
      load_request_config_file(ctx, working_profile, CONFIG_MODE_PROFILE);
      PROPAGATE(ctx);
      // The working profile carries the action the flow goes on to (a
      // rebuild, added log data): it decides anew what the run does.
      plan_from_options(ctx);
    }
    apply_posted_page_options(ctx, get_cgi_parameter(ctx, "ip").c_str());
    PROPAGATE(ctx);
  }
  plan_wizard_page(ctx, get_cgi_parameter(ctx, "i").c_str(),
                      get_cgi_parameter(ctx, "ip").c_str());
  // A Browse button of the page, or the path browser it opened: the browser
  // works on the profile as the page left it; a picked entry goes into it and
  // the page is shown again.
  if (!ctx->globals->browse_request.empty()) {
    generate_browse_page(ctx, nullptr);
    PROPAGATE(ctx);
  }
  run_interview(ctx);
  PROPAGATE(ctx);
  // The flow is done and the request goes on with what it asked for (a
  // rebuild, added log data), on the working profile loaded above: the posted
  // rfcf named that temporary file, not a profile.
  if (!working_profile.empty()) request_record(ctx).form_values.erase(sstring("rfcf"));
}
