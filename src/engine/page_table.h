// page_table: the pages a browser request reaches by the first words of its
// query, by sending none, or by the option interview_page its text or form
// sets: one row per page with who may reach it, the methods it accepts and its
// handler. The table is constant; serving a page changes only the calling unit
// of work's records.
#pragma once

#include <span>

struct thread_struct;

// Who may reach a page.
enum class PageAccess {
  Anyone,
  Viewer,         // a logged-in requester: a viewer of profiles, a user of the
                  // authentication command, or the administrator
  Administrator,
};

// The methods a page accepts (a CGI run without REQUEST_METHOD is a GET).
constexpr unsigned PAGE_GET = 1, PAGE_HEAD = 2, PAGE_POST = 4;
constexpr unsigned PAGE_ANY_METHOD = PAGE_GET | PAGE_HEAD | PAGE_POST;

// What a request must bring to be served a page (the forgery rule of the
// row, after the rule of its kind in config/request_rules):
enum class PageChange : unsigned char {
  None,        // the page only reads
  PostedForm,  // a form posted to it changes something: a POST needs the
               // login's anti-forgery token (the login form itself, which
               // changes nothing, excepted)
  Logout,      // the page itself is a change: a state-change request only
};

struct PageRow {
  const char* first_word;      // word 1 of the query; "" for a request without
                               // words; null for a page named by interview_page
  const char* interview_page;  // the option's value that names the page once the
                               // request's text and form have run; else null
  int min_words, max_words;    // the query's words, the program's name included
  PageAccess access;
  unsigned methods;
  bool before_setup;           // answered before the LogAnalysisInfo folder is located
  // The handler prepares the run's action (a report view) and the run goes
  // on; otherwise it ends the run: the page (NO_ERROR_EXIT pending) or its error.
  bool run_goes_on;
  PageChange change;
  void (*handler)(thread_struct* ctx);
};
std::span<const PageRow> page_rows();

// The row's first word, or its interview_page for a row named by the option.
const char* page_row_name(const PageRow& row);

// The row the words of ctx's request (command_line_words) name, null when
// none does. A request without words names the start page only when it
// posted no form (or has just chosen the administrator password).
const PageRow* find_page_row(thread_struct* ctx);
// The row the option interview_page of ctx's configuration names, null when
// none does (any other value names a page of a setup wizard).
const PageRow* find_interview_page_row(thread_struct* ctx);
// The row whose first word is word; null when none.
const PageRow* find_named_page_row(const char* word);

// Serves row's page to ctx's request: a method the row does not accept is
// refused with {ERROR_PAGE_METHOD_NOT_ALLOWED} (answered "405 Method Not
// Allowed"); a requester below the row's access gets the login page (ending
// the run); a request without what the row's change asks is refused with
// {ERROR_FORM_TOKEN} ("403 Forbidden"); otherwise the handler runs. A page
// named by interview_page changes nothing itself: it is shown after the form
// dispatcher has answered the posted form, which applied only what the token
// allowed. Ends the run with an error pending, except for a row whose
// run_goes_on is set once its handler succeeds.
void serve_page(thread_struct* ctx, const PageRow& row);

// Whether ctx's request is a POST that carries its login's anti-forgery token
// (request_record(ctx).form_token, set once the requester is known); marks
// the request's state_change_allowed when it does.
bool accept_posted_form_token(thread_struct* ctx);
