// The per-run folders of a unit of work: its temporary profile folder below
// LogAnalysisInfo/TempConfigs and its image folders below the statistics
// folder, both keyed by the process clock and the client host. The paths are
// kept in the unit of work's globals record (one thread); no lock. Folders get
// their modes from the permission options.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The seconds one folder of temporary profiles covers (its name: the clock at
// its start).
constexpr int TEMP_PROFILE_FOLDER_SECONDS = 60;

// The run's temporary profile path: LogAnalysisInfo/TempConfigs/<clock>/<client>/
// + name, computed once per unit of work; <clock> is a multiple of
// TEMP_PROFILE_FOLDER_SECONDS, so that one address writes at most one
// temporary profile of a name a minute. empty_text with the error pending
// when a folder cannot be made.
void temp_config_file_path(sstring& out, thread_struct* ctx, const sstring& name);
// Makes the image folders of a run that shows images in a browser, once, and
// records their paths and URLs in the globals record.
void prepare_image_directories(thread_struct* ctx);
