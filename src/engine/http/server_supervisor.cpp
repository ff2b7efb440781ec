// The server's supervisor and its periodic thread. The supervisor runs in a
// process of its own with a single thread; the periodic thread has its own
// unit of work and reads the server's records only through the locked or
// atomic accessors (termination flag, status pages under status_lock, the
// scheduler's pass under scheduler_lock).
#include "engine/http/server_supervisor.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "admin/schedule.h"
#include "config/config_struct.h"
#include "config/init.h"
#include "config/ipc_files.h"
#include "core/globals_struct.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/pithreads.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "engine/cleanup.h"
#include "engine/error_reporting.h"
#include "config/task_log.h"
#include "engine/scheduler.h"

namespace {

ThreadHandle* periodic_thread_handle = nullptr;  // written once, on the main thread

long supervisor_system_time() { return long(time(nullptr)); }
void supervisor_pause(int seconds) { sleep_milliseconds(seconds * 1000); }

// Set before the supervisor runs, by a test; read without a lock.
SupervisorClock supervisor_clock = {supervisor_system_time, supervisor_pause};

// The child's arguments: the program, the words that make it the serving
// subordinate of this process, then this process's own arguments unchanged.
std::vector<std::string> child_arguments(thread_struct* ctx) {
  globals_struct* g = ctx->globals;
  std::vector<std::string> arguments = {process_record().program_path.c_str(), "subordinate", "-ws", "t", "-mpi",
                                        std::to_string(getpid())};
  for (int i = 1; i < g->argument_count && g->argument_vector; i++)
    arguments.push_back(g->argument_vector[i]);
  return arguments;
}

// Starts the child and waits for it; the wait status, or -1 when no child
// could be started.
int run_child(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // A name without a folder is looked up in PATH, as the shell would.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// The exit status of the supervisor when the child's end is final (a normal
// one, or a port held by another listener), else -1.
int final_end(int status) {
  if (status < 0) return -1;
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 130 ||
                            WEXITSTATUS(status) == SERVER_PORT_IN_USE_STATUS))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) return 130;
  return -1;
}

// Sleeps until the clock has advanced by one whole second.
void wait_one_second() {
  time_t start = time(nullptr);
  sleep_milliseconds(1000);
  while (time(nullptr) == start) sleep_milliseconds(20);
}

void report_and_clear(thread_struct* ctx) {
  if (!ctx->error_pending) return;
  report_error(ctx);
  reset_error_state(ctx);
}

void periodic_thread_main(void* argument) {
  thread_struct* ctx = static_cast<thread_struct*>(argument);
  for (;;) {
    update_process_clock();
    check_server_termination(ctx, true);
    report_and_clear(ctx);
    {
      // The scheduler page takes the same lock while it shows or changes the
      // schedule.
      MutexLockHolder hold(ctx, &scheduler_lock);
      run_due_scheduled_items(ctx);
    }
    report_and_clear(ctx);
    temp_string_reset(ctx);
    wait_one_second();
  }
}

}  // namespace

void run_server_supervisor(thread_struct* ctx) {
  delete_ipc_file("Terminate");
  delete_ipc_file("Killed");
  std::vector<std::string> arguments = child_arguments(ctx);
  std::deque<long> failures;  // within the last minute
  int backoff = 0;
  for (;;) {
    long started = supervisor_clock.now();
    int status = run_child(arguments);
    int end = final_end(status);
    if (end >= 0) {
      fflush(nullptr);
      exit(end);
    }
    write_debug_line(ctx, DEBUG_WEB_SERVER_BASIC, "Server terminated; restarting\n");
    append_task_log(ctx, "RESTART_SERVER", "", "", "", "", "", "");
    long now = supervisor_clock.now();
    failures.push_back(now);
    while (!failures.empty() && now - failures.front() >= 60) failures.pop_front();
    if (int(failures.size()) >= SUPERVISOR_FAILURE_LIMIT) {
      std::string count = std::to_string(failures.size());
      std::string how = status < 0                ? std::string("could not be started")
                        : WIFSIGNALED(status)     ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                                  : "exited with status " + std::to_string(WEXITSTATUS(status));
      RAISE_ERROR(ctx, "{ERROR_SERVER_KEEPS_FAILING}", count, how);
      return;
    }
    // A child that ran for a minute or more failed once; one that ends at once
    // keeps failing, and is given more time between starts each time.
    backoff = now - started >= 60 ? 0
              : backoff == 0      ? 1
                                  : std::min(backoff * 2, SUPERVISOR_MAX_BACKOFF_SECONDS);
    if (backoff) supervisor_clock.pause(backoff);
  }
}

SupervisorClock install_supervisor_clock(SupervisorClock clock) {
  SupervisorClock previous = supervisor_clock;
  supervisor_clock.now = clock.now ? clock.now : supervisor_system_time;
  supervisor_clock.pause = clock.pause ? clock.pause : supervisor_pause;
  return previous;
}

void start_periodic_thread(thread_struct* ctx) {
  if (periodic_thread_handle || !threads_enabled) return;
  config_struct* config = create_config_struct();
  globals_struct* globals = new globals_struct(config);
  thread_struct* periodic = new thread_struct(globals, config);
  if (!periodic->error_pending) init_program(periodic);
  // A unit of work that could not be fully set up still runs the checks.
  report_and_clear(periodic);
  periodic_thread_handle = create_thread(ctx, periodic_thread_main, 0, periodic);
  PROPAGATE(ctx);
}
