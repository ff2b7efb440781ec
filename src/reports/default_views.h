// default_views: the view list a profile starts with, built from its database
// fields: overview, calendar (when asked), a page of top-ten lists, one view
// per field with the special views of the standard fields, and the session
// views. Replaces the view list of the calling context's configuration
// record; no lock.
#pragma once

struct thread_struct;

// The second argument of default_report_element besides a database field
// number: the fixed type itself, or one of the special views.
constexpr int DEFAULT_VIEW_OF_TYPE = -1;
constexpr int DEFAULT_VIEW_TOP_PAGES = -2;
constexpr int DEFAULT_VIEW_TOP_DAYS = -3;
constexpr int DEFAULT_VIEW_BROKEN_LINKS = -4;

// Replaces ctx's view list by the default views. Sessions need
// track_session_information on, the request's "tsi" not "f", and date/time,
// page and visitor-id fields; the calendar needs the request's
// "cgionly_xref_datetime" "t". Broken links need page and server response
// fields in one cross-reference group. Stops at the first error with the
// views built so far in the list.
void create_default_views(thread_struct* ctx);
// Appends one view with one element: of the fixed type type_number
// (DEFAULT_VIEW_OF_TYPE), of a database field (its number), or a special view
// (top pages, top days, broken links; broken links only where possible).
void default_report_element(thread_struct* ctx, int type_number, int field_or_special);
// Shows, in every element of ctx's views that offers it, the column of each
// kind the profile counts (hits, page views, bandwidth, visitors): what the
// administrator asked to count shows, also a kind the defaults leave hidden.
// Errors: an element's field cannot be looked up.
void show_counted_columns(thread_struct* ctx);

// Levels of the date/time hierarchy, from the top.
constexpr int DATE_LEVEL_DAYS = 3;
constexpr int DATE_LEVEL_HOURS = 4;
// Whether the database keeps the date/time field's items down to level (its
// suppressBottom setting is 0, keeping all, or below level cuts nothing
// above it); false for a profile without a date/time field.
bool date_field_keeps_level(thread_struct* ctx, int level);
