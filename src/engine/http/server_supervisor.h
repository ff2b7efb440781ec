// server_supervisor: the two companions of the built-in web server. The
// supervisor is a process started by hand that reruns the engine as the
// serving child (fork and exec of an argument array, no shell) and starts it
// again when it fails. The periodic thread wakes once a second in the serving
// process for the termination checks and clean-up. The only shared state is
// the periodic thread's handle, written once on the main thread.
#pragma once

#include "core/pithreads.h"

struct thread_struct;

// Restart policy of the supervisor: a child that ends abnormally is started
// again after a pause that starts at one second and doubles up to a minute
// while the child keeps failing; after this many failures within a minute the
// supervisor gives up.
constexpr int SUPERVISOR_FAILURE_LIMIT = 5;
// The serving child's exit status when its port is held by another listener:
// it has said so, and a restart would find the port held all the same.
constexpr int SERVER_PORT_IN_USE_STATUS = 3;
constexpr int SUPERVISOR_MAX_BACKOFF_SECONDS = 60;

// The clock of the restart policy: the time in seconds since 1970 and a pause
// of whole seconds between two starts. The supervisor runs on the system's;
// tests install one they move themselves.
struct SupervisorClock {
  long (*now)();
  void (*pause)(int seconds);
};
// Installs clock (null members: the system's) and returns the one it replaces.
// Only before run_server_supervisor: the supervisor reads it without a lock.
SupervisorClock install_supervisor_clock(SupervisorClock clock);

// Runs the child "<program> subordinate -ws t -mpi <own pid> <own arguments>"
// until it ends normally (exit status 0 or 130, or the interrupt signal) or
// finds its port in use (SERVER_PORT_IN_USE_STATUS), then ends this process
// with that status. Each abnormal end writes
// RESTART_SERVER to the TaskLog. Returns only with {ERROR_SERVER_KEEPS_FAILING}
// pending.
void run_server_supervisor(thread_struct* ctx);

// Starts the periodic thread in a unit of work of its own, once; nothing when
// threads are disabled. Called when the listening socket is open.
void start_periodic_thread(thread_struct* ctx);
