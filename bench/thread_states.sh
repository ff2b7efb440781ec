#!/usr/bin/env bash
# How the threads of a multi-threaded build spend their time: the generated
# log of compare_peers.sh imported on all cores (-cm cd), R times, each under
# `perf record -a` of the whole system's scheduler switches and of the
# program's futex calls (no stacks, which cost the run nothing measurable).
# Per run, for the threads that ran longest (as many as the cores), in ms:
#   life      first and last switch, from the run's first
#   run       on a core
#   no core   runnable but waiting for a core
#   asleep    blocked: in a futex wait on a lock (FUTEX_WAIT, as
#             pthread_mutex_lock makes), in other futex waits (condition
#             variables: work, room, joins), or elsewhere (I/O, page faults)
# then the whole program's run and no-core times, and who held the cores it
# waited for (its own threads or others). The switches must be recorded for
# the whole system: recorded for the program alone, a thread put back on a
# core after the idle task or another process leaves no record, and every
# wait read from them runs on to the program's next switch.
# Needs perf and tracepoints (root, or perf_event_paranoid at most -1 with
# tracefs readable). Builds nothing; not part of CI; see docs/speed.md.
#
# Usage: bench/thread_states.sh [-b BRINDLE] [-n LINES] [-t THREADS] [-r RUNS] [-k CACHE_DIR] [-z]
#   -b  the built brindle program (default build/brindle)
#   -n  lines of the generated log (default 2000000, compare_peers.sh's)
#   -t  cores of the multi-threaded options (default: all)
#   -r  runs (default 3)
#   -k  where generated logs are kept (default /tmp/peers-bench)
#   -z  import the log split in 8 gzip files (import_ratios.sh's) instead
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/brindle_run_folder.sh"
import_options "$root" 3 '21,27' "$@"
prepare_traced_imports "$root"
traced_imports -a -e sched:sched_switch -e syscalls:sys_enter_futex \
  -e syscalls:sys_exit_futex | python3 -c '
import collections, re, statistics, sys
sys.path.insert(0, sys.argv[2])
from perf_runs import read_runs
cores = int(sys.argv[1])
switch = re.compile(r"prev_comm=(.*?) prev_pid=(\d+) prev_prio=\d+ prev_state=(\S+) ==> "
                    r"next_comm=(.*?) next_pid=(\d+) next_prio=\d+")
futex = re.compile(r"uaddr: 0x[0-9a-f]+, op: (0x[0-9a-f]+)")
FUTEX_WAIT, FUTEX_WAIT_BITSET, FUTEX_CMD_MASK = 0, 9, 0x7f

def summarise(number, events):
    ours = lambda comm: comm == "brindle"
    start = end = None
    on, off, entered = {}, {}, {}
    life = {}
    run, no_core, asleep = (collections.Counter() for _ in range(3))
    lock, waits = collections.Counter(), collections.Counter()
    held_by = collections.Counter()  # no-core time, by whose thread took the core
    for tid, time, event, text in events:
        if event == "sched:sched_switch":
            m = switch.search(text)
            if not m:
                continue
            prev_comm, prev, state, next_comm, nxt = m.group(1), int(m.group(2)), m.group(3), m.group(4), int(m.group(5))
            if ours(next_comm):
                start = time if start is None else start
                life.setdefault(nxt, [time, time])
                if nxt in off:
                    since, was, taker = off.pop(nxt)
                    if was.startswith("R"):
                        no_core[nxt] += time - since
                        held_by["the program" if taker else "others"] += time - since
                    else:
                        asleep[nxt] += time - since
                on[nxt] = time
            if ours(prev_comm):
                end = time
                life.setdefault(prev, [time, time])[1] = time
                if prev in on:
                    run[prev] += time - on.pop(prev)
                off[prev] = (time, state, ours(next_comm))
        elif tid in life and event.endswith("enter_futex"):
            m = futex.search(text)
            if m:
                entered[tid] = (time, int(m.group(1), 16) & FUTEX_CMD_MASK)
        elif event.endswith("exit_futex") and tid in entered:
            since, command = entered.pop(tid)
            if command == FUTEX_WAIT:
                lock[tid] += time - since
            elif command == FUTEX_WAIT_BITSET:
                waits[tid] += time - since
    if start is None:
        sys.exit("run %d: no switch of the program seen" % number)
    ms = lambda seconds: seconds * 1000
    print("run %d: %.0f ms" % (number, ms(end - start)))
    print("  %7s %13s %6s %8s %7s %6s %6s %6s" %
          ("thread", "life", "run", "no core", "asleep", "lock", "waits", "other"))
    for tid in sorted(life, key=lambda t: -run[t])[:cores]:
        first, last = life[tid]
        other = asleep[tid] - lock[tid] - waits[tid]
        print("  %7d %6.0f-%6.0f %6.0f %8.0f %7.0f %6.0f %6.0f %6.0f" %
              (tid, ms(max(first - start, 0)), ms(last - start), ms(run[tid]), ms(no_core[tid]),
               ms(asleep[tid]), ms(lock[tid]), ms(waits[tid]), ms(max(other, 0))))
    total = (ms(end - start), ms(sum(run.values())), ms(sum(no_core.values())),
             ms(held_by["the program"]), ms(sum(lock.values())))
    print("  all threads: run %.0f, no core %.0f (%.0f of it behind the program\x27s own threads), "
          "lock waits %.0f" % total[1:])
    return total

runs = read_runs()
rows = [summarise(n, e) for n, e in enumerate(runs, 1)]
print("medians: wall %.0f, run %.0f, no core %.0f (%.0f behind its own), lock waits %.0f" %
      tuple(statistics.median(r[i] for r in rows) for i in range(5)))
' "$threads" "$root/bench"
