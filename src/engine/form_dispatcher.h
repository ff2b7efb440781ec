// form_dispatcher: the one handler of the forms the administrative pages,
// the main menu and the report pages post back to the engine, and the
// handlers of its buttons, which are rows of the route table
// (engine/routes). It reads the posted form once (classified, the profile
// it names loaded) and walks the button rows in their order: a page it shows
// itself, a change it makes (deleting a profile, writing one, stopping the
// server), or the plan (a wizard and its page, an action, a category) that
// makes the run show a page or start an action once it returns. Option
// values are left to the options and wizard pages that offered them
// (posted_options). Works on the request's own records only.
//
// Before authentication only documentation and the login fields are looked
// at (the rows before the login's). Each button's row says who may press it and whether it needs a POST
// with the login's anti-forgery token; viewing a profile's reports needs the
// profile's permission, which the run checks before it shows them.
#pragma once

struct thread_struct;
struct RouteRequest;

// Handles the form the request posted (its form values). Returns with the
// options set for the rest of the run, or ends the run with a page
// (NO_ERROR_EXIT pending) or an error: the login page for a choice of the
// administrator from anyone else, {ERROR_FORM_TOKEN} ("403 Forbidden") for
// one without the anti-forgery token, {ERROR_PROFILE_NAME} or the path
// check's error for a bad profile name, {ERROR_INCORRECT_PASSWORD} for a
// deletion whose password is wrong. Steps already done stay done.
void handle_form_submission(thread_struct* ctx);

// The button rows' further conditions (RouteMatch::when).
bool posted_nothing(thread_struct* ctx, const RouteRequest& request);
bool searches_documentation(thread_struct* ctx, const RouteRequest& request);
bool every_post(thread_struct* ctx, const RouteRequest& request);
bool not_cancelled(thread_struct* ctx, const RouteRequest& request);
bool not_script_submit(thread_struct* ctx, const RouteRequest& request);
bool cancels_a_task(thread_struct* ctx, const RouteRequest& request);
bool no_bug_report_page(thread_struct* ctx, const RouteRequest& request);
bool posts_action_words(thread_struct* ctx, const RouteRequest& request);
bool saves_a_new_profile(thread_struct* ctx, const RouteRequest& request);
bool back_to_main_menu(thread_struct* ctx, const RouteRequest& request);
bool posts_tree_edit(thread_struct* ctx, const RouteRequest& request);

// The button rows' handlers (Route::handler): true ends the walk of the
// buttons (a page shown, or the request's answer decided).
bool posted_scheduler_form(thread_struct* ctx, RouteRequest& request);
bool documentation_contents(thread_struct* ctx, RouteRequest& request);
bool answered_by_the_run(thread_struct* ctx, RouteRequest& request);
bool search_documentation(thread_struct* ctx, RouteRequest& request);
bool read_login_fields(thread_struct* ctx, RouteRequest& request);
bool decide_form_token(thread_struct* ctx, RouteRequest& request);
bool start_admin_wizard(thread_struct* ctx, RouteRequest& request);
bool kill_server(thread_struct* ctx, RouteRequest& request);
bool delete_posted_profile(thread_struct* ctx, RouteRequest& request);
bool load_posted_profile(thread_struct* ctx, RouteRequest& request);
bool cancel_posted_task(thread_struct* ctx, RouteRequest& request);
bool view_posted_statistics(thread_struct* ctx, RouteRequest& request);
bool show_bug_report(thread_struct* ctx, RouteRequest& request);
bool send_posted_bug_report(thread_struct* ctx, RouteRequest& request);
bool run_posted_action_words(thread_struct* ctx, RouteRequest& request);
bool switch_to_checked_view(thread_struct* ctx, RouteRequest& request);
bool choose_menu_entry(thread_struct* ctx, RouteRequest& request);
bool write_posted_profile(thread_struct* ctx, RouteRequest& request);
bool save_posted_changes(thread_struct* ctx, RouteRequest& request);
bool save_new_profile(thread_struct* ctx, RouteRequest& request);
bool show_main_menu(thread_struct* ctx, RouteRequest& request);
bool apply_tree_edits(thread_struct* ctx, RouteRequest& request);
