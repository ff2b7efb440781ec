// filter_editor_pages: the requests of the report filters editor and the
// session filters editor: who may use them, the profile and database they
// work on, and their entries. The editors themselves are admin/filters_editor.
// The engine's route rows open the profile a request names, read its words
// and, in the built-in web server, take the profile's resident entry between
// prepare_filters_editor and the serve functions. One request, one thread.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The words of a filters editor request after its profile: <view> <filters>
// <session filter>, and for the filters editor an optional element number
// (-1: the view itself) that makes it edit that stored filter of the view.
struct FilterEditorWords {
  sstring view;
  sstring filters;
  sstring session_filter;
  sstring element;
};

// For a request whose profile the engine has opened: views it with the
// request's filters and session filter; returns the view the words name
// (-1 with the error pending on failure).
long apply_filters_editor_words(thread_struct* ctx, const FilterEditorWords& words);

// The requester must be allowed to view the loaded profile's statistics
// (else the login page or the profile's password page, before anything is
// read); the database must exist ({ERROR_NO_DATABASE_YET}). Errors by the
// error convention.
void prepare_filters_editor(thread_struct* ctx);

// After prepare_filters_editor (and the resident entry): the database is
// connected, then the editor answers for view (-1 none, or a number that
// names no view). Ends the run: NO_ERROR_EXIT or the error pending.
void serve_filters_editor(thread_struct* ctx, long view);
void serve_session_filters_editor(thread_struct* ctx, long view);
// The same for the stored filter words.element of view:
// {ERROR_NO_SUCH_VIEW} for a view or element that does not exist.
void serve_stored_filter_editor(thread_struct* ctx, long view, const FilterEditorWords& words);
