// The per-run folders of a unit of work, one per page: its temporary profile
// folder below LogAnalysisInfo/TempConfigs (the process clock, the client
// host, a random id) and its image folder below the statistics folder (the
// clock, a digest of the client host, a random id), with the record of who
// may see the page's pictures (in LogAnalysisInfo/PictureOwners, by the same
// clock and id). The paths are kept in the unit of work's globals record (one
// thread); no lock. Folders get their modes from the permission options.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/sstring.h"
#include "core/task_requester.h"

struct thread_struct;

// The run's temporary profile path: LogAnalysisInfo/TempConfigs/<clock>/
// <client>/<id>/ + name, computed once per unit of work. Each page's profile
// carries that page's state for the links it writes, so pages never share
// one: the id is random and its folder made exclusively. empty_text with the
// error pending when a folder cannot be made.
// The client's oldest folders beyond TEMPORARY_PROFILES_PER_CLIENT are
// removed (a link to one of them then opens its view afresh from the
// profile).
void temp_config_file_path(sstring& out, thread_struct* ctx, const sstring& name);
// How many pages' temporary profiles (about 20 KB each) one client host may
// hold at once: a reader opening a page every four seconds for the hour
// temporary_files_lifespan keeps them by default stays below it.
constexpr size_t TEMPORARY_PROFILES_PER_CLIENT = 1000;
// How many pages' picture folders (about 16 KB each) one client host may hold
// at once.
constexpr size_t PICTURE_FOLDERS_PER_CLIENT = 100;
// Drops from the index of each client's pages in root (TempConfigs, or a
// TempImages) the entries of pages whose second lies more than lifespan
// seconds in the past (the clean-up by age removes those pages), and a
// client's index left empty. Best effort, silent.
void remove_expired_page_index(const char* root, long long lifespan);
// LogAnalysisInfo/WebServerRoot/: the files the built-in server serves, and
// the statistics folder of its pages (their TempImages).
sstring web_server_root_folder();
// Makes the image folders of a run that shows images in a browser, once, and
// records their paths and URLs in the globals record. The page's own folder,
// TempImages/<clock>/<client digest>/<random id>/, is made exclusively, so no
// two pages ever share one, and gets the record of who may see its pictures
// (write_picture_owner); the client's oldest beyond PICTURE_FOLDERS_PER_CLIENT
// are removed with their records. A folder whose record cannot be written is
// removed, with the error pending and no folder recorded.
void prepare_image_directories(thread_struct* ctx);

// Who may see the pictures of one page.
struct PictureOwner {
  bool open = false;        // anyone: a reader's page of a profile open to every reader
  TaskRequester requester;  // who the page was made for
  sstring profile;          // the profile the page shows
};
// Writes owner as the record of the page whose picture folder is folder
// (.../TempImages/<clock>/<client>/<page id>/): LogAnalysisInfo/PictureOwners/<clock>/
// <page id>, outside the tree a web server serves the pictures from. False
// with the error of make_directory or create_file_with_permissions pending.
[[nodiscard]] bool write_picture_owner(thread_struct* ctx, const sstring& folder,
                                       const PictureOwner& owner);
// Reads the record of the picture folder (ending in "/"); false when there is
// none or it is incomplete.
[[nodiscard]] bool read_picture_owner(const std::string& folder, PictureOwner& owner);
// Whether real_path (a resolved file path) names a page's picture:
// .../TempImages/<clock>/<client>/<page id>/<picture>.
bool is_page_picture_path(std::string_view real_path);
