// The launcher's side of the IPC folder and the watcher process. The watcher
// is forked once the display is open and before any window exists; it uses
// plain system calls only, and ends with _exit so that nothing of the
// launcher's toolkit runs in it.
#include "launcher/engine_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "launcher/process_spawn.h"
#include "launcher/watch_loop.h"

namespace {

struct EditionRow {
  const char* names[6];  // substrings of the launcher's name, case as written
  const char* engine;    // engine file beside the application folder
  const char* title;
  const char* logo_pane;
};

// Tested in this order: a name holding both kinds of names is the Morrowgate edition.
constexpr EditionRow MORROWGATE_EDITION = {
    {"dovrant", "Dovrant", "DOVRANT", "MorrowgateReport", "morrowgatereport", "MORROWGATEREPORT"},
    "dovrant",
    "Morrowgate Reporter",
    "MGLg"};
constexpr EditionRow PRODUCT_EDITION = {
    {"Brindle", "brindle", "BRINDLE", nullptr, nullptr, nullptr}, "brindle", "Brindle", "Logo"};
// The generic edition's engine is found on PATH, not beside the launcher.
constexpr const char* GENERIC_ENGINE = "yarrowby";

bool name_matches(const EditionRow& row, std::string_view argv0) {
  for (const char* name : row.names)
    if (name && argv0.find(name) != std::string_view::npos) return true;
  return false;
}

// Files of the IPC folder an earlier run may have left.
constexpr const char* STALE_IPC_FILES[] = {"Terminate", "URL", "Killed", "Version", "Errors",
                                           "SetupToken"};

constexpr const char ERRORS_SEPARATOR[] =
    "-------------------------------------------------------------\n\n";

std::string ipc_path(const EngineWatch& watch, const char* name) {
  return watch.ipcDirectory + name;
}

// Makes folder (mode bits as given, less the file-creation mask) unless it
// exists; false with *failure when it cannot be made or is no folder.
bool make_folder(const std::string& folder, mode_t mode, std::string* failure) {
  if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    *failure = "Cannot make the folder " + folder + ": " + strerror(errno);
    return false;
  }
  return true;
}

// The IPC folder must be a real folder of this user, readable by no one else:
// whoever can write into it can make the launcher show texts and open addresses.
bool make_private_folder(const std::string& folder, std::string* failure) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *failure = "Cannot make the folder " + folder + ": " + strerror(errno);
    return false;
  }
  // Without its final "/", so that O_NOFOLLOW sees a link in the last place.
  std::string name = folder.ends_with('/') ? folder.substr(0, folder.size() - 1) : folder;
  int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    *failure = "Cannot open the folder " + folder + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  bool own = info.st_uid == geteuid();
  bool made_private = own && ((info.st_mode & 07777) == 0700 || fchmod(fd, 0700) == 0);
  close(fd);
  if (!own) *failure = "The folder " + folder + " belongs to another user";
  else if (!made_private) *failure = "Cannot make the folder " + folder + " private";
  return made_private;
}

// Appends a report to Errors the way the engine does: a second report follows
// 61 dashes and an empty line.
void append_error_report(const EngineWatch& watch, const std::string& message) {
  std::string path = ipc_path(watch, "Errors");
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat info;
  std::string text = (fstat(fd, &info) == 0 && info.st_size > 0 ? ERRORS_SEPARATOR : "") + message +
                     "\n";
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}

volatile sig_atomic_t watcher_stop_requested = 0;

void request_watcher_stop(int) { watcher_stop_requested = 1; }

// In the watcher: runs the engine to its end; a SIGTERM to the watcher is
// passed on to the engine.
void run_engine_once(const EngineWatch& watch, std::string* how) {
  std::vector<std::string> argv = {watch.brindleExecutable, "subordinate", "-ws", "t", "-mpi",
                                   std::to_string(long(getpid()))};
  std::string failure;
  pid_t engine = spawn_program(argv, &failure);
  if (engine < 0) {
    *how = "could not be started: " + failure;
    return;
  }
  bool passed_on = false;
  int status = 0;
  for (;;) {
    if (watcher_stop_requested && !passed_on) {
      kill(engine, SIGTERM);
      passed_on = true;
    }
    if (waitpid(engine, &status, 0) == engine) break;
    if (errno != EINTR) break;
  }
  *how = wait_status_text(status);
}

