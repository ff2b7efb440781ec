// task_log: the TaskLog of LogAnalysisInfo, one tab-separated line per event
// (layout in docs/run_files.md). Lines are written from several threads and
// processes without a lock: each goes out with a single append-mode write,
// so lines stay whole.
#pragma once

struct thread_struct;

// Appends "<date>\t<time>\t<event>\t<f1>\t...\t<f6>\t\n"; empty fields are
// written as "-", others in configuration-language quoting. Silent: a TaskLog
// that cannot be opened is skipped, and so is the TaskLog of a sealed
// LogAnalysisInfo folder (ProcessRecord::log_analysis_info_sealed).
void append_task_log(thread_struct* ctx, const char* event, const char* field1,
                     const char* field2, const char* field3, const char* field4,
                     const char* field5, const char* field6);
