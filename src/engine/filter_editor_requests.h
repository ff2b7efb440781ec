// filter_editor_requests: the route rows of the report filters editor and
// the session filters editor. The engine's part of such a request: the
// profile its words name (or the report page's form loaded), and in the
// built-in web server the profile's resident entry, taken once the requester
// is authorized and before the database is connected; the rest is
// admin/filter_editor_pages. One request, one thread.
#pragma once

struct thread_struct;

enum class FilterEditorKind { Filters, SessionFilters };

// A request's words <word> <profile> <view> <filters> <session filter>
// [<element>, the filters editor only]: the profile is opened with those
// filters for viewing statistics, then served. An element is the
// administrator's only (others get the login page). Ends the run:
// NO_ERROR_EXIT or the error pending.
void serve_filters_editor_words(thread_struct* ctx, FilterEditorKind kind);

// The report page's form: the editor of view of the profile the form loaded.
void serve_posted_filters_editor(thread_struct* ctx, FilterEditorKind kind, long view);
