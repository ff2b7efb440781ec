// The per-run folders of a unit of work: its temporary profile folder below
// LogAnalysisInfo/TempConfigs and its image folders below the statistics
// folder, both keyed by the process clock and the client host. The paths are
// kept in the unit of work's globals record (one thread); no lock. Folders get
// their modes from the permission options.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The run's temporary profile path: LogAnalysisInfo/TempConfigs/<clock>/<client>/
// + name, computed once per unit of work. Each page's profile carries that
// page's state for the links it writes, so pages never share one (a folder
// per second). empty_text with the error pending when a folder cannot be
// made.
void temp_config_file_path(sstring& out, thread_struct* ctx, const sstring& name);
// Makes the image folders of a run that shows images in a browser, once, and
// records their paths and URLs in the globals record.
void prepare_image_directories(thread_struct* ctx);