// mask: the signal mask to run with once SIGTERM is handled.
[[noreturn]] void RunServerWatchThread(const EngineWatch& watch, pid_t launcher,
                                       const sigset_t& mask) {
  struct sigaction action = {};
  action.sa_handler = request_watcher_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);  // no SA_RESTART: waitpid returns EINTR
  // The watcher, and with it the engine, ends with the launcher.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (getppid() != launcher) _exit(0);
  WatchHooks hooks;
  hooks.run_engine = [&](std::string* how) { run_engine_once(watch, how); };
  hooks.killed = [&] {
    return watcher_stop_requested || ReadIPCFile(watch, "Killed", true).has_value();
  };
  hooks.now_ms = [] {
    return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
  };
  hooks.sleep_ms = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  hooks.give_up = [&](const std::string& message) { append_error_report(watch, message); };
  _exit(run_watch_loop(hooks));
}

}  // namespace

void SetupBranding(EngineWatch& watch, std::string_view argv0) {
  watch.argv0 = std::string(argv0);
  watch.brandingIsMorrowgateReporter = name_matches(MORROWGATE_EDITION, argv0);
  watch.brandingIsBrindle =
      !watch.brandingIsMorrowgateReporter && name_matches(PRODUCT_EDITION, argv0);
}

const char* edition_title(const EngineWatch& watch) {
  return watch.brandingIsMorrowgateReporter ? MORROWGATE_EDITION.title
         : watch.brandingIsBrindle          ? PRODUCT_EDITION.title
                                            : "";
}

const char* edition_logo_pane(const EngineWatch& watch) {
  return watch.brandingIsMorrowgateReporter ? MORROWGATE_EDITION.logo_pane
         : watch.brandingIsBrindle          ? PRODUCT_EDITION.logo_pane
                                            : nullptr;
}

std::string base_folder_of(std::string_view program_path) {
  size_t slash = program_path.rfind('/');
  std::string folder =
      slash == std::string_view::npos ? "./" : std::string(program_path.substr(0, slash + 1));
  return folder + "../../../";
}

bool SetupIPC(EngineWatch& watch, std::string_view program_path, std::string* failure) {
  std::string base = base_folder_of(program_path);
  watch.brindleExecutable = watch.brandingIsMorrowgateReporter ? base + MORROWGATE_EDITION.engine
                            : watch.brandingIsBrindle          ? base + PRODUCT_EDITION.engine
                                                               : GENERIC_ENGINE;
  std::string info = base + "LogAnalysisInfo/";
  watch.ipcDirectory = info + "IPC/";
  if (!make_folder(info, 0755, failure) || !make_private_folder(watch.ipcDirectory, failure))
    return false;
  for (const char* name : STALE_IPC_FILES) DeleteIPCFile(watch, name);
  return true;
}

void DeleteIPCFile(const EngineWatch& watch, const char* name) {
  unlink(ipc_path(watch, name).c_str());
}

bool WriteIPCFile(const EngineWatch& watch, const char* name, std::string_view text) {
  std::string path = ipc_path(watch, name);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string line = std::string(text) + "\n";
  bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
  return close(fd) == 0 && written;
}

std::optional<std::string> ReadIPCFile(const EngineWatch& watch, const char* name,
                                       bool first_line_only) {
  return ReadStringFromFile(ipc_path(watch, name), first_line_only);
}

