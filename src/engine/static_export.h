// static_export: generate_html_files, the profile's reports written as a
// folder of plain HTML pages (and their pictures in picts/) that need no
// server. The export is made in a sibling folder and swapped in whole, so the
// folder a reader sees always holds one complete export. Works on the calling
// unit of work's records; two exports into one folder (threads or processes)
// take turns on the folder's lock file.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Writes the export into the folder of the profile's generate_html_to_directory
// option (LogAnalysisInfo/Offline/<config_name>/ when it is empty): every page
// reached from the first view shown offline within the elements' click depths,
// and index.html forwarding to the first page. On an error nothing of the new
// export replaces the previous one; the error stays pending.
void generate_html_files(thread_struct* ctx);

// The lock file of the export folder live (no trailing "/"): two exports into
// one folder take turns on it. It lies in info_folder's ExportLocks/ (the
// LogAnalysisInfo folder, ending in "/"), named by the MD5 digest of the
// folder's absolute path with its parent's links resolved, so that nothing
// of the engine's is left beside a publisher's folder and every spelling of
// one folder finds one lock.
sstring export_lock_path(const sstring& info_folder, const sstring& live);
