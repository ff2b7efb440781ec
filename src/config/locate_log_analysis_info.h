// locate_log_analysis_info: finds the LogAnalysisInfo folder once per process and
// sets the process-wide folder and preferences paths (through their locked
// setters). Paths are relative to the program's folder, the current folder.
#pragma once

struct thread_struct;

// In order: an older "BrindleInfo" is renamed to "LogAnalysisInfo"; a writable
// "LogAnalysisInfo" is used; else the folder named by the pointer file
// "LogAnalysisInfoDirLoc" (here, then /etc/brindle/); else
// /etc/brindle/LogAnalysisInfo; else "LogAnalysisInfo" is created. Does nothing
// once the process record says the folder is located. When no folder can be
// used and ask is set, a browser run gets the installed page that asks for the
// folder (ending the run); any other run {ERROR_LOG_ANALYSIS_INFO_UNUSABLE}.
void locate_log_analysis_info(thread_struct* ctx, bool ask);

// The page that asks the user to create the folder (a setup wizard of the
// administration pages, installed at start-up before threads run). It
// answers the request and leaves NO_ERROR_EXIT pending, or fails.
using InfoFolderWizard = void (*)(thread_struct* ctx);
void install_info_folder_wizard(InfoFolderWizard wizard);
InfoFolderWizard installed_info_folder_wizard();
