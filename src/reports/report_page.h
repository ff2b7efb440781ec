// report_page: the body of a report page (generate_html_page): the page form
// with its hidden fields, the filters box, the view sidebar, title and menu,
// the instructions, and every element of the view with its heading and body,
// the menus under the last one; and what the element writers reuse: the
// row-limit links under a table, links to report pages with their titles.
// Works on the calling unit of work's records (its ReportPageState, its
// configuration record and the profile's temporary copy); no lock.
#pragma once

#include "core/sstring.h"
#include "reports/report_links.h"
#include "web/html_writer.h"

// The bookmarks one client address other than the administrator's may make
// in an hour (each is a whole profile); LogAnalysisInfo/Bookmarks keeps them
// BOOKMARK_LIFESPAN_SECONDS from their last change (engine/cleanup).
constexpr int BOOKMARKS_PER_ADDRESS_PER_HOUR = 20;
constexpr long long BOOKMARK_LIFESPAN_SECONDS = 30LL * 24 * 3600;

struct thread_struct;
class PageDescriptor;
struct ReportElement;

// Writes the body of the page of page (the caller's descriptor, not changed).
// Online, every change the request makes to the profile (cleared filters,
// checked items, shown or hidden view elements, sort order, row limit,
// bookmark) goes into the request's temporary copy of the profile, which the
// page's links and form name. Errors stay pending; what was written stays.
void generate_html_page(thread_struct* ctx, PageDescriptor* page);

// Sets the page's view number from active_statistics_view: a number, or a
// view name (ignoring case, among views with a shown element), "overview",
// "calendar", "initial" or the overview's label for the first view.
// {ERROR_UNKNOWN_VIEW} (PARAM1 the text, a literal parameter) or
// {ERROR_INVALID_VIEW_NUMBER} (PARAM1 the number, PARAM2 the number of views).
void resolve_requested_view(thread_struct* ctx);

// Shows (on) or hides the view element named requested (a name or its
// label) in the current report element, or, when
// show_hide_menus_affect_all_views is on, in every element of every view that
// offers it; then saves the request's temporary copy of the profile (online
// only). Without a current element: the internal error, nothing changed.
void show_hide_view_element(thread_struct* ctx, bool on, const sstring& requested);
// Gives the current report element, and it alone, the shown and hidden parts
// of states (element_states_text); names it does not offer are passed over.
// Saves nothing: the show or hide that comes with the states does.
void restore_view_element_states(thread_struct* ctx, const sstring& states);

// Whether the page whose view begins with element first draws the sidebar of
// views: when the element shows it, and in a mailed view only when the mail
// names a running server its links lead to.
bool page_has_sidebar(thread_struct* ctx, const ReportElement* first);

// The body of the current element, by its type. Errors stay pending.
void write_report_element(thread_struct* ctx, PageDescriptor* page);

// The "more", "fewer", "10" and "all" row links under the table just written
// (online only), with the two export links when with_export.
void write_more_fewer_links(thread_struct* ctx, PageDescriptor* page, bool with_export);
// One of those links: a link labelled with the expansion of label_template
// (this program's own) when enabled, else the label greyed.
void write_row_limit_link(thread_struct* ctx, PageDescriptor* page, const char* command,
                          const char* label_template, bool enabled);

// A link to the page of target in view (make_link), labelled with the
// expansion of label_template (this program's own text), or with the page
// title when it is null, between the fixed markup label_open and label_close.
// Nothing when there is no link.
void write_page_link(thread_struct* ctx, const PageDescriptor& target, int view, const char* extra,
                     const char* anchor, LinkKind kind, const char* label_template,
                     html::Raw label_open = {}, html::Raw label_close = {});

// The same page asked for by a button that posts it with the request's token,
// for extra words that change something (a bookmark file).
void write_page_button(thread_struct* ctx, const PageDescriptor& target, int view,
                       const char* extra, const char* label_template);

// The title of a page; table_kind ("__weekday...", "__hour...", null) picks
// the weekday or hour table's title. Empty with the error pending on failure.
sstring page_title(thread_struct* ctx, const char* table_kind);
