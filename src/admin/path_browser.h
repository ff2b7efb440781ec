// path_browser: the page that shows the server's file system one folder at a
// time, so that the administrator can move through the folders, create one,
// and pick a file or folder as the value of a pathname option (or of a log
// source's path, "lsu" and its index). Only the administrator reaches it, and
// only once an administrator password exists. No state outside the request's
// own records.
#pragma once

#include <vector>

#include "core/sstring.h"

struct thread_struct;

struct BrowseEntry {
  sstring name;  // within the folder
  sstring path;  // the folder's path followed by the name
  int kind = 0;  // 1 a folder (links followed), 0 anything else
};

// Appends one entry per entry of folder (cleaned first), names beginning with
// "." left out. A folder that cannot be opened gives none and no error.
void list_directory_for_browse(thread_struct* ctx, const sstring& folder,
                               std::vector<BrowseEntry>& entries);
// Whether a sorts before b: by name, ignoring ASCII case; a leading part first.
bool compare_directory_entries(const BrowseEntry& a, const BrowseEntry& b);

// Sets the request's browse_request from its form: the option of the first
// Browse button pressed ("browsefor_<option>", "browsefos_<option>"), or the
// browser's own cgionly_browse_for_command. Empty when neither was posted.
void take_browse_request(thread_struct* ctx);

// The path browser for browse_request (or the posted
// cgionly_browse_for_command): answers the request (NO_ERROR_EXIT pending), or,
// when an entry was picked, makes it the value of the option (or the log
// source's path) and returns without output: the page the browser came from
// then shows it. The page's form posts to action, a page that has saved the
// profile it edits; null: to the program itself, with the profile being edited
// in a working copy (rfcf) and the wizard's flow and step (i, ip) when one
// runs. Anyone but the administrator gets the login page; before a password
// exists {ERROR_BROWSE_NEEDS_ADMINISTRATOR}; an option that is no pathname
// option or log source {ERROR_BROWSE_UNKNOWN_OPTION}; an ftp:// path
// {ERROR_BROWSE_FOR_FTP}; a pick without the form's token {ERROR_FORM_TOKEN}.
// A folder is created only by a POST.
void generate_browse_page(thread_struct* ctx, const char* action);
