// filter_editor_pages: the requests of the report filters editor and the
// session filters editor: who may use them, the profile and database they
// work on, and their entries (page rows and the report page's form). The
// editors themselves are admin/filters_editor. What only the engine knows
// (the request's words and profile, its authorization, the resident
// profiles) comes through the services it installs. One request, one thread.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The engine's part of a filters editor request: word i of the request
// (decoded), the opening of the profile it names (the checks of any profile
// name from a request), the authorization of the requester for the loaded
// profile (the login or profile-password page ends the run), and, in the
// built-in web server, the resident entry of the profile.
struct FilterEditorServices {
  sstring (*request_word)(thread_struct* ctx, int i);
  void (*open_request_profile)(thread_struct* ctx, const sstring& profile);
  void (*authorize_request)(thread_struct* ctx);
  void (*open_resident_configuration)(thread_struct* ctx);
};
// Start-up only, before any thread runs.
void install_filter_editor_services(const FilterEditorServices& services);
const FilterEditorServices& installed_filter_editor_services();

// Page rows. The request's words are <word> <profile> <view> <filters>
// <session filter>: the profile is opened with those filters for viewing
// statistics, then served as below. A sixth word of the filters editor, an
// element number (-1: the view itself), makes it edit that stored filter of
// the view: the administrator only (others get the login page), and
// {ERROR_NO_SUCH_VIEW} for a view or element that does not exist.
// {ERROR_INTERNAL_MISC} when the engine's services are not installed.
void filters_editor_page(thread_struct* ctx);
void session_filters_editor_page(thread_struct* ctx);

// For a request whose profile is loaded: the requester must be allowed to
// view its statistics (else the login page or the profile's password page,
// before anything is read); the database must exist ({ERROR_NO_DATABASE_YET})
// and is connected; then the editor answers for view (-1 none, or a number
// that names no view). Ends the run: NO_ERROR_EXIT or the error pending.
void serve_filters_editor(thread_struct* ctx, long view);
void serve_session_filters_editor(thread_struct* ctx, long view);
