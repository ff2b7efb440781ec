// BrindleWindowApp: opens the display, prepares the IPC folder beside the
// engine, starts the watcher that runs the engine, and runs the windows until
// the user quits. Exit status: 0 after Quit, 1 when the IPC folder cannot be
// prepared, 2 when there is no display. With BRINDLE_LAUNCHER_TRACE set to a
// file name, every window operation is appended to that file, one line each.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "launcher/engine_watch.h"
#include "launcher/gtk_window_system.h"
#include "launcher/launcher_app.h"

namespace {

// The launcher's own file, links resolved: a launcher started through PATH
// or through a link still finds the engine beside its application folder.
std::string own_program_path(const char* argv0) {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return argv0;
  return std::string(path, size_t(length));
}

void trace_to(GtkWindowSystem& windows, const char* file) {
  int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    perror(file);
    return;
  }
  windows.set_recorder([fd](const std::string& line) {
    std::string text = line + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
  });
}

int64_t steady_ms() {
  return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count());
}

}  // namespace

int main(int argc, char** argv) {
  // An empty name counts as the engine's own name.
  const char* argv0 = argc > 0 && argv[0][0] ? argv[0] : "brindle";
  std::string failure;
  // The display first: without one, no engine is started that nobody could stop.
  if (!GtkWindowSystem::open_display(&argc, &argv, &failure)) {
    fprintf(stderr, "BrindleWindowApp: %s\n", failure.c_str());
    return 2;
  }
  EngineWatch watch;
  SetupBranding(watch, argv0);
  if (!SetupIPC(watch, own_program_path(argv0), &failure)) {
    fprintf(stderr, "BrindleWindowApp: %s\n", failure.c_str());
    return 1;
  }
  if (!StartServerWatchThread(watch))
    perror("BrindleWindowApp: cannot start the process that runs the server");

  GtkWindowSystem windows;
  if (const char* trace = getenv("BRINDLE_LAUNCHER_TRACE")) trace_to(windows, trace);
  CBrindleWindowApp app(windows, watch, steady_ms);
  app.StartUp();
  windows.run();
  return 0;
}
