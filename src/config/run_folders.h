// The per-run folders of a unit of work: its temporary profile folder below
// LogAnalysisInfo/TempConfigs (keyed by the process clock and the client
// host) and its image folders below the statistics folder (the clock, then a
// random id of the page), with the record of who may see the page's pictures
// (in LogAnalysisInfo/PictureOwners, by the same clock and id).
// The paths are kept in the unit of work's globals record (one thread); no
// lock. Folders get their modes from the permission options.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/sstring.h"
#include "core/task_requester.h"

struct thread_struct;

// The run's temporary profile path: LogAnalysisInfo/TempConfigs/<clock>/<client>/
// + name, computed once per unit of work. Each page's profile carries that
// page's state for the links it writes, so pages never share one (a folder
// per second). empty_text with the error pending when a folder cannot be
// made.
// When the path's client folder is new, the client's oldest folders beyond
// TEMPORARY_PROFILES_PER_CLIENT are removed (a link to one of them then gives
// the "Session timed out" page).
void temp_config_file_path(sstring& out, thread_struct* ctx, const sstring& name);
// How many temporary profile folders (one per second it asked for pages) one
// client host may hold at once.
constexpr size_t TEMPORARY_PROFILES_PER_CLIENT = 100;
// Makes the image folders of a run that shows images in a browser, once, and
// records their paths and URLs in the globals record. The page's own folder,
// TempImages/<clock>/<random id>/, is made exclusively, so no two pages ever
// share one, and gets the record of who may see its pictures
// (write_picture_owner). A folder whose record cannot be written is removed,
// with the error pending and no folder recorded.
void prepare_image_directories(thread_struct* ctx);

// Who may see the pictures of one page.
struct PictureOwner {
  bool open = false;        // anyone: a reader's page of a profile open to every reader
  TaskRequester requester;  // who the page was made for
  sstring profile;          // the profile the page shows
};
// Writes owner as the record of the page whose picture folder is folder
// (.../TempImages/<clock>/<page id>/): LogAnalysisInfo/PictureOwners/<clock>/
// <page id>, outside the tree a web server serves the pictures from. False
// with the error of make_directory or create_file_with_permissions pending.
[[nodiscard]] bool write_picture_owner(thread_struct* ctx, const sstring& folder,
                                       const PictureOwner& owner);
// Reads the record of the picture folder (ending in "/"); false when there is
// none or it is incomplete.
[[nodiscard]] bool read_picture_owner(const std::string& folder, PictureOwner& owner);
// Whether real_path (a resolved file path) names a page's picture:
// .../TempImages/<clock>/<page id>/<picture>.
bool is_page_picture_path(std::string_view real_path);
