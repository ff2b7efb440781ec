// The per-run folders of a unit of work: its temporary profile folder below
// LogAnalysisInfo/TempConfigs and its image folders below the statistics
// folder, both keyed by the process clock and the client host. The paths are
// kept in the unit of work's globals record (one thread); no lock. Folders get
// their modes from the permission options.
#pragma once

#include <cstddef>

#include "core/sstring.h"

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
// records their paths and URLs in the globals record.
void prepare_image_directories(thread_struct* ctx);