std::optional<std::string> ReadStringFromFile(const std::string& path, bool first_line_only) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  // A long error file is shown by its end, the latest reports.
  off_t start = info.st_size > MAX_SHOWN_FILE_BYTES ? info.st_size - MAX_SHOWN_FILE_BYTES : 0;
  std::string text;
  char buffer[4096];
  for (off_t at = start; int64_t(text.size()) < MAX_SHOWN_FILE_BYTES;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, size_t(std::min<int64_t>(got, MAX_SHOWN_FILE_BYTES - int64_t(text.size()))));
    at += got;
  }
  close(fd);
  size_t line_end = text.find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  if (first_line_only) {
    // The word for a file that could not be read: a first line of just that
    // counts as no file, as it always has between the launcher and the engine.
    if (text.compare(0, line_end, UNREADABLE_FILE) == 0 && line_end == strlen(UNREADABLE_FILE))
      return std::nullopt;
    return text.substr(0, line_end);
  }
  if (start > 0) text = "(earlier reports left out)\n" + text.substr(line_end + 1);
  return text;
}

bool StartServerWatchThread(EngineWatch& watch) {
  DeleteIPCFile(watch, "Terminate");
  DeleteIPCFile(watch, "Killed");
  fflush(nullptr);
  pid_t launcher = getpid();
  // SIGTERM waits, blocked, until the watcher's handler is in place.
  sigset_t terminate, previous;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  sigprocmask(SIG_BLOCK, &terminate, &previous);
  pid_t pid = fork();
  if (pid == 0) RunServerWatchThread(watch, launcher, previous);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return false;
  watch.serverPID = pid;
  return true;
}

void KillServer(EngineWatch& watch, int64_t wait_ms) {
  WriteIPCFile(watch, "Terminate", "Terminate");
  WriteIPCFile(watch, "Killed", "Killed");
  if (watch.serverPID <= 0) return;
  // The engine looks for Terminate once a second and may finish requests first.
  constexpr int64_t step_ms = 20;
  for (int64_t waited = 0; waited < wait_ms; waited += step_ms) {
    if (waitpid(watch.serverPID, nullptr, WNOHANG) != 0) {
      watch.serverPID = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
  kill(watch.serverPID, SIGTERM);
  while (waitpid(watch.serverPID, nullptr, 0) < 0 && errno == EINTR) {
  }
  watch.serverPID = -1;
}

void CheckForIPC(EngineWatch& watch, IPCDisplays& displays) {
  if (!watch.displayedStartingServerMessage) {
    displays.DisplayMessage(STILL_STARTING_SERVER);
    watch.displayedStartingServerMessage = true;
  }
  if (!watch.gotServerURL) {
    if (std::optional<std::string> url = ReadIPCFile(watch, "URL", true)) {
      watch.serverURL = *url;
      displays.DisplayServerURL(watch.serverURL);
      watch.gotServerURL = true;
    }
  }
  if (!watch.gotVersion) {
    if (std::optional<std::string> version = ReadIPCFile(watch, "Version", true)) {
      watch.version = *version;
      displays.DisplayVersion(watch.version);
      watch.gotVersion = true;
    }
  }
  if (!watch.gotSetupToken) {
    if (std::optional<std::string> token = ReadIPCFile(watch, "SetupToken", true)) {
      displays.DisplaySetupToken(*token);
      watch.gotSetupToken = true;
    }
  }
  struct stat info;
  if (stat(ipc_path(watch, "Errors").c_str(), &info) == 0) {
    if (int64_t(info.st_size) > watch.lastErrorsSize) {
      if (std::optional<std::string> errors = ReadIPCFile(watch, "Errors", false))
        displays.ReportError(*errors);
    }
    watch.lastErrorsSize = int64_t(info.st_size);
  }
  // A watcher that ended on its own: the engine was stopped from its web
  // pages (status 0) or kept failing (an error report says why).
  int status;
  if (watch.serverPID > 0 && waitpid(watch.serverPID, &status, WNOHANG) == watch.serverPID) {
    watch.serverPID = -1;
    // The address is dead until an engine runs again and writes its own.
    watch.gotServerURL = false;
    DeleteIPCFile(watch, "URL");
    bool stopped = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    displays.DisplayMessage(stopped ? SERVER_STOPPED : SERVER_NOT_STARTED);
  }
}
