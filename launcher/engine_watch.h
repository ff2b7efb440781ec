// The launcher's side of its partnership with the engine: the edition decided
// from the launcher's name, the engine and LogAnalysisInfo found beside the
// application folder, the IPC folder, the watcher process that keeps the
// engine running as a subordinate web server, stopping it, and the poll of the
// IPC files the engine writes (docs/run_files.md "IPC"). The record belongs to
// the launcher's event loop; the watcher works on its own copy after the fork.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct EngineWatch {
  std::string argv0;
  // The edition; neither set is the generic edition.
  bool brandingIsBrindle = false;
  bool brandingIsMorrowgateReporter = false;
  std::string brindleExecutable;
  std::string ipcDirectory;  // ends in "/"
  pid_t serverPID = -1;      // the watcher; -1 when none runs
  std::string serverURL;
  bool gotServerURL = false;
  std::string version;
  // Kept from poll to poll.
  bool displayedStartingServerMessage = false;
  bool gotVersion = false;
  bool gotSetupToken = false;
  int64_t lastErrorsSize = 0;
};

// What a poll shows (the launcher's windows).
class IPCDisplays {
 public:
  virtual ~IPCDisplays() = default;
  virtual void DisplayMessage(std::string_view text) = 0;
  virtual void DisplayServerURL(std::string_view url) = 0;
  virtual void DisplayVersion(std::string_view version) = 0;
  virtual void DisplaySetupToken(std::string_view token) = 0;
  virtual void ReportError(std::string_view text) = 0;
};

// The messages the main window shows while no address is known.
inline constexpr const char* STARTING_SERVER = "Starting server...";
inline constexpr const char* STILL_STARTING_SERVER = "Starting server....";
inline constexpr const char* SERVER_STOPPED = "The server has stopped.";
inline constexpr const char* SERVER_NOT_STARTED = "The server could not be started.";

// Sets the edition flags from the launcher's name as started (argv0).
void SetupBranding(EngineWatch& watch, std::string_view argv0);
// The main window's title of the edition ("" for the generic edition).
const char* edition_title(const EngineWatch& watch);
// The logo pane of the edition, or nullptr.
const char* edition_logo_pane(const EngineWatch& watch);

// The folder that holds the application folder X/BrindleWindowApp.app of the
// launcher at program_path: its folder followed by "../../../".
std::string base_folder_of(std::string_view program_path);
// Sets brindleExecutable and ipcDirectory below the base folder of
// program_path (the launcher's own file), makes LogAnalysisInfo and its IPC
// folder (mode 0700), and deletes the IPC files of an earlier run. False with
// *failure set when the IPC folder cannot be made or is not the user's own.
bool SetupIPC(EngineWatch& watch, std::string_view program_path, std::string* failure);

void DeleteIPCFile(const EngineWatch& watch, const char* name);
// Replaces the file with text and a line end; false when it cannot be written.
bool WriteIPCFile(const EngineWatch& watch, const char* name, std::string_view text);
// The file's text once it holds a line end, else nothing.
std::optional<std::string> ReadIPCFile(const EngineWatch& watch, const char* name,
                                       bool first_line_only);
// The file's text (at most its last MAX_SHOWN_FILE_BYTES) once it holds a line
// end; with first_line_only the text before the first line end, and nothing
// when that is UNREADABLE_FILE.
std::optional<std::string> ReadStringFromFile(const std::string& path, bool first_line_only);
constexpr int64_t MAX_SHOWN_FILE_BYTES = 1 << 20;
inline constexpr const char* UNREADABLE_FILE = "(failed)";

// Forks the watcher, which runs the engine until Killed exists (see
// launcher/watch_loop.h). False when the fork fails.
bool StartServerWatchThread(EngineWatch& watch);
// Writes Terminate and Killed and waits for the watcher (and so the engine) to
// end; a watcher still there after wait_ms is stopped with SIGTERM, which it
// passes on to the engine.
void KillServer(EngineWatch& watch, int64_t wait_ms = 15000);
// One poll of the IPC files, shown through displays; also notices a watcher
// that has ended.
void CheckForIPC(EngineWatch& watch, IPCDisplays& displays);
