// preferences: the global preferences file DefaultConfig in the LogAnalysisInfo
// folder: reading it after the built-in defaults, converting the older forms,
// and writing it. Changes only the calling context's configuration record,
// besides the process-wide folder and preferences paths (set under their locks).
#pragma once

#include "config/wizard_position.h"

struct thread_struct;

// Locates the LogAnalysisInfo folder, then reads DefaultConfig (mode 6); an older
// "BrindleDefaultConfig" is first renamed to it; without either, an older
// "BrindlePrefs" or "ccsecurity" file in the program's folder is converted;
// without any, the current configuration is written as a new DefaultConfig.
// Afterwards cm, i and ip are empty whatever the file held.
void load_preferences(thread_struct* ctx);

// Writes the current configuration as the preferences file when there is none
// (and its folder is known and writable); a file that cannot be created is
// left alone without an error. Errors of writing it stay pending.
void ensure_preferences_file(thread_struct* ctx);

// Converts an older preferences file: line 1 the LogAnalysisInfo folder, line 2
// unused, line 3 the statistics server folder, line 4 its URL (empty when
// missing). {ERROR_READ_FILE} when it cannot be read, {ERROR_INTERNAL_MISC} when
// it has fewer than three complete lines. An empty path does nothing.
void read_old_preferences_file(thread_struct* ctx, const char* path);

// Writes the current configuration as the preferences file at path, with
// position stored as write_config_file does. 1 when nothing was written
// because path is empty or cannot be written; else 0, with the error pending
// when writing failed.
int write_preferences(thread_struct* ctx, const char* path, const WizardPosition& position);
