// filter_editor_pages: the engine's side of the report filters editor and
// the session filters editor: who may use them, the profile and database they
// work on, and their entries (page rows and the report page's form). The
// editors themselves are admin/filters_editor. One request, one thread.
#pragma once

struct thread_struct;

// Page rows. The request's words are <word> <profile> <view> <filters>
// <session filter>: the profile is opened with those filters for viewing
// statistics, then served as below. A sixth word of the filters editor, an
// element number (-1: the view itself), makes it edit that stored filter of
// the view: the administrator only (others get the login page), and
// {ERROR_NO_SUCH_VIEW} for a view or element that does not exist.
void filters_editor_page(thread_struct* ctx);
void session_filters_editor_page(thread_struct* ctx);

// For a request whose profile is loaded: the requester must be allowed to
// view its statistics (else the login page or the profile's password page,
// before anything is read); the database must exist ({ERROR_NO_DATABASE_YET})
// and is connected; then the editor answers for view (-1 none, or a number
// that names no view). Ends the run: NO_ERROR_EXIT or the error pending.
void serve_filters_editor(thread_struct* ctx, long view);
void serve_session_filters_editor(thread_struct* ctx, long view);
