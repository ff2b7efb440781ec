// filters_editor: the pages on which a viewer of a report chooses, field by
// field, the items the report shows (the Filters page and the field editor),
// and the session filters editor. The editing state travels in the pages'
// own address (the profile, the report's view, the page descriptor text and
// the session filter) and in their forms, so the editors write no file: the
// report they lead back to is an ordinary report link. The caller has loaded
// the profile with those options, checked that the requester may view its
// statistics and connected its database. The pages belong to viewing
// statistics, so they carry no administrative title bar. One request, one
// thread; no lock.
#pragma once

#include <cstddef>
#include <string>

#include "core/sstring.h"

struct thread_struct;

// The longest pattern a request may put into the Matches box.
constexpr size_t MAX_REQUEST_PATTERN_BYTES = 1000;

// The editor filters the report being viewed; otherwise it edits a stored
// filter: the view's own (-1) or that of the view's report element of that
// number.
constexpr int NO_STORED_FILTER = -2;

// Answers one request of the filters editor from its posted form (none: the
// Filters page): the Filters page, the field editor, or, for Apply Filters,
// a page that leads the browser to the report with the filters. The view
// must be one of the profile's or -1. Error pending on failure (a field
// number that names no field, a pattern that does not compile or is too long).
// Editing a stored filter (the caller has checked that the requester is the
// administrator and that view and element exist), the Filters page also
// offers "use the enclosing page's filters", and Apply Filters or that
// button answer a page that posts the result, with the login's anti-forgery
// token, to the profile's options page, which stores it.
void generate_filters_editor_page(thread_struct* ctx, int view,
                                  int stored_element = NO_STORED_FILTER);

// Between the element's number and the digest of its view in the last word
// of the address of the filters editor on a stored filter.
inline constexpr char STORED_FILTER_SHOWN_MARK = '~';

// The address of the filters editor on the stored filter of view (element
// -1) or of its element, starting from the page descriptor text filters;
// its last word carries the digest of the view as it is now (or as the
// request carried it), which the save checks.
std::string stored_filter_editor_url(thread_struct* ctx, int view, int element,
                                     const sstring& filters);

// Answers one request of the session filters editor: with Apply Filter, a
// page that leads to the report with the chosen session filter (a page or
// visitor that the editor's lists offer, else {ERROR_SESSION_FILTER_CHOICE});
// otherwise the page with the two lists of the current session information.
void generate_session_filters_page(thread_struct* ctx, int view);

// Writes the page that sends the browser to url (an address of this engine)
// at once, with a link for a browser that does not follow it.
void write_forward_page(thread_struct* ctx, const char* title_template, const std::string& url);
