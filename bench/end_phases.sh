#!/usr/bin/env bash
# Where the end of a multi-threaded build goes: the generated log of
# compare_peers.sh imported on all cores (-cm cd over the database of the run
# before, as compare_peers.sh times it), R times, each under `perf record` of
# four tracepoints only (thread starts and exits, fsync, renameat2), which cost
# the run nothing measurable. From them, per run, in ms from the first event:
#   feed     the feeding's end (the last exit of a thread started in the first
#            150 ms, other than the writers that end with the merges)
#   merge    the final roll-ups and merges (feeding's end to the last thread
#            exit before the first fsync)
#   sync     the rebuild folder's sync (first fsync to the folder swap)
#   removal  the old database's removal and the exit (swap to the last event)
#   total    the whole run
# and the medians. Needs perf and tracepoints (root, or perf_event_paranoid
# at most 1 with tracefs readable). Builds nothing; not part of CI; see
# docs/speed.md.
#
# Usage: bench/end_phases.sh [-b BRINDLE] [-n LINES] [-t THREADS] [-r RUNS] [-k CACHE_DIR] [-z]
#   -b  the built brindle program (default build/brindle)
#   -n  lines of the generated log (default 2000000, compare_peers.sh's)
#   -t  cores of the multi-threaded options (default: all)
#   -r  runs (default 5)
#   -k  where generated logs are kept (default /tmp/peers-bench)
#   -z  import the log split in 8 gzip files (import_ratios.sh's) instead
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/brindle_run_folder.sh"
import_options "$root" 5 '18,24' "$@"
prepare_traced_imports "$root"
traced_imports -e sched:sched_process_fork -e sched:sched_process_exit \
  -e syscalls:sys_enter_fsync -e syscalls:sys_enter_renameat2 | python3 -c '
import re, statistics, sys
sys.path.insert(0, sys.argv[1])
from perf_runs import read_runs
runs = read_runs()
names = ("feed", "merge", "sync", "removal", "total")
print("run  " + "".join("%9s" % n for n in names))
rows = []
for number, events in enumerate(runs, 1):
    start = events[0][1]
    ms = lambda t: (t - start) * 1000
    born, ended = {}, {}
    for tid, time, event, text in events:
        if event.endswith("fork"):
            born[int(re.search(r"child_pid=(\d+)", text).group(1))] = ms(time)
        elif event.endswith("exit"):
            ended[tid] = ms(time)
    swaps = [ms(t) for _, t, e, _ in events if "renameat2" in e]
    syncs = [ms(t) for _, t, e, _ in events if "fsync" in e and swaps and ms(t) < swaps[-1]]
    if not syncs:
        sys.exit("run %d: no sync before a swap seen" % number)
    # The sync: the fsync calls that run up to the swap without a pause.
    first = len(syncs) - 1
    while first > 0 and syncs[first] - syncs[first - 1] < 100:
        first -= 1
    sync_start = syncs[first]
    merges_end = max(t for t in ended.values() if t <= sync_start)
    early = [t for tid, t in ended.items() if born.get(tid, 1e9) < 150 and t < merges_end - 20]
    feed_end = max(early)
    end = ms(events[-1][1])
    row = (feed_end, merges_end - feed_end, swaps[-1] - sync_start, end - swaps[-1], end)
    rows.append(row)
    print("%-4d " % number + "".join("%9.0f" % v for v in row))
print("med  " + "".join("%9.0f" % statistics.median(r[i] for r in rows) for i in range(5)))
' "$root/bench"
