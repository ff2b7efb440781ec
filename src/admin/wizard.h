// wizard: runs one request of a setup wizard. The flow and the step are the
// request plan's wizard and page, posted back by every wizard page as "i" and
// "ip"; the options chosen so far are in the working profile (a temporary
// profile named "interview", carried back in rfcf, which stores the plan's
// position too). Each step's page is a row
// of the wizard page table; the framework writes the page head with its focus
// script and the button bar around it. No state outside the request's own
// records; the tables are constant.
#pragma once

#include <span>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;

// Writes the body of one wizard page (between the head and the button bar);
// failures by the error convention.
using WizardPageWriter = void (*)(thread_struct* ctx);
struct WizardPageRow {
  const char* name;
  WizardPageWriter write;  // never null: every step has a page
};
std::span<const WizardPageRow> wizard_page_rows();

// Whether the request posted the login's anti-forgery token: the pages that
// write profiles or delete one change nothing without it.
bool wizard_form_token_posted(thread_struct* ctx);
// Whether the request is a POST of the administrator's own wizard form (its
// token); otherwise false with {ERROR_FORM_TOKEN} (naming page) pending and
// the answer's status 403.
bool require_wizard_form_post(thread_struct* ctx, const char* page);
// The hidden field with the administrator's anti-forgery token (nothing for
// anyone else), for a form of the wizard or of a page it opens.
void write_wizard_form_token(thread_struct* ctx);
// Runs the wizard the plan names at the plan's page
// (a new wizard: the flow's name and "start"), moving as the posted buttons
// (back, next, jump with jumpto, recompute, showmatches, browsefor_...) say.
// Either answers the request with the next page (NO_ERROR_EXIT pending), or
// returns without output when the flow is done, or fails:
// {ERROR_INTERNAL_MISC} for a step that is not in the flow, a flow that does
// not exist or a move that would leave the flow, and for a step whose page
// has no writer; {ERROR_INCORRECT_PASSWORD} when a password page's password
// is wrong. The page that confirms erasing a database moves on only for a
// POST with the form's token ({ERROR_FORM_TOKEN}) and the password, and then
// marks the request's database_erase_confirmed. Flows other than the login,
// first-run password and LogAnalysisInfo flows need the administrator.
void run_interview(thread_struct* ctx);

// Puts the plan at flow's "start", then runs it.
void start_wizard(thread_struct* ctx, const char* flow);

// Answers the request with page of flow once more (a page whose posted
// values were refused, which says why): NO_ERROR_EXIT pending.
// {ERROR_WIZARD_STEP_REFUSED} for a page that is not in the flow.
void show_wizard_page(thread_struct* ctx, const char* flow, const char* page);

// Makes the profile's database ready for a browser's page
// (connect_profile_database). A build that would replace a database that
// exists shows the page that asks the administrator to confirm it instead,
// while must_confirm_database_erase says so: false with NO_ERROR_EXIT
// pending. False with the error of a failed connection.
[[nodiscard]] bool connect_requested_database(thread_struct* ctx);

// Installs the wizard that asks for a missing LogAnalysisInfo folder (flow
// chooseinfodir). Start-up only.
void install_wizard_seams();

// Answers a form posted by the path browser (or a Browse button) or by a
// setup wizard's page: the path browser or the wizard's next page (ending the
// run), or nothing when the request posted neither form, or picked an entry
// in the path browser.
void answer_posted_tool_form(thread_struct* ctx);

// Whether the request posted a wizard page (a non-empty "i").
bool request_posts_wizard_page(thread_struct* ctx);
// Takes the posted "i" and "ip" as the plan's wizard and page and runs the
// wizard.
void continue_posted_wizard(thread_struct* ctx);

// A button of a wizard page's bar: its name and its label's template; no
// name for none.
struct WizardButton {
  const char* name = nullptr;
  const char* label = nullptr;
};
// The page head of a wizard page titled by the page's name: the document,
// the keyboard-focus script, the title bar and the start of the form with the
// hidden fields of the flow and step, then the Enter key's button: an
// invisible submit button first in the form, so that Enter presses forward.
void write_interview_header(thread_struct* ctx, const char* flow, const char* page,
                            const WizardButton& forward);
// The button bar (back is a step index, -1 for none; forward the right cell's
// button) and the end of the form and page.
void write_interview_buttons(thread_struct* ctx, const char* flow, int back,
                             const WizardButton& forward);
// A wizard page submitted by the Enter key posts its Enter key's button,
// whose value names the page's forward button: the form then reads as if
// that button were pressed (a value that names none presses nothing).
void take_enter_key_button(thread_struct* ctx);
