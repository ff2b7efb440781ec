// page_table: the pages a browser request reaches by the first words of its
// query, or by sending none: one row per page with who may reach it, the
// methods it accepts and its handler. The table is constant; serving a page
// changes only the calling unit of work's records.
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

struct PageRow {
  const char* first_word;    // word 1 of the query; "" for a request without words
  int min_words, max_words;  // the query's words, the program's name included
  PageAccess access;
  unsigned methods;
  bool before_setup;         // answered before the LogAnalysisInfo folder is located
  // Ends the run: the page (NO_ERROR_EXIT pending) or its error.
  void (*handler)(thread_struct* ctx);
};
std::span<const PageRow> page_rows();

// The row the words of ctx's request (command_line_words) name, null when
// none does. A request without words names the start page only when it
// posted no form (or has just chosen the administrator password).
const PageRow* find_page_row(thread_struct* ctx);

// Serves row's page to ctx's request: a method the row does not accept is
// refused with {ERROR_PAGE_METHOD_NOT_ALLOWED} (answered "405 Method Not
// Allowed"); a requester below the row's access gets the login page (ending
// the run); otherwise the handler runs. Always ends the run with an error
// pending.
void serve_page(thread_struct* ctx, const PageRow& row);

// Whether ctx's request is a POST that carries its login's anti-forgery token
// (request_record(ctx).form_token, set once the requester is known); marks
// the request's state_change_allowed when it does.
bool accept_posted_form_token(thread_struct* ctx);
